#include "cdrom/disc_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/disc_validation.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using kxtest::IsoBuilder;
using kxtest::IsoImage;
using kxtest::TempDir;
using KestrixV4::DiscIdentity;
using KestrixV4::identify_disc;
using KestrixV4::NetplayDiscExpect;

namespace {

const char kCnf[] = "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

IsoImage game_image(const std::string& volume = "KX TEST DISC", uint32_t pad = 40) {
    return IsoBuilder(volume)
        .add_text("SYSTEM.CNF", kCnf)
        .add_file("SLUS_012.34", kxtest::psx_exe(3000, 1))
        .pad_to(pad)
        .build();
}

std::string sha256_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    std::string hex;
    char b[3];
    for (uint8_t x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        hex += b;
    }
    return hex;
}

uint32_t file_crc(const fs::path& path) {
    const std::vector<uint8_t> bytes = kxtest::read_bytes(path);
    return crc32_compute(bytes.data(), bytes.size());
}

// A two-track dump: a raw data track and an audio track whose file holds a
// 150-sector pregap (INDEX 00 at its start).
struct CueDump {
    fs::path cue, data, audio;
    uint32_t data_sectors = 0;
    static constexpr uint32_t kAudioSectors = 300;
};

CueDump write_cue_dump(const TempDir& dir, const IsoImage& image, const std::string& stem = "game") {
    CueDump d;
    d.data = dir / (stem + " (Track 1).bin");
    d.audio = dir / (stem + " (Track 2).bin");
    d.cue = dir / (stem + ".cue");
    kxtest::write_raw_image(d.data, image.user);
    kxtest::write_audio_file(d.audio, 2, CueDump::kAudioSectors);
    d.data_sectors = image.sectors();
    kxtest::write_text(d.cue, "FILE \"" + stem + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\nFILE \"" + stem +
                                  " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n"
                                  "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    return d;
}

TEST(DiscSerialRules, RegionsAndVolumeSerials) {
    const std::pair<const char*, const char*> regions[] = {
        {"SCUS-94163", "NTSC-U"}, {"slus-01234", "NTSC-U"}, {"LSP9-01234", "NTSC-U"},
        {"SCES-00001", "PAL"},    {"SLES", "PAL"},          {"SCED-01234", "PAL"},
        {"SLED-01234", "PAL"},    {"SCPS-10001", "NTSC-J"}, {"SLPS", "NTSC-J"},
        {"SLPM-86000", "NTSC-J"}, {"SCPM-01234", "NTSC-J"}, {"ESPM-01234", "NTSC-J"},
        {"PAPX-90001", ""},       {"SLU", ""},              {"", ""},
    };
    for (const auto& [serial, region] : regions)
        EXPECT_EQ(KestrixV4::region_from_serial(serial), region) << serial;

    const std::pair<std::string, const char*> volumes[] = {
        {"SLUS_012.34", "SLUS-01234"}, {"SLUS01234", "SLUS-01234"},  {"slus-012.34", "SLUS-01234"},
        {"SLUS 01234", ""},            {"SLUS_012.345", ""},         {"SLU1_012.34", ""},
        {"SLUSX01234", ""},            {std::string("SLUS_012.34\0", 12), ""},
        {"", ""},                      {"GAME", ""},
    };
    for (const auto& [text, serial] : volumes)
        EXPECT_EQ(KestrixV4::normalize_volume_serial(text), serial) << text;
}

TEST(DiscIdentityToc, FingerprintIsTheDigestOfTheTocText) {
    TempDir dir;
    const CueDump dump = write_cue_dump(dir, game_image());
    const uint32_t d = dump.data_sectors;
    const std::string two_tracks = "kestrix-toc-v1\ntracks=2\nleadout=" +
                                   std::to_string(d + CueDump::kAudioSectors) +
                                   "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" +
                                   std::to_string(d + 150) + ",pregap=" + std::to_string(d) + "\n";
    const DiscIdentity cue = identify_disc(dump.cue.string(), "", 0, false, false, nullptr);
    EXPECT_TRUE(cue.toc_available);
    EXPECT_EQ(cue.track_count, 2u);
    EXPECT_EQ(cue.leadout_lba, d + CueDump::kAudioSectors);
    EXPECT_EQ(cue.toc_fingerprint, sha256_hex(two_tracks));

    const fs::path bare = dir / "bare.bin";
    kxtest::write_raw_image(bare, game_image().user);
    const DiscIdentity one = identify_disc(bare.string(), "", 0, false, false, nullptr);
    EXPECT_EQ(one.track_count, 1u);
    EXPECT_EQ(one.toc_fingerprint,
              sha256_hex("kestrix-toc-v1\ntracks=1\nleadout=" + std::to_string(d) +
                         "\nt=1,a=0,start=0,pregap=0\n"));
    EXPECT_NE(one.toc_fingerprint, cue.toc_fingerprint);

    // Tracks are looked up by number: a sheet numbering 1 and 3 has no
    // track 2, which contributes zeros.
    kxtest::write_text(dir / "gap.cue", "FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                        "    INDEX 01 00:00:00\nFILE \"game (Track 2).bin\" BINARY\n"
                                        "  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "gap.cue").string()));
    EXPECT_EQ(KestrixV4::disc_toc_fingerprint(r),
              sha256_hex("kestrix-toc-v1\ntracks=2\nleadout=" +
                         std::to_string(d + CueDump::kAudioSectors) +
                         "\nt=1,a=0,start=0,pregap=0\nt=2,a=0,start=0,pregap=0\n"));
}

TEST(DiscIdentityCue, SerialRegionTracksAndCrc) {
    TempDir dir;
    const CueDump dump = write_cue_dump(dir, game_image());
    const uint32_t crc = file_crc(dump.data);  // the data FILE only
    struct Case {
        bool check, compute;
        uint32_t expected;
        bool computed, matches;
    };
    for (const Case c : {Case{false, false, 0, false, false}, Case{false, true, crc, true, false},
                         Case{true, true, crc, true, true}, Case{true, true, crc ^ 1, true, false},
                         Case{true, false, crc, false, false}}) {
        const DiscIdentity id =
            identify_disc(dump.cue.string(), "", c.expected, c.check, c.compute, nullptr);
        SCOPED_TRACE(testing::Message() << "check " << c.check << " compute " << c.compute);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_found);
        EXPECT_TRUE(id.mounts_cue);
        EXPECT_FALSE(id.is_chd);
        EXPECT_EQ(id.serial, "SLUS-01234");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_EQ(id.volume_id, "KX TEST DISC");
        EXPECT_EQ(id.track_count, 2u);
        EXPECT_FALSE(id.expected_serial_given);
        EXPECT_EQ(id.crc_check_requested, c.check);
        EXPECT_EQ(id.crc_computed, c.computed);
        if (c.computed) {
            EXPECT_EQ(id.crc32, crc);
        }
        EXPECT_EQ(id.crc_matches, c.matches);
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.message, "");
    }
}

TEST(DiscIdentityCue, BareBinRedirectedBinAndNetplayCue) {
    TempDir dir;
    const CueDump dump = write_cue_dump(dir, game_image());
    NetplayDiscExpect want;
    want.require_cue = true;
    want.required_tracks = 2;

    // The track file of a cue is mounted through its cue.
    const DiscIdentity redirected = identify_disc(dump.data.string(), "", 0, false, false, &want);
    EXPECT_TRUE(redirected.redirected_to_cue);
    EXPECT_TRUE(redirected.mounts_cue);
    EXPECT_EQ(redirected.track_count, 2u);
    EXPECT_TRUE(redirected.netplay_ok) << redirected.netplay_message;

    // A bin without a cue: one track, refused when a cue is required.
    TempDir other;
    const fs::path bare = other / "game.bin";
    kxtest::write_raw_image(bare, game_image().user);
    const DiscIdentity id = identify_disc(bare.string(), "", 0, false, false, &want);
    EXPECT_FALSE(id.mounts_cue);
    EXPECT_EQ(id.track_count, 1u);
    EXPECT_EQ(id.serial, "SLUS-01234");
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / "
              "incomplete dump.");
    NetplayDiscExpect one_track;
    one_track.required_tracks = 1;
    EXPECT_TRUE(identify_disc(bare.string(), "", 0, false, false, &one_track).netplay_ok);

    // A cue whose audio file is missing falls back to its data file.
    fs::remove(dump.audio);
    const DiscIdentity fell = identify_disc(dump.cue.string(), "", 0, false, false, &want);
    EXPECT_TRUE(fell.fell_back_to_image);
    EXPECT_EQ(fell.serial, "SLUS-01234");
    EXPECT_EQ(fell.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / "
              "incomplete dump.");
}

TEST(DiscIdentityData, DescriptorLocations) {
    TempDir dir;
    const IsoImage image = game_image();
    const std::vector<uint8_t> pvd(image.user.begin() + 16 * 2048, image.user.begin() + 17 * 2048);
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        bool found;
    };
    auto raw_bytes = [&] {
        kxtest::write_raw_image(dir / "tmp.bin", image.user);
        return kxtest::read_bytes(dir / "tmp.bin");
    };
    const std::vector<Case> cases = {
        {"raw", raw_bytes, true},
        {"raw Mode 1, user data after the header",
         [&] {
             kxtest::write_raw_image(dir / "tmp1.bin", image.user, 1);
             return kxtest::read_bytes(dir / "tmp1.bin");
         },
         true},
        {"cooked", [&] { return image.user; }, true},
        {"raw image with the descriptor only where a cooked one has it",
         [&] {
             std::vector<uint8_t> b = raw_bytes();
             std::memset(b.data() + 16 * 2352 + 24, 0, 2048);
             std::copy(pvd.begin(), pvd.end(), b.begin() + 32768);
             return b;
         },
         true},
        {"cooked, 17 sectors",
         [&] { return std::vector<uint8_t>(image.user.begin(), image.user.begin() + 17 * 2048); },
         true},
        {"cooked, one byte short of 17 sectors",
         [&] { return std::vector<uint8_t>(image.user.begin(), image.user.begin() + 17 * 2048 - 1); },
         false},
        {"version byte 2",
         [&] {
             std::vector<uint8_t> b = raw_bytes();
             b[16 * 2352 + 24 + 6] = 2;
             return b;
         },
         false},
        {"no file system", [&] { return std::vector<uint8_t>(40 * 2352, 0x11); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = dir / ("img" + std::to_string(n++) + ".bin");
        kxtest::write_bytes(path, c.bytes());
        const DiscIdentity id = identify_disc(path.string(), "SLES-12345", 0, false, false, nullptr);
        EXPECT_TRUE(id.opened) << c.what;
        EXPECT_EQ(id.iso_found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(id.volume_id, "KX TEST DISC") << c.what;
            EXPECT_EQ(id.message, "") << c.what;
        } else {
            EXPECT_EQ(id.message,
                      "No ISO9660 CD001 header was found at the standard PS1 disc locations.")
                << c.what;
            EXPECT_EQ(id.region, "PAL") << c.what;  // from the expected serial
            EXPECT_EQ(id.serial, "") << c.what;
        }
    }
}

TEST(DiscIdentityData, VolumeIdentifierRules) {
    TempDir dir;
    struct Case {
        std::string volume;  // 32 bytes as stored
        std::string identity_volume;
        std::string reader_volume;
        const char* expected;
        const char* serial;
        bool confirmed;
    };
    auto padded = [](std::string v, char fill) { return v + std::string(32 - v.size(), fill); };
    const std::vector<Case> cases = {
        {padded("SLUS_012.34", ' '), "SLUS_012.34", "SLUS_012.34", "SLUS-01234", "SLUS-01234", true},
        {padded("SLUS01234", ' '), "SLUS01234", "SLUS01234", "slus_012.34", "SLUS-01234", true},
        {padded("SLUS 012.34", ' '), "SLUS 012.34", "SLUS012.34", "SLUS-01234", "", false},
        {padded("SLUS_012.34", '\0'), padded("SLUS_012.34", '\0'), "SLUS_012.34", "SLUS-01234", "",
         true},  // confirmed by the bytes, never promoted
        {padded("MY DISC \t", ' '), "MY DISC", "MYDISC\t", "", "", false},
        {padded("SLUS_012.34", ' '), "SLUS_012.34", "SLUS_012.34", "SLES-12345", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        IsoImage image = IsoBuilder().add_file("MAIN.EXE", kxtest::psx_exe(10, 1)).pad_to(30).build();
        std::memcpy(image.sector(16) + 40, c.volume.data(), 32);
        const fs::path path = dir / ("v" + std::to_string(n++) + ".bin");
        kxtest::write_raw_image(path, image.user);
        const DiscIdentity id = identify_disc(path.string(), c.expected, 0, false, false, nullptr);
        EXPECT_EQ(id.volume_id, c.identity_volume) << n;
        EXPECT_EQ(id.serial, c.serial) << n;
        EXPECT_EQ(id.serial_confirmed, c.confirmed) << n;
        EXPECT_EQ(id.expected_serial_given, *c.expected != 0) << n;
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path.string()));
        EXPECT_EQ(r.GetVolumeID(), c.reader_volume) << n;
    }
    // A boot serial from SYSTEM.CNF is never replaced by the volume's.
    IsoImage image = game_image(padded("SLES_999.99", ' '));
    kxtest::write_raw_image(dir / "both.bin", image.user);
    const DiscIdentity id = identify_disc((dir / "both.bin").string(), "SLES-99999", 0, false, false, nullptr);
    EXPECT_EQ(id.serial, "SLUS-01234");
    EXPECT_TRUE(id.serial_confirmed);  // SLES_999.99 is in the descriptor's bytes
    EXPECT_EQ(id.region, "NTSC-U");
}

TEST(DiscIdentityData, ExpectedSerialAndScannedSerial) {
    TempDir dir;
    struct Case {
        const char* what;
        IsoImage image;
        const char* expected;
        const char* serial;
        bool confirmed;
        const char* region;
    };
    const std::vector<Case> cases = {
        {"underscore form in a data file",
         IsoBuilder().add_text("README.TXT", "see SLES_123.45 for details").pad_to(30).build(),
         "SLES-12345", "", true, "PAL"},
        {"dash form, lower-case expectation",
         IsoBuilder().add_text("README.TXT", "id SLES-12345").pad_to(30).build(), "sles-12345", "",
         true, "PAL"},
        {"absent", IsoBuilder().add_text("README.TXT", "nothing").pad_to(30).build(), "SLES-12345",
         "", false, "PAL"},
        {"confirmed by the boot serial", game_image(), "SLUS-01234", "SLUS-01234", true, "NTSC-U"},
        {"a different disc", game_image(), "SCES-00001", "SLUS-01234", false, "NTSC-U"},
        {"SYSTEM.CNF boots MAIN.EXE, a later cdrom: names the serial",
         IsoBuilder()
             .add_text("SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n")
             .add_text("NOTES.TXT", "cdrom:\\SCPS_100.01;1")
             .pad_to(30)
             .build(),
         "", "SCPS-10001", false, "NTSC-J"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = dir / ("s" + std::to_string(n++) + ".iso");
        kxtest::write_bytes(path, c.image.user);
        const DiscIdentity id = identify_disc(path.string(), c.expected, 0, false, false, nullptr);
        EXPECT_EQ(id.serial, c.serial) << c.what;
        EXPECT_EQ(id.serial_confirmed, c.confirmed) << c.what;
        EXPECT_EQ(id.region, c.region) << c.what;
        EXPECT_EQ(id.message, "") << c.what;
    }
}

TEST(DiscIdentityData, FailuresAndTheirNetplayVerdicts) {
    TempDir dir;
    const char* toc_message =
        "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    NetplayDiscExpect any;

    // Missing image.
    const std::string missing = (dir / "missing.bin").string();
    DiscIdentity id = identify_disc(missing, "", 0, false, true, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_FALSE(id.toc_available);
    EXPECT_EQ(id.track_count, 0u);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.message, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_FALSE(id.netplay_ok);
    id = identify_disc(missing, "", 0, false, false, &any);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");

    // A cue whose only file is missing: its note is the message.
    kxtest::write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    id = identify_disc((dir / "lost.cue").string(), "", 0, false, false, nullptr);
    EXPECT_NE(id.message.find("lost.cue"), std::string::npos) << id.message;
    EXPECT_FALSE(id.netplay_ok);

    // A cue the reader refuses (2336-byte sectors) whose data file still
    // opens and scans: no TOC, yet an identity, and netplay_ok untouched
    // without an expectation.
    const fs::path data = dir / "odd.bin";
    kxtest::write_raw_image(data, game_image().user);
    kxtest::write_text(dir / "odd.cue", "FILE \"odd.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    id = identify_disc((dir / "odd.cue").string(), "", 0, false, true, nullptr);
    EXPECT_FALSE(id.toc_available);
    EXPECT_EQ(id.track_count, 0u);
    EXPECT_EQ(id.toc_fingerprint, "");
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_found);
    EXPECT_EQ(id.serial, "SLUS-01234");  // found by the scan
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, file_crc(data));
    EXPECT_EQ(id.message, toc_message);
    EXPECT_TRUE(id.netplay_ok);
    NetplayDiscExpect one;
    one.required_tracks = 1;
    id = identify_disc((dir / "odd.cue").string(), "", 0, false, false, &one);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(DiscIdentityNetplay, FirstFailingRuleWins) {
    DiscIdentity good;
    good.toc_available = true;
    good.mounts_cue = true;
    good.track_count = 2;
    good.leadout_lba = 1000;
    good.toc_fingerprint = std::string(64, 'a');
    NetplayDiscExpect all;
    all.require_cue = true;
    all.required_tracks = 2;
    all.check_leadout = true;
    all.required_leadout_lba = 1000;
    all.required_disc_fp = std::string(64, 'a');
    struct Case {
        const char* what;
        std::function<void(DiscIdentity&, NetplayDiscExpect&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"all met", [](DiscIdentity&, NetplayDiscExpect&) {}, ""},
        {"no TOC", [](DiscIdentity& d, NetplayDiscExpect&) { d.toc_available = false; d.mounts_cue = false; },
         "Disc TOC could not be opened for netplay."},
        {"bare image", [](DiscIdentity& d, NetplayDiscExpect&) { d.mounts_cue = false; d.track_count = 1; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"fell back", [](DiscIdentity& d, NetplayDiscExpect&) { d.fell_back_to_image = true; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"a CHD needs no cue",
         [](DiscIdentity& d, NetplayDiscExpect&) { d.mounts_cue = false; d.is_chd = true; }, ""},
        {"cue not required", [](DiscIdentity& d, NetplayDiscExpect& e) { d.mounts_cue = false; e.require_cue = false; }, ""},
        {"track count",
         [](DiscIdentity& d, NetplayDiscExpect&) { d.track_count = 1; d.leadout_lba = 5; },
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"any track count", [](DiscIdentity& d, NetplayDiscExpect& e) { d.track_count = 7; e.required_tracks = 0; }, ""},
        {"lead-out", [](DiscIdentity& d, NetplayDiscExpect&) { d.leadout_lba = 999; d.toc_fingerprint = "x"; },
         "Disc lead-out LBA 999 != required 1000."},
        {"lead-out unchecked", [](DiscIdentity& d, NetplayDiscExpect& e) { d.leadout_lba = 999; e.check_leadout = false; }, ""},
        {"fingerprint", [](DiscIdentity& d, NetplayDiscExpect&) { d.toc_fingerprint = std::string(64, 'A'); },
         "Disc TOC fingerprint does not match this build's required dump."},
        {"any fingerprint", [](DiscIdentity& d, NetplayDiscExpect& e) { d.toc_fingerprint = ""; e.required_disc_fp = ""; }, ""},
    };
    for (const Case& c : cases) {
        DiscIdentity id = good;
        NetplayDiscExpect e = all;
        c.change(id, e);
        id.netplay_ok = false;
        id.netplay_message = "stale";
        KestrixV4::apply_netplay_disc_expect(id, e);
        EXPECT_EQ(id.netplay_message, c.message) << c.what;
        EXPECT_EQ(id.netplay_ok, *c.message == 0) << c.what;
    }
}

// CHDs made from cue dumps with chdman. chdman 0.251 writes CHDs it cannot
// read back for some short discs (24 to 56 raw sectors here), so these
// images are longer.
class DiscIdentityChd : public testing::Test {
protected:
    void SetUp() override {
        if (kxtest::find_chdman().empty()) GTEST_SKIP() << "chdman is not installed";
    }
    fs::path make_chd(const fs::path& cue, const std::string& name) {
        const fs::path out = dir / name;
        EXPECT_TRUE(kxtest::run_chdman({"createcd", "-i", cue.string(), "-o", out.string(), "-f"}));
        return out;
    }
    TempDir dir;
};

TEST_F(DiscIdentityChd, IdentityCrcAndNetplay) {
    // One data track: the CHD's raw sectors are the bin's bytes.
    const fs::path bin = dir / "one.bin";
    kxtest::write_raw_image(bin, game_image("KX TEST DISC", 120).user);
    kxtest::write_text(dir / "one.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path chd = make_chd(dir / "one.cue", "one.CHD");
    const uint32_t crc = file_crc(bin);
    NetplayDiscExpect want;
    want.require_cue = true;
    want.required_tracks = 1;
    DiscIdentity id = identify_disc(chd.string(), "SLUS-01234", crc, true, true, &want);
    EXPECT_TRUE(id.is_chd);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_found);
    EXPECT_FALSE(id.mounts_cue);
    EXPECT_EQ(id.serial, "SLUS-01234");
    EXPECT_TRUE(id.serial_confirmed);
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_EQ(id.volume_id, "KX TEST DISC");
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, crc);
    EXPECT_TRUE(id.crc_matches);
    EXPECT_EQ(id.track_count, 1u);
    EXPECT_TRUE(id.netplay_ok) << id.netplay_message;  // a CHD is never refused for require_cue
    EXPECT_EQ(id.message, "");

    // Two tracks: the same TOC as the cue it was made from.
    const CueDump dump = write_cue_dump(dir, game_image("KX TEST DISC", 120), "two");
    const fs::path chd2 = make_chd(dump.cue, "two.chd");
    const DiscIdentity from_cue = identify_disc(dump.cue.string(), "", 0, false, false, nullptr);
    id = identify_disc(chd2.string(), "", 0, false, false, nullptr);
    EXPECT_EQ(id.track_count, 2u);
    EXPECT_EQ(id.serial, "SLUS-01234");
    EXPECT_EQ(id.leadout_lba, from_cue.leadout_lba);
}

TEST_F(DiscIdentityChd, Failures) {
    // Not a CHD at all.
    kxtest::write_bytes(dir / "junk.chd", std::vector<uint8_t>(4096, 0x5A));
    DiscIdentity id = identify_disc((dir / "junk.chd").string(), "", 0, false, true, nullptr);
    EXPECT_TRUE(id.is_chd);
    EXPECT_FALSE(id.toc_available);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image: not a CHD.");
    EXPECT_FALSE(id.netplay_ok);  // without an expectation, unlike a data file
    NetplayDiscExpect any;
    id = identify_disc((dir / "junk.chd").string(), "", 0, false, true, &any);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");

    // A CHD without a file system.
    kxtest::write_raw_data_file(dir / "plain.bin", 1, 120);
    kxtest::write_text(dir / "plain.cue", "FILE \"plain.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path chd = make_chd(dir / "plain.cue", "plain.chd");
    id = identify_disc(chd.string(), "SCPS-10001", 0, false, true, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.toc_available);
    EXPECT_FALSE(id.iso_found);
    EXPECT_EQ(id.message, "No ISO9660 CD001 header was found in the CHD data track.");
    EXPECT_EQ(id.region, "NTSC-J");
    EXPECT_FALSE(id.crc_computed);
    EXPECT_TRUE(id.netplay_ok);

    // A CHD cut short, as a copy or a download that stopped leaves it, says
    // so rather than only that it does not open.
    std::vector<uint8_t> cut = kxtest::read_bytes(chd);
    cut.resize(cut.size() / 2);
    kxtest::write_bytes(dir / "cut.chd", cut);
    id = identify_disc((dir / "cut.chd").string(), "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.message, "Could not open or decode the CHD disc image: the CHD's hunk map is truncated.");
}

// An ISO9660 tree made by genisoimage, turned into a raw Mode 2 dump here.
TEST(DiscIdentityGenisoimage, RealFileSystem) {
    const std::string tool = kxtest::find_program("genisoimage");
    if (tool.empty()) GTEST_SKIP() << "genisoimage is not installed";
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "DATA");
    fs::create_directories(tree / "MOVIES");
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SCES_123.45;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFFF0\r\n");
    const std::vector<uint8_t> exe = kxtest::psx_exe(70000, 3);
    kxtest::write_bytes(tree / "SCES_123.45", exe);
    kxtest::write_bytes(tree / "DATA" / "MAIN.EXE", kxtest::psx_exe(100, 4));
    for (int i = 0; i < 90; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%04d.STR", i);
        kxtest::write_text(tree / "MOVIES" / name, name);
    }
    const fs::path iso = dir / "tree.iso";
    ASSERT_TRUE(kxtest::run_program(tool, {"-quiet", "-V", "SCES_123.45", "-sysid", "PLAYSTATION",
                                           "-o", iso.string(), tree.string()}));
    const fs::path bin = dir / "game.bin";
    kxtest::write_raw_image(bin, kxtest::read_bytes(iso));
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.cue").string()));
    EXPECT_EQ(r.ListFiles("MOVIES").size(), 90u);
    EXPECT_GT(r.ListFiles("MOVIES").size() * 44, 2048u);  // spans sectors
    EXPECT_EQ(r.GetFileSize("movies/m0089.str"), 9u);
    std::vector<uint8_t> buf(exe.size());
    ASSERT_EQ(r.ReadFile("SCES_123.45", buf.data(), buf.size()), exe.size());
    EXPECT_EQ(buf, exe);

    std::size_t size = 0;
    std::string name;
    uint8_t* body = psx_read_disc_boot_image("", (dir / "game.cue").string(), &size, &name);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(name, "SCES_123.45");
    ASSERT_EQ(size, 70000u);
    EXPECT_EQ(std::memcmp(body, exe.data() + 2048, size), 0);
    std::free(body);

    const DiscIdentity id = identify_disc((dir / "game.cue").string(), "SCES-12345", 0, false, true, nullptr);
    EXPECT_EQ(id.serial, "SCES-12345");
    EXPECT_TRUE(id.serial_confirmed);
    EXPECT_EQ(id.region, "PAL");
    EXPECT_EQ(id.volume_id, "SCES_123.45");
    EXPECT_EQ(id.crc32, file_crc(bin));
}

}  // namespace
