// The host frame: headless frames, pacing of interactive frames, frame
// dropping for fast-forward, load acceleration and movie skips, frame hooks
// and the diagnostics it carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/host_pause.h"
#include "host/mod_services.h"
#include "host/host_frame_steps.h"
#include "host/present_telemetry.h"
#include "exec/abi/psx_video_telemetry.h"

namespace host_frame_test {
namespace {

struct FakeClock {
    uint64_t now_ns = 5'000'000'000ull;
};
uint64_t fake_now(void* user) {
    auto* c = static_cast<FakeClock*>(user);
    c->now_ns += 500;  // each read costs a little
    return c->now_ns;
}
void fake_sleep(uint32_t us, void* user) { static_cast<FakeClock*>(user)->now_ns += uint64_t(us) * 1000u; }

class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_host_clock_set_source(fake_now, &clock);
        host_pacing_set_sleep_source(fake_sleep, &clock);
        for (const char* v : {"PSX_FAST_FORWARD_SPEED", "PSX_NET_FMV_PRESENT_DIV", "PSX_FRAME_REPORT_MS",
                              "PSX_EXIT_AFTER_MS", "PSX_RUNTIME_PERF_DIAG", "PSX_FPS_TELEMETRY",
                              "PSX_POST_LOAD_PROBE"})
            unsetenv(v);
        host_frame_reset_for_test();
        host_frame_diag_reset_for_test();
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        host_pacing_set_sleep_source(nullptr, nullptr);
        host_frame_reset_for_test();
        host_frame_diag_reset_for_test();
    }
    // Runs n frames of the drop step; returns the number presented and
    // counts the frames that paced.
    int run_drop(int n, int ff, int turbo, int movie, int* paced_frames) {
        int presented = 0;
        *paced_frames = 0;
        for (int i = 0; i < n; ++i) {
            int paced = 0;
            if (!host_frame_drop_step(ff, turbo, movie, &paced)) ++presented;
            *paced_frames += paced;
        }
        return presented;
    }
    FakeClock clock;
};

int g_hook_calls = 0;
void count_hook() { ++g_hook_calls; }

TEST_F(HostFrameTest, HeadlessFramesNeverPaceAndRunHooksEveryFrame) {
    g_host_modes.headless = true;
    static bool registered = false;
    if (!registered) mod_register_frame_hook(count_hook), registered = true;
    g_hook_calls = 0;
    const uint64_t frames = s_frame_count;
    const uint64_t t0 = clock.now_ns;
    for (int i = 0; i < 10; ++i) {
        const HostFrameResult r = sdl_vblank_present_body();
        EXPECT_EQ(r.status, kHostFrameSkipPacing);
        EXPECT_LT(r.override, 0);
    }
    EXPECT_EQ(s_frame_count, frames + 10);
    EXPECT_EQ(g_hook_calls, 10);
    EXPECT_LT(clock.now_ns - t0, 1'000'000u);  // no 16 ms waits
}

TEST_F(HostFrameTest, InteractiveFramesPaceAtTheGuestRateAndFollowPal) {
    g_host_modes.headless = false;
    sdl_vblank_present_body();  // establishes the grid
    const uint64_t t0 = clock.now_ns;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(sdl_vblank_present_body().status, 0u);
    const double fps = 60.0 / (double(clock.now_ns - t0) / 1e9);
    EXPECT_NEAR(fps, 59.94, 0.05);

    // Uncapped: no waiting at all.
    g_cadence.pacing_period_ms = 0.0;
    EXPECT_EQ(present_should_wall_pace(), 0);
    const uint64_t t1 = clock.now_ns;
    for (int i = 0; i < 10; ++i) sdl_vblank_present_body();
    EXPECT_LT(clock.now_ns - t1, 1'000'000u);
}

TEST_F(HostFrameTest, CallbackFollowsPalSwitchAndReportsRenderThreadOnce) {
    g_host_modes.headless = true;
    g_host_modes.render_thread = true;
    g_host_modes.frame_generation = true;
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    psx_video_timing_set_pal(1);
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "kestrix: guest video standard PAL: pacing 50.00 Hz\n"
              "kestrix: render thread requested but not started (needs the OpenGL backend without netplay, frame "
              "interpolation or a 24-bit display)\n"
              "kestrix: Smooth motion (frame generation) needs the render thread; off\n");
    EXPECT_DOUBLE_EQ(g_cadence.pacing_period_ms, 20.0);
    psx_video_timing_set_pal(0);
}

TEST_F(HostFrameTest, PauseStackDoesNotBlockWhenEmpty) {
    g_host_modes.headless = true;
    EXPECT_EQ(psx_host_pause_depth(), 0);
    sdl_vblank_present_body();
    SUCCEED();
}

TEST_F(HostFrameTest, FastForwardPresentsOneFrameInCeilMultiplier) {
    struct Case {
        const char* speed;
        int frames, presented, paced;
    };
    const Case cases[] = {
        {"3.5", 8, 2, 8},  // paced at 3.5x, one in 4 shown
        {"2", 8, 4, 8},
        {"max", 8, 2, 0},  // one in 4, no pacing
        {"1", 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        host_frame_reset_for_test();
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        int paced = 0;
        EXPECT_EQ(run_drop(c.frames, 1, 0, 0, &paced), c.presented);
        EXPECT_EQ(paced, c.paced);
        EXPECT_EQ(g_host_frame.fast_forward_indication, 1);
    }
    // 3.5x paces each frame at a 3.5th of the period.
    host_frame_reset_for_test();
    setenv("PSX_FAST_FORWARD_SPEED", "3.5", 1);
    int paced = 0;
    run_drop(1, 1, 0, 0, &paced);
    const uint64_t t0 = clock.now_ns;
    run_drop(35, 1, 0, 0, &paced);
    EXPECT_NEAR(double(clock.now_ns - t0) / 1e6, 35 * (1000.0 / 59.94) / 3.5, 0.5);
    // Releasing the request clears the skip counter.
    run_drop(1, 0, 0, 0, &paced);
    EXPECT_EQ(g_host_frame.ff_skip_counter, 0u);
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

TEST_F(HostFrameTest, LoadAccelerationAndMovieSkipPresentEvery30thFrame) {
    int paced = 0;
    EXPECT_EQ(run_drop(60, 0, 1, 0, &paced), 2);
    EXPECT_EQ(paced, 0);  // factor 1: unpaced
    EXPECT_EQ(g_turbo_loads_frames, 60u);
    host_frame_reset_for_test();
    g_host_frame.load_speed_factor = 2.0;
    EXPECT_EQ(run_drop(30, 0, 1, 0, &paced), 1);
    EXPECT_EQ(paced, 30);
    host_frame_reset_for_test();
    EXPECT_EQ(run_drop(90, 0, 0, 1, &paced), 3);
}

TEST_F(HostFrameTest, NetplayMovieDivisor) {
    struct Case {
        const char* env;
        int net, d24, mdec;
        const char* pattern;  // 1 presents
    };
    const Case cases[] = {
        {nullptr, 1, 1, 1, "101010"}, {"3", 1, 1, 1, "100100"}, {"9", 1, 1, 1, "101010"},
        {"1", 1, 1, 1, "111111"},    {nullptr, 0, 1, 1, "111111"}, {nullptr, 1, 0, 1, "111111"},
        {"x", 1, 1, 1, "101010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        host_frame_reset_for_test();
        if (c.env)
            setenv("PSX_NET_FMV_PRESENT_DIV", c.env, 1);
        else
            unsetenv("PSX_NET_FMV_PRESENT_DIV");
        std::string got;
        for (int i = 0; i < 6; ++i) got += host_frame_netplay_movie_present(c.net, c.d24, c.mdec) ? '1' : '0';
        EXPECT_EQ(got, c.pattern);
    }
    unsetenv("PSX_NET_FMV_PRESENT_DIV");
}

TEST_F(HostFrameTest, ExitTimerPrintsAndExitsZero) {
    EXPECT_EXIT(
        {
            setenv("PSX_EXIT_AFTER_MS", "0", 1);
            g_host_modes.headless = true;
            sdl_vblank_present_body();
            std::exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    setenv("PSX_EXIT_AFTER_MS", "50", 1);
    testing::internal::CaptureStdout();
    host_frame_diagnostics(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrix: will exit after 50 ms (PSX_EXIT_AFTER_MS)\n");
    unsetenv("PSX_EXIT_AFTER_MS");
}

TEST_F(HostFrameTest, FrameReportLine) {
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    testing::internal::CaptureStdout();
    host_frame_diagnostics(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrix: frame report every 1000 ms\n");
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 60; ++f) {
        clock.now_ns += 16'683'350;
        host_frame_diagnostics(f);
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: frames=60 elapsed_ms=1001 fps=59.9 avg_fps=59.9 emu_busy=100.0% render_busy=0.0% "
                       "dynres=0 load=0.00 gen_fps=0.0 real_fps=0.0\n"),
              std::string::npos)
        << out;
    unsetenv("PSX_FRAME_REPORT_MS");
}

TEST(HostFrameDiag, SettingParsers) {
    struct IntervalCase {
        const char* text;
        bool ok;
        uint32_t ms;
    };
    const IntervalCase ic[] = {{"100", true, 250}, {"1000", true, 1000}, {"9999999", true, 600000},
                               {"12a", false, 5000}, {"", false, 5000},  {"-5", false, 5000}};
    for (const IntervalCase& c : ic) {
        uint32_t ms = 5000;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    struct BenchCase {
        const char* text;
        bool ok;
    };
    const BenchCase bc[] = {{"10:20", true}, {"0:20", false}, {"5:5", false}, {"9:3", false},
                            {"5:", false},   {"a:b", false},  {"5:9x", false}, {" 5:9", false}};
    for (const BenchCase& c : bc) {
        uint64_t a = 0, b = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &a, &b), c.ok) << c.text;
    }
}

TEST(HostFrameDiag, StackProfileSamplesEvery128thFrame) {
    host_frame_diag_reset_for_test();
    for (uint64_t f = 1; f <= 512 * 128 + 256; ++f) host_frame_stack_profile(f);
    EXPECT_EQ(g_stack_prof.latest_frame, 512u * 128 + 256);
    EXPECT_EQ(g_stack_prof.counter, 514u);
    EXPECT_EQ(g_stack_prof.ring[0].frame, 513u * 128);  // wrapped
    EXPECT_EQ(g_stack_prof.ring[1].frame, 514u * 128);
    EXPECT_EQ(g_stack_prof.ring[2].frame, 3u * 128);
    host_frame_diag_reset_for_test();
}

TEST_F(HostFrameTest, EveryFrameOpensALatencyEntryAndPacedFramesMarkIt) {
    latency_ring_reset_for_test();
    g_host_modes.headless = true;
    for (int i = 0; i < 3; ++i) sdl_vblank_present_body();
    EXPECT_EQ(latency_ring_head(), 3u);
    EXPECT_EQ(latency_ring_entry(2).paced, 0u);  // headless frames never pace

    g_host_modes.headless = false;
    for (int i = 0; i < 3; ++i) sdl_vblank_present_body();
    EXPECT_EQ(latency_ring_head(), 6u);
    EXPECT_NE(latency_ring_entry(5).paced, 0u);

    // Uncapped frames are not paced and so not marked.
    g_cadence.pacing_period_ms = 0.0;
    sdl_vblank_present_body();
    EXPECT_EQ(latency_ring_entry(6).paced, 0u);
    latency_ring_reset_for_test();
}

TEST_F(HostFrameTest, StateLoadPresentsFreshAndArmsTheProbeOnlyWhenAsked) {
    g_host_frame.blank_presented = 1;
    post_load_probe_start(0, PostLoadProbeSample{});
    host_frame_note_state_loaded();
    EXPECT_EQ(g_host_frame.blank_presented, 0);
    EXPECT_EQ(g_host_frame.state_just_loaded, 1);
    EXPECT_EQ(post_load_probe_remaining(), 0);

    for (const char* v : {"0", "yes", ""}) {
        setenv("PSX_POST_LOAD_PROBE", v, 1);
        host_frame_note_state_loaded();
        EXPECT_EQ(post_load_probe_remaining(), 0) << v;
    }
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    host_frame_note_state_loaded();
    EXPECT_EQ(post_load_probe_remaining(), 300);

    // The frame's scope runs one probe frame whichever way the body leaves.
    g_host_modes.headless = true;
    testing::internal::CaptureStderr();
    sdl_vblank_present_body();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("post_load_probe #1: ", 0), 0u) << err;
    EXPECT_NE(err.find(" turbo=0 reached=0 "), std::string::npos);
    EXPECT_EQ(post_load_probe_remaining(), 299);
    post_load_probe_start(0, PostLoadProbeSample{});
    unsetenv("PSX_POST_LOAD_PROBE");
}

std::string probe_run(int frames, const std::vector<int>& stall_frames) {
    std::FILE* out = std::tmpfile();
    PostLoadProbeSample sample{};
    sample.gp0 = 100;
    post_load_probe_start(frames, sample);
    for (int n = 1; n <= frames; ++n) {
        bool stall = false;
        for (int f : stall_frames) stall = stall || f == n;
        if (!stall) sample.gp0 += 10;
        sample.live = 0x80010000u + uint32_t(n % 2) * 4;
        sample.irq_pc = 0;
        sample.resume = 0x80020000u;
        sample.func = 0x80030000u;
        sample.swaps = 1;
        post_load_probe_frame(sample, 1, 1, out);
    }
    std::string text;
    std::rewind(out);
    char buf[4096];
    while (size_t got = std::fread(buf, 1, sizeof buf, out)) text.append(buf, got);
    std::fclose(out);
    return text;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(0, line.find(':')));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

TEST(PostLoadProbe, PrintsTheFirst32FramesThenEvery15thStallsAndTheLast) {
    const std::string text = probe_run(50, {34, 35, 36});
    std::vector<std::string> want;
    for (int n : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                  20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 45, 50})
        want.push_back("post_load_probe #" + std::to_string(n));
    EXPECT_EQ(lines_with(text, "post_load_probe #"), want);
    EXPECT_NE(text.find("post_load_probe STALL_END at #37 after 3 vblanks (irq_pc=0x00000000 resume=0x80020000 "
                        "func=0x80030000 live=0x80010004"),
              std::string::npos);
    // Stall pcs: the resume pc stands in for a zero check pc; the function
    // and live addresses are counted per frame.
    EXPECT_NE(text.find("post_load_probe stall_pcs (end): 0x80020000\xC3\x97" "3 0x80030000\xC3\x97" "3\n"),
              std::string::npos);
    EXPECT_NE(text.find("post_load_probe live_pcs (end): 0x80010000\xC3\x97" "2 0x80010004\xC3\x97" "1\n"),
              std::string::npos);
    EXPECT_NE(text.find("post_load_probe DONE: n=50 swap_tot=50 skip_tot=0 dirty_tot=0 gp0_tot=470\n"),
              std::string::npos);
    EXPECT_EQ(text.find("done-still-stalled"), std::string::npos);
    // Counts are per frame, not running totals.
    EXPECT_NE(text.find("post_load_probe #2: "), std::string::npos);
    EXPECT_NE(text.find(" gp0=10 cd("), std::string::npos);
}

TEST(PostLoadProbe, EndingWhileStalledPrintsTheListsOnce) {
    const std::string text = probe_run(3, {2, 3});
    EXPECT_NE(text.find("post_load_probe stall_pcs (done-still-stalled):"), std::string::npos);
    EXPECT_NE(text.find("post_load_probe live_pcs (done-still-stalled):"), std::string::npos);
    EXPECT_EQ(text.find("STALL_END"), std::string::npos);
    EXPECT_EQ(post_load_probe_remaining(), 0);
    EXPECT_EQ(probe_run(0, {}), "");
}

TEST(HostFrameDiag, FrameRateReadoutTexts) {
    PsxVideoCadenceReport cadence{};
    cadence.fps = 59.9;
    cadence.hitches = 2;
    cadence.max_us = 33'400;
    struct Case {
        double display;
        bool with_cadence;
        const char* title;
        const char* status;
    } cases[] = {
        {0.0, false, "Kestrix  [Game 60 fps 1.00x]", "Game 60 FPS  1.00x"},
        {120.0, false, "Kestrix  [Game 60 fps 1.00x | Display 120 fps]", "Game 60 FPS  1.00x | Display 120 FPS"},
        {0.0, true, "Kestrix  [Game 60 fps 1.00x] [Present 59.9 fps, 2 hitch, max 33 ms]", "Game 60 FPS  1.00x"},
    };
    for (const Case& c : cases) {
        char title[256], status[256];
        fps_readout_title(title, sizeof title, "Kestrix", 59.94, 1.0, c.display, c.with_cadence ? &cadence : nullptr);
        fps_readout_status(status, sizeof status, 59.94, 1.0, c.display);
        EXPECT_STREQ(title, c.title);
        EXPECT_STREQ(status, c.status);
    }
    // The title never passes 255 bytes, however long the saved title.
    const std::string saved(400, 'x');
    char title[256];
    fps_readout_title(title, sizeof title, saved.c_str(), 60, 1, 0, &cadence);
    EXPECT_EQ(std::strlen(title), 255u);
}

}  // namespace
}  // namespace host_frame_test
