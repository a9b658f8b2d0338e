// Frame generation's settings, its run driven tick by tick on a fake clock,
// the source records it puts in the ring and the diagnostics read outside.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/present/present_internal.h"
#include "render/gl/ring_consumer.h"

#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace framegen {

using namespace kxgl;

namespace {

constexpr uint64_t kMs = 1000000;

struct Fake {
    uint64_t now = 1000 * kMs;
    uint64_t bp = 0;
    int ahead = 0;
    int draw_result = 1;
    uint64_t draw_ns = 0;  // what drawing a frame costs
    uint64_t waited = 0;   // the producer's summed ring waits
    int swaps = 0;
    std::vector<double> phases;
};
Fake fake;

const FgHooks kFakeHooks{
    [] { return fake.bp; },
    [] { return fake.ahead; },
    [](const FgFrame& f) {
        fake.phases.push_back(f.phase);
        fake.now += fake.draw_ns;
        return fake.draw_result;
    },
    [] { ++fake.swaps; },
    [] { return fake.now; },
    nullptr,
    [] { return fake.waited; },
};

std::string json() {
    char buf[8192];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof buf));
    return buf;
}

// The number after "key": in the diagnostic fields.
double field(const std::string& key) {
    const std::string text = json();
    const size_t at = text.find("\"" + key + "\":");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

class FrameGen : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        fake = Fake{};
        fg_reset_for_test();
        fg_set_hooks_for_test(&kFakeHooks);
        rth_fg_set(0);
    }
    void TearDown() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        fg_set_hooks_for_test(nullptr);
        fg_reset_for_test();
        rth_fg_set(0);
    }
    // A run of n frames starting at the flip, with the real frame copied.
    static void start(int n) {
        fg_run_start(fake.now, n);
        fg_note_real_copied_for_test();
    }
    // Ticks at each wanted time until the run ends; the times ticked at.
    static std::vector<uint64_t> drive() {
        std::vector<uint64_t> at;
        uint64_t next = fg_tick(nullptr, fake.now);
        at.push_back(fake.now);
        while (next && at.size() < 32) {
            fake.now = next;
            at.push_back(next);
            next = fg_tick(nullptr, next);
        }
        return at;
    }
};

TEST_F(FrameGen, SixtyHertzOnTwoFortyShowsThreeFramesThenTheRealOne) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    const uint64_t flip = fake.now;
    start(3);
    const std::vector<uint64_t> at = drive();
    const uint64_t step = 1000000000ull / 240;
    ASSERT_EQ(at.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(at[i] - flip), double(i * step), 2.0) << i;
    ASSERT_EQ(fake.phases.size(), 3u);
    EXPECT_NEAR(fake.phases[0], 0.25, 1e-6);
    EXPECT_NEAR(fake.phases[1], 0.5, 1e-6);
    EXPECT_NEAR(fake.phases[2], 0.75, 1e-6);
    EXPECT_EQ(fake.swaps, 4);  // three generated, then the deferred real frame
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    EXPECT_EQ(gen, 3u);
    EXPECT_EQ(real, 1u);
    EXPECT_FALSE(fg_run_view().active);
    EXPECT_EQ(field("flushed"), 0);
}

TEST_F(FrameGen, ALateTickCountsTheNextDueTimeFromNow) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    start(3);
    const uint64_t step = fg_run_view().step;
    const uint64_t first = fg_tick(nullptr, fake.now);
    // Less than half a step late: the cadence holds.
    fake.now = first + step / 4;
    EXPECT_EQ(fg_tick(nullptr, fake.now), first + step);
    // More than half a step late: counted from now.
    fake.now = first + step + step * 3 / 5;
    EXPECT_EQ(fg_tick(nullptr, fake.now), fake.now + step);
}

TEST_F(FrameGen, RunsEndEarlyAndSayWhy) {
    struct Case {
        const char* name;
        int forced;
        uint64_t bp;
        int ahead;
        uint64_t late_ms;  // of the second tick after the flip
        const char* counter;
        int swaps;         // in all: generated and real
    };
    const Case cases[] = {
        {"back-pressure", 0, 1, 0, 4, "end_bp", 2},
        {"ahead", 0, 0, 1, 4, "end_ahead", 2},
        {"phase", 0, 0, 0, 17, "end_phase", 2},
        {"forced goes on", 1, 1, 2, 4, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake{};
        fg_reset_for_test();
        if (c.forced) setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_renderer_set_frame_generation(1);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_frame_gen_configure(240.0, 60.0);
        start(3);
        ASSERT_NE(fg_tick(nullptr, fake.now), 0u);
        fake.bp = c.bp;
        fake.ahead = c.ahead;
        fake.now += c.late_ms * kMs;
        uint64_t next = fg_tick(nullptr, fake.now);
        while (next) fake.now = next, next = fg_tick(nullptr, next);
        EXPECT_EQ(fake.swaps, c.swaps);
        EXPECT_EQ(field("flushed"), c.counter ? 1 : 0);
        for (const char* k : {"end_bp", "end_ahead", "end_phase"})
            EXPECT_EQ(field(k), c.counter && std::strcmp(k, c.counter) == 0 ? 1 : 0) << k;
        EXPECT_EQ(field("forced"), c.forced);
        EXPECT_FALSE(fg_run_view().active);
    }
}

TEST_F(FrameGen, RunningAheadSoonAfterAGeneratedFrameTripsTheCeiling) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    start(3);
    const int before = int(field("ceiling"));
    fake.now = fg_tick(nullptr, fake.now);
    fake.ahead = 2;
    EXPECT_EQ(fg_tick(nullptr, fake.now), 0u);
    EXPECT_EQ(field("trips_behind"), 1);
    EXPECT_LT(field("ceiling"), before);
}

TEST_F(FrameGen, SkippedFramesUseTheirSlotAndTheRealFrameStillShows) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    fake.draw_result = 0;
    start(3);
    EXPECT_EQ(drive().size(), 4u);
    EXPECT_EQ(fake.phases.size(), 3u);
    EXPECT_EQ(fake.swaps, 1);
    EXPECT_EQ(field("generated"), 0);
    EXPECT_EQ(field("real"), 1);
}

TEST_F(FrameGen, ARealFrameNeverCopiedEndsTheRunWithoutASwap) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    fg_run_start(fake.now, 1);
    fake.draw_result = 0;
    uint64_t next = fg_tick(nullptr, fake.now);
    EXPECT_EQ(fg_tick(nullptr, next), 0u);
    EXPECT_EQ(fake.swaps, 0);
    EXPECT_EQ(field("real"), 0);
}

TEST_F(FrameGen, GuestRateOfOneOrLessCountsAsNtsc) {
    gl_renderer_set_frame_generation(1);
    for (double guest : {0.0, 1.0}) {
        gl_renderer_frame_gen_configure(0.0, guest);
        fg_run_start(fake.now, 1);
        // Without a refresh rate the step is T / (N + 1).
        EXPECT_NEAR(double(fg_run_view().step), 1e9 / 59.94 / 2, 2.0) << guest;
    }
    gl_renderer_frame_gen_configure(0.0, 50.0);
    gl_renderer_frame_gen_configure(0.0, 1.0);  // kept: only rates above 1 are stored
    fg_run_start(fake.now, 1);
    EXPECT_NEAR(double(fg_run_view().step), 1e9 / 50.0 / 2, 2.0);
}

TEST_F(FrameGen, HoldsAfterDynamicResolutionEvents) {
    struct Case {
        int method, over_budget;
        double seconds;
        double held;  // < 0: no hold
        const char* reason;
    };
    const Case cases[] = {
        {1, 1, 0.25, -1, nullptr},
        {1, 0, 0.25, 0.05, "dynres stepped down"},
        {0, 0, 0.25, 0.25, "dynres stepped down"},
        {0, 1, 0.25, 0.25, "dynres over budget"},
        {0, 0, 0.0, 0.1, "dynres stepped down"},
        {0, 0, -3.0, 0.1, "dynres stepped down"},
        {1, 0, 0.02, 0.02, "dynres stepped down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.over_budget << " " << c.seconds);
        fg_reset_for_test();
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(unsigned(c.method));
        gl_renderer_frame_gen_hold(c.over_budget, c.seconds);
        const uint64_t until = gl_renderer_frame_gen_hold_until_ns();
        const std::string text = json();
        if (c.held < 0) {
            EXPECT_EQ(until, 0u);
            EXPECT_NE(text.find("\"last_hold\":\"\""), std::string::npos);
            continue;
        }
        EXPECT_NEAR(double(until - fake.now) * 1e-9, c.held, 1e-9);
        EXPECT_NE(text.find(std::string("\"last_hold\":\"") + c.reason + "\""), std::string::npos) << text;
    }
    // The flip takes the reason over and holds until the time has passed.
    fg_reset_for_test();
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_hold(1, 0.25);
    EXPECT_EQ(fg_flip_held(), 1);
    EXPECT_EQ(fg_flip_held(), 1);
    EXPECT_NE(json().find("\"last_hold\":\"dynres over budget\""), std::string::npos);
    fake.now += 250 * kMs;
    EXPECT_EQ(fg_flip_held(), 0);
    fake.now -= 250 * kMs;
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(fg_flip_held(), 0) << "forced generation ignores holds";
    unsetenv("PSX_FRAME_GEN_FORCE");
    // Off: nothing. A shorter hold never shortens a longer one.
    fg_reset_for_test();
    gl_renderer_frame_gen_hold(0, 1.0);
    EXPECT_EQ(gl_renderer_frame_gen_hold_until_ns(), 0u);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_hold(0, 0.25);
    const uint64_t longer = gl_renderer_frame_gen_hold_until_ns();
    gl_renderer_frame_gen_hold(0, 0.0);
    EXPECT_EQ(gl_renderer_frame_gen_hold_until_ns(), longer);
}

TEST_F(FrameGen, SettingsResetTheCaptureOnlyWhenTheyChangeSomething) {
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    const RingRecordHeader h{};
    RingRecordHeader rec = h;
    rec.op = 1;
    rec.payload = 8;
    const int32_t words[2] = {1, 0};
    auto capture = [&] {
        rth_fg_capture(&rec, reinterpret_cast<const uint8_t*>(words));
        return rth_fg_stats().lists[2];
    };
    ASSERT_EQ(capture(), 1);
    gl_renderer_set_frame_generation_method(0);  // already replay: nothing changes
    EXPECT_EQ(rth_fg_stats().lists[2], 1);
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(rth_fg_stats().lists[2], 0);
    EXPECT_EQ(capture(), 1);
    gl_renderer_set_frame_generation_method(7);  // anything but 1 is replay
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_EQ(capture(), 1);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    EXPECT_EQ(rth_fg_stats().lists[2], 0);
    EXPECT_FALSE(rth_fg_on());
}

TEST_F(FrameGen, RealShareLeavesRoomForGeneratedFrames) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    gpu_reset_state(1);
    GL_BACKEND.init(vram.data());
    rth_set_recording(1);
    struct Case {
        const char* name;
        int enabled, vblanks;
        double mean_s, expect;
    };
    const Case cases[] = {
        {"two vblanks", 1, 2, 0.003, 0.49},
        {"costly", 1, 2, 0.012, 0.35},
        {"every vblank", 1, 1, 0.003, 1.0},
        {"off", 0, 2, 0.003, 1.0},
        {"no estimate", 1, 2, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fg_reset_for_test();
        gl_renderer_set_frame_generation(c.enabled);
        gl_renderer_frame_gen_configure(120.0, 60.0);
        fg_note_flip_vblanks(c.vblanks);
        swap_state_reset();
        swap_time_note(1 * kMs);
        if (c.mean_s > 0) fg_publish_cost(c.mean_s, uint64_t(c.mean_s * 1e9));
        EXPECT_NEAR(gl_renderer_frame_gen_real_share(), c.expect, 0.005);
    }
    rth_set_recording(0);
    // Not recorded into the ring: no share is taken.
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
    swap_state_reset();
}

// The render thread's swap time: the first swap sets the average, each later
// one weighs a tenth.
TEST_F(FrameGen, SwapTimeIsAMovingAverageOfTheSwaps) {
    struct Case {
        std::vector<uint64_t> swaps_ms;
        double average_ms;
    };
    const Case cases[] = {{{}, 0.0}, {{2}, 2.0}, {{2, 12}, 3.0}, {{2, 12, 12}, 3.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swaps_ms.size());
        swap_state_reset();
        uint64_t total = 0;
        for (uint64_t ms : c.swaps_ms) swap_time_note(ms * kMs), total += ms * kMs;
        EXPECT_NEAR(swap_time_avg_s() * 1e3, c.average_ms, 1e-9);
        EXPECT_EQ(swap_time_total_ns(), total);
        EXPECT_NEAR(field("swap_ms"), c.average_ms, 1e-3);
    }
    swap_state_reset();
}

// The display slots of a guest frame follow the flips: the presents since the
// previous flip at the configured rates.
TEST_F(FrameGen, SlotsFollowTheLastFlip) {
    struct Case {
        double refresh, guest;
        int presents;  // per flip
        int slots;
    };
    const Case cases[] = {{60.0, 60.0, 1, 1}, {120.0, 60.0, 2, 4}, {144.0, 60.0, 1, 3},
                          {240.0, 50.0, 1, 5}, {240.0, 0.0, 1, 4}, {0.0, 60.0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.refresh << " Hz, guest " << c.guest << ", " << c.presents);
        fg_reset_for_test();
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(c.refresh, c.guest);
        const int32_t a[6] = {0, 0, 320, 240, 0, 0}, b[6] = {0, 240, 320, 240, 0, 0};
        rth_fg_present(31, a, 0, 0);
        for (int i = 1; i < c.presents; ++i) rth_fg_present(31, a, 0, 0);
        rth_fg_present(31, b, 0, 0);
        EXPECT_EQ(field("flip_vblanks"), c.presents);
        EXPECT_EQ(field("slots"), c.slots);
    }
}

TEST_F(FrameGen, CostsAreReadAsOnePublication) {
    fg_publish_cost(0.002, 2 * kMs);
    fg_publish_cost(0.003, 4 * kMs);
    uint64_t gen = 9, samples = 0, cost = 0;
    gl_renderer_frame_gen_costs(&gen, &samples, &cost);
    EXPECT_EQ(gen, 0u);
    EXPECT_EQ(samples, 2u);
    EXPECT_EQ(cost, 6 * kMs);
    gl_renderer_frame_gen_costs(nullptr, nullptr, nullptr);
    EXPECT_NEAR(field("gen_ms"), 3.0, 1e-9);
}

TEST_F(FrameGen, DiagnosticFieldsComeInTheirOrder) {
    const std::string text = json();
    const char* keys[] = {"enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed",
                          "not_planned", "last_n", "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms",
                          "gen_cpu_ms", "gen_gpu_ms", "swap_ms", "match_ms", "prims", "views", "pairs", "inliers",
                          "src_triangles", "breaker_s", "trips", "last_trip", "held_s", "last_hold", "swaps",
                          "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp", "real_cpu_ms",
                          "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind",
                          "place_camera", "place_object", "place_neighbour", "place_unchanged", "skip_unplaced",
                          "rp_older", "pz_scale", "cam_angle_deg", "cam_shift", "clamped", "guessed",
                          "verdict_ok", "rejected", "reject_why", "noplan_why", "rp_ms", "rp_zn", "reprojected",
                          "reproject_fallback", "reproject", "np", "end_ahead", "end_bp", "end_phase"};
    size_t from = 0;
    for (const char* k : keys) {
        const size_t at = text.find(std::string("\"") + k + "\":", from);
        ASSERT_NE(at, std::string::npos) << k << " in " << text;
        from = at + 1;
    }
    EXPECT_NE(text.find("\"rp_ms\":[0.000,"), std::string::npos);
    EXPECT_EQ(text.front(), '"');
    EXPECT_NE(text.back(), '}');
    // A short buffer still says how much was wanted.
    char small[16];
    EXPECT_EQ(gl_renderer_frame_gen_json(small, sizeof small), int(text.size()));
}

TEST_F(FrameGen, TripsCountByReasonAndHoldTheBreaker) {
    fg_run_start(fake.now, 3);  // a run of three frames fails
    fg_trip("guest late");
    fg_trip("queue backed up");
    fg_trip("queue backed up");
    EXPECT_EQ(field("trips_late"), 1);
    EXPECT_EQ(field("trips_backed_up"), 2);
    EXPECT_GT(field("breaker_s"), 0);
    EXPECT_NE(json().find("\"last_trip\":\"queue backed up\""), std::string::npos);
    // Planning at the flip sees the same breaker and the lowered ceiling.
    int32_t ceiling = 0;
    EXPECT_EQ(fg_guards_allow(&ceiling), 0);
    EXPECT_LT(ceiling, 15);
    fake.now += 20ull * 1000 * kMs;
    EXPECT_EQ(fg_guards_allow(&ceiling), 1);
}

// At a flip, a late guest, a producer that waited for the ring and a thread
// running behind trip the hold-off only when a generated frame was shown
// shortly before; otherwise they are counted as ignored.
TEST_F(FrameGen, FlipSignalsTripOnlySoonAfterAGeneratedFrame) {
    struct Case {
        const char* what;
        unsigned method;
        int generated_ms_ago;  // -1: none shown yet
        int cost_ms;           // CPU time of that generated frame
        bool late, off_between;
        double wait_ms;
        bool behind;
        int trips_late, trips_backed_up, trips_behind, ignored_late, ignored_bp;
    };
    const Case cases[] = {
        {"nothing happened", 0, 100, 1, false, false, 0, false, 0, 0, 0, 0, 0},
        {"late after a generated frame", 0, 100, 1, true, false, 0, false, 1, 0, 0, 0, 0},
        {"late long after", 0, 600, 1, true, false, 0, false, 0, 0, 0, 1, 0},
        {"late before any", 0, -1, 0, true, false, 0, false, 0, 0, 0, 1, 0},
        {"late, cheap reprojection", 1, 100, 1, true, false, 0, false, 0, 0, 0, 1, 0},
        {"late, costly reprojection", 1, 100, 5, true, false, 0, false, 1, 0, 0, 0, 0},
        {"a gap while off is no beat missed", 0, 100, 1, true, true, 0, false, 0, 0, 0, 0, 0},
        {"long wait", 0, 100, 1, false, false, 10, false, 0, 1, 0, 0, 0},
        {"long wait long after", 0, 600, 1, false, false, 10, false, 0, 0, 0, 0, 1},
        {"short wait", 0, 100, 1, false, false, 2, false, 0, 0, 0, 0, 1},
        {"behind", 0, 100, 1, false, false, 0, true, 0, 0, 1, 0, 0},
        {"behind long after", 0, 600, 1, false, false, 0, true, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = Fake{};
        fg_reset_for_test();
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(c.method);
        gl_renderer_frame_gen_configure(240.0, 60.0);
        const int32_t first[6] = {0, 0, 320, 240, 0, 0}, second[6] = {0, 240, 320, 240, 0, 0};
        fake.waited = 7 * kMs;  // waits before the first flip are not this frame's
        EXPECT_EQ(rth_fg_present(31, first, 0, 0), 0);
        if (c.late) {
            fg_pace_frame(1);
            fake.now += 60 * kMs;  // the beat was due after 16.7 ms, at most 33 ms late
            if (c.off_between) fg_pace_frame(0);
            fg_pace_frame(1);
        }
        uint64_t shown = fake.now;
        if (c.generated_ms_ago >= 0) {
            fake.draw_ns = uint64_t(c.cost_ms) * kMs;
            start(1);
            shown = fake.now;
            drive();
        }
        fake.now = shown + uint64_t(std::max(c.generated_ms_ago, 0)) * kMs;
        fake.waited += uint64_t(c.wait_ms * double(kMs));
        EXPECT_EQ(rth_fg_present(31, second, 0, c.behind ? 1 : 0), 0);
        EXPECT_EQ(field("trips_late"), c.trips_late);
        EXPECT_EQ(field("trips_backed_up"), c.trips_backed_up);
        EXPECT_EQ(field("trips_behind"), c.trips_behind);
        EXPECT_EQ(field("ignored_late"), c.ignored_late);
        EXPECT_EQ(field("ignored_bp"), c.ignored_bp);
        int32_t ceiling = 0;
        const int open = fg_guards_allow(&ceiling);
        EXPECT_EQ(open, c.trips_late + c.trips_backed_up == 0);
        if (c.trips_behind) { EXPECT_LT(ceiling, 15); }
    }
}

// Capture lists: triangles become primitives of the buffer they were drawn for.
class FrameGenLists : public FrameGen {
protected:
    void SetUp() override {
        FrameGen::SetUp();
        fg_lists_reset();
    }
    void TearDown() override {
        fg_lists_release();
        FrameGen::TearDown();
    }
    static FgCaptureRecord tri(float x, float y, int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) {
        FgCaptureRecord r{};
        r.cmd = command();
        r.attr_hash = 77;
        const float xs[3] = {x, x + 10, x}, ys[3] = {y, y, y + 10};
        std::memcpy(r.x, xs, sizeof xs);
        std::memcpy(r.y, ys, sizeof ys);
        r.area[0] = ax0, r.area[1] = ay0, r.area[2] = ax1, r.area[3] = ay1;
        return r;
    }
    // One triangle command into the current list; its index.
    static uint32_t command() {
        RingRecordHeader h{};
        h.op = 9;
        h.payload = 4;
        const int32_t word = 0;
        const int at = fg_list_index(0);
        const uint32_t n = uint32_t(fg_list(at)->offsets.size());
        fg_list_command(&h, reinterpret_cast<const uint8_t*>(&word));
        return n;
    }
    static std::vector<int32_t> source(uint32_t id, float x, float y) {
        std::vector<int32_t> w(21, 0);
        const float pos[6] = {x, y, x + 10, y, x, y + 10};
        for (int i = 0; i < 3; ++i) w[i] = int32_t(id + i);
        std::memcpy(&w[3], pos, sizeof pos);
        for (int i = 0; i < 9; ++i) w[9 + i] = 100 + i;
        for (int i = 0; i < 3; ++i) w[18 + i] = 200 + i;
        return w;
    }
};

TEST_F(FrameGenLists, ClosedListKeepsTheTrianglesDrawnForItsBuffer) {
    const int display[4] = {0, 256, 320, 240};
    fg_list_triangle(tri(5, 300, 0, 256, 319, 495));  // inside
    fg_list_triangle(tri(5, 10, 0, 0, 319, 239));     // draw area misses the buffer
    const std::vector<int32_t> near = source(40, 20.5f, 301.0f);
    fg_note_source(near.data());
    fg_list_triangle(tri(21, 300, 0, 256, 319, 495));  // within 1.5 pixels: sourced
    const std::vector<int32_t> far = source(50, 40.0f, 300.0f);
    fg_note_source(far.data());
    fg_list_triangle(tri(43, 300, 0, 256, 319, 495));  // 3 pixels off: not
    fg_rotate(display, 0, 0, 2);
    const FgList* l = fg_list(fg_list_index(1));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->valid, 1);
    EXPECT_EQ(l->scale, 2);
    ASSERT_EQ(l->prims.count, 3u);
    ASSERT_EQ(l->prim_of.size(), 4u);
    EXPECT_EQ(l->prim_of[0], 0);
    EXPECT_EQ(l->prim_of[1], -1);
    EXPECT_EQ(l->prim_of[2], 1);
    const FgPrim& p = l->prims.items[1];
    EXPECT_EQ(p.seq, 2u);
    EXPECT_FLOAT_EQ(p.sx[0], 21.0f);
    EXPECT_FLOAT_EQ(p.sy[0], 44.0f);  // relative to the display origin
    EXPECT_FLOAT_EQ(p.rect[3], 239.0f);
    EXPECT_EQ(p.src[0], 40u);
    EXPECT_EQ(p.src[2], 42u);
    EXPECT_FLOAT_EQ(p.cam[1][2], 105.0f);
    EXPECT_FLOAT_EQ(p.h[2], 202.0f);
    const uint32_t rel[4] = {0, 0, 319, 239};
    EXPECT_EQ(p.view_id, fg_hash(2166136261u, rel, 4));
    EXPECT_EQ(p.draw_hash, fg_hash(77, rel, 4));
    EXPECT_EQ(l->prims.items[2].src[0], 0u);
    // The next list starts empty.
    EXPECT_TRUE(fg_list(fg_list_index(0))->offsets.empty());
}

TEST_F(FrameGenLists, AListSpanningAContextHandOverIsInvalid) {
    const int display[4] = {0, 0, 320, 240};
    fg_list_triangle(tri(5, 5, 0, 0, 319, 239));
    fg_lists_context_lost();
    fg_rotate(display, 0, 0, 1);
    EXPECT_EQ(fg_list(fg_list_index(1))->valid, 0);
    fg_rotate(display, 0, 0, 1);
    EXPECT_EQ(fg_list(fg_list_index(1))->valid, 1);
}

// Captured frames were drawn with the textures of their time: a change of
// HD texture mode drops them.
TEST_F(FrameGenLists, HdTextureModeChangesDropTheCapturedFrames) {
    const int display[4] = {0, 0, 320, 240};
    for (const int on : {1, 0}) {
        fg_list_triangle(tri(5, 5, 0, 0, 319, 239));
        fg_rotate(display, 0, 0, 1);
        ASSERT_EQ(fg_list(fg_list_index(1))->valid, 1);
        gl_renderer_set_hd_texture_mode(on);
        const FgList* l = fg_list(fg_list_index(1));
        EXPECT_TRUE(!l || !l->valid) << "hd mode " << on;
    }
}

TEST_F(FrameGenLists, PinnedListsAreNeverReusedTheRunEndsInstead) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    const int display[4] = {0, 0, 320, 240};
    fg_rotate(display, 0, 0, 1);
    fg_rotate(display, 0, 0, 1);
    const int older = fg_list_index(2), newer = fg_list_index(1);
    start(3);
    fg_tick(nullptr, fake.now);
    fg_rotate(display, 0, 0, 1);
    EXPECT_TRUE(fg_run_view().active);
    for (int which = 0; which < 3; ++which) {
        EXPECT_NE(fg_list_index(which), -1);
    }
    EXPECT_NE(fg_list_index(0), older);
    EXPECT_NE(fg_list_index(0), newer);
    const int swaps = fake.swaps;
    fg_rotate(display, 0, 0, 1);  // no free list left but the run's
    EXPECT_FALSE(fg_run_view().active);
    EXPECT_EQ(fake.swaps, swaps + 1);  // the real frame
    EXPECT_EQ(field("flushed"), 1);
    const int cur = fg_list_index(0);
    EXPECT_NE(cur, fg_list_index(1));
    EXPECT_NE(cur, fg_list_index(2));
}

TEST_F(FrameGenLists, UnplacedAreaCountsOnlyAfterThePlacementStarted) {
    const int display[4] = {0, 0, 320, 240};
    auto big = [](float x0, float y0, float size) {
        FgCaptureRecord r = tri(0, 0, 0, 0, 319, 239);
        const float xs[3] = {x0, x0 + size, x0}, ys[3] = {y0, y0, y0 + size};
        std::memcpy(r.x, xs, sizeof xs);
        std::memcpy(r.y, ys, sizeof ys);
        return r;
    };
    fg_list_triangle(big(0, 0, 200));  // backdrop before anything placed: not counted
    FgCaptureRecord placed = tri(100, 100, 0, 0, 319, 239);
    placed.src[0] = 9;
    fg_list_triangle(placed);
    fg_list_triangle(big(0, 0, 40));  // 800 square pixels
    FgCaptureRecord deep = big(0, 0, 200);
    deep.depth[0] = deep.depth[1] = deep.depth[2] = 2;
    fg_list_triangle(deep);
    fg_list_triangle(tri(5, 5, 0, 0, 319, 239));  // small
    fg_rotate(display, 0, 0, 1);
    const FgList& l = *fg_list(fg_list_index(1));
    EXPECT_DOUBLE_EQ(fg_unplaced_area(l), 800.0);
    unsetenv("PSX_FG_MAX_UNPLACED");
    fg_unplaced_reread_for_test();
    EXPECT_EQ(fg_skip_unplaced(l, 800.0 / 0.02), 0);  // exactly at the limit
    EXPECT_EQ(fg_skip_unplaced(l, 800.0 / 0.021), 1);
    EXPECT_EQ(fg_skip_unplaced(l, 0.0), 0);
    setenv("PSX_FG_MAX_UNPLACED", "0.5", 1);
    fg_unplaced_reread_for_test();
    EXPECT_EQ(fg_skip_unplaced(l, 800.0 / 0.021), 0);
    unsetenv("PSX_FG_MAX_UNPLACED");
    fg_unplaced_reread_for_test();
    EXPECT_EQ(field("skip_unplaced"), 1);
}

// The debug server reads the diagnostics while the render thread plans and
// trips: every text it sees is one the render thread wrote, whole, and the
// counts never go back.
TEST_F(FrameGenLists, DiagnosticsReadWhileTheRenderThreadWrites) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    const std::string why[] = {"", "display size changed 320x240@0,0 -> 256x240@0,240", "no scale",
                               "newer list is another buffer", "older list invalid"};
    const std::string trips[] = {"", "guest late", "queue backed up"};
    auto text = [](const std::string& json, const char* key) {
        const std::string k = std::string("\"") + key + "\":\"";
        const size_t at = json.find(k);
        if (at == std::string::npos) return std::string("<missing>");
        const size_t end = json.find('"', at + k.size());
        return json.substr(at + k.size(), end == std::string::npos ? std::string::npos : end - at - k.size());
    };
    auto number = [](const std::string& json, const char* key) {
        const size_t at = json.find(std::string("\"") + key + "\":");
        return at == std::string::npos ? -1.0 : std::strtod(json.c_str() + at + std::strlen(key) + 3, nullptr);
    };
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    int bad = 0;
    std::string first_bad;
    std::thread reader([&] {
        double last_trips = 0, last_flips = 0;
        char buf[8192];
        while (!done.load()) {
            const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
            const std::string json(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
            const RthFgStats stats = rth_fg_stats();
            const double trips_now = number(json, "trips"), flips = number(json, "flips");
            const bool ok = json.rfind("\"enabled\":1,", 0) == 0 && number(json, "end_phase") == 0 &&
                            std::find(std::begin(why), std::end(why), text(json, "noplan_why")) != std::end(why) &&
                            std::find(std::begin(why), std::end(why), std::string(stats.reason)) != std::end(why) &&
                            std::find(std::begin(trips), std::end(trips), text(json, "last_trip")) != std::end(trips) &&
                            trips_now >= last_trips && flips >= last_flips;
            if (!ok && !bad++) first_bad = json + " | " + stats.reason;
            last_trips = trips_now, last_flips = flips;
            ++reads;
        }
    });
    // The render thread's side: two closed lists, flips to each buffer, trips;
    // until the reader has read a while, within bounds.
    const int older[4] = {0, 0, 320, 240};
    int i = 0;
    // The cap only guards a reader that never runs; a busy machine can keep it
    // waiting for a long while.
    for (; i < 20000000 && (i < 4000 || reads.load() < 2000); ++i) {
        const int width = i % 2 ? 256 : 320;
        const int newer[4] = {0, 240, width, 240};
        fg_rotate(older, 0, 0, 0);
        fg_rotate(newer, 0, 0, 0);
        const int32_t at_newer[6] = {0, 240, width, 240, 0, 0}, at_older[6] = {0, 0, 320, 240, 0, 0};
        rth_fg_present(31, at_newer, 0, 0);  // the size changed, or no scale
        rth_fg_present(31, at_older, 0, 0);  // the newer list is the other buffer
        fg_trip(i % 3 ? "queue backed up" : "guest late");
    }
    done.store(true);
    reader.join();
    EXPECT_GE(reads.load(), 2000);
    EXPECT_EQ(bad, 0) << first_bad;
    EXPECT_EQ(field("trips"), i);
    EXPECT_EQ(field("flips"), 2 * i);
}

TEST(FrameGenDepth, ScaleIsTheMedianOnceSixteenVerticesAreIdentified) {
    std::vector<FgPrim> prims(6);
    FgPrimList list{prims.data(), 0, uint32_t(prims.size())};
    // Ratios 1..18 over six triangles; vertices without an identity or with
    // depths below 1 do not count.
    int k = 0;
    for (FgPrim& p : prims) {
        p = FgPrim{};
        for (int v = 0; v < 3; ++v, ++k) {
            p.src[v] = 1;
            p.extra[v] = 2.0f;
            p.cam[v][2] = 2.0f * float(k + 1);
        }
    }
    prims[5].src[2] = 0;        // 17 counted
    prims[5].cam[1][2] = 0.5f;  // 16 counted
    list.count = 6;
    EXPECT_DOUBLE_EQ(rp_pz_scale(list), 9.0);  // element 8 of 1..16
    prims[5].extra[0] = 0.5f;   // 15 counted
    EXPECT_DOUBLE_EQ(rp_pz_scale(list), 1.0);
}

// The source records in the ring and the borrows of the settings.
class FrameGenRing : public FrameGen {
protected:
    void SetUp() override {
        FrameGen::SetUp();
        gpu_reset_state(1);
        GL_BACKEND.init(vram_.data());
        ok_ = ring_.start(8u << 20);
        ring_.run();
        rth_set_recording(1);
    }
    void TearDown() override {
        rth_release_borrow();
        rth_set_recording(0);
        ring_.halt();
        rt_stop();
        gpu_reset_state(1);
        FrameGen::TearDown();
    }
    std::vector<SeenRecord> drained() {
        rth_release_borrow();
        rt_drain();
        return ring_.take();
    }
    static std::string last_borrow() {
        RenderAcquireEvent e{};
        return rt_acquire_events(&e, 1) ? e.reason : "";
    }
    std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512, 0);
    RingConsumer ring_;
    bool ok_ = false;
};

TEST_F(FrameGenRing, SourceRecordsCarryTheTriangleWhenGenerationIsOn) {
    ASSERT_TRUE(ok_);
    const int have[3] = {1, 0, 1};
    const uint32_t words[3][5] = {{11, 100, 200, 300, 400}, {22, 1, 2, 3, 4}, {33, 500, 600, 700, 800}};
    const int32_t xs[3] = {10, 20, 30}, ys[3] = {-5, 15, 25};
    gl_renderer_fg_source(have, words, xs, ys);  // off: nothing
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(last_borrow(), "frame_generation");
    rth_release_borrow();
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(last_borrow(), "frame_generation_method");
    drained();
    gl_renderer_fg_source(have, words, xs, ys);
    std::vector<SeenRecord> seen;
    for (SeenRecord& r : drained())
        if (r.op == 38) seen.push_back(r);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].payload_bytes, 84u);
    int32_t w[21];
    std::memcpy(w, seen[0].payload.data(), 84);
    auto f = [](int32_t v) {
        float out;
        std::memcpy(&out, &v, 4);
        return out;
    };
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 33);
    const float pos[6] = {10, -5, 20, 15, 30, 25};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f(w[3 + i]), pos[i]) << i;
    const int32_t cam[9] = {100, 200, 300, 0, 0, 0, 500, 600, 700};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w[9 + i], cam[i]) << i;
    EXPECT_EQ(w[18], 400);
    EXPECT_EQ(w[19], 0);
    EXPECT_EQ(w[20], 800);
    // Not recorded (the renderer draws directly): nothing goes in the ring.
    rth_set_recording(0);
    gl_renderer_fg_source(have, words, xs, ys);
    for (const SeenRecord& r : drained()) EXPECT_NE(r.op, 38);
    gl_renderer_set_frame_generation(0);
}

}  // namespace

namespace {

TEST(FrameGenCompose, PictureRectangleOfTheGeneratedFrame) {
    struct Case {
        int wide, p2, W, H;
        PictureRect want;
    };
    const Case cases[] = {
        {0, 1, 1920, 1080, {240, 0, 1440, 1080}},  // 4:3 pillarboxed
        {0, 1, 1000, 1000, {0, 125, 1000, 750}},   // 4:3 letterboxed
        {1, 1, 1920, 1080, {0, 0, 1920, 1080}},    // wide: the display fit, p2 not read
    };
    for (const Case& k : cases) {
        const PictureRect r = fg_compose_rect(k.wide, k.p2, k.W, k.H);
        if (k.wide) {
            const PictureRect fit = fit_picture(k.W, k.H, 0);
            EXPECT_EQ(r.w, fit.w);
            EXPECT_EQ(r.h, fit.h);
            continue;
        }
        EXPECT_EQ(r.x, k.want.x);
        EXPECT_EQ(r.y, k.want.y);
        EXPECT_EQ(r.w, k.want.w);
        EXPECT_EQ(r.h, k.want.h);
    }
}

TEST(FrameGenReplay, OffGridOrDepthTestedTrianglesTakeThePrecisePath) {
    struct Case {
        float x0;
        int depth;
        int precise;
    };
    const Case cases[] = {{10.5f, 0, 1}, {10.0f, 0, 0}, {10.0f, 1, 1}};
    for (const Case& k : cases) {
        const float xs[3] = {k.x0, 30, 20}, ys[3] = {20, 20, 40};
        int32_t out[6] = {};
        EXPECT_EQ(fg_precise_words(xs, ys, k.depth, out), k.precise) << k.x0;
        EXPECT_EQ(out[0], int32_t(std::lround(k.x0 * 65536.0))) << k.x0;
        EXPECT_EQ(out[1], 20 * 65536);
    }
    const float xs[3] = {10.5f, 30, 20}, ys[3] = {20, 20, 40};
    int32_t out[6];
    fg_precise_words(xs, ys, 0, out);
    EXPECT_EQ(out[0], 688128);
}

}  // namespace

}  // namespace framegen
