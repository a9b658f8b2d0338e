#include "cdrom/disc_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "cdrom/iso_reader.h"
#include "cdrom/mod_disc_view.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using kxtest::sector_tag;
using kxtest::TempDir;
using kxtest::write_text;

namespace {

// A committed plan as the tests describe it: an appended extent of stored
// 2336-byte Mode 2 sectors, a CD audio layout and one patched sector.
struct FakePlan {
    uint32_t extent_start = 0;
    uint32_t extent_count = 0;
    int cdda_tracks = 0;  // with the data track
    // Audio tracks of the layout: start, count, and either a disc source
    // (offset) or bytes held in memory.
    struct Audio {
        uint32_t start;
        uint32_t count;
        bool in_memory;
        uint32_t source_offset;
    };
    std::vector<Audio> audio;
    uint32_t patch_lba = UINT32_MAX;
    int patch_calls = 0;
    int extent_reads = 0;
};
FakePlan g_plan;

uint8_t extent_byte(uint32_t lba, std::size_t i) { return static_cast<uint8_t>(lba * 5 + i); }

uint32_t hook_extent_start() { return g_plan.extent_start; }
uint32_t hook_sector_count(uint32_t n) {
    if (g_plan.extent_start == 0) return n;
    return std::max(n, g_plan.extent_start + g_plan.extent_count);
}
int hook_read_extent(uint32_t lba, int raw, uint8_t* buf, int len) {
    if (g_plan.extent_start == 0 || lba < g_plan.extent_start ||
        lba >= g_plan.extent_start + g_plan.extent_count || !buf || len < (raw ? 2352 : 2048))
        return 0;
    ++g_plan.extent_reads;
    uint8_t stored[2336];
    for (std::size_t i = 0; i < sizeof stored; ++i) stored[i] = extent_byte(lba, i);
    if (!raw) {
        std::memcpy(buf, stored + 8, 2048);
        return 1;
    }
    std::memset(buf, 0xFF, 12);
    buf[0] = buf[11] = 0;
    const uint32_t f = lba + 150;
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>(v + (v / 10) * 6); };
    buf[12] = bcd(f / 4500);
    buf[13] = bcd((f / 75) % 60);
    buf[14] = bcd(f % 75);
    buf[15] = 2;
    std::memcpy(buf + 16, stored, 2336);
    return 1;
}
void hook_patch(uint32_t lba, int, uint8_t* buf, int) {
    ++g_plan.patch_calls;
    if (lba == g_plan.patch_lba) buf[0] ^= 0xFF;
}
int hook_cdda_count() { return g_plan.cdda_tracks; }
uint32_t hook_cdda_start(int track) {
    if (g_plan.cdda_tracks == 0) return 0;
    if (track == 0) return g_plan.audio.back().start + g_plan.audio.back().count;
    if (track == 1) return 0;
    if (track >= 2 && track <= g_plan.cdda_tracks) return g_plan.audio[track - 2].start;
    return 0;
}
int hook_read_cdda(uint32_t lba, uint8_t* buf, int len, uint32_t* out_lba) {
    if (!buf || !out_lba || len < 2352) return 0;
    for (const FakePlan::Audio& a : g_plan.audio) {
        if (lba < a.start || lba >= a.start + a.count) continue;
        if (a.in_memory) {
            std::memset(buf, 0xA5, 2352);
            return 1;
        }
        *out_lba = lba + a.source_offset - a.start;
        return 2;
    }
    return 0;
}

const ModDiscView kHooks = {hook_extent_start, hook_sector_count, hook_read_extent,
                                     hook_patch,        hook_cdda_count,   hook_cdda_start,
                                     hook_read_cdda};

class DiscAccess : public ::testing::Test {
protected:
    void SetUp() override {
        g_plan = FakePlan{};
        previous_view = g_mod_disc_view;
        mod_disc_view_set(&kHooks);
        ::unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
        // Two tracks: data (40 sectors) and audio (60 sectors, 2 s pregap).
        kxtest::write_raw_data_file(dir / "d.bin", 1, 40, true);
        kxtest::write_audio_file(dir / "a.bin", 2, 200);
        write_text(dir / "disc.cue",
                   "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                   "FILE a.bin BINARY\n TRACK 02 AUDIO\n INDEX 00 00:00:00\n INDEX 01 00:02:00\n");
        handle = iso_open((dir / "disc.cue").c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(reader.Open((dir / "disc.cue").string()));
    }
    void TearDown() override {
        iso_close(handle);
        mod_disc_view_set(previous_view);
        ::unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
    }
    std::array<uint8_t, 12> subq(uint32_t lba) {
        std::array<uint8_t, 12> q{};
        int valid = 0;
        EXPECT_EQ(iso_read_subq(handle, lba, q.data(), 12, &valid), 1);
        EXPECT_EQ(valid, 1);
        return q;
    }
    std::array<uint8_t, 12> reader_subq(uint32_t lba) {
        std::array<uint8_t, 12> q{};
        bool valid = false;
        EXPECT_TRUE(reader.ReadSubChannelQ(lba, q.data(), &valid));
        return q;
    }
    TempDir dir;
    void* handle = nullptr;
    PS1::ISOReader reader;
    const ModDiscView* previous_view = nullptr;
};

TEST_F(DiscAccess, NullHandleAndShortBuffers) {
    std::vector<uint8_t> buf(2352, 0x77);
    int valid = 7;
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open((dir / "missing.cue").c_str()), nullptr);
    iso_close(nullptr);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf.data(), 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf.data(), 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf.data(), 12, &valid), 0);
    EXPECT_EQ(iso_read_cdda_subq(nullptr, 0, buf.data(), 12, &valid), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buf.data(), 2352), 0);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
    char path[8];
    EXPECT_EQ(iso_source_bin_path(nullptr, path, sizeof path), 0);

    // Short buffers and null pointers on a good handle write nothing.
    EXPECT_EQ(iso_read_sector(handle, 0, buf.data(), 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(handle, 0, buf.data(), 2351), 0);
    EXPECT_EQ(iso_read_cdda_sector(handle, 0, buf.data(), 2351), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, buf.data(), 11, &valid), 0);
    EXPECT_EQ(iso_read_cdda_subq(handle, 0, buf.data(), 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, buf.data(), 12, nullptr), 0);
    EXPECT_EQ(iso_read_sector(handle, 0, nullptr, 2048), 0);
    for (uint8_t b : buf) ASSERT_EQ(b, 0x77);
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(g_plan.patch_calls, 0);
}

TEST_F(DiscAccess, WithoutPlanMatchesTheReader) {
    EXPECT_EQ(iso_track_count(handle), static_cast<int>(reader.TrackCount()));
    EXPECT_EQ(iso_sector_count(handle), reader.GetSectorCount());
    EXPECT_EQ(iso_cdda_track_count(handle), 2);
    EXPECT_EQ(iso_cdda_sector_count(handle), reader.GetSectorCount());
    for (int t = 0; t <= 3; ++t) {
        EXPECT_EQ(iso_track_start_lba(handle, t), reader.TrackStartLBA(t));
        EXPECT_EQ(iso_track_pregap_lba(handle, t), reader.TrackPregapLBA(t));
        EXPECT_EQ(iso_track_is_audio(handle, t), reader.TrackIsAudio(t) ? 1 : 0);
        EXPECT_EQ(iso_cdda_track_start_lba(handle, t), reader.TrackStartLBA(t));
        EXPECT_EQ(iso_cdda_track_pregap_lba(handle, t), reader.TrackPregapLBA(t));
        EXPECT_EQ(iso_cdda_track_is_audio(handle, t), reader.TrackIsAudio(t) ? 1 : 0);
    }
    std::vector<uint8_t> a(2352), b(2352);
    for (uint32_t lba : {0u, 16u, 39u, 40u, 190u, 239u}) {
        ASSERT_EQ(iso_read_raw_sector(handle, lba, a.data(), 2352), 1);
        ASSERT_TRUE(reader.ReadRawSector(lba, b.data()));
        EXPECT_EQ(a, b);
        ASSERT_EQ(iso_read_cdda_sector(handle, lba, a.data(), 4000), 1);
        EXPECT_EQ(a, b);
        EXPECT_EQ(subq(lba), reader_subq(lba));
        std::array<uint8_t, 12> q{};
        int valid = 0;
        ASSERT_EQ(iso_read_cdda_subq(handle, lba, q.data(), 12, &valid), 1);
        EXPECT_EQ(q, reader_subq(lba));
    }
    ASSERT_EQ(iso_read_sector(handle, 20, a.data(), 2048), 1);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2048, kxtest::user_data(sector_tag(1, 20)).begin()));
    EXPECT_EQ(iso_read_sector(handle, 240, a.data(), 2048), 0);

    // Without the hooks the installed view answers "no plan" the same way.
    mod_disc_view_set(previous_view);
    EXPECT_EQ(iso_track_count(handle), 2);
    EXPECT_EQ(iso_sector_count(handle), 240u);
}

TEST_F(DiscAccess, AppendedExtentIsOneMoreDataTrack) {
    g_plan.extent_start = 300000;
    g_plan.extent_count = 200;
    EXPECT_EQ(iso_track_count(handle), 3);
    EXPECT_EQ(iso_track_start_lba(handle, 3), 300000u);
    EXPECT_EQ(iso_track_pregap_lba(handle, 3), 300000u);
    EXPECT_EQ(iso_track_is_audio(handle, 3), 0);
    EXPECT_EQ(iso_track_start_lba(handle, 2), 190u);
    EXPECT_EQ(iso_sector_count(handle), 300200u);

    const std::array<uint8_t, 12> expect = {0x41, 0x03, 0x01, 0x00, 0x01, 0x00,
                                            0x00, 0x66, 0x43, 0x00, 0xBC, 0xC3};
    EXPECT_EQ(subq(300075), expect);
    std::array<uint8_t, 12> q{};
    int valid = 0;
    ASSERT_EQ(iso_read_cdda_subq(handle, 300075, q.data(), 12, &valid), 1);
    EXPECT_EQ(q, expect);
    // Outside the extent the reader's record stands.
    EXPECT_EQ(subq(300200), reader_subq(300200));
    EXPECT_EQ(subq(100), reader_subq(100));
    // The source clock tape path gives the same records.
    ::setenv("PSX_CD_SOURCE_CLOCK_TAPE", "tape.bin", 1);
    EXPECT_EQ(subq(300075), expect);
    EXPECT_EQ(subq(100), reader_subq(100));

    std::vector<uint8_t> buf(2352);
    ASSERT_EQ(iso_read_sector(handle, 300010, buf.data(), 2048), 1);
    for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(buf[i], extent_byte(300010, i + 8)) << i;
    ASSERT_EQ(iso_read_raw_sector(handle, 300010, buf.data(), 2352), 1);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[11], 0x00);
    EXPECT_EQ(buf[15], 2);
    EXPECT_EQ(buf[16], extent_byte(300010, 0));
    EXPECT_EQ(g_plan.extent_reads, 2);
    // An extent LBA read through the CD audio path (no layout) is a raw read.
    ASSERT_EQ(iso_read_cdda_sector(handle, 300011, buf.data(), 2352), 1);
    EXPECT_EQ(g_plan.extent_reads, 3);
    // Between the disc's end and the extent nothing reads.
    EXPECT_EQ(iso_read_sector(handle, 1000, buf.data(), 2048), 0);
}

TEST_F(DiscAccess, PatchesApplyToSuccessfulReadsOnly) {
    g_plan.patch_lba = 20;
    std::vector<uint8_t> buf(2352);
    ASSERT_EQ(iso_read_sector(handle, 20, buf.data(), 2048), 1);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(kxtest::user_data(sector_tag(1, 20))[0] ^ 0xFF));
    ASSERT_EQ(iso_read_raw_sector(handle, 20, buf.data(), 2352), 1);
    EXPECT_EQ(buf[0], 0xFF);  // the sync byte 00, patched
    EXPECT_EQ(g_plan.patch_calls, 2);
    EXPECT_EQ(iso_read_sector(handle, 5000, buf.data(), 2048), 0);
    EXPECT_EQ(g_plan.patch_calls, 2);
}

TEST_F(DiscAccess, CddaLayoutReplacesAudioTracks) {
    g_plan.cdda_tracks = 3;
    g_plan.audio = {{1000, 100, false, 190}, {1100, 50, true, 0}};
    EXPECT_EQ(iso_cdda_track_count(handle), 3);
    EXPECT_EQ(iso_track_count(handle), 2);  // the plain table is unchanged
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 2), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 3), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 4), 0);
    for (int t = 0; t <= 4; ++t)
        EXPECT_EQ(iso_cdda_track_pregap_lba(handle, t), iso_cdda_track_start_lba(handle, t));
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 2), 1000u);
    EXPECT_EQ(iso_cdda_track_start_lba(nullptr, 3), 1100u);  // the layout answers alone
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 0), 1150u);
    EXPECT_EQ(iso_cdda_sector_count(handle), 1150u);

    std::vector<uint8_t> buf(2352), disc(2352);
    EXPECT_EQ(iso_read_cdda_sector(handle, 10, buf.data(), 2352), 0);  // data track
    ASSERT_EQ(iso_read_cdda_sector(handle, 1005, buf.data(), 2352), 1);
    ASSERT_TRUE(reader.ReadRawSector(195, disc.data()));
    EXPECT_EQ(buf, disc);
    ASSERT_EQ(iso_read_cdda_sector(handle, 1120, buf.data(), 2352), 1);
    EXPECT_EQ(buf[100], 0xA5);
    EXPECT_EQ(iso_read_cdda_sector(handle, 1150, buf.data(), 2352), 0);

    std::array<uint8_t, 12> q{};
    int valid = 0;
    ASSERT_EQ(iso_read_cdda_subq(handle, 1010, q.data(), 12, &valid), 1);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[5], 0x10);
    ASSERT_EQ(iso_read_cdda_subq(handle, 30, q.data(), 12, &valid), 1);
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    ASSERT_EQ(iso_read_cdda_subq(handle, 1149, q.data(), 12, &valid), 1);
    EXPECT_EQ(q[1], 0x03);
    // The drive's plain Q ignores the layout.
    EXPECT_EQ(subq(1010), reader_subq(1010));
}

TEST_F(DiscAccess, SourceBinPathBufferSizes) {
    const std::string path = (dir / "d.bin").string();
    std::vector<char> buf(path.size() + 1, 'x');
    EXPECT_EQ(iso_source_bin_path(handle, buf.data(), static_cast<int>(path.size())), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(iso_source_bin_path(handle, buf.data(), 0), 0);
    EXPECT_EQ(iso_source_bin_path(handle, buf.data(), -5), 0);
    EXPECT_EQ(iso_source_bin_path(handle, nullptr, 100), 0);
    ASSERT_EQ(iso_source_bin_path(handle, buf.data(), static_cast<int>(buf.size())), 1);
    EXPECT_EQ(std::string(buf.data()), path);
}

TEST(DiscAccessSubQ, SourceRecordBuilder) {
    uint8_t q[12];
    psx_source_subq(0, 0, 1, 0, q);
    const uint8_t lba0[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x02, 0x00, 0x28, 0x32};
    EXPECT_EQ(std::memcmp(q, lba0, 12), 0);
    psx_source_subq(100, 250, 12, 1, q);  // inside a pregap: counts down
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x12);
    EXPECT_EQ(q[2], 0x00);
    EXPECT_EQ(q[3], 0x00);
    EXPECT_EQ(q[4], 0x02);
    EXPECT_EQ(q[5], 0x00);
    psx_source_subq(0, 0, 1, 0, nullptr);  // ignored
}

}  // namespace
