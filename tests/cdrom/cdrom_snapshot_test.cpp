// The drive's snapshot section (its layout against a golden file, deadlines
// carried as distances, the checks that refuse a section whole, the source
// block of the timing models) and the savestate load boost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/file_util.h"
#include "cdrom/cdrom_services.h"
#include "cdrom_harness.h"
#include "exec/abi/cpu_state.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDriveBlock = 23770;
constexpr size_t kFirmwareSection = kDriveBlock + 61;

Bytes save() {
    Bytes b(cdrom_snapshot_bytes());
    EXPECT_EQ(cdrom_snapshot_write(b.data()), b.size());
    return b;
}

uint32_t le32_at(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A drive in the middle of a read with a second response, a queued command
// and an owed INT1: every group of fields holds something recognisable.
void busy_drive() {
    const uint64_t t = psx_cycle_count;
    g_cd.index = 1;
    g_cd.status = 0x22;
    g_cd.request = 0x80;
    g_cd.irq_flags = 3;
    g_cd.irq_presented = 1;
    g_cd.irq_seq = 9;
    g_cd.irq_presented_seq = 8;
    g_cd.irq_not_before = t + 1234;
    for (int i = 0; i < 5; i++) g_cd.params[i] = uint8_t(i + 1);
    g_cd.param_count = 5;
    const uint8_t response[3] = {0xAA, 0xBB, 0xCC};
    std::memcpy(g_cd.response, response, 3);
    g_cd.response_len = 3;
    g_cd.response_pos = 1;
    for (int i = 0; i < cdrom::kRawSize; i++) {
        cdrom::s_data_fifo[i] = uint8_t(i * 7);
        cdrom::s_last_sector_buffer[i] = uint8_t(i * 3);
    }
    g_cd.data_fifo_pos = 100;
    g_cd.data_fifo_size = 2048;
    g_cd.delivered_lba = 160;
    g_cd.last_sector_len = 2048;
    for (int i = 0; i < 12; i++) g_cd.last_subq[i] = uint8_t(i + 1);
    g_cd.last_subq_valid = 1;
    g_cd.last_sector_frame = 77;
    g_cd.last_sector_mode = 0x80;
    g_cd.header_state = 1;
    g_cd.header_mode = 2;
    const uint8_t sub[4] = {1, 2, 8, 0};
    std::memcpy(g_cd.last_subheader, sub, 4);
    g_cd.setloc_sec = 2;
    g_cd.setloc_frame = 10;
    g_cd.setloc_lba = 10;
    g_cd.long_seek = 1;
    g_cd.reading = 1;
    g_cd.cur_sec = 4;
    g_cd.cur_frame = 11;
    g_cd.mode = 0xA0;
    g_cd.read_command = 0x06;
    g_cd.read_countdown = 225792;
    g_cd.next_sector_at = t + 225792;
    g_cd.filter_file = 1;
    g_cd.filter_channel = 2;
    g_cd.cdda_sectors = 0x0102030405060708ull;
    const int32_t hist[4] = {-1, 2, -3, 4};
    std::memcpy(g_cd.adpcm_hist, hist, sizeof hist);
    g_cd.speed = 2;
    g_cd.game_speed = 2;
    g_cd.pending_cmd = 0x09;
    g_cd.pending_active = 1;
    g_cd.pending_at = t + 10000;
    g_cd.pending_latched = 1;
    g_cd.queued_cmd = 0x01;
    g_cd.queued_params[0] = 7;
    g_cd.queued_param_count = 1;
    g_cd.cmd_busy = 1;
    g_cd.int1_pending = 1;
    g_cd.int1_status = 0x22;
    g_cd.ring_read = 2;
    g_cd.ring_write = 3;
    g_cd.int1_slot = 3;
    g_cd.int1_retry_at = t + 2000;
    for (int k = 0; k < cdrom::kRingSlots; k++) {
        std::memset(cdrom::s_sector_ring[k].data, 0x10 + k, cdrom::kRawSize);
        cdrom::s_sector_ring[k].size = k < 4 ? 2048 : 0;
        cdrom::s_sector_ring[k].loaded = k < 3 ? 2048 : 0;
    }
    g_cd.setloc_pending = 1;
    g_cd.read_delivered = 1;
    g_cd.paused = 0;
    const uint8_t vp[4] = {1, 2, 3, 4}, va[4] = {5, 6, 7, 8};
    std::memcpy(g_cd.volume_pending, vp, 4);
    std::memcpy(g_cd.volume_applied, va, 4);
}

const char* const kModelVars[] = {"PSX_CD_FIRMWARE_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_POST_LOAD_PROBE"};

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* v : kModelVars) unsetenv(v);
    }
};

TEST_F(Snapshot, SectionSizeFollowsTheModelsInForce) {
    struct Case {
        const char* name;
        const char* var;
        size_t bytes;
    };
    const Case cases[] = {
        {"no timing model", nullptr, kDriveBlock},
        {"explicit seek alone", "PSX_CD_EXPLICIT_SEEK_MODEL", kDriveBlock},
        {"firmware model", "PSX_CD_FIRMWARE_MODEL", kFirmwareSection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.var) setenv(c.var, "octoshock-2.2.2", 1);
        Drive d(Disc::Data);
        EXPECT_EQ(cdrom_snapshot_bytes(), c.bytes);
        EXPECT_EQ(cdrom_snapshot_write(nullptr), c.bytes);
        const Bytes b = save();
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), b.size()), 1);
        if (c.bytes > kDriveBlock) {
            EXPECT_EQ(std::memcmp(b.data() + kDriveBlock, "SCD2", 4), 0);
        }
    }
}

TEST_F(Snapshot, DriveBlockMatchesTheGoldenByteForByte) {
    Drive d(Disc::Data);
    busy_drive();
    const Bytes got = save();
    ASSERT_EQ(got.size(), kDriveBlock);

    // Landmarks of the layout, independent of the golden.
    const std::pair<size_t, const char*> tags[] = {
        {4935, "CDF2"}, {23739, "CDF3"}, {23744, "CDF4"}, {23749, "CDF5"}, {23761, "CDF6"}};
    for (const auto& [at, tag] : tags) {
        EXPECT_EQ(std::memcmp(got.data() + at, tag, 4), 0) << tag;
    }
    EXPECT_EQ(got[0], 1);                    // index
    EXPECT_EQ(le32_at(got, 17), 1234u);      // interrupt not before, as a distance
    EXPECT_EQ(le32_at(got, 37), 5u);         // parameter count
    EXPECT_EQ(le32_at(got, 4781), 0u);       // host frame of the last sector
    EXPECT_EQ(le32_at(got, 4900), 10000u);   // second response, as a distance
    EXPECT_EQ(le32_at(got, 4951), 2001u);    // INT1 retry: 1 + distance
    EXPECT_EQ(le32_at(got, 4955 + 3 * 2348 + 2344), 2048u);  // ring slot 3 size
    EXPECT_EQ(le32_at(got, 23765), 0u);      // model flags
    EXPECT_EQ(got[23769], 0);                // paused

    const std::string golden = std::string(KX_FIXTURE_DIR) + "/cdrom/drive_block.bin";
    const std::string got_text(got.begin(), got.end());
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        ASSERT_TRUE(base_write_file_atomic(golden, got_text));
    }
    std::string want, err;
    const bool have = base_read_file(golden, want, &err, 1 << 16);
    if (!have || want != got_text) {
        size_t first = 0;
        while (have && first < want.size() && first < got_text.size() && want[first] == got_text[first]) first++;
        base_write_file_atomic(golden + ".got", got_text);
        ADD_FAILURE() << (have ? "differs from the golden at offset " + std::to_string(first) : "no golden: " + err)
                      << "; wrote " << golden << ".got";
    }

    // Write, read, write gives the same bytes.
    ASSERT_EQ(cdrom_snapshot_read(got.data(), got.size()), 1);
    EXPECT_EQ(save(), got);
}

TEST_F(Snapshot, DeadlinesTravelAsDistances) {
    struct Case {
        const char* name;
        std::function<void(uint64_t saved)> set;
        std::function<void(uint64_t loaded)> check;
    };
    const Case cases[] = {
        {"second response ahead", [](uint64_t s) { g_cd.pending_active = 1; g_cd.pending_at = s + 10000; },
         [](uint64_t l) { EXPECT_EQ(g_cd.pending_at, l + 10000); }},
        {"second response already due", [](uint64_t s) { g_cd.pending_active = 1; g_cd.pending_at = s - 5; },
         [](uint64_t l) { EXPECT_EQ(g_cd.pending_at, l); }},
        {"no second response", [](uint64_t s) { g_cd.pending_active = 0; g_cd.pending_at = s + 10; },
         [](uint64_t) { EXPECT_EQ(g_cd.pending_at, 0u); }},
        {"INT1 retry due now", [](uint64_t s) { g_cd.int1_pending = 1; g_cd.int1_retry_at = s; },
         [](uint64_t l) { EXPECT_EQ(g_cd.int1_retry_at, l); }},
        {"INT1 retry ahead", [](uint64_t s) { g_cd.int1_pending = 1; g_cd.int1_retry_at = s + 2000; },
         [](uint64_t l) { EXPECT_EQ(g_cd.int1_retry_at, l + 2000); }},
        {"no INT1 retry", [](uint64_t) { g_cd.int1_retry_at = 0; },
         [](uint64_t) { EXPECT_EQ(g_cd.int1_retry_at, 0u); }},
        {"interrupt held back", [](uint64_t s) { g_cd.irq_not_before = s + 300; },
         [](uint64_t l) { EXPECT_EQ(g_cd.irq_not_before, l + 300); }},
        {"interrupt hold passed", [](uint64_t s) { g_cd.irq_not_before = s - 1; },
         [](uint64_t) { EXPECT_EQ(g_cd.irq_not_before, 0u); }},
        {"sector ahead", [](uint64_t s) { g_cd.reading = 1; g_cd.read_countdown = 5000; g_cd.next_sector_at = s + 5000; },
         [](uint64_t l) { EXPECT_EQ(g_cd.next_sector_at, l + 5000); }},
        {"not reading", [](uint64_t s) { g_cd.reading = 0; g_cd.next_sector_at = s + 7; },
         [](uint64_t) { EXPECT_EQ(g_cd.next_sector_at, 0u); }},
        {"frame of the last sector", [](uint64_t) { g_cd.last_sector_frame = 1234; },
         [](uint64_t) { EXPECT_EQ(g_cd.last_sector_frame, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(Disc::Data);
        psx_cycle_count = 1000000;
        c.set(psx_cycle_count);
        const Bytes b = save();
        psx_cycle_count = 90000000;
        ASSERT_EQ(cdrom_snapshot_read(b.data(), b.size()), 1);
        c.check(psx_cycle_count);
    }
    // The stored retry of one due at save time is 1.
    Drive d(Disc::Data);
    g_cd.int1_retry_at = psx_cycle_count;
    EXPECT_EQ(le32_at(save(), 4951), 1u);
}

TEST_F(Snapshot, RestoreClearsTheTrayThenAppliesTheShellOpenRule) {
    struct Case {
        const char* name;
        uint8_t status;
        bool disc;
        uint8_t lid_open;
        uint8_t latch;
    };
    const Case cases[] = {
        {"shell open with error", 0x11, true, 1, 1},
        {"shell open", 0x10, true, 0, 1},
        {"closed", 0x02, true, 0, 0},
        {"no disc", 0x11, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(c.disc ? Disc::Data : Disc::None);
        g_cd.status = c.status;
        const Bytes b = save();
        // Whatever the tray did before the load does not survive it.
        g_cd.lid_open = 1;
        g_cd.shell_open_latch = 1;
        g_cd.lid_irq_pending = 1;
        g_cd.lid_deadline = 5;
        psx_cycle_count += 777;
        ASSERT_EQ(cdrom_snapshot_read(b.data(), b.size()), 1);
        EXPECT_EQ(g_cd.lid_open, c.lid_open);
        EXPECT_EQ(g_cd.shell_open_latch, c.latch);
        EXPECT_EQ(g_cd.lid_irq_pending, 0u);
        EXPECT_EQ(g_cd.lid_deadline, c.lid_open ? psx_cycle_count + cdrom::kLidOpenCycles : 0u);
    }
}

TEST_F(Snapshot, RefusedSectionsLeaveTheDriveUntouched) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    auto set32 = [](size_t at, uint32_t v) { return [at, v](Bytes& b) { put32(b, at, v); }; };
    auto set8 = [](size_t at, uint8_t v) { return [at, v](Bytes& b) { b[at] = v; }; };
    const size_t slot5 = 4955 + 5 * 2348;
    const Case cases[] = {
        {"one byte short", [](Bytes& b) { b.pop_back(); }},
        {"one byte long", [](Bytes& b) { b.push_back(0); }},
        {"tag CDF2", set8(4935, 'X')},
        {"tag CDF3", set8(23742, '4')},
        {"tag CDF4", set8(23744, 'c')},
        {"tag CDF5", set8(23752, '6')},
        {"tag CDF6", set8(23761, 0)},
        {"ring read 8", set32(4939, 8)},
        {"ring write negative", set32(4943, 0xFFFFFFFFu)},
        {"INT1 slot 8", set32(4947, 8)},
        {"stored retry 2002", set32(4951, 2002)},
        {"slot size above a sector", set32(slot5 + 2344, 2341)},
        {"slot loaded above its size", [&](Bytes& b) { put32(b, slot5 + 2344, 100); put32(b, slot5 + 2340, 101); }},
        {"slot loaded negative", set32(slot5 + 2340, 0xFFFFFFFFu)},
        {"setloc pending 2", set8(23743, 2)},
        {"read delivered 2", set8(23748, 2)},
        {"other model flags", set32(23765, 1)},
        {"paused 2", set8(23769, 2)},
        {"index 4", set8(0, 4)},
        {"parameter count 17", set32(37, 17)},
        {"parameter count negative", set32(37, 0xFFFFFFFFu)},
        {"queued parameter count 17", set32(4925, 17)},
        {"response position past length", [&](Bytes& b) { put32(b, 57, 4); put32(b, 61, 3); }},
        {"response position negative", set32(57, 0xFFFFFFFFu)},
        {"response length 17", [&](Bytes& b) { put32(b, 57, 0); put32(b, 61, 17); }},
        {"last sector length 2341", set32(4761, 2341)},
        {"instant rate 0", set32(4891, 0)},
        {"instant rate 4097", set32(4891, 4097)},
        {"head second 60", set32(4811, 60)},
        {"head minute huge", set32(4807, 0x7FFFFFFFu)},
        {"delivered sector huge", set32(4757, 0x7FFFFFF0u)},
        {"play sector huge", set32(4836, 0x7FFFFFF0u)},
        {"XA history beyond 16 bits", set32(4860 + 8, 40000)},
    };
    Drive d(Disc::Data);
    busy_drive();
    const Bytes good = save();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        c.damage(b);
        g_cd.status = 0x5A;  // a change the refused read must not undo
        const Bytes before = save();
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), b.size()), 0);
        EXPECT_EQ(cdrom_snapshot_read(b.data(), b.size()), 0);
        EXPECT_EQ(save(), before);
    }
    EXPECT_EQ(cdrom_snapshot_validate(nullptr, good.size()), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, good.size()), 0);
    EXPECT_EQ(cdrom_snapshot_validate(good.data(), good.size()), 1);
}

TEST_F(Snapshot, SourceBlockBelongsToTheModelsItWasSavedUnder) {
    Drive plain(Disc::Data);
    const Bytes without = save();
    setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
    Drive d(Disc::Data);
    EXPECT_EQ(cdrom_snapshot_validate(without.data(), without.size()), 0);

    // Deadlines of the source block are absolute.
    g_cd.pending_active = 1;
    g_cd.pending_at = psx_cycle_count + 10000;
    const uint64_t due = g_cd.pending_at;
    const Bytes with = save();
    ASSERT_EQ(with.size(), kFirmwareSection);
    ASSERT_EQ(with[kDriveBlock + 8], 1);  // a drive with a disc starts paused
    EXPECT_EQ(le32_at(with, kDriveBlock + 4), 1u);  // flags: the firmware model
    ASSERT_EQ(cdrom_snapshot_read(with.data(), with.size()), 1);
    EXPECT_EQ(save(), with);
    psx_cycle_count += 50000;
    ASSERT_EQ(cdrom_snapshot_read(with.data(), with.size()), 1);
    EXPECT_EQ(g_cd.pending_at, due);

    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"tag", kDriveBlock, 'X'},
        {"flags", kDriveBlock + 4, 3},
        {"paused differs from the drive block", kDriveBlock + 8, 0},
        {"source sector below the lead-in", kDriveBlock + 12, 0x80},
        {"lid open 2", kDriveBlock + 53, 2},
        {"lid notice without the tray model", kDriveBlock + 59, 1},
        {"lid status without the tray model", kDriveBlock + 60, 0x14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = with;
        b[c.at] = c.value;
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), b.size()), 0);
    }
    unsetenv("PSX_CD_FIRMWARE_MODEL");
    Drive back(Disc::Data);
    EXPECT_EQ(cdrom_snapshot_validate(with.data(), with.size()), 0);
}

// The load boost after a restore.
class LoadBoost : public Snapshot {
protected:
    // A drive restored from a section saved with these delays.
    static void restore_with(int32_t read_countdown, bool xa, int64_t pending) {
        g_cd.mode = 0x80;
        g_cd.reading = read_countdown > 0;
        g_cd.read_countdown = read_countdown;
        g_cd.xa_streaming = xa;
        g_cd.pending_cmd = 0x09;
        g_cd.pending_active = pending > 0;
        g_cd.pending_at = pending > 0 ? psx_cycle_count + uint64_t(pending) : 0;
        const Bytes b = save();
        psx_cycle_count += 1000000;
        ASSERT_EQ(cdrom_snapshot_read(b.data(), b.size()), 1);
    }
};

TEST_F(LoadBoost, CapsMoveDeadlinesEarlierOnly) {
    struct Case {
        const char* name;
        int32_t read_countdown;
        bool xa;
        int64_t pending;
        int32_t want_countdown;
        int64_t want_pending;
    };
    const Case cases[] = {
        {"long read delay", 200000, false, 0, 4096, 0},
        {"XA stream keeps its pace", 200000, true, 0, 200000, 0},
        {"short read delay", 3000, false, 0, 3000, 0},
        {"far second response", 0, false, 50000, 0, 4096},
        {"near second response", 0, false, 3000, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(Disc::Data);
        restore_with(c.read_countdown, c.xa, c.pending);
        const uint64_t loaded = psx_cycle_count;
        cdrom_accelerate_after_savestate();
        EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
        EXPECT_EQ(g_cd.read_countdown, c.want_countdown);
        if (c.read_countdown) {
            EXPECT_EQ(g_cd.next_sector_at, loaded + uint64_t(c.want_countdown));
        }
        EXPECT_EQ(g_cd.pending_at, c.want_pending ? loaded + uint64_t(c.want_pending) : 0u);
    }
}

TEST_F(LoadBoost, NextSectorArrivesAtTheCap) {
    Drive d(Disc::Data);
    restore_with(200000, false, 0);
    const uint64_t loaded = d.now();
    cdrom_accelerate_after_savestate();
    ASSERT_TRUE(d.run(300000));
    EXPECT_EQ(d.events.back().type, 1);
    EXPECT_EQ(d.events.back().cycle - loaded, 4096u);
}

TEST_F(LoadBoost, WaitEndsAtTheHundredAndEightiethVblank) {
    Drive d(Disc::Data);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    restore_with(200000, false, 0);
    cdrom_accelerate_after_savestate();
    for (int v = 1; v < 180; v++) {
        cdrom_savestate_boost_vblank();
        ASSERT_EQ(cdrom_savestate_cd_wait_active(), 1) << "vblank " << v;
    }
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);  // the read goes on
    EXPECT_EQ(g_cd.reading, 1u);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);

    // An XA stream is not a load: nothing to wait for.
    restore_with(200000, true, 0);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(LoadBoost, ProbePrintsOnlyWhenAskedFor) {
    struct Case {
        const char* value;
        const char* out;
    };
    const Case cases[] = {
        {"1",
         "cdrom: savestate clamped pending cmd=0x09 delay 50000 -> 4096\n"
         "cdrom: savestate clamped read_delay 200000 -> 4096\n"
         "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"},
        {"0", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        Drive d(Disc::Data);
        restore_with(200000, false, 50000);
        if (c.value) setenv("PSX_POST_LOAD_PROBE", c.value, 1);
        testing::internal::CaptureStderr();
        cdrom_accelerate_after_savestate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
        EXPECT_EQ(g_cd.read_countdown, 4096);  // capped either way
        unsetenv("PSX_POST_LOAD_PROBE");
    }
}

}  // namespace
