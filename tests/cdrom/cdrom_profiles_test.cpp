// Timing profiles: the environment switches read at init, their refusals,
// and the seek, pause and ReadTOC costs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cdrom_harness.h"
#include "exec/abi/cpu_state.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;

namespace {

const char* const kProfileVars[] = {
    "PSX_CD_FIRMWARE_MODEL",   "PSX_CD_XA_EOF_MODEL",       "PSX_CD_COLD_STATUS_MODEL",
    "PSX_CD_TOC_SEEK_MODEL",   "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
    "PSX_CD_SOURCE_CLOCK_TAPE", "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_CD_DRIVE_MODEL",
    "PSX_CD_INIT_DRAW_ORDER",  "PSX_CD_CDDA_MODEL",          "PSX_CD_DMA_MODEL",
    "PSX_CD_TRAY_MODEL",       "PSX_CD_DMA_TRACE",
};

class Profiles : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* v : kProfileVars) unsetenv(v);
    }
};

struct Refusal {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* message;  // regex on standard error
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ProfileRefusal : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override {
        for (const char* v : kProfileVars) unsetenv(v);
    }
    void TearDown() override {
        for (const char* v : kProfileVars) unsetenv(v);
    }
};

TEST_P(ProfileRefusal, ExitsWithStatus2) {
    const Refusal& r = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (const auto& [k, v] : r.env) setenv(k, v, 1);
            cdrom_init(nullptr);
        },
        ::testing::ExitedWithCode(2), r.message);
}

const Refusal kRefusals[] = {
    {"TocSeekUnknown", {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.3"}},
     "\\[CDROM\\] Unsupported PSX_CD_TOC_SEEK_MODEL=octoshock-2.3"},
    {"FirmwareUnknown", {{"PSX_CD_FIRMWARE_MODEL", "x"}}, "\\[CDROM\\] Unsupported PSX_CD_FIRMWARE_MODEL=x"},
    {"TapeWithoutSeekModel",
     {{"PSX_CD_SOURCE_CLOCK_TAPE", "/nonexistent.tape"},
      {"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
      {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"}},
     "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline"},
    {"TapeNotLoadable",
     {{"PSX_CD_SOURCE_CLOCK_TAPE", "/nonexistent.tape"},
      {"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
      {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
      {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"}},
     "\\[CDROM\\] Source clock needs a valid tape"},
    {"ExtensionWithoutTape", {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "/x.tape"}},
     "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix"},
    {"DriveModelUnknown", {{"PSX_CD_DRIVE_MODEL", "octoshock-9"}},
     "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=octoshock-9"},
    {"DriveModelWithoutTape", {{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}},
     "\\[CDROM\\] PSX_CD_DRIVE_MODEL needs the source clock tape"},
    {"DrawOrderWithoutDriveModel", {{"PSX_CD_INIT_DRAW_ORDER", "jitter-first"}},
     "\\[CDROM\\] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL"},
    {"CddaModelWithoutClock", {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}},
     "\\[CDROM\\] Invalid source CDDA model or missing clock"},
};

INSTANTIATE_TEST_SUITE_P(Cdrom, ProfileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Profiles, AcceptedValuesAndIgnoredOnes) {
    setenv("PSX_CD_TOC_SEEK_MODEL", "default", 1);
    setenv("PSX_CD_XA_EOF_MODEL", "", 1);
    setenv("PSX_CD_READ_START_MODEL", "something", 1);
    setenv("PSX_CD_DMA_MODEL", "other", 1);
    setenv("PSX_CD_TRAY_MODEL", "octoshock-2.10", 1);
    setenv("PSX_CD_DMA_TRACE", "0", 1);
    Drive d;
    EXPECT_EQ(g_cd.toc_seek_model, 0);
    EXPECT_EQ(g_cd.xa_eof_model, 0);
    EXPECT_EQ(g_cd.read_start_pipeline, 0);
    EXPECT_EQ(g_cd.source_dma, 0);
    EXPECT_EQ(g_cd.tray_model, 0);  // needs drive model 2.7
}

TEST_F(Profiles, FirmwareModelVersionBytes) {
    setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
    Drive d;
    d.command(0x19, {0x20});
    const auto ev = d.settle(100000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, (std::vector<uint8_t>{0x97, 0x01, 0x10, 0xC2}));
}

TEST_F(Profiles, ColdStatusAfterInitAndFirstGetStatus) {
    setenv("PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2", 1);
    Drive d;
    EXPECT_EQ(g_cd.status, 0x12);
    d.command(0x01);
    auto ev = d.settle(100000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x12});
    d.command(0x01);
    ev = d.settle(100000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x02});
}

TEST_F(Profiles, SeekFormula) {
    struct Case {
        int32_t d;
        bool motor_off, paused, dbl;
        int32_t expected;
    };
    const Case cases[] = {
        {2250, false, false, true, 235200 + 10160640},
        {2250, false, true, false, 235200 + 10160640},  // settle only below 2,250
        {0, false, false, false, 20000},
        {100, false, false, false, 20000},  // 100 x 1568 / 15 = 10,453
        {100, false, true, false, 20000 + 2475904},
        {100, false, true, true, 20000 + 1237952},
        {1000, true, false, false, 104533 + 33868800},
        {5, false, false, false, 20000},  // near-seek cost only with the drive model
        {-2249, false, false, false, 235095},
        {2000000000, false, false, false, 0x7FFFFFFF},
    };
    Drive d;
    for (const Case& c : cases) {
        g_cd.mode = c.dbl ? 0x80 : 0;
        EXPECT_EQ(cdrom::seek_formula(c.d, c.motor_off, c.paused), c.expected) << c.d;
    }
}

TEST_F(Profiles, PauseDelayWithoutModels) {
    struct Case {
        int32_t head_lba;
        bool reading;
        uint8_t status;
        int32_t delivered;
        uint8_t mode;
        int32_t expected;
    };
    const Case cases[] = {
        {4500, true, 0x22, -1, 0x00, (42596 + 1124584) * 2},
        {4500, true, 0x22, -1, 0x80, 42596 + 1124584},
        {0, false, 0x02, 9000, 0x00, 5000},
        {0, false, 0x82, 9000, 0x80, 85192 + 1124584},
        {0, false, 0x22, -5, 0x80, 1124584},
    };
    Drive d;
    for (const Case& c : cases) {
        cdrom::set_head_lba(c.head_lba);
        g_cd.reading = c.reading;
        g_cd.status = c.status;
        g_cd.delivered_lba = c.delivered;
        g_cd.mode = c.mode;
        EXPECT_EQ(cdrom::pause_complete_delay_cycles(), c.expected) << c.head_lba;
    }
}

TEST_F(Profiles, PauseWhileReadingCostsFromHead) {
    Drive d;
    d.command(0x02, {0x01, 0x02, 0x00});  // LBA 4,500
    d.settle(100000);
    d.command(0x06);
    d.settle(100000);
    ASSERT_EQ(cdrom::head_lba(), 4500);
    d.command(0x09);
    const auto ev = d.settle();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(ev[1].cycle - ev[0].cycle + 5000, uint64_t{(42596 + 1124584) * 2} + 5000);
}

TEST_F(Profiles, ExplicitSeekCost) {
    setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
    Drive d;
    d.command(0x0E, {0x80});
    d.settle(100000);
    // LBA 2,250 from the head at 0: motor on, double speed.
    d.command(0x02, {0x00, 0x32, 0x00});
    d.settle(100000);
    const uint64_t t0 = d.now();
    d.command(0x15);
    const auto ev = d.settle();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].cycle - t0, 5000u);
    EXPECT_EQ(ev[1].cycle - t0, uint64_t{235200 + 10160640 + 225792 + 5000});
    EXPECT_EQ(ev[1].type, 2);
    EXPECT_EQ(cdrom::head_lba(), 2250);
}

TEST_F(Profiles, ExplicitSeekWithoutDisc) {
    setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
    Drive d(Disc::None);
    d.command(0x16);
    const auto ev = d.settle();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, 5);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x15});
}

TEST_F(Profiles, TocSeekCost) {
    setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
    Drive d;
    // Nothing delivered: origin -1, one sector from LBA 0, motor on, idle.
    d.command(0x1E);
    const auto ev = d.settle();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].cycle, uint64_t{20000 + 2475904 + 30000000 + 5000});
    EXPECT_EQ(g_cd.paused, 1);
}

TEST_F(Profiles, ReadStartWithPipeline) {
    setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
    Drive d;
    const uint64_t t0 = psx_cycle_count;
    d.command(0x06);
    const auto ev = d.settle(100000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x02});  // no forced motor bit
    EXPECT_EQ(g_cd.next_sector_at - t0, 1354752u);
    EXPECT_EQ(g_cd.status, 0x22);
}

TEST_F(Profiles, ReadStartSeekCostScalesWithSpeed) {
    Drive d;
    g_cd.paused = 0;
    d.command(0x02, {0x00, 0x32, 0x00});  // 2,250 from LBA 0
    d.settle(100000);
    uint64_t t0 = psx_cycle_count;
    d.command(0x06);
    d.settle(100000);
    EXPECT_EQ(g_cd.next_sector_at - t0, uint64_t{903168 + 235200 + 10160640});
    EXPECT_EQ(g_cd.status, 0x42);
    d.command(0x09);
    d.settle();
    g_cd.speed = 4;
    d.command(0x02, {0x00, 0x02, 0x00});
    d.settle(100000);
    t0 = psx_cycle_count;
    d.command(0x06);
    d.settle(100000);
    // Back over 2,250 sectors: both delays divided by 4.
    EXPECT_EQ(g_cd.next_sector_at - t0, uint64_t{903168 / 4 + (235200 + 10160640) / 4});
    g_cd.speed = 1;
}

}  // namespace
