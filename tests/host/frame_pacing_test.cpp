// Pacing decisions against a fake host clock, the cadence rules and the
// pure pacing utilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <SDL3/SDL.h>
#include <nlohmann/json.hpp>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "devices/spu_shadow.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/present.h"
#include "host/present_telemetry.h"
#include "render/gl/gl_internal.h"

namespace frame_pacing_test {
namespace {

// Each read of the clock costs `read_ns`; sleeps advance it exactly.
struct FakeClock {
    uint64_t now_ns = 1'000'000'000ull;
    uint64_t read_ns = 1'000;
    int sleeps = 0;
    uint64_t slept_us = 0;
};

uint64_t fake_now(void* user) {
    auto* c = static_cast<FakeClock*>(user);
    const uint64_t t = c->now_ns;
    c->now_ns += c->read_ns;
    return t;
}
void fake_sleep(uint32_t us, void* user) {
    auto* c = static_cast<FakeClock*>(user);
    ++c->sleeps;
    c->slept_us += us;
    c->now_ns += uint64_t(us) * 1000u;
}

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_host_clock_set_source(fake_now, &clock);
        host_pacing_set_sleep_source(fake_sleep, &clock);
        g_cadence = PresentCadence{};
        g_present_vsync_disabled = 0;
        setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
        unsetenv("PSX_HOST_REFRESH_HZ");
        unsetenv("PSX_HOST_REFRESH_MAX_HZ");
        unsetenv("PSX_FAST_FORWARD_SPEED");
        host_driver_vsync_unreliable_reset_for_test();
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        host_pacing_set_sleep_source(nullptr, nullptr);
        unsetenv("PSX_TRUST_DRIVER_VSYNC");
        host_driver_vsync_unreliable_reset_for_test();
        g_cadence = PresentCadence{};
    }
    FakeClock clock;
};

TEST_F(PacingTest, PacerKeepsAbsoluteGridAndRestartsWhenFarBehind) {
    const uint64_t period = 16'683'350;  // ns at 59.94 Hz
    struct Case {
        const char* name;
        bool has_deadline;
        int64_t now_minus_deadline;  // ns relative to the deadline
        bool expect_base_is_deadline;
        bool expect_wait;
    };
    const Case cases[] = {
        {"no deadline starts at now", false, 0, false, false},
        {"early waits for the deadline", true, -5'000'000, true, true},
        {"late by 11 periods keeps the grid", true, int64_t(period) * 11, true, false},
        {"late by 12 periods restarts", true, int64_t(period) * 12, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = FakeClock{};
        const uint64_t deadline = 2'000'000'000ull;
        uint64_t state = c.has_deadline ? deadline : 0;
        clock.now_ns = uint64_t(int64_t(deadline) + c.now_minus_deadline);
        const uint64_t start = clock.now_ns;
        const uint64_t base = frame_pacer_wait(&state, 1000.0 / 59.94);
        if (c.expect_base_is_deadline) {
            EXPECT_EQ(base, deadline);
        } else {
            EXPECT_EQ(base, start);
        }
        EXPECT_EQ(state, base + period);
        if (c.expect_wait) {
            EXPECT_GE(clock.now_ns, deadline);
            EXPECT_LT(clock.now_ns, deadline + 300'000);  // no oversleep
        } else {
            EXPECT_EQ(clock.sleeps, 0);
        }
    }
}

TEST_F(PacingTest, PacerLatenessStaysBoundedOver10000Frames) {
    // A frame's work of 10 ms inside a 59.94 Hz period: the pacer wakes each
    // frame near its deadline and the grid never drifts.
    uint64_t state = 0;
    uint64_t first = 0, worst_late = 0;
    for (int i = 0; i < 10000; ++i) {
        const uint64_t base = frame_pacer_wait(&state, 1000.0 / 59.94);
        if (i == 0) first = base;
        const uint64_t woke = clock.now_ns;
        if (i > 0 && woke > base && woke - base > worst_late) worst_late = woke - base;
        clock.now_ns += 10'000'000;
    }
    EXPECT_LT(worst_late, 300'000u);
    const double expected = 9999.0 * 16'683'350.0;
    EXPECT_NEAR(double(state - first - 16'683'350), expected, 10000.0);
}

TEST_F(PacingTest, WaitUntilSleepsToWithin200usThenSpins) {
    const uint64_t f = host_perf_frequency();
    // 250 us away: spin only.
    uint64_t deadline = clock.now_ns + 250'000;
    psx_host_wait_until(deadline, f, 1'000'000'000);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_GE(clock.now_ns, deadline);
    // 5 ms away: one sleep, to 200 us before the deadline.
    clock.sleeps = 0;
    clock.slept_us = 0;
    deadline = clock.now_ns + 5'000'000;
    psx_host_wait_until(deadline, f, 1'000'000'000);
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_NEAR(double(clock.slept_us), 4800.0, 5.0);
    // Zero arguments and past deadlines return at once.
    EXPECT_EQ(psx_host_wait_until(0, f, 100), 0u);
    EXPECT_EQ(psx_host_wait_until(clock.now_ns + 1000, 0, 100), 0u);
    EXPECT_EQ(psx_host_wait_until(1, f, 100), 0u);
    // The cap bounds the wait.
    clock.sleeps = 0;
    const uint64_t before = clock.now_ns;
    psx_host_wait_until(before + 1'000'000'000ull, f, 2'000'000);
    EXPECT_LT(clock.now_ns - before, 2'100'000u);
}

TEST(PacingSleepTimes, GoldenTable) {
    struct Case {
        uint64_t now, deadline, f, cap;
        uint32_t us, ms;
    };
    const Case cases[] = {
        {0, 1'000, 1'000'000, 1'000'000, 800, 0},        // 1 ms at 1 MHz
        {0, 250, 1'000'000, 1'000'000, 0, 0},            // spin zone
        {0, 301, 1'000'000, 1'000'000, 101, 0},
        {0, 5'000, 1'000'000, 2'000, 1'800, 1},          // capped at 2 ms
        {0, 20'000, 1'000'000, 1'000'000, 19'800, 19},
        {10, 10, 1'000'000, 1'000, 0, 0},                // not in the future
        {0, 5'000'000, 1'000'000, 100'000'000, 999'800, 4'999},  // us capped at one second, ms not
        {0, 1'000, 0, 1'000, 0, 0},                      // no frequency
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deadline);
        EXPECT_EQ(psx_host_deadline_sleep_us(c.now, c.deadline, c.f, c.cap), c.us);
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.f, c.cap), c.ms);
    }
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, 1'000'000, 0), 0u);
}

TEST_F(PacingTest, FastForwardMultiplier) {
    struct Case {
        const char* env;  // null: unset
        double setting;
        double expect;
    };
    const Case cases[] = {
        {"2.25", 4.0, 2.3}, {"20", 4.0, 4.0},  {"20", 9.0, 5.0}, {"0", 4.0, -1.0}, {"max", 4.0, -1.0},
        {"MAX", 4.0, -1.0}, {"16", 4.0, 16.0}, {"2x", 3.0, 3.0}, {"0.5", 4.0, 4.0}, {nullptr, 0.2, 1.0},
        {"", 2.44, 2.4},    {nullptr, __builtin_inf(), 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        else
            unsetenv("PSX_FAST_FORWARD_SPEED");
        g_cadence.fast_forward_speed = c.setting;
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.expect);
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

TEST_F(PacingTest, SyncToHostRefreshSwapIntervalAndVsyncOwnership) {
    struct Case {
        const char* name;
        double guest_period;
        double host_hz;
        int vsync;
        uint8_t netplay_match;
        double expect_pacing;
        int expect_swap;
        int expect_owns;
        const char* expect_line;
    };
    const Case cases[] = {
        {"NTSC on 60 Hz", kNtscFramePeriodMs, 60.0, 1, 0, 1000.0 / 60.0, 1, 1, "sync-to-host-refresh: pacing to 60.0 Hz"},
        {"PAL on 60 Hz", kPalFramePeriodMs, 60.0, 1, 0, 20.0, 1, 0, "host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz"},
        {"NTSC on 144 Hz", kNtscFramePeriodMs, 144.0, 1, 0, kNtscFramePeriodMs, 1, 0, "does not match"},
        {"VRR", kNtscFramePeriodMs, 60.0, 2, 0, 1000.0 / 60.0, 0, 0, "sync-to-host-refresh"},
        {"vsync off", kNtscFramePeriodMs, 60.0, 0, 0, 1000.0 / 60.0, 0, 0, "sync-to-host-refresh"},
        {"netplay match", kNtscFramePeriodMs, 60.0, 1, 1, 1000.0 / 60.0, 0, 0, "sync-to-host-refresh"},
        {"unknown refresh", kNtscFramePeriodMs, 0.0, 1, 0, kNtscFramePeriodMs, 0, 0, "host refresh unknown; keeping 59.94 Hz pacing"},
        {"PAL on 48 Hz", kPalFramePeriodMs, 48.0, 1, 0, 20.0, 0, 0, "host panel 48.0 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cadence = PresentCadence{};
        g_cadence.guest_period_ms = c.guest_period;
        g_cadence.vsync_mode = c.vsync;
        g_cadence.netplay_match = c.netplay_match;
        testing::internal::CaptureStdout();
        present_cadence_take_measurement(1, c.host_hz, c.host_hz, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.expect_line), std::string::npos) << out;
        EXPECT_NEAR(g_cadence.pacing_period_ms, c.expect_pacing, 1e-9);
        EXPECT_EQ(present_effective_swap_interval(), c.expect_swap);
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.expect_owns);
    }
}

TEST_F(PacingTest, CadenceLogLinesAndRefreshOverrides) {
    struct Case {
        const char* name;
        double guest_period, host_hz;
        int vsync, interp;
        const char* line;
    };
    const Case cases[] = {
        {"vsync owns", kNtscFramePeriodMs, 60.0, 1, 0,
         "kestrix: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"PAL on 60", kPalFramePeriodMs, 60.0, 1, 0,
         "kestrix: present cadence: wall-clock pacer (20.0000 ms/frame); synchronized swaps on 60 Hz panel\n"},
        {"vsync off", kNtscFramePeriodMs, 60.0, 0, 0,
         "kestrix: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {"interp", kNtscFramePeriodMs, 60.0, 1, 1,
         "kestrix: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {"panel too slow", kPalFramePeriodMs, 48.0, 1, 0,
         "kestrix: present cadence: wall-clock pacer (20.0000 ms/frame); driver vsync off on 48 Hz panel\n"},
        {"unknown", kNtscFramePeriodMs, 0.0, 1, 0,
         "kestrix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cadence = PresentCadence{};
        g_cadence.guest_period_ms = c.guest_period;
        g_cadence.vsync_mode = c.vsync;
        g_cadence.frame_interpolation = c.interp;
        testing::internal::CaptureStdout();
        present_cadence_take_measurement(1, c.host_hz, c.host_hz, 1);
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    g_cadence = PresentCadence{};
    g_cadence.pacing_period_ms = 0.0;
    testing::internal::CaptureStdout();
    log_present_cadence();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: present cadence: uncapped (no pacer, no vsync)\n");

    // The environment replaces the measured refresh; the maximum never
    // drops below the refresh; a change under 0.05 Hz is ignored.
    g_cadence = PresentCadence{};
    setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    testing::internal::CaptureStdout();
    present_cadence_take_measurement(1, 0.0, 0.0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(g_cadence.host_refresh_hz, 60.0);
    EXPECT_DOUBLE_EQ(g_cadence.host_max_refresh_hz, 60.0);
    unsetenv("PSX_HOST_REFRESH_HZ");
    g_cadence.pacing_period_ms = 5.0;
    testing::internal::CaptureStdout();
    present_cadence_take_measurement(1, 60.03, 60.03, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(g_cadence.pacing_period_ms, 5.0);
}

// The cadence reaches every present path that exists: the OpenGL swap
// interval, the SDL renderer's vsync and the latency ring.
TEST_F(PacingTest, CadenceReachesEveryPresentPath) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("cadence", 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    const bool renderer_vsync = SDL_SetRenderVSync(renderer, 1) && SDL_SetRenderVSync(renderer, 0);
    g_sw_present.renderer = renderer;
    g_present_backends.gl_active = true;
    for (int vsync : {1, 0}) {
        SCOPED_TRACE(vsync);
        g_cadence = PresentCadence{};
        g_cadence.guest_period_ms = kNtscFramePeriodMs;
        g_cadence.vsync_mode = vsync;
        testing::internal::CaptureStdout();
        present_cadence_take_measurement(1, 60.0, 60.0, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(present_effective_swap_interval(), vsync);
        EXPECT_EQ(kxgl::g.swap_interval, vsync);
        char json[4096];
        latency_ring_summary_json(json, sizeof json, 0);
        EXPECT_NE(std::string(json).find("\"present_mode\":" + std::to_string(vsync) + ","), std::string::npos)
            << json;
        if (renderer_vsync) {
            int v = -5;
            ASSERT_TRUE(SDL_GetRenderVSync(renderer, &v));
            EXPECT_EQ(v, vsync);
        }
    }
    g_present_backends = PresentBackends{};
    g_sw_present.renderer = nullptr;
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    latency_ring_set_present_mode(0);
}

// The timing report answers from its sources: the enhanced audio's info, the
// turbo-as-toggle setting and the OpenGL swap timings.
TEST_F(PacingTest, TimingReportCarriesAudioToggleModeAndSwaps) {
    spu_shadow_reset();
    SpuShadowInfo info{};
    spu_shadow_get_info(&info);
    const bool toggle = g_host_settings.fast_forward_toggle;
    g_host_settings.fast_forward_toggle = true;
    char buf[4096];
    const int n = psx_display_timing_json(buf, sizeof buf);
    g_host_settings.fast_forward_toggle = toggle;
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof buf));
    const nlohmann::json j = nlohmann::json::parse("{" + std::string(buf) + "}");
    EXPECT_EQ(j["fast_forward_toggle_mode"], 1);
    EXPECT_EQ(j["spu_hq_enabled"], info.active);
    EXPECT_DOUBLE_EQ(j["spu_hq_gain"].get<double>(), double(info.gain));
    EXPECT_EQ(j["swaps"]["gap_ms"].size(), 64u);
    EXPECT_TRUE(j["swaps"].contains("measured"));
}

TEST_F(PacingTest, GuestVideoStandardSwitchRederivesPacing) {
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    g_cadence.guest_period_ms = g_cadence.pacing_period_ms = kNtscFramePeriodMs;
    psx_video_timing_set_pal(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_guest_cadence_to_video_standard(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: guest video standard PAL: pacing 50.00 Hz\n");
    EXPECT_DOUBLE_EQ(g_cadence.pacing_period_ms, 20.0);
    EXPECT_EQ(sync_guest_cadence_to_video_standard(), 0);  // same generation
    // A pinned period ignores the switch back.
    g_cadence.guest_period_pinned = 1;
    psx_video_timing_set_pal(0);
    EXPECT_EQ(sync_guest_cadence_to_video_standard(), 0);
    EXPECT_DOUBLE_EQ(g_cadence.guest_period_ms, 20.0);
    g_cadence.guest_period_pinned = 0;
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    psx_video_timing_set_pal(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_guest_cadence_to_video_standard(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: guest video standard NTSC: pacing 59.94 Hz\n");
}

TEST(GameModeDetect, Table) {
    struct Case {
        PsxGameModeEnv env;
        int expect;
        const char* reason;
    };
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, "KDE", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, "KDE", "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, nullptr, nullptr, "11", -1}, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.expect) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
    EXPECT_EQ(psx_game_mode_detect(&cases[0].env, nullptr), 1);
}

TEST_F(PacingTest, DriverVsyncDistrustedUnderWsl) {
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    setenv("WSL_DISTRO_NAME", "Ubuntu", 1);
    host_driver_vsync_unreliable_reset_for_test();
    EXPECT_EQ(host_driver_vsync_unreliable(), 1);
    g_cadence.host_refresh_hz = 60.0;
    g_cadence.pacing_period_ms = 1000.0 / 60.0;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    host_driver_vsync_unreliable_reset_for_test();
    EXPECT_EQ(host_driver_vsync_unreliable(), 0);
    unsetenv("WSL_DISTRO_NAME");
}

// The real clock and sleep: no wait ends before its frame's start, and each
// frame starts on the grid unless a stall of 12 periods restarted it. How
// late the waits end is bench_host's BM_PacerTwentyFramesAt5ms.
TEST(PacingRealTime, TwentyFramesAtFiveMsNeverEndEarly) {
    const uint64_t ticks = host_perf_frequency() * 5 / 1000;
    uint64_t state = 0;
    frame_pacer_wait(&state, 5.0);
    for (int i = 0; i < 20; ++i) {
        const uint64_t deadline = state;
        const uint64_t base = frame_pacer_wait(&state, 5.0);
        EXPECT_GE(host_perf_counter(), deadline) << "frame " << i;
        EXPECT_TRUE(base == deadline || base >= deadline + 12 * ticks) << "frame " << i;
        EXPECT_EQ(state, base + ticks) << "frame " << i;
    }
}

}  // namespace
}  // namespace frame_pacing_test

namespace frame_pacing_test {
namespace {
TEST_F(PacingTest, NonPositivePeriodNeverWaits) {
    for (double p : {0.0, -16.0, __builtin_nan("")}) {
        clock = FakeClock{};
        uint64_t state = 123;
        const uint64_t base = frame_pacer_wait(&state, p);
        EXPECT_EQ(state, base) << p;
        EXPECT_EQ(clock.sleeps, 0) << p;
    }
}
}  // namespace
}  // namespace frame_pacing_test

namespace frame_pacing_test {
namespace {
TEST(PacingClock, MonotonicMillisecondsReadTheReplaceableHostClock) {
    static uint64_t now_ns = 0;
    base_host_clock_set_source([](void*) { return now_ns; }, nullptr);
    now_ns = 5'000'999'999ull;
    EXPECT_EQ(psx_host_mono_ms(), 5000u);
    now_ns += 1'000'001ull;
    EXPECT_EQ(psx_host_mono_ms(), 5002u);
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_GT(psx_host_mono_ms(), 0u);
}
}  // namespace
}  // namespace frame_pacing_test
