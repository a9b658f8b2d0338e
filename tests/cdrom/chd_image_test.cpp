#include "cdrom/chd_image.h"

#include <gtest/gtest.h>

#include <libchdr/cdrom.h>
#include <libchdr/chd.h>

#include <cstring>

#include "cdrom/iso_reader.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using kxtest::sector_tag;
using kxtest::TempDir;
using kxtest::write_text;
using PS1::CHDSpan;
using PS1::CHDTrackMeta;
using PS1::CHDTrackMode;
using PS1::CDTrack;
using PS1::ISOReader;

namespace {

CHDTrackMeta meta(int track, const char* type, int frames, int pregap = 0,
                  const char* pgtype = "MODE1") {
    CHDTrackMeta m;
    m.track = track;
    m.type = type;
    m.subtype = "NONE";
    m.frames = frames;
    m.pregap = pregap;
    m.pgtype = pgtype;
    m.pgsub = "NONE";
    return m;
}

TEST(CHDMetadata, ParsesBothFormsAndRejectsShortTexts) {
    CHDTrackMeta m;
    ASSERT_TRUE(PS1::parse_chd_track_metadata(
        "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1234 PREGAP:150 PGTYPE:VAUDIO PGSUB:RW "
        "POSTGAP:0",
        true, &m));
    EXPECT_EQ(m.track, 2);
    EXPECT_EQ(m.type, "AUDIO");
    EXPECT_EQ(m.frames, 1234);
    EXPECT_EQ(m.pregap, 150);
    EXPECT_EQ(m.pgtype, "VAUDIO");
    EXPECT_EQ(m.pgsub, "RW");

    ASSERT_TRUE(PS1::parse_chd_track_metadata("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:900",
                                              false, &m));
    EXPECT_EQ(m.track, 1);
    EXPECT_EQ(m.type, "MODE2_RAW");
    EXPECT_EQ(m.frames, 900);
    EXPECT_EQ(m.pregap, 0);

    EXPECT_FALSE(PS1::parse_chd_track_metadata("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:900",
                                               true, &m));
    EXPECT_FALSE(PS1::parse_chd_track_metadata("TRACK:1 TYPE:MODE2_RAW", false, &m));
    EXPECT_FALSE(PS1::parse_chd_track_metadata("", false, &m));
    EXPECT_FALSE(PS1::parse_chd_track_metadata(nullptr, false, &m));
}

TEST(CHDLayout, PregapsRoundingAndTrackTable) {
    std::vector<CHDSpan> spans;
    std::vector<CDTrack> tracks;
    uint32_t total = 0;

    // Track 1 of 101 frames: track 2's frames start at 104 while its LBAs
    // follow on at 101. A V pregap is stored in the track's frames.
    ASSERT_TRUE(PS1::layout_chd_tracks(
        {meta(1, "MODE2_RAW", 101), meta(2, "AUDIO", 300, 150, "VAUDIO")}, 1000, &spans,
        &tracks, &total, nullptr));
    EXPECT_EQ(total, 401u);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].start_lba, 101u);
    EXPECT_EQ(spans[1].chd_frame, 104u);
    EXPECT_EQ(spans[1].mode, CHDTrackMode::Audio);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[1].audio);
    EXPECT_EQ(tracks[1].pregap_lba, 101u);
    EXPECT_EQ(tracks[1].start_lba, 251u);

    // Another PGTYPE: the pregap is not stored and gets LBAs of its own.
    ASSERT_TRUE(PS1::layout_chd_tracks(
        {meta(1, "MODE1", 100), meta(2, "AUDIO", 300, 150, "AUDIO")}, 1000, &spans, &tracks,
        &total, nullptr));
    EXPECT_EQ(total, 550u);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_FALSE(spans[1].present);
    EXPECT_EQ(spans[1].start_lba, 100u);
    EXPECT_EQ(spans[1].count, 150u);
    EXPECT_EQ(spans[2].start_lba, 250u);
    EXPECT_EQ(spans[2].chd_frame, 100u);
    EXPECT_EQ(tracks[1].pregap_lba, 100u);
    EXPECT_EQ(tracks[1].start_lba, 250u);

    // A V pregap longer than the track is capped at its frames.
    ASSERT_TRUE(PS1::layout_chd_tracks({meta(1, "MODE1", 10, 50, "vMODE1")}, 100, &spans,
                                       &tracks, &total, nullptr));
    EXPECT_EQ(tracks[0].start_lba, 10u);
}

TEST(CHDLayout, RefusedLayouts) {
    struct Case {
        const char* name;
        std::vector<CHDTrackMeta> meta;
        uint64_t physical;
    };
    const Case cases[] = {
        {"tracks 1 and 3", {meta(1, "MODE1", 10), meta(3, "AUDIO", 10)}, 1000},
        {"first track numbered 2", {meta(2, "MODE1", 10)}, 1000},
        {"no frames", {meta(1, "MODE1", 0)}, 1000},
        {"negative frames", {meta(1, "MODE1", -5)}, 1000},
        {"type case differs", {meta(1, "mode1", 10)}, 1000},
        {"unknown type", {meta(1, "MODE3", 10)}, 1000},
        {"no track", {}, 1000},
        {"frames beyond the hunks", {meta(1, "MODE1", 10), meta(2, "AUDIO", 10)}, 20},
        {"lba limit", {meta(1, "MODE1", 0x7FFFFFF0), meta(2, "AUDIO", 0x20)}, UINT64_MAX},
        {"lba limit by pregap",
         {meta(1, "MODE1", 0x7FFFFFF0), meta(2, "AUDIO", 1, 0x7FFFFFFF, "AUDIO")},
         UINT64_MAX},
    };
    for (const Case& c : cases) {
        std::vector<CHDSpan> spans;
        std::vector<CDTrack> tracks;
        uint32_t total = 0;
        std::string error;
        EXPECT_FALSE(PS1::layout_chd_tracks(c.meta, c.physical, &spans, &tracks, &total, &error))
            << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(CHDLayout, StopsAfterTrack99) {
    std::vector<CHDTrackMeta> many;
    for (int i = 1; i <= 100; ++i) many.push_back(meta(i, "AUDIO", 4));
    many.back().track = 7;  // never looked at
    std::vector<CHDSpan> spans;
    std::vector<CDTrack> tracks;
    uint32_t total = 0;
    ASSERT_TRUE(PS1::layout_chd_tracks(many, 10000, &spans, &tracks, &total, nullptr));
    EXPECT_EQ(tracks.size(), 99u);
    EXPECT_EQ(total, 396u);
}

class CHDFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (kxtest::find_chdman().empty()) GTEST_SKIP() << "chdman (Debian mame-tools) is not installed";
    }
    bool make_chd(const fs::path& cue, const fs::path& chd, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"createcd", "-i", cue.string(), "-o", chd.string(), "-f"};
        args.insert(args.end(), extra.begin(), extra.end());
        return kxtest::run_chdman(args);
    }
    // Every LBA of the CHD reads the same as through the cue sheet.
    void expect_same_disc(const fs::path& cue, const fs::path& chd) {
        ISOReader a, b;
        ASSERT_TRUE(a.Open(cue.string()));
        ASSERT_TRUE(b.Open(chd.string()));
        ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount());
        ASSERT_EQ(a.TrackCount(), b.TrackCount());
        for (int t = 1; t <= static_cast<int>(a.TrackCount()); ++t) {
            EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << "track " << t;
            EXPECT_EQ(a.TrackPregapLBA(t), b.TrackPregapLBA(t)) << "track " << t;
            EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << "track " << t;
        }
        std::vector<uint8_t> ra(2352), rb(2352);
        for (uint32_t lba = 0; lba < a.GetSectorCount(); ++lba) {
            ASSERT_TRUE(a.ReadRawSector(lba, ra.data())) << lba;
            ASSERT_TRUE(b.ReadRawSector(lba, rb.data())) << lba;
            ASSERT_EQ(ra, rb) << "lba " << lba;
        }
        EXPECT_FALSE(b.ReadRawSector(b.GetSectorCount(), rb.data()));
        EXPECT_EQ(a.GetVolumeID(), b.GetVolumeID());
        EXPECT_EQ(a.GetRootDirectory(), b.GetRootDirectory());
    }
};

TEST_F(CHDFiles, MultiTrackDiscReadsLikeItsSource) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "Track 1.bin", 1, 60, true);
    kxtest::write_audio_file(dir / "Track 2.bin", 2, 170);
    kxtest::write_audio_file(dir / "Track 3.bin", 3, 90);
    write_text(dir / "Disc.cue",
               "FILE \"Track 1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"Track 2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
               "    INDEX 01 00:02:00\n"
               "FILE \"Track 3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "Disc.cue", dir / "Disc.chd"));
    expect_same_disc(dir / "Disc.cue", dir / "Disc.chd");

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "Disc.chd").string()));
    EXPECT_EQ(r.GetBinPath(), (dir / "Disc.chd").string());
    EXPECT_EQ(r.GetVolumeID(), "KXTESTDISC");
    std::vector<uint8_t> user(2048);
    ASSERT_TRUE(r.ReadSector(20, user.data()));  // Mode 2: user data from byte 24
    EXPECT_EQ(user, kxtest::user_data(sector_tag(1, 20)));
    // Audio comes back as the source's little-endian samples.
    std::vector<uint8_t> raw(2352);
    ASSERT_TRUE(r.ReadRawSector(60 + 150, raw.data()));
    EXPECT_EQ(raw, kxtest::audio_sector(sector_tag(2, 150)));

    // Lower-case extension and a missing file.
    fs::rename(dir / "Disc.chd", dir / "Disc.Chd");
    EXPECT_TRUE(r.Open((dir / "Disc.Chd").string()));
    EXPECT_FALSE(r.Open((dir / "Disc.chd").string()));
    EXPECT_FALSE(r.IsOpen());
}

// One disc of each track mode a CHD holds, made with chdman from an ISO or a
// cue sheet: every LBA reads the same through the CHD as through its source,
// user data and whole sectors alike (a source without whole sectors has none
// to give through the CHD either).
TEST_F(CHDFiles, EveryTrackModeReadsLikeItsSource) {
    TempDir dir;
    kxtest::IsoBuilder builder("KX MODES");
    builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    builder.add_file("MAIN.EXE", kxtest::psx_exe(6000, 3));
    // Long enough for chdman: it writes some very short discs it cannot read back.
    const kxtest::IsoImage iso = builder.pad_to(120).build();
    kxtest::write_bytes(dir / "game.iso", iso.user);
    kxtest::write_bytes(dir / "m1_2048.bin", iso.user);
    kxtest::write_raw_image(dir / "m1_2352.bin", iso.user, 1);
    kxtest::write_raw_image(dir / "m2_2352.bin", iso.user, 2);
    kxtest::write_audio_file(dir / "audio.bin", 5, 120);
    const auto cue = [&](const char* name, const char* bin, const char* type) {
        write_text(dir / name, std::string("FILE ") + bin + " BINARY\n  TRACK 01 " + type +
                                   "\n    INDEX 01 00:00:00\n");
        return std::string(name);
    };
    struct Case {
        const char* label;
        std::string source;
        std::vector<std::string> extra;  // chdman options
        const char* volume_id;           // null: no ISO9660 volume
    };
    // chdman's CD codecs refuse Mode 1 sectors whose ECC is wrong, which the
    // synthetic ones are; that disc is stored uncompressed.
    const Case cases[] = {
        {"ISO", "game.iso", {}, "KXMODES"},
        {"MODE1/2048", cue("m1_2048.cue", "m1_2048.bin", "MODE1/2048"), {}, "KXMODES"},
        {"MODE1/2352", cue("m1_2352.cue", "m1_2352.bin", "MODE1/2352"), {"-c", "none"}, "KXMODES"},
        {"MODE2/2352", cue("m2_2352.cue", "m2_2352.bin", "MODE2/2352"), {}, "KXMODES"},
        {"AUDIO", cue("audio.cue", "audio.bin", "AUDIO"), {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path chd = dir / (std::string(c.label).substr(0, 5) + ".chd");
        ASSERT_TRUE(make_chd(dir / c.source, chd, c.extra));
        ISOReader src, got;
        ASSERT_TRUE(src.Open((dir / c.source).string()));
        ASSERT_TRUE(got.Open(chd.string()));
        ASSERT_EQ(got.GetSectorCount(), src.GetSectorCount());
        ASSERT_EQ(got.TrackIsAudio(1), src.TrackIsAudio(1));
        EXPECT_EQ(got.GetVolumeID(), c.volume_id ? c.volume_id : "");
        EXPECT_EQ(got.GetRootDirectory(), src.GetRootDirectory());
        std::vector<uint8_t> a(2352), b(2352);
        for (uint32_t lba = 0; lba < src.GetSectorCount(); ++lba) {
            ASSERT_TRUE(src.ReadSector(lba, a.data())) << "lba " << lba;
            ASSERT_TRUE(got.ReadSector(lba, b.data())) << "lba " << lba;
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + 2048, b.begin())) << "user data of lba " << lba;
            const bool whole = src.ReadRawSector(lba, a.data());
            ASSERT_EQ(got.ReadRawSector(lba, b.data()), whole) << "whole sector of lba " << lba;
            if (whole) { ASSERT_EQ(a, b) << "whole sector of lba " << lba; }
        }
        if (c.volume_id) {
            // The file system reads through the CHD as through its source.
            std::vector<uint8_t> exe(8192);
            ASSERT_EQ(got.ReadFile("MAIN.EXE", exe.data(), exe.size()), 2048u + 6000u);
            exe.resize(2048 + 6000);
            EXPECT_EQ(exe, kxtest::psx_exe(6000, 3));
        }
    }
}

TEST_F(CHDFiles, CuePregapIsNotStoredAndReadsAsZeros) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 40);
    kxtest::write_audio_file(dir / "a.bin", 2, 30);
    write_text(dir / "g.cue",
               "FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE a.bin BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "g.cue", dir / "g.chd"));
    expect_same_disc(dir / "g.cue", dir / "g.chd");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "g.chd").string()));
    EXPECT_EQ(r.GetSectorCount(), 220u);
    EXPECT_EQ(r.TrackPregapLBA(2), 40u);
    EXPECT_EQ(r.TrackStartLBA(2), 190u);
}

TEST_F(CHDFiles, Mode1TrackUserDataFromByte16) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 20; ++i) {
        const auto s = kxtest::raw_mode1_sector(i, sector_tag(4, i));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    kxtest::write_bytes(dir / "m1.bin", bytes);
    write_text(dir / "m1.cue", "FILE m1.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // chdman's CD codecs refuse Mode 1 sectors without a valid ECC, which
    // these synthetic sectors lack; store them uncompressed.
    ASSERT_TRUE(make_chd(dir / "m1.cue", dir / "m1.chd", {"-c", "none"}));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "m1.chd").string()));
    std::vector<uint8_t> user(2048);
    ASSERT_TRUE(r.ReadSector(7, user.data()));
    EXPECT_EQ(user, kxtest::user_data(sector_tag(4, 7)));
}

TEST_F(CHDFiles, SequentialReadsLoadEachHunkOnce) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 100);
    write_text(dir / "d.cue", "FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "d.cue", dir / "d.chd"));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.chd").string()));
    const PS1::CHDState* st = r.GetCHDState();
    ASSERT_NE(st, nullptr);
    ASSERT_GT(st->frames_per_hunk, 0u);
    const uint64_t before = st->hunk_loads;
    std::vector<uint8_t> user(2048);
    for (uint32_t lba = 0; lba < 100; ++lba) ASSERT_TRUE(r.ReadSector(lba, user.data()));
    const uint64_t hunks = (100 + st->frames_per_hunk - 1) / st->frames_per_hunk;
    // The descriptor read at open may have left hunk 0 cached.
    EXPECT_LE(st->hunk_loads - before, hunks);
    EXPECT_GE(st->hunk_loads - before, hunks - 1);
    r.Close();
    EXPECT_EQ(r.GetCHDState(), nullptr);
    EXPECT_EQ(r.GetSectorCount(), 0u);
}

TEST_F(CHDFiles, RefusedFiles) {
    TempDir dir;
    // A CHD with a hunk size that is not a whole number of CD frames.
    kxtest::write_bytes(dir / "plain.raw", std::vector<uint8_t>(4096 * 4, 0x5A));
    ASSERT_TRUE(kxtest::run_chdman({"createraw", "-i", (dir / "plain.raw").string(), "-o",
                                    (dir / "hunk4096.chd").string(), "-hs", "4096", "-us", "512",
                                    "-f"}));
    // Frames of whole CD size but no track metadata.
    kxtest::write_bytes(dir / "frames.raw", std::vector<uint8_t>(2448 * 8, 0x11));
    ASSERT_TRUE(kxtest::run_chdman({"createraw", "-i", (dir / "frames.raw").string(), "-o",
                                    (dir / "notracks.chd").string(), "-hs", "19584", "-us",
                                    "2448", "-f"}));
    kxtest::write_bytes(dir / "garbage.chd", std::vector<uint8_t>(5000, 0x42));
    kxtest::write_bytes(dir / "empty.chd", {});
    for (const char* name : {"hunk4096.chd", "notracks.chd", "garbage.chd", "empty.chd"}) {
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / name).string())) << name;
        EXPECT_FALSE(r.IsOpen()) << name;
    }
}

}  // namespace

namespace {

TEST_F(CHDFiles, FailedHunkReadIsRetriedNotCached) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 64);
    write_text(dir / "d.cue", "FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "d.cue", dir / "d.chd"));
    // Damage compressed hunk data just before the map (whose offset is the
    // big-endian u64 at byte 40 of the header); the header, the metadata
    // after it and the map stay intact.
    std::vector<uint8_t> bytes = kxtest::read_bytes(dir / "d.chd");
    ASSERT_GT(bytes.size(), 48u);
    uint64_t map = 0;
    for (int i = 40; i < 48; ++i) map = (map << 8) | bytes[i];
    ASSERT_GT(map, 700u);
    ASSERT_LE(map, bytes.size());
    for (uint64_t i = map - 600; i < map - 20; ++i) bytes[i] ^= 0x5A;
    kxtest::write_bytes(dir / "d.chd", bytes);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.chd").string()));
    std::vector<uint8_t> raw(2352);
    uint32_t bad = UINT32_MAX;
    testing::internal::CaptureStderr();
    for (uint32_t lba = 0; lba < 64 && bad == UINT32_MAX; ++lba) {
        if (!r.ReadRawSector(lba, raw.data())) bad = lba;
    }
    ASSERT_NE(bad, UINT32_MAX) << "the damage did not reach a hunk";
    EXPECT_EQ(r.GetCHDState()->cached_hunk, -1);
    const uint64_t loads = r.GetCHDState()->hunk_loads;
    EXPECT_FALSE(r.ReadRawSector(bad, raw.data()));
    EXPECT_EQ(r.GetCHDState()->hunk_loads, loads + 1);
    // The failure is named once, with the file, the hunk and the sector.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string hunk = std::to_string(bad / r.GetCHDState()->frames_per_hunk);
    const std::string line = "kestrix: CHD " + (dir / "d.chd").string() + ": hunk " + hunk + " does not decode (";
    EXPECT_EQ(err.find(line), 0u) << err;
    EXPECT_NE(err.find("); sector " + std::to_string(bad) + " reads as an error\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(line, 1), std::string::npos) << err;
}

}  // namespace

namespace {

// A CD codec's hunk opens with ECC flags and the compressed length of its
// sector data; libchdr reads as far as that length says. A length past the
// hunk's compressed bytes makes the read fail instead.
TEST_F(CHDFiles, CdCodecLengthPastTheHunkIsARefusedRead) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 64);
    write_text(dir / "d.cue", "FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "d.cue", dir / "d.chd"));
    const std::vector<uint8_t> good = kxtest::read_bytes(dir / "d.chd");

    // Where the first hunk stored with a CD codec is, from the decoded map.
    uint32_t hunk = UINT32_MAX, frames = 0, length = 0;
    uint64_t at = 0;
    {
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "d.chd").string()));
        const chd_header& h = *chd_get_header(r.GetCHDState()->file);
        frames = h.hunkbytes / CD_FRAME_SIZE;
        for (uint32_t n = 0; n < h.hunkcount && hunk == UINT32_MAX; ++n) {
            const uint8_t* e = h.rawmap + n * 12;
            if (e[0] > 3) continue;
            const uint32_t codec = h.compression[e[0]];
            if (codec != CHD_CODEC_CD_ZLIB && codec != CHD_CODEC_CD_LZMA && codec != CHD_CODEC_CD_ZSTD) continue;
            hunk = n;
            length = uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
            for (int i = 4; i < 10; ++i) at = at << 8 | e[i];
        }
    }
    ASSERT_NE(hunk, UINT32_MAX) << "chdman stored no hunk with a CD codec";
    const uint32_t header_bytes = (frames + 7) / 8 + 2;
    at += (frames + 7) / 8;
    ASSERT_LE(at + 2, good.size());

    struct Case {
        const char* name;
        uint32_t base_length;  // 0: as chdman wrote it
        bool reads;
    } cases[] = {
        {"as written", 0, true},
        {"one byte past the hunk", length - header_bytes + 1, false},
        {"largest length", 0xFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        if (c.base_length) {
            bytes[at] = uint8_t(c.base_length >> 8);
            bytes[at + 1] = uint8_t(c.base_length);
        }
        kxtest::write_bytes(dir / "d.chd", bytes);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "d.chd").string()));
        std::vector<uint8_t> raw(2352);
        EXPECT_EQ(r.ReadRawSector(hunk * frames, raw.data()), c.reads);
    }
}

}  // namespace
