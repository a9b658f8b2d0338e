// Interpolation schedule and flip tracker.
#include <gtest/gtest.h>

#include "base/frame_interp.h"

namespace {

TEST(FrameInterpSchedule, NtscGuestOn120HzPresentsTwicePerFrame) {
    FrameInterpSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, 1'000'000, 59.94, 120.0), 1);
    EXPECT_NEAR(s.phase_end, 16683.35, 0.01);
    EXPECT_NEAR(s.present_step, 8333.33, 0.01);
    uint64_t t = 0;
    float a = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, &t, &a), 1);
    EXPECT_EQ(t, 8333u);
    EXPECT_NEAR(a, 0.4995, 0.001);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, &t, &a), 1);
    EXPECT_EQ(t, 16667u);
    EXPECT_NEAR(a, 0.999, 0.001);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 0, &t, &a), 0);  // 25,000 is past the end
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 16683u);

    // The next phase continues on the old grid.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 16700, 1'000'000, 59.94, 120.0), 1);
    EXPECT_NEAR(s.phase_start, 16683.35, 0.01);
    EXPECT_NEAR(s.next_present, 25000.0, 0.01);

    // Five guest steps after the previous end, the phase restarts at now.
    const uint64_t late = static_cast<uint64_t>(s.phase_end + 5 * 16683.35);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, 1'000'000, 59.94, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.phase_start, double(late));
}

TEST(FrameInterpSchedule, RejectedRatesClearTheSchedule) {
    struct Case {
        uint64_t f;
        double guest, present;
    };
    const Case cases[] = {
        {1'000'000, 60.0, 50.0},   // present below guest
        {0, 60.0, 120.0},          // no frequency
        {1'000'000, 0.5, 120.0},   // guest below 1
        {1'000'000, 60.0, 1001.0}, // present above 1000
        {100, 60.0, 240.0},        // present step under one tick
        {1'000'000, __builtin_nan(""), 120.0},
    };
    for (const Case& c : cases) {
        FrameInterpSchedule s;
        frame_interpolation_schedule_reset(&s);
        frame_interpolation_schedule_begin(&s, 0, 1'000'000, 59.94, 120.0);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 10, c.f, c.guest, c.present), 0);
        EXPECT_EQ(s.present_step, 0.0);
        uint64_t t;
        float a;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 10, &t, &a), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, 1, 60, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    EXPECT_EQ(frame_interpolation_schedule_reset(nullptr), nullptr);
}

TEST(FrameInterpSchedule, DueSkipsMissedSlotsUpToTheLimitAndAlphaIsClamped) {
    FrameInterpSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0, 1'000'000, 30.0, 240.0, -1.0, 0.5), 1);
    EXPECT_EQ(s.alpha_start, 0.0);
    EXPECT_EQ(s.alpha_end, 0.5);
    uint64_t t = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000, &t, 1e12), 0);  // first slot at 4,166.7
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 13000, &t, 1e12), 1);
    EXPECT_EQ(t, 12500u);  // latest slot not after now
    frame_interpolation_schedule_consume(&s);
    EXPECT_NEAR(s.next_present, 16666.67, 0.01);
    // The limit holds the slot back.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 30000, &t, 10000.0), 0);
    // An end alpha below the start is raised to it.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0, 1'000'000, 30.0, 240.0, 0.8, 0.2), 1);
    EXPECT_EQ(s.alpha_end, 0.8);
}

TEST(FrameFlipTracker, PeriodFollowsTheGameFlipRate) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    double ph = -1, next = -1;
    // Flips every second VBlank.
    const double expect_phase[] = {0, 0.5, 0, 0.5, 0, 0.5};
    for (int v = 0; v < 6; ++v) {
        frame_flip_tracker_vblank(&t, v % 2 == 0, &ph, &next);
        if (v >= 2) {
            EXPECT_EQ(t.period, 2u);
            EXPECT_DOUBLE_EQ(ph, expect_phase[v]);
        }
    }
    // A 6-VBlank gap is reported as 4.
    for (int v = 0; v < 5; ++v) frame_flip_tracker_vblank(&t, 0, &ph, &next);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &ph, &next), 0u);
    EXPECT_EQ(t.period, 4u);
    EXPECT_DOUBLE_EQ(next, 0.25);

    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &ph, &next), 0u);
    EXPECT_EQ(ph, 0.0);
    EXPECT_EQ(next, 1.0);

    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 0), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 0, 0, 0, 0), 1);
}

}  // namespace
