// Netplay presentation: held pictures, catch-up presents, the split-screen
// crop, present gaps and the software GPU set-up.
#include "host/netplay_present.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_router.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_window.h"
#include "host/present.h"
#include "net/netplay_services.h"
#include "render/sw/sw_raster.h"

namespace {

uint64_t s_now = 1000;
int s_port = 0;
int s_split = 1;
uint32_t s_tick = 7;
uint64_t fake_ticks() { return s_now; }
int fake_port() { return s_port; }
int fake_split() { return s_split; }
uint32_t fake_tick() { return s_tick; }

class NetplayPresent : public ::testing::Test {
protected:
    void SetUp() override {
        NetplayViewSource src;
        src.ticks_ms = fake_ticks;
        src.local_port = fake_port;
        src.vertical_split = fake_split;
        src.sim_tick = fake_tick;
        netplay_view_source_set(&src);
        netplay_present_hold_reset();
        netplay_set_local_viewport_vsplit(1);
        netplay_test_set_active(1);
        s_now = 1000, s_port = 0, s_split = 1, s_tick = 7;
    }
    void TearDown() override {
        netplay_view_source_set(nullptr);
        netplay_set_local_viewport_vsplit(0);
        netplay_test_set_active(0);
        netplay_present_hold_reset();
        netplay_sw_gpu_mode_reset();
        g_cadence.pacing_period_ms = kNtscFramePeriodMs;
    }
};

TEST_F(NetplayPresent, SplitScreenCropKeepsThisPlayersHalf) {
    struct Case {
        int port, width, first, kept;
    };
    const Case cases[] = {{0, 640, 0, 320}, {1, 640, 320, 320}, {1, 641, 321, 320}, {0, 641, 0, 320}};
    for (const Case& c : cases) {
        s_port = c.port;
        const int rows = 3;
        std::vector<uint32_t> px(size_t(c.width) * rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < c.width; ++x) px[size_t(r) * c.width + x] = uint32_t(r << 16 | x);
        int w = c.width;
        ASSERT_EQ(crop_present_to_netplay_local_viewport(px.data(), &w, rows), 1);
        EXPECT_EQ(w, c.kept);
        for (int r = 0; r < rows; ++r) {
            EXPECT_EQ(px[size_t(r) * w], uint32_t(r << 16 | c.first)) << c.port << " " << c.width << " row " << r;
            EXPECT_EQ(px[size_t(r) * w + w - 1], uint32_t(r << 16 | (c.first + c.kept - 1)));
        }
    }
    uint32_t one = 5;
    int w = 1;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(&one, &w, 1), 0);
    EXPECT_EQ(w, 1);
    w = 640;
    std::vector<uint32_t> px(640);
    s_port = 2;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &w, 1), 0);
    s_port = 0;
    s_split = 0;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &w, 1), 0);
    s_split = 1;
    netplay_test_set_active(0);
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &w, 1), 0);
    EXPECT_EQ(w, 640);
}

TEST_F(NetplayPresent, CatchupPresentsLiveFarFromTheFrontierAtMostEvery150ms) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0);
    EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 1);
    s_now += 149;
    EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 0);
    s_now += 1;
    EXPECT_EQ(netplay_replay_catchup_should_live_present(40), 1);  // same tick: no second line
    s_tick = 8;
    s_now += 150;
    EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "kestrix: rb catchup frontier_rem=25 sim=7 target=0 present=live\n"
              "kestrix: rb catchup frontier_rem=30 sim=8 target=0 present=live\n");
}

TEST_F(NetplayPresent, NoGapSamplesWithoutTheTimingSwitch) {
    if (std::getenv("PSX_NETPLAY_TIMING")) GTEST_SKIP() << "PSX_NETPLAY_TIMING is set";
    for (int i = 0; i < 5; ++i) {
        netplay_note_present();
        s_now += 16;
    }
    uint32_t gaps[128];
    EXPECT_EQ(netplay_take_present_gaps(gaps, 128), 0);
}

// On SDL's software renderer: the held picture is shown again no more often
// than the pacing period allows (8..33 ms).
TEST_F(NetplayPresent, HoldRepresentsAtMostOncePerPacingPeriod) {
    if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    present_reset_for_test();
    sdl_window = SDL_CreateWindow("hold", 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    ASSERT_EQ(ensure_sdl_present_texture(640, 480), 0);
    g_sw_present.last_src = {0, 0, 320, 240};
    g_sw_present.last_dst = {0, 0, 640, 480};
    g_sw_present.last_valid = true;
    struct Case {
        double period_ms;
        int interval;
    };
    for (const Case& c : {Case{16.68, 17}, Case{50.0, 33}, Case{5.0, 8}}) {
        g_cadence.pacing_period_ms = c.period_ms;
        netplay_present_hold_reset();
        const uint64_t before = netplay_hold_present_count();
        netplay_hold_last_present_tick();
        s_now += uint64_t(c.interval - 1);
        netplay_hold_last_present_tick();
        EXPECT_EQ(netplay_hold_present_count(), before + 1) << c.period_ms;
        s_now += 1;
        netplay_hold_last_present_tick();
        EXPECT_EQ(netplay_hold_present_count(), before + 2) << c.period_ms;
        s_now += 100;
    }
    // Without a picture nothing is held.
    g_sw_present.last_valid = false;
    const uint64_t before = netplay_hold_present_count();
    s_now += 100;
    netplay_hold_last_present_tick();
    EXPECT_EQ(netplay_hold_present_count(), before);
    present_reset_for_test();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    host_osd_reset();
    SDL_Quit();
}

TEST_F(NetplayPresent, SoftwarePathSetUpForAMatch) {
    if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    present_reset_for_test();
    sdl_window = SDL_CreateWindow("match", 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    gr_set_scale(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_frontend_netplay_force_sw_gpu(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(netplay_sw_gpu_mode_set(), 1);
    EXPECT_EQ(netplay_sw_gpu_only(), 1);
    EXPECT_EQ(netplay_gl_dual_quality(), 0);
    // A later match takes the fast path: no second set-up line.
    gr_set_scale(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_frontend_netplay_force_sw_gpu(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gr_scale(), 1);
    sw_set_faithful_authority(0);
    present_reset_for_test();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_Quit();
}

}  // namespace
