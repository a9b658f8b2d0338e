#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using kxtest::IsoBuilder;
using kxtest::IsoImage;
using kxtest::TempDir;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 7 + i * 13 + (i >> 9));
    return v;
}

// Writes the image raw (the usual dump) or cooked and opens a reader on it.
std::unique_ptr<ISOReader> open_image(const TempDir& dir, const IsoImage& image, bool raw,
                                      const std::string& name = "disc") {
    const fs::path path = dir / (name + (raw ? ".bin" : ".iso"));
    if (raw) kxtest::write_raw_image(path, image.user);
    else kxtest::write_bytes(path, image.user);
    auto r = std::make_unique<ISOReader>();
    EXPECT_TRUE(r->Open(path.string())) << path;
    return r;
}

std::vector<std::string> names(const std::vector<ISOFileEntry>& list) {
    std::vector<std::string> out;
    for (const ISOFileEntry& e : list) out.push_back(e.name);
    return out;
}

// Offset of the record whose identifier is `id` inside a directory extent.
std::size_t record_offset(IsoImage& image, uint32_t dir_lba, const std::string& id) {
    const uint8_t* base = image.sector(dir_lba);
    for (std::size_t off = 0; off + 33 < 2048 * 4; ++off) {
        if (base[off] > 33 && base[off + 32] == id.size() &&
            std::memcmp(base + off + 33, id.data(), id.size()) == 0)
            return off;
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
}

void put32le(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

IsoImage sample_image() {
    return IsoBuilder()
        .add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\n")
        .add_file("SLUS_012.34", kxtest::psx_exe(3000, 1))
        .add_file("DATA/MAIN.EXE", kxtest::psx_exe(100, 2))
        .add_file("DATA/BIG.BIN", pattern(5000, 3))
        .add_file("A/B/C.EXE", pattern(10, 4))
        .build();
}

TEST(ISODirectoryRecord, DecodesFieldsAndRefusesBadRecords) {
    ISOReader r;
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        std::size_t available;  // 0: the record's size
        bool ok;
        const char* name;
        bool directory;
    };
    std::vector<uint8_t> long_id = kxtest::directory_record("X.BIN;1", 30, 5, false);
    long_id[32] = 40;  // runs past its own record
    std::vector<uint8_t> empty_id = kxtest::directory_record("X", 30, 5, false);
    empty_id[32] = 0;
    std::vector<uint8_t> short_len = kxtest::directory_record("X", 30, 5, false);
    short_len[0] = 32;
    const std::vector<Case> cases = {
        {"file", kxtest::directory_record("SYSTEM.CNF;1", 30, 5, false), 0, true, "SYSTEM.CNF", false},
        {"directory", kxtest::directory_record("DATA", 30, 5, true), 0, true, "DATA", true},
        {"self", kxtest::directory_record(std::string(1, '\0'), 30, 5, true), 0, true, ".", true},
        {"parent", kxtest::directory_record(std::string(1, '\1'), 30, 5, true), 0, true, "..", true},
        {"case kept", kxtest::directory_record("main.exe;1", 30, 5, false), 0, true, "main.exe", false},
        {"no version", kxtest::directory_record("README", 30, 5, false), 0, true, "README", false},
        {"identifier past record", long_id, 0, false, "", false},
        {"empty identifier", empty_id, 0, false, "", false},
        {"length 32", short_len, 0, false, "", false},
        {"record past buffer", kxtest::directory_record("SYSTEM.CNF;1", 30, 5, false), 40, false, "", false},
    };
    for (const Case& c : cases) {
        ISOFileEntry e;
        e.name = "untouched";
        const std::size_t avail = c.available ? c.available : c.record.size();
        EXPECT_EQ(r.ParseDirectoryRecord(c.record.data(), avail, e), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(e.name, c.name) << c.what;
            EXPECT_EQ(e.lba, 30u) << c.what;
            EXPECT_EQ(e.size, 5u) << c.what;
            EXPECT_EQ(e.is_directory, c.directory) << c.what;
        } else {
            EXPECT_EQ(e.name, "untouched") << c.what;
        }
    }
    // Both-endian fields: the little-endian half is the one read.
    const uint8_t field[8] = {0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(ISOReader::Read733(field), 0x12345678u);
}

TEST(ISOFileLookup, RootAndFirstLevelOnly) {
    TempDir dir;
    const IsoImage image = sample_image();
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "cooked");
        auto r = open_image(dir, image, raw);
        struct Case {
            const char* path;
            bool found;
            const char* name;
            bool directory;
        };
        const Case cases[] = {
            {"SYSTEM.CNF", true, "SYSTEM.CNF", false},
            {"system.cnf", true, "SYSTEM.CNF", false},
            {"SYSTEM.CNF;1", false, "", false},
            {"/SYSTEM.CNF", true, "SYSTEM.CNF", false},
            {"\\SYSTEM.CNF", true, "SYSTEM.CNF", false},
            {"DATA/MAIN.EXE", true, "MAIN.EXE", false},
            {"data\\main.exe", true, "MAIN.EXE", false},
            {"DATA/MAIN.EXE;1", false, "", false},
            {"DATA", true, "DATA", true},
            {"A/B", true, "B", true},
            {"A/B/C.EXE", false, "", false},
            {"DATA//MAIN.EXE", false, "", false},
            {"DATA/", false, "", false},
            {"MAIN.EXE", false, "", false},
            {"NOPE/MAIN.EXE", false, "", false},
            {"SYSTEM.CNF/X", false, "", false},
            {"", false, "", false},
        };
        for (const Case& c : cases) {
            ISOFileEntry e;
            ASSERT_EQ(r->FindFile(c.path, e), c.found) << c.path;
            if (!c.found) {
                EXPECT_EQ(r->GetFileSize(c.path), 0u) << c.path;
                continue;
            }
            EXPECT_EQ(e.name, c.name) << c.path;
            EXPECT_EQ(e.is_directory, c.directory) << c.path;
        }
        ISOFileEntry e;
        ASSERT_TRUE(r->FindFile("DATA/BIG.BIN", e));
        EXPECT_EQ(e.lba, image.lba.at("DATA/BIG.BIN"));
        EXPECT_EQ(r->GetFileSize("data/big.bin"), 5000u);

        EXPECT_EQ(names(r->ListFiles("")),
                  (std::vector<std::string>{"A", "DATA", "SLUS_012.34", "SYSTEM.CNF"}));
        EXPECT_EQ(names(r->ListFiles("data")), (std::vector<std::string>{"BIG.BIN", "MAIN.EXE"}));
        EXPECT_TRUE(r->ListFiles("SYSTEM.CNF").empty());  // a file, not a folder
        EXPECT_TRUE(r->ListFiles("NOPE").empty());
        EXPECT_TRUE(r->ListFiles("A/B").empty());  // no descent below the first level
        EXPECT_TRUE(r->ListFilesByLBA(0, 2048).empty());
        EXPECT_TRUE(r->ListFilesByLBA(image.root_lba, 0).empty());
    }
}

TEST(ISOFileLookup, ClosedReaderAndImageWithoutFileSystem) {
    ISOReader closed;
    ISOFileEntry e;
    uint8_t buf[16];
    EXPECT_TRUE(closed.ListFiles("").empty());
    EXPECT_FALSE(closed.FindFile("SYSTEM.CNF", e));
    EXPECT_EQ(closed.ReadFile("SYSTEM.CNF", buf, sizeof buf), 0u);

    TempDir dir;
    kxtest::write_raw_data_file(dir / "plain.bin", 1, 30);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "plain.bin").string()));
    EXPECT_TRUE(r.ListFiles("").empty());
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

TEST(ISODirectoryListing, LargeDirectorySpansSectors) {
    TempDir dir;
    IsoBuilder b;
    std::vector<std::string> expected;
    for (int i = 0; i < 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        b.add_file(std::string("BIG/") + name, pattern(10, i));
        expected.push_back(name);
    }
    const IsoImage image = b.build();
    ASSERT_GE(image.size.at("BIG"), 3u * 2048);
    auto r = open_image(dir, image, true);
    EXPECT_EQ(names(r->ListFiles("BIG")), expected);
    ISOFileEntry e;
    ASSERT_TRUE(r->FindFile("BIG/F119.DAT", e));
    EXPECT_EQ(e.lba, image.lba.at("BIG/F119.DAT"));
}

TEST(ISODirectoryListing, ZeroPaddingSkipsToTheNextSectorOrEnds) {
    TempDir dir;
    IsoImage image = IsoBuilder().add_file("A.BIN", pattern(4, 1)).pad_to(60).build();
    // A four-sector root: after A.BIN the first sector is padded, yet holds
    // a stray record further on; the second sector starts with B.BIN; the
    // third starts with padding, which ends the listing, so neither C.BIN
    // in it nor D.BIN at the start of the fourth is reached.
    const uint32_t root = image.root_lba;
    const uint32_t free_lba = 50;
    std::memset(image.sector(free_lba), 0, 4 * 2048);
    std::memcpy(image.sector(free_lba), image.sector(root), 2048);
    auto put = [&](uint32_t sector, std::size_t off, const std::string& id) {
        const std::vector<uint8_t> rec = kxtest::directory_record(id, 30, 4, false);
        std::memcpy(image.sector(free_lba + sector) + off, rec.data(), rec.size());
    };
    put(0, 1000, "STRAY.BIN;1");
    put(1, 0, "B.BIN;1");
    put(2, 200, "C.BIN;1");
    put(3, 0, "D.BIN;1");
    // Point the descriptor's root at the new extent.
    put32le(image.sector(16) + 158, free_lba);
    put32le(image.sector(16) + 166, 4 * 2048);
    auto r = open_image(dir, image, true);
    EXPECT_EQ(names(r->ListFiles("")), (std::vector<std::string>{"A.BIN", "B.BIN"}));
}

TEST(ISODirectoryListing, MalformedDirectoriesStayBounded) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(IsoImage&)> patch;
        std::vector<std::string> listed;  // of folder DATA
    };
    const IsoImage base = IsoBuilder()
                              .add_file("DATA/ONE.BIN", pattern(4, 1))
                              .add_file("DATA/TWO.BIN", pattern(4, 2))
                              .add_file("DATA/THREE.BIN", pattern(4, 3))
                              .build();
    const uint32_t data_lba = base.lba.at("DATA");
    auto data_record = [&](IsoImage& im) {
        return im.sector(im.root_lba) + record_offset(im, im.root_lba, "DATA");
    };
    auto entry_record = [&](IsoImage& im, const std::string& id) {
        return im.sector(data_lba) + record_offset(im, data_lba, id);
    };
    const std::vector<Case> cases = {
        {"intact", [](IsoImage&) {}, {"ONE.BIN", "THREE.BIN", "TWO.BIN"}},
        {"short record is skipped",
         [&](IsoImage& im) {
             // Shrink THREE.BIN's record to 20 bytes and move TWO.BIN up.
             uint8_t* three = entry_record(im, "THREE.BIN;1");
             uint8_t* two = entry_record(im, "TWO.BIN;1");
             const std::size_t two_len = two[0];
             std::vector<uint8_t> saved(two, two + two_len);
             std::memset(three, 0, static_cast<std::size_t>(two + two_len - three));
             three[0] = 20;
             std::memcpy(three + 20, saved.data(), saved.size());
         },
         {"ONE.BIN", "TWO.BIN"}},
        {"identifier longer than its record is skipped",
         [&](IsoImage& im) { entry_record(im, "ONE.BIN;1")[32] = 200; },
         {"THREE.BIN", "TWO.BIN"}},
        {"record running past the extent ends the listing",
         [&](IsoImage& im) {
             // Short records (skipped) lead up to a copy of TWO.BIN that
             // claims 255 bytes where fewer than 255 are left.
             uint8_t* s = im.sector(data_lba);
             uint8_t* two = entry_record(im, "TWO.BIN;1");
             std::size_t at = static_cast<std::size_t>(two - s);
             const std::vector<uint8_t> saved(two, two + two[0]);
             std::memset(s + at, 0, 2048 - at);
             for (; at + 255 <= 2048; at += 20) s[at] = 20;
             std::memcpy(s + at, saved.data(), std::min(saved.size(), 2048 - at));
             s[at] = 255;
         },
         {"ONE.BIN", "THREE.BIN"}},
        {"extent past the end of the image",
         [&](IsoImage& im) { put32le(data_record(im) + 2, 5000); }, {}},
        {"extent at LBA 0", [&](IsoImage& im) { put32le(data_record(im) + 2, 0); }, {}},
        {"recorded size of 4 GiB",
         [&](IsoImage& im) { put32le(data_record(im) + 10, 0xFFFFFFF0u); }, {}},
        {"recorded size 0 reads one sector",
         [&](IsoImage& im) { put32le(data_record(im) + 10, 0); },
         {"ONE.BIN", "THREE.BIN", "TWO.BIN"}},
        {"folder pointing back at the root",
         [&](IsoImage& im) { put32le(data_record(im) + 2, im.root_lba); }, {"DATA"}},
    };
    for (const Case& c : cases) {
        IsoImage image = base;
        c.patch(image);
        auto r = open_image(dir, image, true);
        EXPECT_EQ(names(r->ListFiles("DATA")), c.listed) << c.what;
    }
}

TEST(ISODirectoryListing, HugeRecordedSizeIsCappedToTheImage) {
    TempDir dir;
    // Root size far beyond the image: only the image's own bytes are read,
    // which here runs past the end and lists nothing, without a huge buffer.
    IsoImage image = IsoBuilder().add_file("A.BIN", pattern(4, 1)).build();
    put32le(image.sector(16) + 166, 0xFFFFFFFFu);
    auto r = open_image(dir, image, false);
    EXPECT_TRUE(r->ListFiles("").empty());
    // In a large image the listing is capped at 1 MiB and still works.
    IsoImage big = IsoBuilder().add_file("A.BIN", pattern(4, 1)).pad_to(1200).build();
    put32le(big.sector(16) + 166, 0xFFFFFFFFu);
    auto rb = open_image(dir, big, false, "big");
    EXPECT_EQ(names(rb->ListFiles("")), (std::vector<std::string>{"A.BIN"}));
}

TEST(ISOFileRead, CopiesWhatFitsAndStopsAtTheImageEnd) {
    TempDir dir;
    const std::vector<uint8_t> big = pattern(5000, 3);
    IsoImage image = sample_image();
    auto r = open_image(dir, image, true);
    struct Case {
        std::size_t buffer;
        std::size_t copied;
    };
    for (const Case c : {Case{5000, 5000}, Case{8000, 5000}, Case{100, 100}, Case{2048, 2048},
                         Case{2049, 2049}, Case{0, 0}}) {
        std::vector<uint8_t> buf(c.buffer + 1, 0xEE);
        EXPECT_EQ(r->ReadFile("DATA/BIG.BIN", buf.data(), c.buffer), c.copied) << c.buffer;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.copied, big.begin())) << c.buffer;
        EXPECT_EQ(buf[c.copied], 0xEE) << "wrote past " << c.copied;
    }
    uint8_t small[8];
    EXPECT_EQ(r->ReadFile("DATA/BIG.BIN", nullptr, 100), 0u);
    EXPECT_EQ(r->ReadFile("MISSING", small, sizeof small), 0u);

    // A file whose recorded size runs past the image: what exists is copied.
    const uint32_t last = image.sectors() - 1;
    uint8_t* rec = image.sector(image.root_lba) + record_offset(image, image.root_lba, "SYSTEM.CNF;1");
    put32le(rec + 2, last);
    put32le(rec + 10, 1u << 30);
    auto r2 = open_image(dir, image, true, "past");
    std::vector<uint8_t> buf(3 * 2048);
    EXPECT_EQ(r2->ReadFile("SYSTEM.CNF", buf.data(), buf.size()), 2048u);
}

TEST(SystemCnf, BootNameAndSerial) {
    struct Case {
        std::string text;
        const char* boot;
        const char* serial;
    };
    const std::vector<Case> cases = {
        {"BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n",
         "SLUS_012.34", "SLUS-01234"},
        {"BOOT=cdrom:\\DATA\\MAIN.EXE;1\n", "DATA/MAIN.EXE", ""},
        {"BOOT=cdrom:\\\\DATA\\\\MAIN.EXE;1\n", "DATA/MAIN.EXE", ""},
        {"BOOT = CDROM:SLES_123.45;1\n", "SLES_123.45", "SLES-12345"},
        {"boot = cdrom:/scps_100.01\n", "scps_100.01", "SCPS-10001"},
        {"BOOT\t=\tcdrom:\\SLPS_000.01\tTCB=4", "SLPS_000.01", "SLPS-00001"},
        {"BOOT = cdrom:\\SLUS-01234;1", "SLUS-01234", "SLUS-01234"},
        {"BOOT = cdrom:\\SLUSP012.34;1", "SLUSP012.34", "SLUS-01234"},
        {"BOOT = cdrom:\\XX\\SLUS_012.34;1", "XX/SLUS_012.34", "SLUS-01234"},
        {"VMODE = PAL\r\nBOOT = cdrom:\\SCES_000.01;1\r\n", "SCES_000.01", "SCES-00001"},
        {"BOOT = cdrom:\\MAIN.EXE;1\nREM cdrom:\\SLUS_999.99;1\n", "MAIN.EXE", "SLUS-99999"},
        {"BOOT = cdrom:\\ABC1-12345;1", "ABC1-12345", ""},
        {std::string("BOOT = cdrom:\\SLUS_012.34") + '\0' + "X", "SLUS_012.34", "SLUS-01234"},
        {"TCB = 4\nEVENT = 10\nSTACK = 801FFFF0\n", "", ""},
        {"BOOT = cdrom:", "", ""},
        {"BOOT = cdrom:;1", "", ""},
        {"", "", ""},
        {"BOOT = cdrom:\\" + std::string(80, 'A'), nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
        const std::string boot = PS1::boot_name_from_system_cnf(bytes, c.text.size());
        if (c.boot) EXPECT_EQ(boot, c.boot) << c.text;
        else EXPECT_EQ(boot, std::string(65, 'A'));
        EXPECT_EQ(KestrixV4::scan_boot_serial(bytes, c.text.size()), c.serial) << c.text;
    }
    EXPECT_EQ(PS1::last_component("C:\\games\\BIN\\SLUS_012.34"), "SLUS_012.34");
    EXPECT_EQ(PS1::last_component("DATA/MAIN.EXE"), "MAIN.EXE");
    EXPECT_EQ(PS1::last_component("MAIN.EXE"), "MAIN.EXE");
    EXPECT_EQ(PS1::last_component("DATA/"), "");
}

struct BootCase {
    const char* what;
    IsoImage image;
    std::string hint;
    const char* name;  // null: nothing is read
    uint32_t body = 0;
};

TEST(DiscBootImage, FindsAndReadsTheBootExecutable) {
    TempDir dir;
    const std::string cnf = "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\n";
    IsoImage oversized = IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(16, 1)).build();
    put32le(oversized.sector(oversized.root_lba) +
                record_offset(oversized, oversized.root_lba, "SLUS_012.34;1") + 10,
            2048 + kMaxBootExecutableBody + 1);
    std::vector<BootCase> cases;
    cases.push_back({"SYSTEM.CNF in the root",
                     IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(3000, 1)).build(),
                     "", "SLUS_012.34", 3000});
    cases.push_back({"subfolder",
                     IsoBuilder().add_text("SYSTEM.CNF", "BOOT=cdrom:\\\\DATA\\\\MAIN.EXE;1\n")
                         .add_file("DATA/MAIN.EXE", kxtest::psx_exe(5000, 2)).build(),
                     "", "DATA/MAIN.EXE", 5000});
    cases.push_back({"subfolder missing, root copy",
                     IsoBuilder().add_text("SYSTEM.CNF", "BOOT=cdrom:\\DATA\\MAIN.EXE;1\n")
                         .add_file("MAIN.EXE", kxtest::psx_exe(700, 3)).build(),
                     "", "MAIN.EXE", 700});
    cases.push_back({"upper-case CDROM without a backslash",
                     IsoBuilder().add_text("SYSTEM.CNF", "BOOT = CDROM:SLES_123.45;1\n")
                         .add_file("SLES_123.45", kxtest::psx_exe(100, 4)).build(),
                     "", "SLES_123.45", 100});
    cases.push_back({"hint folder and file",
                     IsoBuilder().add_file("BIN/SLUS_012.34", kxtest::psx_exe(90, 5)).build(),
                     "C:\\games\\BIN\\SLUS_012.34", "BIN/SLUS_012.34", 90});
    cases.push_back({"hint file in the root before SYSTEM.CNF",
                     IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(10, 6))
                         .add_file("OTHER.EXE", kxtest::psx_exe(20, 7)).build(),
                     "/home/me/other.exe", "other.exe", 20});
    cases.push_back({"hint not on the disc",
                     IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(10, 8)).build(),
                     "/x/NOPE.EXE", "SLUS_012.34", 10});
    cases.push_back({"one byte after the header",
                     IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(1, 9)).build(),
                     "", "SLUS_012.34", 1});
    cases.push_back({"header only",
                     IsoBuilder().add_text("SYSTEM.CNF", cnf).add_file("SLUS_012.34", kxtest::psx_exe(0, 9)).build(),
                     "", nullptr});
    cases.push_back({"recorded size past the cap", oversized, "", nullptr});
    cases.push_back({"no SYSTEM.CNF and no hint",
                     IsoBuilder().add_file("SLUS_012.34", kxtest::psx_exe(10, 1)).build(), "", nullptr});
    cases.push_back({"SYSTEM.CNF without BOOT",
                     IsoBuilder().add_text("SYSTEM.CNF", "TCB = 4\nSTACK = 801FFFF0\n")
                         .add_file("SLUS_012.34", kxtest::psx_exe(10, 1)).build(),
                     "", nullptr});
    cases.push_back({"BOOT names a folder",
                     IsoBuilder().add_text("SYSTEM.CNF", "BOOT = cdrom:\\GAME;1\n")
                         .add_file("GAME/X.BIN", pattern(10, 1)).build(),
                     "", nullptr});
    cases.push_back({"version suffix in the hint",
                     IsoBuilder().add_file("SLUS_012.34", kxtest::psx_exe(10, 1)).build(), "SLUS_012.34;1", nullptr});

    int n = 0;
    for (const BootCase& c : cases) {
        const fs::path path = dir / ("boot" + std::to_string(n++) + ".bin");
        kxtest::write_raw_image(path, c.image.user);
        std::size_t size = 12345;
        std::string name = "unset";
        uint8_t* bytes = psx_read_disc_boot_image(c.hint, path.string(), &size, &name);
        if (!c.name) {
            EXPECT_EQ(bytes, nullptr) << c.what;
            EXPECT_EQ(size, 12345u) << c.what;
            std::free(bytes);
            continue;
        }
        ASSERT_NE(bytes, nullptr) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        ASSERT_EQ(size, c.body) << c.what;
        std::string stored = c.name;
        for (auto& [p, lba] : c.image.lba) {
            if (strcasecmp(p.c_str(), c.name) == 0) stored = p;
        }
        const uint32_t lba = c.image.lba.at(stored);
        const uint8_t* expected = c.image.user.data() + std::size_t{lba} * 2048 + 2048;
        EXPECT_EQ(std::memcmp(bytes, expected, size), 0) << c.what;
        std::free(bytes);
    }
    std::size_t size = 0;
    std::string name;
    EXPECT_EQ(psx_read_disc_boot_image("", "", &size, &name), nullptr);
    EXPECT_EQ(psx_read_disc_boot_image("", (dir / "missing.bin").string(), &size, &name), nullptr);
}

}  // namespace
