// Read streams, XA-ADPCM and CD-DA play through the drive's registers with a
// fake clock, and the decoder's arithmetic against hand-computed samples.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_harness.h"
#include "devices/spu.h"
#include "devices/spu_clock.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"

using cdtest::Drive;
using namespace cdrom;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSectors = 40;

std::string raw_disc(const fs::path& dir) {
    kxtest::write_raw_data_file(dir / "r.bin", 1, kSectors);
    kxtest::write_text(dir / "r.cue", "FILE r.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    return (dir / "r.cue").string();
}

// Mode 1 sectors keep their user data right after the header.
std::string mode1_disc(const fs::path& dir) {
    std::vector<uint8_t> user;
    for (uint32_t i = 0; i < kSectors; ++i) {
        const std::vector<uint8_t> d = kxtest::user_data(kxtest::sector_tag(1, i));
        user.insert(user.end(), d.begin(), d.end());
    }
    kxtest::write_raw_image(dir / "m.bin", user, 1);
    kxtest::write_text(dir / "m.cue", "FILE m.bin BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n");
    return (dir / "m.cue").string();
}

std::string cooked_disc(const fs::path& dir) {
    kxtest::write_cooked_file(dir / "c.iso", 1, kSectors);
    return (dir / "c.iso").string();
}

// Runs until the next interrupt (acknowledged after its bytes are taken).
cdtest::Event next_irq(Drive& d, bool acknowledge = true) {
    EXPECT_TRUE(d.run(100000000));
    if (acknowledge) d.ack();
    return d.events.back();
}

// Sets the mode; the head is put on LBA 0 (it starts in the lead-in).
void set_mode(Drive& d, uint8_t mode) {
    d.command(0x0E, {mode});
    next_irq(d);
    if (g_cd.cur_min == 0 && g_cd.cur_sec == 0) set_head_lba(0);
}

// An XA audio sector: every parameter byte `param`, every data byte `data`.
std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding,
                               uint8_t param, uint8_t data, uint8_t submode = 0x64) {
    std::vector<uint8_t> s = kxtest::raw_mode2_sector(lba, 0);
    const uint8_t sub[4] = {file, channel, submode, coding};
    for (int i = 0; i < 4; i++) s[16 + i] = s[20 + i] = sub[i];
    for (int g = 0; g < 18; g++) {
        uint8_t* grp = s.data() + 24 + g * 128;
        std::memset(grp, param, 16);
        std::memset(grp + 16, data, 112);
    }
    return s;
}

}  // namespace

TEST(CdStream, FirstSectorTimingPeriodAndData) {
    Drive d(raw_disc);
    set_mode(d, 0x80);
    const uint64_t t0 = d.now();
    d.command(0x06);
    EXPECT_EQ(next_irq(d).bytes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(g_cd.status, 0x22);  // no Setloc: reading at once, no seek
    const cdtest::Event first = next_irq(d, false);
    EXPECT_EQ(first.type, 1);
    EXPECT_EQ(first.cycle - t0, 451584u);
    EXPECT_EQ(first.bytes, std::vector<uint8_t>{0x22});
    d.reg_write(0, 0x1F801803u, 0x80);
    const std::vector<uint8_t> want = kxtest::user_data(kxtest::sector_tag(1, 0));
    std::vector<uint8_t> got(2048);
    for (uint8_t& b : got) b = d.reg_read(0, 0x1F801802u);
    EXPECT_EQ(got, want);
    d.ack();
    const cdtest::Event second = next_irq(d);
    EXPECT_EQ(second.cycle - first.cycle, 225792u);
    EXPECT_EQ(g_cd.delivered_lba, 1);
}

TEST(CdStream, SetlocSeekAddsToFirstSector) {
    Drive d(raw_disc);
    set_mode(d, 0x00);
    g_cd.paused = 0;
    d.command(0x02, {0x00, 0x02, 0x20});  // LBA 20, 20 sectors from the head
    next_irq(d);
    const uint64_t t0 = d.now();
    d.command(0x06);
    EXPECT_EQ(next_irq(d).bytes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(g_cd.status, 0x42);  // seeking
    const cdtest::Event first = next_irq(d);
    EXPECT_EQ(first.cycle - t0, 903168u + 20000u);
    EXPECT_EQ(g_cd.delivered_lba, 20);
}

struct SizeCase {
    const char* name;
    std::string (*disc)(const fs::path&);
    uint8_t mode;
    int32_t size;
};

TEST(CdStream, SectorSizesByMode) {
    const SizeCase cases[] = {
        {"raw 2048", raw_disc, 0x80, 2048},
        {"raw whole", raw_disc, 0xA0, 2340},
        {"raw Mode 1 2048", mode1_disc, 0x80, 2048},
        {"cooked 2048", cooked_disc, 0x80, 2048},
        {"cooked whole", cooked_disc, 0xA0, 2060},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.disc);
        set_mode(d, c.mode);
        d.command(0x06);
        next_irq(d);
        d.reg_write(0, 0x1F801803u, 0x80);  // the read start cleared it
        ASSERT_EQ(next_irq(d, false).type, 1);
        ASSERT_EQ(g_cd.data_fifo_size, c.size);
        const std::vector<uint8_t> user = kxtest::user_data(kxtest::sector_tag(1, 0));
        if (c.size == 2048) {
            EXPECT_EQ(0, std::memcmp(s_data_fifo, user.data(), 2048));
        } else if (c.size == 2340) {
            const std::vector<uint8_t> raw = kxtest::raw_mode2_sector(0, kxtest::sector_tag(1, 0));
            EXPECT_EQ(0, std::memcmp(s_data_fifo, raw.data() + 12, 2340));
        } else {
            const uint8_t header[12] = {0x00, 0x02, 0x00, 0x02};
            EXPECT_EQ(0, std::memcmp(s_data_fifo, header, 12));
            EXPECT_EQ(0, std::memcmp(s_data_fifo + 12, user.data(), 2048));
        }
    }
}

TEST(CdStream, OwedInterruptFollowsAcknowledgeAndCanBeLost) {
    Drive d(raw_disc);
    set_mode(d, 0x80);
    d.command(0x06);
    next_irq(d);
    const cdtest::Event first = next_irq(d, false);
    // The next sector arrives while INT1 is unacknowledged: owed, not raised.
    EXPECT_FALSE(d.run(225792 + 100));
    EXPECT_EQ(g_cd.int1_pending, 1);
    EXPECT_EQ(g_cd.ring_write, 2);
    const uint64_t acked = d.now();
    d.ack();
    const cdtest::Event owed = next_irq(d, false);
    EXPECT_EQ(owed.type, 1);
    EXPECT_EQ(owed.cycle - acked, 2000u);
    EXPECT_EQ(g_cd.ring_read, 2);
    // Two more sectors before the acknowledge: the first one's INT1 is lost.
    EXPECT_FALSE(d.run(2 * 225792));
    EXPECT_EQ(g_cd.int1_lost, 1u);
    EXPECT_EQ(g_cd.int1_slot, 4);
    (void)first;
}

TEST(CdStream, BacklogIsDroppedNotBurst) {
    Drive d(raw_disc);
    set_mode(d, 0x80);
    d.command(0x06);
    next_irq(d);
    // One long advance covering ten periods decodes a single sector.
    psx_cycle_count += 10 * 451584;
    cdrom_advance(10 * 451584);
    EXPECT_EQ(g_cd.delivered_lba, 0);
    EXPECT_EQ(g_cd.read_countdown, 225792);
}

TEST(CdStream, XaEndOfFileWithAutoPauseRaisesDataEnd) {
    Drive d([](const fs::path& dir) {
        std::vector<uint8_t> all;
        for (uint32_t i = 0; i < 4; i++) {
            std::vector<uint8_t> s = kxtest::raw_mode2_sector(i, i);
            if (i == 1) s[18] = s[22] = 0x8C;  // end of file, audio bit, data
            all.insert(all.end(), s.begin(), s.end());
        }
        kxtest::write_bytes(dir / "e.bin", all);
        kxtest::write_text(dir / "e.cue", "FILE e.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        return (dir / "e.cue").string();
    });
    set_mode(d, 0x82);
    d.command(0x06);
    next_irq(d);
    EXPECT_EQ(next_irq(d).type, 1);
    EXPECT_EQ(next_irq(d).type, 4);
    EXPECT_EQ(g_cd.reading, 0u);
    EXPECT_FALSE(d.run(2000000));
}

// Filter 0 and range 12 decode a nibble to itself; other filters follow the
// XA recurrence, and results saturate.
TEST(XaDecode, HandComputedSamples) {
    int16_t frames[kXaMaxFrames * 2];
    int32_t hist[4] = {};
    // Stereo: low nibble 0xE (-2) for the left units, high 0x5 for the right.
    std::vector<uint8_t> s = xa_sector(0, 0, 0, 0x01, 0x0C, 0x5E);
    ASSERT_EQ(xa_decode_sector(s.data(), 0x01, hist, frames), 2016);
    EXPECT_EQ(frames[0], -2);
    EXPECT_EQ(frames[1], 5);
    EXPECT_EQ(frames[2 * 2015], -2);
    EXPECT_EQ(frames[2 * 2015 + 1], 5);

    // Mono, filter 1 (60/64 of the last sample), nibble 1: 1, 2, 3, 4.
    std::memset(hist, 0, sizeof hist);
    s = xa_sector(0, 0, 0, 0x04, 0x1C, 0x11);
    ASSERT_EQ(xa_decode_sector(s.data(), 0x04, hist, frames), 4032);
    const int16_t want[4] = {1, 2, 3, 4};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(frames[2 * k], want[k]) << k;
        EXPECT_EQ(frames[2 * k + 1], want[k]) << k;
    }

    // Range 0, nibble 7 is 28,672; filter 2 then overshoots and saturates.
    std::memset(hist, 0, sizeof hist);
    s = xa_sector(0, 0, 0, 0x04, 0x20, 0x77);
    xa_decode_sector(s.data(), 0x04, hist, frames);
    EXPECT_EQ(frames[0], 28672);
    EXPECT_EQ(frames[2], 32767);
    s = xa_sector(0, 0, 0, 0x04, 0x00, 0x88);
    xa_decode_sector(s.data(), 0x04, hist, frames);
    EXPECT_EQ(frames[0], -32768);
}

TEST(XaResample, FrameCountsAndMonotonicInterpolation) {
    static int16_t in[kXaMaxFrames * 2];
    static int16_t out[kOutMaxFrames * 2];
    EXPECT_EQ(xa_resample(in, 2016, 37800, out), 2352);
    EXPECT_EQ(xa_resample(in, 4032, 18900, out), 9408);
    const int16_t edge[4] = {-32768, 32767, 32767, -32768};
    const int n = xa_resample(edge, 2, 18900, out);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], 32767);
    for (int m = 1; m < n; m++) {
        EXPECT_GE(out[2 * m], out[2 * m - 2]) << m;
        EXPECT_LE(out[2 * m + 1], out[2 * m - 1]) << m;
    }
    // Fraction 18,900 / 44,100 of the way from -32,768 to 32,767, truncated.
    EXPECT_EQ(out[2], -32768 + 65535LL * 18900 / 44100);
}

TEST(CdVolume, MatrixCases) {
    struct Case {
        uint8_t vol[4];
        int16_t in[2];
        int16_t out[2];
    } const cases[] = {
        {{128, 0, 0, 128}, {-32768, 12345}, {-32768, 12345}},  // unity: untouched
        {{255, 0, 0, 128}, {32767, 0}, {32767, 0}},            // saturates
        {{255, 0, 0, 255}, {-32768, 100}, {-32768, 199}},
        {{64, 64, 64, 64}, {1000, 3000}, {2000, 2000}},        // mono mix
        {{0, 128, 128, 0}, {7, -9}, {-9, 7}},                  // swapped
    };
    Drive d(cdtest::Disc::None);
    for (const Case& c : cases) {
        std::memcpy(g_cd.volume_applied, c.vol, 4);
        int16_t f[2] = {c.in[0], c.in[1]};
        apply_cd_volume(f, 1);
        EXPECT_EQ(f[0], c.out[0]);
        EXPECT_EQ(f[1], c.out[1]);
    }
    std::memcpy(g_cd.volume_applied, cases[0].vol, 4);
}

TEST(XaStream, FilterRatesAndFrameCounts) {
    Drive d([](const fs::path& dir) {
        std::vector<uint8_t> all;
        const uint8_t coding[4] = {0x01, 0x04, 0x01, 0x01};
        const uint8_t channel[4] = {1, 1, 2, 1};
        for (uint32_t i = 0; i < 4; i++) {
            const std::vector<uint8_t> s = xa_sector(i, 1, channel[i], coding[i], 0x0C, 0x11);
            all.insert(all.end(), s.begin(), s.end());
        }
        const std::vector<uint8_t> data = kxtest::raw_mode2_sector(4, 4);
        all.insert(all.end(), data.begin(), data.end());
        kxtest::write_bytes(dir / "x.bin", all);
        kxtest::write_text(dir / "x.cue", "FILE x.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        return (dir / "x.cue").string();
    });
    d.command(0x0D, {1, 1});
    next_irq(d);
    set_mode(d, 0xC8);
    const uint64_t before = spu_cd_ring_pushed();
    d.command(0x06);
    next_irq(d);
    // Four audio sectors give no interrupt; the data sector after them does.
    const cdtest::Event e = next_irq(d);
    EXPECT_EQ(e.type, 1);
    EXPECT_EQ(g_cd.delivered_lba, 4);
    EXPECT_EQ(spu_cd_ring_pushed() - before, 2352u + 9408u + 2352u);
    EXPECT_EQ(g_cd.xa_skipped, 1u);
    EXPECT_EQ(g_cd.xa_channel, 1);
    int16_t l = 0, r = 0;
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, 1);
    EXPECT_EQ(r, 1);
}

namespace {

// Two audio tracks: 75 and 25 sectors.
std::string audio_disc(const fs::path& dir) {
    kxtest::write_audio_file(dir / "a.bin", 1, 100);
    kxtest::write_text(dir / "a.cue",
                       "FILE a.bin BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
                       " TRACK 02 AUDIO\n INDEX 01 00:01:00\n");
    return (dir / "a.cue").string();
}

// Plays for up to `sectors` sector periods, acknowledging everything.
std::vector<cdtest::Event> play_for(Drive& d, int sectors) {
    std::vector<cdtest::Event> ev;
    for (int i = 0; i < sectors; i++) {
        while (d.run(451584)) {
            ev.push_back(d.events.back());
            d.ack();
        }
    }
    return ev;
}

}  // namespace

TEST(Cdda, ReportsAndAutoPauseAtTrackEnd) {
    Drive d(audio_disc);
    set_mode(d, 0x06);
    d.command(0x03, {0x01});
    next_irq(d);
    const std::vector<cdtest::Event> ev = play_for(d, 90);
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, 1);
    ASSERT_EQ(ev[0].bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(ev[0].bytes.begin(), ev[0].bytes.begin() + 6),
              (std::vector<uint8_t>{0x82, 0x01, 0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(ev[1].bytes.begin(), ev[1].bytes.begin() + 6),
              (std::vector<uint8_t>{0x82, 0x01, 0x01, 0x00, 0x80, 0x10}));
    EXPECT_EQ(ev[1].cycle - ev[0].cycle, 10u * 451584);
    // Peak of the first sector over both channels.
    const std::vector<uint8_t> raw = kxtest::audio_sector(kxtest::sector_tag(1, 0));
    int peak = 0;
    for (size_t k = 0; k < raw.size(); k += 2) {
        const int v = static_cast<int16_t>(raw[k] | raw[k + 1] << 8);
        peak = std::max(peak, std::min(v < 0 ? -v : v, 0x7FFF));
    }
    EXPECT_EQ(ev[0].bytes[6] | ev[0].bytes[7] << 8, peak);
    EXPECT_EQ(ev.back().type, 4);
    EXPECT_EQ(g_cd.cdda_playing, 0);
    EXPECT_EQ(g_cd.cdda_sectors, 75u);
    EXPECT_EQ(g_cd.status & 0x80, 0);
}

TEST(Cdda, RunsIntoNextTrackAndStopsAtDiscEnd) {
    Drive d(audio_disc);
    set_mode(d, 0x04);
    d.command(0x03, {0x01});
    next_irq(d);
    const std::vector<cdtest::Event> ev = play_for(d, 110);
    bool track2 = false;
    for (const cdtest::Event& e : ev)
        if (e.type == 1 && e.bytes.size() == 8 && e.bytes[1] == 0x02) track2 = true;
    EXPECT_TRUE(track2);
    EXPECT_EQ(ev.back().type, 4);
    EXPECT_EQ(g_cd.cdda_sectors, 100u);
    EXPECT_EQ(spu_cd_ring_pushed(), 100u * 588);
}

TEST(Cdda, PlayStartsFromSetlocAndMuteSilences) {
    Drive d(audio_disc);
    d.command(0x02, {0x00, 0x03, 0x05});  // LBA 80: track 2
    next_irq(d);
    d.command(0x0B);
    next_irq(d);
    d.command(0x03);
    next_irq(d);
    EXPECT_EQ(g_cd.cdda_track, 2);
    EXPECT_EQ(g_cd.cdda_lba, 80);
    play_for(d, 2);
    int16_t l = 1, r = 1;
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
}

namespace {

int copy_ok(void* user) {
    ++*static_cast<int*>(user);
    return 1;
}
int copy_fails(void*) { return 0; }

}  // namespace

TEST(Resident, CompleteReadRefusalsAndSuccess) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t cmd;
        uint32_t expected_tag;
        CdromResidentCopy copy;
        int result;
    } const cases[] = {
        {"done", 0x80, 0x06, kxtest::sector_tag(1, 13), copy_ok, 1},
        {"whole sectors", 0xA0, 0x06, kxtest::sector_tag(1, 13), copy_ok, 1},
        {"single speed", 0x00, 0x06, kxtest::sector_tag(1, 13), copy_ok, 0},
        {"ReadS", 0x80, 0x1B, kxtest::sector_tag(1, 13), copy_ok, 0},
        {"other data", 0x80, 0x06, kxtest::sector_tag(1, 12), copy_ok, 0},
        {"copy fails", 0x80, 0x06, kxtest::sector_tag(1, 13), copy_fails, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(raw_disc);
        set_mode(d, c.mode);
        d.command(0x02, {0x00, 0x02, 0x10});  // LBA 10
        next_irq(d);
        d.command(c.cmd);
        next_irq(d);
        const std::vector<uint8_t> expected = kxtest::user_data(c.expected_tag);
        int copies = 0;
        EXPECT_EQ(cdrom_resident_complete_read(10, 4, expected.data(), c.copy, &copies), c.result);
        if (!c.result) {
            EXPECT_EQ(g_cd.reading, 1u);
            continue;
        }
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(g_cd.reading, 0u);
        EXPECT_EQ(head_lba(), 14);
        EXPECT_EQ(g_cd.delivered_lba, 13);
        EXPECT_EQ(g_cd.ring_read, 4);
        EXPECT_EQ(g_cd.data_fifo_pos, c.mode & 0x20 ? 2060 : 2048);
        EXPECT_EQ(g_cd.data_fifo_size, c.mode & 0x20 ? 2340 : 2048);
        EXPECT_EQ(cdrom_read(0x1F801800u) & 0x40, c.mode & 0x20 ? 0x40 : 0);
        EXPECT_FALSE(d.run(2000000));
    }
}

TEST(Resident, FeedSectorDeliversAtOnce) {
    Drive d(raw_disc);
    set_mode(d, 0x80);
    d.command(0x02, {0x00, 0x02, 0x10});
    next_irq(d);
    d.command(0x06);
    next_irq(d);
    const std::vector<uint8_t> wrong = kxtest::user_data(kxtest::sector_tag(1, 11));
    EXPECT_EQ(cdrom_resident_feed_sector(10, wrong.data()), 0);
    EXPECT_EQ(cdrom_resident_feed_sector(11, wrong.data()), 0);  // head is at 10
    const std::vector<uint8_t> data = kxtest::user_data(kxtest::sector_tag(1, 10));
    const uint64_t t = psx_cycle_count;
    ASSERT_EQ(cdrom_resident_feed_sector(10, data.data()), 1);
    EXPECT_EQ(head_lba(), 11);
    EXPECT_EQ(g_cd.irq_flags, 1);
    EXPECT_EQ(g_cd.next_sector_at, t + 225792);
    // The interrupt is now pending: a second feed is refused.
    const std::vector<uint8_t> next = kxtest::user_data(kxtest::sector_tag(1, 11));
    EXPECT_EQ(cdrom_resident_feed_sector(11, next.data()), 0);
}

namespace {

// A data load lasts while the drive reads and 30 frames after its last
// sector; an XA stream is no load.
TEST(CdStream, LoadInProgress) {
    const uint64_t frame = s_frame_count;
    Drive d(raw_disc);
    s_frame_count += 1000;  // bursts of earlier drives are long over
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    set_mode(d, 0x80);
    d.command(0x06);
    next_irq(d);
    EXPECT_EQ(cdrom_load_in_progress(), 1);  // reading
    next_irq(d);
    d.command(0x09);  // Pause
    d.settle();
    ASSERT_EQ(g_cd.reading, 0u);
    EXPECT_EQ(cdrom_load_in_progress(), 1);  // a sector arrived this frame
    s_frame_count += 30;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count += 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    s_frame_count -= 31;
    g_cd.xa_streaming = 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    g_cd.xa_streaming = 0;
    s_frame_count = frame;
}

}  // namespace
