#include "cdrom/iso_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "support/disc_images.h"

namespace fs = std::filesystem;
using kxtest::sector_tag;
using kxtest::TempDir;
using kxtest::write_text;
using PS1::ISOReader;

namespace {

std::vector<uint8_t> read_user(ISOReader& r, uint32_t lba) {
    std::vector<uint8_t> buf(2048, 0xEE);
    EXPECT_TRUE(r.ReadSector(lba, buf.data())) << "lba " << lba;
    return buf;
}

bool is_zero(const std::vector<uint8_t>& v) {
    for (uint8_t b : v)
        if (b) return false;
    return true;
}

std::array<uint8_t, 12> subq(ISOReader& r, uint32_t lba) {
    std::array<uint8_t, 12> q{};
    bool valid = false;
    EXPECT_TRUE(r.ReadSubChannelQ(lba, q.data(), &valid));
    EXPECT_TRUE(valid);
    return q;
}

TEST(StoredFileIsRaw, HintsAndDetection) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "raw.bin", 1, 2);
    std::ifstream raw(dir / "raw.bin", std::ios::binary);
    kxtest::write_cooked_file(dir / "cooked.iso", 1, 2);
    std::ifstream cooked(dir / "cooked.iso", std::ios::binary);
    kxtest::write_bytes(dir / "tiny.bin", std::vector<uint8_t>(5, 0));
    std::ifstream tiny(dir / "tiny.bin", std::ios::binary);
    struct Case {
        std::ifstream* stream;
        uint64_t size;
        int32_t hint;
        bool ok;
        bool raw;
    };
    const Case cases[] = {
        {&raw, 4704, 0, true, true},      {&cooked, 4096, 0, true, false},
        {&cooked, 4096, 2352, true, true}, {&raw, 4704, 2048, true, false},
        {&raw, 4704, 2336, false, false},  {&raw, 4704, -1, false, false},
        {&tiny, 5, 0, true, false},        {&tiny, 2352 * 2, 0, true, true},  // short read: by size
    };
    for (const Case& c : cases) {
        bool out = !c.raw;
        EXPECT_EQ(PS1::stored_file_is_raw(*c.stream, c.size, c.hint, &out), c.ok) << c.hint;
        if (c.ok) {
            EXPECT_EQ(out, c.raw) << c.hint << " size " << c.size;
        }
    }
}

TEST(ISOReaderSingleFile, RawCookedAndOddSizes) {
    TempDir dir;
    // Raw with the sync pattern, plus a stray tail: still raw.
    kxtest::write_raw_data_file(dir / "raw.bin", 1, 20, true);
    {
        std::ofstream tail(dir / "raw.bin", std::ios::binary | std::ios::app);
        tail << "tail";
    }
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "raw.bin").string()));
    EXPECT_EQ(r.GetSectorCount(), 20u);
    EXPECT_EQ(read_user(r, 5), kxtest::user_data(sector_tag(1, 5)));
    std::vector<uint8_t> rawbuf(2352);
    ASSERT_TRUE(r.ReadRawSector(7, rawbuf.data()));
    EXPECT_EQ(rawbuf, kxtest::raw_mode2_sector(7, sector_tag(1, 7)));
    EXPECT_EQ(r.GetVolumeID(), "KXTESTDISC");
    EXPECT_EQ(r.GetRootDirectory(), (uint64_t{2048} << 32) | 22u);
    ASSERT_EQ(r.TrackCount(), 1u);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.GetBinPath(), (dir / "raw.bin").string());
    std::vector<uint8_t> buf(2048);
    EXPECT_FALSE(r.ReadSector(20, buf.data()));
    EXPECT_FALSE(r.ReadSector(0, nullptr));

    // Cooked: size / 2048 sectors, no raw reads, no descriptor.
    kxtest::write_cooked_file(dir / "game.ISO", 2, 10);
    ASSERT_TRUE(r.Open((dir / "game.ISO").string()));
    EXPECT_EQ(r.GetSectorCount(), 10u);
    EXPECT_EQ(read_user(r, 9), kxtest::user_data(sector_tag(2, 9)));
    EXPECT_FALSE(r.ReadRawSector(0, rawbuf.data()));
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), 0u);

    // A cooked image whose size is also a multiple of 2352 keeps reading as
    // cooked: only the sync pattern marks a raw image.
    kxtest::write_cooked_file(dir / "both.iso", 3, 147);
    ASSERT_TRUE(r.Open((dir / "both.iso").string()));
    EXPECT_EQ(r.GetSectorCount(), 147u);
    EXPECT_EQ(read_user(r, 100), kxtest::user_data(sector_tag(3, 100)));
}

TEST(ISOReaderSingleFile, OpenFailuresLeaveTheReaderClosed) {
    TempDir dir;
    kxtest::write_bytes(dir / "empty.bin", {});
    // FIFOs must be refused without blocking at open.
    for (const char* fifo : {"pipe.bin", "pipe.chd", "pipe.cue"})
        ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    fs::create_directory(dir / "folder.iso");
    ISOReader r;
    kxtest::write_cooked_file(dir / "ok.iso", 1, 4);
    for (const char* name :
         {"missing.bin", "empty.bin", "pipe.bin", "pipe.chd", "pipe.cue", "folder.iso", ""}) {
        ASSERT_TRUE(r.Open((dir / "ok.iso").string()));
        EXPECT_FALSE(r.Open(name[0] ? (dir / name).string() : std::string())) << name;
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0u);
        EXPECT_EQ(r.GetBinPath(), "");
    }
    std::vector<uint8_t> buf(2352);
    EXPECT_FALSE(r.ReadSector(0, buf.data()));
    EXPECT_FALSE(r.ReadRawSector(0, buf.data()));
    bool valid = false;
    EXPECT_FALSE(r.ReadSubChannelQ(0, buf.data(), &valid));
    r.Close();  // safe on a closed reader
}

TEST(ISOReaderCue, RefusedSheets) {
    struct Case {
        const char* name;
        const char* cue;
    };
    const Case cases[] = {
        {"mode2/2336", "FILE d.bin BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n"},
        {"mixed sizes",
         "FILE d.bin BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n"
         " TRACK 02 MODE2/2352\n INDEX 01 00:00:05\n"},
        {"wave", "FILE d.bin WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"},
        {"no file", "REM nothing here\n"},
        {"missing file", "FILE d.bin BINARY\nFILE gone.bin BINARY\n"},
        {"fifo file", "FILE pipe.bin BINARY\n"},
        {"beyond the lba limit",
         "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n PREGAP 480000:00:00\n INDEX 01 00:00:00\n"},
    };
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 20);
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    for (const Case& c : cases) {
        write_text(dir / "t.cue", c.cue);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "t.cue").string())) << c.name;
        EXPECT_FALSE(r.IsOpen()) << c.name;
    }
}

TEST(ISOReaderCue, SingleBinWithIndex00KeepsFilePositions) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 100);
    write_text(dir / "t.cue",
               "FILE \"d.bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 00 00:00:40\n    INDEX 01 00:00:60\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "t.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 100u);
    EXPECT_EQ(r.TrackPregapLBA(2), 40u);
    EXPECT_EQ(r.TrackStartLBA(2), 60u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_EQ(r.TrackStartLBA(3), 0u);
    EXPECT_FALSE(r.TrackIsAudio(3));
    for (uint32_t lba : {0u, 39u, 40u, 59u, 60u, 99u})
        EXPECT_EQ(read_user(r, lba), kxtest::user_data(sector_tag(1, lba)));

    // Q inside track 2's pregap: track 2, index 0, counting down to the start.
    const auto q = subq(r, 50);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[2], 0x00);
    EXPECT_EQ(q[3], 0x00);
    EXPECT_EQ(q[4], 0x00);
    EXPECT_EQ(q[5], 0x10);
    EXPECT_EQ(q[7], 0x00);  // 50 + 150 = 00:02:50
    EXPECT_EQ(q[8], 0x02);
    EXPECT_EQ(q[9], 0x50);
    EXPECT_EQ((q[10] << 8) | q[11], PS1::subq_crc(q.data()));
    const auto q2 = subq(r, 61);
    EXPECT_EQ(q2[2], 0x01);
    EXPECT_EQ(q2[5], 0x01);
}

TEST(ISOReaderCue, PregapMakesZeroSectorsAndShiftsLaterLbas) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 30);
    write_text(dir / "t.cue",
               "FILE \"d.bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:20\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "t.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 180u);
    EXPECT_EQ(r.TrackPregapLBA(2), 20u);
    EXPECT_EQ(r.TrackStartLBA(2), 170u);
    EXPECT_EQ(read_user(r, 19), kxtest::user_data(sector_tag(1, 19)));
    EXPECT_TRUE(is_zero(read_user(r, 20)));
    EXPECT_TRUE(is_zero(read_user(r, 169)));
    std::vector<uint8_t> raw(2352, 0xEE);
    ASSERT_TRUE(r.ReadRawSector(100, raw.data()));
    EXPECT_TRUE(is_zero(raw));
    EXPECT_EQ(read_user(r, 170), kxtest::user_data(sector_tag(1, 20)));
    EXPECT_EQ(read_user(r, 179), kxtest::user_data(sector_tag(1, 29)));
    const auto span = r.SpanForLBA(170);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->segment, 0);
    EXPECT_EQ(span->segment_offset, 20u);
    EXPECT_FALSE(r.SpanForLBA(180).has_value());
}

TEST(ISOReaderCue, OneFilePerTrackWithAudioPregaps) {
    TempDir dir;
    fs::create_directory(dir / "tracks");
    kxtest::write_raw_data_file(dir / "tracks" / "Game (Track 1).bin", 1, 40, true);
    kxtest::write_audio_file(dir / "tracks" / "Game (Track 2).bin", 2, 200);
    kxtest::write_audio_file(dir / "tracks" / "GAME (TRACK 3).BIN", 3, 160);
    write_text(dir / "Game.cue",
               "CATALOG 0000000000000\r\n"
               "FILE \"tracks\\Game (Track 1).bin\" BINARY\r\n"
               "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"tracks\\Game (Track 2).bin\" BINARY\r\n"
               "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
               "FILE \"tracks\\Game (Track 3).bin\" BINARY\r\n"
               "  TRACK 03 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "Game.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 400u);
    EXPECT_EQ(r.TrackCount(), 3u);
    EXPECT_EQ(r.TrackPregapLBA(2), 40u);
    EXPECT_EQ(r.TrackStartLBA(2), 190u);
    EXPECT_EQ(r.TrackPregapLBA(3), 240u);
    EXPECT_EQ(r.TrackStartLBA(3), 390u);
    EXPECT_EQ(r.GetVolumeID(), "KXTESTDISC");
    std::vector<uint8_t> raw(2352);
    ASSERT_TRUE(r.ReadRawSector(190, raw.data()));
    EXPECT_EQ(raw, kxtest::audio_sector(sector_tag(2, 150)));
    ASSERT_TRUE(r.ReadRawSector(399, raw.data()));
    EXPECT_EQ(raw, kxtest::audio_sector(sector_tag(3, 159)));
    EXPECT_FALSE(r.ReadRawSector(400, raw.data()));

    // The same sheet named by a path relative to the working folder.
    const fs::path rel = fs::relative(dir / "Game.cue", fs::current_path());
    ASSERT_FALSE(rel.empty());
    ASSERT_TRUE(r.Open(rel.string()));
    EXPECT_EQ(r.GetSectorCount(), 400u);

    bool is_raw = false;
    EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "Game.cue").string(), &is_raw));
    EXPECT_TRUE(is_raw);
}

TEST(ISOReaderCue, PostgapAddsZeroSectorsAfterTheTrack) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "d.bin", 1, 30);
    write_text(dir / "t.cue",
               "FILE d.bin BINARY\n"
               "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
               "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:10\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "t.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 35u);
    EXPECT_EQ(read_user(r, 9), kxtest::user_data(sector_tag(1, 9)));
    EXPECT_TRUE(is_zero(read_user(r, 10)));
    EXPECT_TRUE(is_zero(read_user(r, 14)));
    EXPECT_EQ(r.TrackStartLBA(2), 15u);
    EXPECT_EQ(read_user(r, 15), kxtest::user_data(sector_tag(1, 10)));
    EXPECT_EQ(read_user(r, 34), kxtest::user_data(sector_tag(1, 29)));
}

TEST(ISOReaderSubQ, RecordsAndCrc) {
    TempDir dir;
    kxtest::write_cooked_file(dir / "d.iso", 1, 4);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.iso").string()));
    const std::array<uint8_t, 12> lba0 = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x02, 0x00, 0x28, 0x32};
    EXPECT_EQ(subq(r, 0), lba0);
    std::array<uint8_t, 12> src{};
    bool valid = false;
    ASSERT_TRUE(r.ReadSourceSubChannelQ(0, src.data(), &valid));
    EXPECT_EQ(src, lba0);
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(r.ReadSubChannelQ(0, src.data(), nullptr));
    // Minutes past 99 are not wrapped: 100 becomes 100 + 10 x 6.
    const auto far = subq(r, 450000);
    EXPECT_EQ(far[7], static_cast<uint8_t>(100 + 10 * 6));
    EXPECT_EQ(PS1::subq_crc(lba0.data()), 0x2832);
}

TEST(ISOReaderFirstFileIsRaw, CueAndPlainFiles) {
    TempDir dir;
    kxtest::write_raw_data_file(dir / "raw.bin", 1, 3);
    kxtest::write_cooked_file(dir / "cooked.bin", 1, 3);
    write_text(dir / "declared.cue", "FILE cooked.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    write_text(dir / "odd.cue", "FILE raw.bin BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n");
    write_text(dir / "none.cue", "REM\n");
    struct Case {
        const char* name;
        bool ok;
        bool raw;
    };
    const Case cases[] = {
        {"raw.bin", true, true},      {"cooked.bin", true, false}, {"declared.cue", true, true},
        {"odd.cue", false, false},    {"none.cue", false, false},  {"missing.cue", false, false},
        {"missing.bin", false, false},
    };
    for (const Case& c : cases) {
        bool raw = false;
        EXPECT_EQ(ISOReader::FirstFileIsRaw((dir / c.name).string(), &raw), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(raw, c.raw) << c.name;
        }
    }
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), nullptr));
}

}  // namespace
