// Files read by name through the modified disc, and what plugins add to the
// disc while they are activated: sector runs, CD audio tracks and replaced
// files, on a two-track image (ISO 9660 data, then audio) made per test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/disc_access.h"
#include "cdrom/mod_disc_files.h"
#include "mods/mod_machine_hooks.h"
#include "cdrom/mod_disc_view.h"
#include "exec/abi/psx_mod_disc.h"
#include "mods/mod_plugin_options.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/disc_images.h"

namespace {

using namespace KestrixV4;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint32_t kAudioSectors = 20;

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 11));
    return v;
}

// Bit by bit, to check the table-driven EDC the runtime writes.
uint32_t edc_bitwise(const uint8_t* p, std::size_t n) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v ^= p[i];
        for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0u);
    }
    return v;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int g_progress_calls = 0;
const char* g_roster_path = nullptr;
const char* roster_path() { return g_roster_path; }
int roster_index() { return 2; }

class DiscFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "mods");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.00", 0x80010000u, "", &error)) << error;
        kxtest::IsoBuilder b;
        b.add_file("DIR/FILE.BIN", pattern(5000, 1));
        b.add_file("BIG.BIN", pattern(1025 * 2048, 2));
        b.add_file("SMALL.TXT", pattern(10, 3));
        image_ = b.build();
        write_disc();
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, 'e');
        ASSERT_TRUE(install_plan(plan, false, false, nullptr)) << runtime_mods().last_error;
        runtime_mods().disc_path = cue_.string();
        mod_runtime_set_progress_hook([] { ++g_progress_calls; });
        g_progress_calls = 0;
    }
    void TearDown() override {
        runtime_mods().activating_plugins = false;
        runtime_mods().current_plugin = nullptr;
        mod_plugin_options_clear_for_tests();
        mod_runtime_set_progress_hook(nullptr);
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }
    void write_disc() {
        kxtest::write_raw_image(dir_ / "d.bin", image_.user);
        kxtest::write_audio_file(dir_ / "a.bin", 9, kAudioSectors);
        cue_ = dir_ / "d.cue";
        kxtest::write_text(cue_,
                           "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    }
    uint32_t data_sectors() const { return image_.sectors(); }
    // Opens activation for a plugin whose resource "res" holds `bytes`.
    void activate(Bytes bytes = {}) {
        RuntimeMods& mods = runtime_mods();
        mods.activating_plugins = true;
        mods.current_plugin = &plugin_;
        mod_plugin_options_set_current_for_tests("pkg", "feat");
        if (!bytes.empty()) mod_plugin_options_set_resource_bytes_for_tests("pkg", "feat", "res", std::move(bytes));
    }
    Bytes read_file(const char* path) {
        uint32_t size = 0;
        if (!psx_mod_read_disc_file(path, nullptr, 0, &size)) return {};
        Bytes out(size);
        if (!psx_mod_read_disc_file(path, out.data(), size, &size)) return {};
        return out;
    }

    kxtest::TempDir dir_;
    kxtest::IsoImage image_;
    fs::path cue_;
    ModResolution::Plugin plugin_;
};

// Mode 2 bodies with equal subheader copies and a tag in the user data.
Bytes bodies(uint32_t count, uint8_t tag) {
    Bytes b(std::size_t(count) * 2336, 0);
    for (uint32_t s = 0; s < count; ++s) {
        b[s * 2336 + 2] = b[s * 2336 + 6] = 0x08;
        b[s * 2336 + 8] = uint8_t(tag + s);
    }
    return b;
}

TEST_F(DiscFiles, ReadsByNameWhateverTheSeparatorsAndCase) {
    const Bytes want = pattern(5000, 1);
    for (const char* path : {"DIR/FILE.BIN", "/dir//file.bin", "\\Dir\\File.Bin\\", "dir/FILE.BIN"})
        EXPECT_EQ(read_file(path), want) << path;
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("dir/file.bin", &lba, &size), 1);
    EXPECT_EQ(lba, image_.lba.at("DIR/FILE.BIN"));
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(psx_mod_disc_file_extent("DIR", &lba, &size), 0) << "a directory is not a file";
    EXPECT_EQ(lba, 0u);

    uint32_t got = 7;
    Bytes small(4999);
    EXPECT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", small.data(), uint32_t(small.size()), &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", nullptr, 10, &got), 0);

    // Before the first sector, before sector 1,024 and after the last.
    g_progress_calls = 0;
    EXPECT_EQ(read_file("BIG.BIN").size(), 1025u * 2048);
    EXPECT_EQ(g_progress_calls, 3);
}

TEST_F(DiscFiles, SectorReaderErrors) {
    // SMALL.TXT's record is pointed past the image end for the unreadable case.
    struct Case {
        const char* name;
        std::string disc;
        const char* file;
        uint32_t max;
        std::string error;
    };
    const uint32_t past = data_sectors() + kAudioSectors + 5;
    const std::vector<Case> cases = {
        {"no disc", "", "DIR/FILE.BIN", 0, "DIR/FILE.BIN: no disc mounted"},
        {"cannot open", (dir_ / "missing.cue").string(), "DIR/FILE.BIN", 0, "DIR/FILE.BIN: cannot open disc"},
        {"not found", "=", "NOPE.BIN", 0, "NOPE.BIN: not found on the disc"},
        {"directory", "=", "DIR", 0, "DIR: not found on the disc"},
        {"too large", "=", "DIR/FILE.BIN", 4096, "DIR/FILE.BIN: unsupported size 5000"},
        {"unreadable", "=", "SMALL.TXT", 0, "SMALL.TXT: unreadable sector " + std::to_string(past)},
    };
    // Point SMALL.TXT's extent past the end of the disc.
    const uint32_t root = image_.root_lba;
    uint8_t* dir = image_.sector(root);
    for (uint32_t off = 0; off < 2048 && dir[off];) {
        if (dir[off + 32] == 11 && std::memcmp(dir + off + 33, "SMALL.TXT;1", 11) == 0) {
            for (int i = 0; i < 4; ++i) dir[off + 2 + i] = uint8_t(past >> (8 * i));
            for (int i = 0; i < 4; ++i) dir[off + 9 - i] = uint8_t(past >> (8 * i));
        }
        off += dir[off];
    }
    write_disc();
    for (const Case& c : cases) {
        runtime_mods().disc_path = c.disc == "=" ? cue_.string() : c.disc;
        std::vector<uint8_t> out(3, 1);
        uint32_t lba = 9, size = 9;
        std::string error;
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors(c.file, c.max, out, lba, size, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_EQ(lba, 0u) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
    runtime_mods().disc_path = cue_.string();
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("dir/file.bin", 0, out, lba, size, nullptr));
    EXPECT_EQ(out.size(), 3u * 2048) << "whole sectors";
    EXPECT_EQ(size, 5000u);
}

TEST_F(DiscFiles, ASessionKeepsOneReaderPerThread) {
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    {
        ModDiscReadSession session;
        ASSERT_TRUE(mod_runtime_read_disc_file_sectors("DIR/FILE.BIN", 0, out, lba, size, &error)) << error;
        // The cached reader keeps the image open: removing the files does
        // not stop the session's later reads.
        fs::rename(cue_, dir_ / "moved.cue");
        {
            ModDiscReadSession nested;
            EXPECT_TRUE(mod_runtime_read_disc_file_sectors("SMALL.TXT", 0, out, lba, size, &error)) << error;
        }
        EXPECT_TRUE(mod_runtime_read_disc_file_sectors("SMALL.TXT", 0, out, lba, size, &error)) << error;
        // Another thread has no session of its own, so it opens the image.
        std::thread([] {
            std::vector<uint8_t> bytes;
            uint32_t l = 0, n = 0;
            EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SMALL.TXT", 0, bytes, l, n, nullptr));
        }).join();
    }
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SMALL.TXT", 0, out, lba, size, &error));
    EXPECT_EQ(error, "SMALL.TXT: cannot open disc");
}

TEST_F(DiscFiles, RosterChoosesTheDisc) {
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    runtime_mods().derived_disc_path = (dir_ / "derived-missing.cue").string();
    mod_runtime_set_mounted_disc_resolver(roster_path, roster_index);
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    uint32_t lba = 0, size = 0;
    g_roster_path = nullptr;
    EXPECT_EQ(psx_mod_disc_file_extent("SMALL.TXT", &lba, &size), 0) << "no disc selected";
    // The committed disc by another spelling means the derived disc.
    const std::string other = (dir_ / "." / "d.cue").string();
    g_roster_path = other.c_str();
    EXPECT_EQ(psx_mod_disc_file_extent("SMALL.TXT", &lba, &size), 0);
    runtime_mods().derived_disc_path.clear();
    EXPECT_EQ(psx_mod_disc_file_extent("SMALL.TXT", &lba, &size), 1);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
}

TEST_F(DiscFiles, AnAppendedExtentIsTheNextTrack) {
    const uint32_t base = data_sectors() + kAudioSectors;
    Bytes res(16, 0);
    const Bytes runs = bodies(3, 0x40);
    res.insert(res.end(), runs.begin(), runs.end());
    activate(res);
    uint32_t first = 9;
    ASSERT_EQ(psx_mod_append_disc_extent("res", 16, 2, &first), 1);
    EXPECT_EQ(first, base);
    ASSERT_EQ(psx_mod_append_disc_extent("res", 16 + 2336 * 2, 1, &first), 1);
    EXPECT_EQ(first, base + 2);
    mod_runtime_enable_disc_patches();

    void* disc = iso_open(cue_.string().c_str());
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(iso_track_count(disc), 3);
    EXPECT_EQ(iso_track_start_lba(disc, 3), base);
    EXPECT_EQ(iso_sector_count(disc), base + 3);
    Bytes raw(2352);
    ASSERT_EQ(iso_read_raw_sector(disc, base, raw.data(), 2352), 1);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[11], 0);
    const uint32_t at = base + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    EXPECT_EQ(raw[12], bcd(at / 4500));
    EXPECT_EQ(raw[13], bcd((at / 75) % 60));
    EXPECT_EQ(raw[14], bcd(at % 75));
    EXPECT_EQ(raw[15], 2);
    EXPECT_EQ(raw[24], 0x40);
    ASSERT_EQ(iso_read_raw_sector(disc, base + 2, raw.data(), 2352), 1);
    EXPECT_EQ(raw[24], 0x42);
    iso_close(disc);
}

TEST_F(DiscFiles, ExtentRefusals) {
    Bytes res = bodies(2, 0x40);
    Bytes odd = res;
    odd[2336 + 6] = 0;  // second body's copies differ
    struct Case {
        const char* name;
        bool activating;
        const char* resource;
        uint64_t offset;
        uint32_t count;
        bool out;
    };
    const Case cases[] = {
        {"not activating", false, "res", 0, 1, true},
        {"no count", true, "res", 0, 0, true},
        {"no out", true, "res", 0, 1, false},
        {"unknown resource", true, "other", 0, 1, true},
        {"past the resource", true, "res", 1, 2, true},
        {"subheader copies differ", true, "odd", 0, 2, true},
        {"past 100 minutes", true, "res", 0, 1, true},
    };
    activate(res);
    mod_plugin_options_set_resource_bytes_for_tests("pkg", "feat", "odd", odd);
    for (const Case& c : cases) {
        RuntimeMods& mods = runtime_mods();
        mods.activating_plugins = c.activating;
        if (std::string(c.name) == "past 100 minutes") {
            mods.extent_start = 449850;
            mods.disc_extents.push_back({449849, 1, res.data()});
        }
        uint32_t first = 5;
        EXPECT_EQ(psx_mod_append_disc_extent(c.resource, c.offset, c.count, c.out ? &first : nullptr), 0) << c.name;
        if (c.out) {
            EXPECT_EQ(first, 0u) << c.name;
        }
    }
    EXPECT_EQ(runtime_mods().disc_extents.size(), 1u);
}

TEST_F(DiscFiles, AudioTracksAreAllOrNothing) {
    activate(Bytes(4 * 2352, 0x11));
    const PsxModCddaTrack good[] = {{"res", 0, 2, 0}, {nullptr, 0, 0, 2}};
    uint32_t firsts[3] = {9, 9, 9};
    int32_t counts[3] = {9, 9, 9};
    ASSERT_EQ(psx_mod_append_cdda_tracks(good, 2, firsts, counts), 1);
    EXPECT_EQ(firsts[0], 150u);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(firsts[1], 152u);
    EXPECT_EQ(counts[1], int32_t(kAudioSectors));
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 152u + kAudioSectors);
    uint32_t source = 0;
    Bytes pcm(2352);
    EXPECT_EQ(mod_runtime_read_cdda_sector(153, pcm.data(), 2352, &source), 2);
    EXPECT_EQ(source, data_sectors() + 1);

    // One bad entry among three: none added, both arrays zero.
    const std::vector<std::vector<PsxModCddaTrack>> bad = {
        {{"res", 0, 1, 0}, {nullptr, 0, 0, 1}, {"res", 0, 1, 0}},  // track 1 is data
        {{"res", 0, 1, 0}, {"res", 0, 5, 0}, {"res", 0, 1, 0}},    // past the resource
        {{"res", 0, 1, 0}, {nullptr, 0, 0, 3}, {"res", 0, 1, 0}},  // no track 3
        {{"res", 0, 1, 0}, {"res", 0, 1, 2}, {"res", 0, 1, 0}},    // both kinds
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        uint32_t f[3] = {7, 7, 7};
        int32_t n[3] = {7, 7, 7};
        EXPECT_EQ(psx_mod_append_cdda_tracks(bad[i].data(), 3, f, n), 0) << i;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f[k], 0u) << i;
            EXPECT_EQ(n[k], 0) << i;
        }
        EXPECT_EQ(runtime_mods().audio_tracks.size(), 2u) << i;
    }
    runtime_mods().activating_plugins = false;
    EXPECT_EQ(psx_mod_append_cdda_tracks(good, 1, firsts, counts), 0);
}

TEST_F(DiscFiles, AReplacedFileIsReadFromItsNewCopy) {
    activate();
    const uint32_t base = data_sectors() + kAudioSectors;
    const Bytes first_copy = pattern(3000, 50), second_copy = pattern(100, 60);
    uint32_t first = 0;
    ASSERT_EQ(psx_mod_replace_disc_file("/dir//file.bin", first_copy.data(), uint32_t(first_copy.size()), &first), 1);
    EXPECT_EQ(first, base);
    EXPECT_EQ(read_file("DIR/FILE.BIN"), first_copy);

    // The copy's sectors are Mode 2 Form 1 with EDC and no ECC.
    const RuntimeMods::DiscExtent& extent = runtime_mods().disc_extents.back();
    ASSERT_EQ(extent.sector_count, 2u);
    for (uint32_t s = 0; s < 2; ++s) {
        const uint8_t* body = extent.sectors + s * 2336;
        const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        EXPECT_EQ(std::memcmp(body, sub, 8), 0);
        EXPECT_EQ(le32(body + 2056), edc_bitwise(body, 2056));
        EXPECT_EQ(Bytes(body + 2060, body + 2336), Bytes(276, 0));
    }
    EXPECT_EQ(extent.sectors[2336 + 8 + (3000 - 2048)], 0) << "zero-filled after the end";

    ASSERT_EQ(psx_mod_replace_disc_file("DIR/FILE.BIN", second_copy.data(), uint32_t(second_copy.size()), &first), 1);
    EXPECT_EQ(first, base + 2) << "the first copy stays behind the disc";
    EXPECT_EQ(runtime_mods().disc_patches.size(), 1u);
    EXPECT_EQ(read_file("dir/file.bin"), second_copy);
    EXPECT_EQ(read_file("SMALL.TXT"), pattern(10, 3));

    // The drive sees the patched directory record once the view is on.
    mod_runtime_enable_disc_patches();
    void* disc = iso_open(cue_.string().c_str());
    ASSERT_NE(disc, nullptr);
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("DIR/FILE.BIN", &lba, &size), 1);
    EXPECT_EQ(lba, base + 2);
    EXPECT_EQ(size, 100u);
    Bytes user(2048);
    ASSERT_EQ(iso_read_sector(disc, base + 2, user.data(), 2048), 1);
    EXPECT_EQ(Bytes(user.begin(), user.begin() + 100), second_copy);
    iso_close(disc);
}

TEST_F(DiscFiles, ReplacementRefusals) {
    const Bytes data = pattern(10, 1);
    uint32_t first = 5;
    EXPECT_EQ(psx_mod_replace_disc_file("SMALL.TXT", data.data(), 10, &first), 0) << "not activating";
    activate();
    EXPECT_EQ(psx_mod_replace_disc_file("", data.data(), 10, &first), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("SMALL.TXT", nullptr, 10, &first), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("SMALL.TXT", data.data(), 0, &first), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("SMALL.TXT", data.data(), 10, nullptr), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("NOPE.TXT", data.data(), 10, &first), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("DIR", data.data(), 10, &first), 0) << "a directory";
    EXPECT_EQ(first, 0u);
    // A directory patch that covers the record differently blocks it.
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("SMALL.TXT", &lba, &size), 1);
    std::vector<uint8_t> out;
    RuntimeMods::DerivedDiscPatch odd;
    const uint8_t* root = image_.sector(image_.root_lba);
    uint32_t off = 0;
    while (!(root[off + 32] == 11 && std::memcmp(root + off + 33, "SMALL.TXT;1", 11) == 0)) off += root[off];
    odd.byte_offset = uint64_t(image_.root_lba) * 2048 + off + 10;
    odd.bytes.assign(4, 0);
    runtime_mods().disc_patches.push_back(odd);
    EXPECT_EQ(psx_mod_replace_disc_file("SMALL.TXT", data.data(), 10, &first), 0);
    EXPECT_TRUE(runtime_mods().disc_extents.empty());
    EXPECT_EQ(runtime_mods().disc_patches.size(), 1u);
}

TEST_F(DiscFiles, AFailedDiscGuardStopsEveryReadByName) {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'f');
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.address = uint64_t(image_.lba.at("SMALL.TXT")) * 2048;
    w.expected = {0xEE};  // the file starts with 3
    w.replace = {0x01};
    plan.writes.push_back(w);
    ASSERT_TRUE(install_plan(plan, false, false, nullptr));
    runtime_mods().disc_path = cue_.string();
    EXPECT_TRUE(read_file("SMALL.TXT").empty());
    EXPECT_TRUE(runtime_mods().disc_plan_rejected);
    EXPECT_TRUE(read_file("DIR/FILE.BIN").empty());
}

}  // namespace
