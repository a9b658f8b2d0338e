// The determinism self-check's settings, state queries, window start and
// cancelling, pad mashing and record comparison, in one process without a
// guest: its rewinds (which resume the scheduler) are left to runs of the
// program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_selfcheck.h"

namespace netplay_selfcheck_test {

const char* const kSettings[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL",
                                 "PSX_RB_SELFCHECK_SPAN",      "PSX_RB_SELFCHECK_FAULT",
                                 "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                 "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

class SelfCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : kSettings) unsetenv(s);
        np_selfcheck_test_reset();
        netplay_test_set_active(0);
        psx_hle_scheduler_set_default(1);
        fntrace_set_game_started(0);
    }
    void TearDown() override {
        for (const char* s : kSettings) unsetenv(s);
        np_selfcheck_test_reset();
        netplay_test_set_active(0);
        psx_hle_scheduler_set_default(0);
        fntrace_set_game_started(0);
    }
    std::string init() {
        ::testing::internal::CaptureStderr();
        psx_selfcheck_init(&cpu_, 1, 2);
        return ::testing::internal::GetCapturedStderr();
    }
    std::string frames(int n, int hold = 0) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) psx_selfcheck_finish_frame(hold);
        return ::testing::internal::GetCapturedStderr();
    }
    CPUState cpu_{};
};

TEST_F(SelfCheckTest, SettingsAreClampedAndAnnounced) {
    for (const char* off : {"0", "", "0x"}) {
        setenv("PSX_RB_SELFCHECK", off, 1);
        EXPECT_EQ(init(), "") << off;
        EXPECT_EQ(psx_selfcheck_enabled(), 0) << off;
    }
    setenv("PSX_RB_SELFCHECK", "1", 1);
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(init(), "kestrix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    psx_hle_scheduler_set_default(1);
    EXPECT_NE(init().find("kestrix: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 "
                          "seed=12648430\n"),
              std::string::npos);
    EXPECT_EQ(psx_selfcheck_enabled(), 1);

    const struct {
        const char* name;
        const char* value;
        uint32_t ScView::*field;
        uint32_t want;
    } cases[] = {
        {"PSX_RB_SELFCHECK_SPAN", "2", &ScView::span, 4},
        {"PSX_RB_SELFCHECK_SPAN", "500", &ScView::span, 120},
        {"PSX_RB_SELFCHECK_SPAN", "", &ScView::span, 32},
        {"PSX_RB_SELFCHECK_INTERVAL", "50", &ScView::interval, 120},
        {"PSX_RB_SELFCHECK_INTERVAL", "2000000", &ScView::interval, 1000000},
        {"PSX_RB_SELFCHECK_PRIME", "9", &ScView::prime, 4},
        {"PSX_RB_SELFCHECK_PRIME", "0", &ScView::prime, 0},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", &ScView::mash_rate, 1},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", &ScView::mash_seed, 1},
    };
    for (const auto& c : cases) {
        np_selfcheck_test_reset();
        setenv(c.name, c.value, 1);
        init();
        EXPECT_EQ(np_selfcheck_view().*c.field, c.want) << c.name << "=" << c.value;
        unsetenv(c.name);
    }
}

TEST_F(SelfCheckTest, StateQueriesFollowTheWindowState) {
    const struct {
        int state;
        int defer, resim, locked, replay;
    } cases[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0},
                 {3, 1, 1, 1, 0}, {4, 1, 1, 1, 1}, {5, 1, 1, 1, 1}};
    for (const auto& c : cases) {
        np_selfcheck_test_set_state(c.state);
        EXPECT_EQ(psx_selfcheck_enabled(), c.state != 0) << c.state;
        EXPECT_EQ(psx_selfcheck_defer_present(), c.defer) << c.state;
        EXPECT_EQ(psx_selfcheck_resim_active(), c.resim) << c.state;
        EXPECT_EQ(psx_selfcheck_input_locked(), c.locked) << c.state;
        EXPECT_EQ(psx_selfcheck_replay_input(), c.replay) << c.state;
    }
}

TEST_F(SelfCheckTest, AWindowStartsFromFrame900OnceTheGameRunsAndEndsWithoutASnapshot) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_INTERVAL", "200", 1);
    init();
    fntrace_set_game_started(1);
    frames(899);
    EXPECT_EQ(np_selfcheck_view().state, 1);
    // A held frame (multitap missing) starts nothing.
    frames(1, 1);
    EXPECT_EQ(np_selfcheck_view().state, 1);
    frames(1);
    ScView v = np_selfcheck_view();
    EXPECT_EQ(v.state, 2);
    EXPECT_EQ(v.window, 1u);
    EXPECT_EQ(v.frame, 901u);
    // No basic-block edge takes the snapshot within 10 frames.
    EXPECT_EQ(frames(10), "");
    const std::string err = frames(1);
    EXPECT_EQ(err, "kestrix: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    v = np_selfcheck_view();
    EXPECT_EQ(v.state, 1);
    EXPECT_EQ(v.next_window, 912u + 200u);
    frames(199);
    EXPECT_EQ(np_selfcheck_view().state, 1);
    frames(1);
    EXPECT_EQ(np_selfcheck_view().state, 2);
    EXPECT_EQ(np_selfcheck_view().window, 2u);
}

TEST_F(SelfCheckTest, NoWindowBeforeTheGameStarts) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    init();
    frames(1000);
    EXPECT_EQ(np_selfcheck_view().state, 1);
    EXPECT_EQ(np_selfcheck_view().window, 0u);
}

TEST_F(SelfCheckTest, AMatchSwitchesItOffForGood) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    init();
    np_selfcheck_test_set_state(3);
    netplay_test_set_active(1);
    EXPECT_EQ(frames(1), "kestrix: selfcheck off (netplay active)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    netplay_test_set_active(0);
    fntrace_set_game_started(1);
    EXPECT_EQ(frames(2000), "");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

TEST_F(SelfCheckTest, MashingFollowsItsSeedOncePerFrame) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    const struct {
        const char* rate;
        uint16_t masks[16];
        uint32_t edges;
    } cases[] = {
        {"100",
         {0x7f7f, 0x7f7f, 0xfcbf, 0xfcbf, 0xfcbf, 0xfcbf, 0xf9ff, 0xf9ff, 0xf9ff, 0xf9ff, 0xffbf, 0xffbf, 0x7fcf,
          0x7fcf, 0x7fcf, 0x7fcf},
         5},
        {"75",
         {0x7f7f, 0x7f7f, 0xfcbf, 0xfcbf, 0xfcbf, 0xfcbf, 0xf9ff, 0xf9ff, 0xf9ff, 0xf9ff, 0xffff, 0xf77f, 0xf77f,
          0xebf7, 0xebf7, 0xebf7},
         6},
    };
    for (const auto& c : cases) {
        np_selfcheck_test_reset();
        setenv("PSX_RB_SELFCHECK_MASH_RATE", c.rate, 1);
        init();
        for (int f = 0; f < 16; ++f) {
            uint16_t a = 0, b = 0;
            ASSERT_TRUE(psx_selfcheck_mash_override(&a));
            ASSERT_TRUE(psx_selfcheck_mash_override(&b));
            EXPECT_EQ(a, c.masks[f]) << "rate " << c.rate << " frame " << f;
            EXPECT_EQ(b, a) << "one decision per frame";
            frames(1);
        }
        EXPECT_EQ(np_selfcheck_view().mash_edges, c.edges) << c.rate;
    }
    // Not while replaying, nor without the switch.
    np_selfcheck_test_set_state(4);
    uint16_t m = 0;
    EXPECT_FALSE(psx_selfcheck_mash_override(&m));
    unsetenv("PSX_RB_SELFCHECK_MASH");
    np_selfcheck_test_reset();
    init();
    EXPECT_FALSE(psx_selfcheck_mash_override(&m));
}

TEST_F(SelfCheckTest, MashGeneratorReplacesZeroMidStep) {
    EXPECT_EQ(sc_mash_next(0), 0xA5A5A5A5u);
    EXPECT_EQ(sc_mash_next(1), 0x00042021u);
}

TEST_F(SelfCheckTest, ComparisonNamesEachDifferingPartInOrder) {
    ScRecord a{}, b{};
    char names[128];
    EXPECT_EQ(sc_diff_parts(a, b, names, sizeof names), 0);
    EXPECT_STREQ(names, "");
    // The mod and core words and the fifth SIO part are not compared.
    b.core[5] = b.core[6] = b.sio[4] = 1;
    EXPECT_EQ(sc_diff_parts(a, b, names, sizeof names), 0);
    b.core[3] = 1;
    EXPECT_EQ(sc_diff_parts(a, b, names, sizeof names), 1);
    EXPECT_STREQ(names, "ram");
    for (uint32_t& w : b.core) w = 9;
    b.av = b.aux = b.cd = b.spad = b.dma = 9;
    for (uint32_t& w : b.sio) w = 9;
    EXPECT_EQ(sc_diff_parts(a, b, names, sizeof names), 14);
    EXPECT_STREQ(names, "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT");
    char small[8];
    EXPECT_EQ(sc_diff_parts(a, b, small, sizeof small), 14);
    EXPECT_STREQ(small, "cpu,clk");
}

}  // namespace netplay_selfcheck_test
