#include "host/present_telemetry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "core/present_stats.h"

namespace {

class VideoTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override { psx_video_telemetry_reset_for_test(); }
    void TearDown() override { psx_video_telemetry_reset_for_test(); }
    // n successful swaps dt microseconds apart, starting at *now.
    static void swaps(uint64_t* now, int n, uint64_t dt) {
        for (int i = 0; i < n; ++i) {
            *now += dt;
            psx_video_telemetry_present_at(1, *now);
        }
    }
};

TEST_F(VideoTelemetryTest, SixtyFpsCadenceWithOneHitch) {
    uint64_t now = 1000000;
    psx_video_telemetry_present_at(1, now);
    swaps(&now, 60, 16667);
    swaps(&now, 1, 50000);
    PsxVideoCadenceReport r;
    ASSERT_EQ(psx_video_telemetry_cadence(0, 0, &r), &r);
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.swaps, 61u);
    EXPECT_EQ(r.p50_us, 16667u);
    EXPECT_EQ(r.max_us, 50000u);
    EXPECT_EQ(r.p99_us, 16667u);  // index 60 * 99 / 100 = 59
    EXPECT_EQ(r.hitches, 1u);
    EXPECT_EQ(r.mean_us, (60u * 16667u + 50000u) / 61u);
    EXPECT_NEAR(r.span_ms, 1050.02, 1e-9);
    EXPECT_NEAR(r.fps, 61e6 / 1050020.0, 1e-9);

    // Steady 60 FPS without hitches.
    psx_video_telemetry_reset_for_test();
    now = 5;
    psx_video_telemetry_present_at(1, now);
    swaps(&now, 120, 16667);
    psx_video_telemetry_cadence(0, 0, &r);
    EXPECT_EQ(r.hitches, 0u);
    EXPECT_NEAR(r.fps, 59.998, 0.001);
    EXPECT_EQ(psx_video_telemetry_cadence(0, 0, nullptr), nullptr);
}

TEST_F(VideoTelemetryTest, WindowStopsBeforeTheIntervalThatPassesIt) {
    uint64_t now = 0;
    psx_video_telemetry_present_at(1, now += 1);
    swaps(&now, 100, 16000);  // 62 intervals make 992,000 us; the 63rd would pass 1 s
    PsxVideoCadenceReport r;
    psx_video_telemetry_cadence(1000, 0, &r);
    EXPECT_EQ(r.swaps, 62u);
    EXPECT_NEAR(r.span_ms, 992.0, 1e-9);
    psx_video_telemetry_cadence(-1, 0, &r);
    EXPECT_EQ(r.swaps, 100u);
}

TEST_F(VideoTelemetryTest, ResetStartsANewHistoryAtTheNextSwap) {
    uint64_t now = 0;
    psx_video_telemetry_present_at(1, now += 1);
    swaps(&now, 10, 20000);
    PsxVideoCadenceReport r;
    psx_video_telemetry_cadence(0, 1, &r);
    EXPECT_EQ(r.swaps, 10u);
    psx_video_telemetry_cadence(0, 0, &r);
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.swaps, 0u) << "a pending reset reads as no swaps";
    swaps(&now, 60, 16667);  // the first of these records no interval
    psx_video_telemetry_cadence(1000, 0, &r);
    EXPECT_EQ(r.swaps, 59u);
    // Failed swaps count but make no interval; an earlier time is no interval.
    psx_video_telemetry_present_at(0, now + 5);
    psx_video_telemetry_present_at(1, now - 10);
    psx_video_telemetry_cadence(0, 0, &r);
    EXPECT_EQ(r.swaps, 59u);
    PsxVideoTelemetrySnapshot s;
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.presents, 72u);
    EXPECT_EQ(s.failures, 1u);
}

TEST_F(VideoTelemetryTest, CadenceJsonFragment) {
    uint64_t now = 0;
    psx_video_telemetry_present_at(1, now += 1);
    swaps(&now, 3, 20000);
    char buf[512];
    const int n = psx_video_telemetry_cadence_json(0, 0, buf, sizeof buf);
    ASSERT_EQ(n, int(std::strlen(buf)));
    const auto j = nlohmann::json::parse(std::string("{") + buf + "}");
    EXPECT_EQ(j["valid"], true);
    EXPECT_EQ(j["measurement"], "host_api_completion");
    EXPECT_EQ(j["swaps"], 3);
    EXPECT_EQ(j["fps"], 50.0);
    char small[10];
    EXPECT_EQ(psx_video_telemetry_cadence_json(0, 0, small, sizeof small), n);
    EXPECT_EQ(std::strlen(small), 9u);
}

TEST_F(VideoTelemetryTest, SnapshotGeometryOnlyAfterAPublication) {
    PsxVideoTelemetrySnapshot s;
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.geometry_valid, 0u);
    EXPECT_EQ(s.present_seen, 0u);
    psx_video_telemetry_present(0);
    psx_video_telemetry_compose(PSX_PRESENTER_SOFTWARE, 2, 0, 0, 1280, 960, 0, 0);
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.present_seen, 1u);
    EXPECT_EQ(s.geometry_valid, 1u);
    EXPECT_EQ(s.presenter, 1u);
    EXPECT_EQ(s.internal_scale, 2u);
    EXPECT_EQ(s.output_w, 1280u);
    EXPECT_EQ(s.output_h, 960u);
    psx_video_telemetry_snapshot(nullptr);
}

TEST(VideoConfigTelemetry, RendererAspectAndWidescreen) {
    PsxVideoConfigTelemetry c{};
    g_host_modes.headless = false;
    psx_video_config_telemetry(&c);
    EXPECT_EQ(c.renderer, 1);
    EXPECT_EQ(c.aspect_num, 4);
    EXPECT_EQ(c.aspect_den, 3);
    EXPECT_EQ(c.widescreen, 0);
    g_host_modes.headless = true;
    psx_video_config_telemetry(&c);
    EXPECT_EQ(c.renderer, 0);
    g_host_modes = HostFrameModes{};
    psx_video_config_telemetry(nullptr);
}

TEST(StackProfile, JsonHoldsTheNewestSamplesOldestFirst) {
    host_frame_diag_reset_for_test();
    for (uint64_t f = 1; f <= 600 * 128 + 5; ++f) host_frame_stack_profile(f);
    std::string buf(0x6000, '\0');
    const int n = stack_profile_json(buf.data(), int(buf.size()));
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(buf.size()));
    const auto j = nlohmann::json::parse(buf.c_str());
    EXPECT_EQ(j["now"]["f"], 600 * 128 + 5);
    EXPECT_EQ(j["stride"], 128);
    EXPECT_EQ(j["count"], 512);
    ASSERT_EQ(j["samples"].size(), 512u);
    EXPECT_EQ(j["samples"][0]["f"], (600 - 511) * 128);
    EXPECT_EQ(j["samples"][511]["f"], 600 * 128);

    // A small buffer still closes the array of what fitted.
    char small[200];
    const int m = stack_profile_json(small, sizeof small);
    EXPECT_LT(m, int(sizeof small));
    EXPECT_TRUE(nlohmann::json::accept(small)) << small;
    host_frame_diag_reset_for_test();
}

TEST(LoadTransitions, OnlyTheLast512AreHeld) {
    load_transition_reset_for_test();
    LoadTransition rec{};
    EXPECT_EQ(load_transition_get(0, &rec), 0);
    for (uint32_t i = 0; i < 1000; ++i) {
        LoadTransition r{};
        r.frame = i;
        r.loading = uint8_t(i & 1);
        load_transition_append(r);
    }
    EXPECT_EQ(load_transition_total(), 1000u);
    EXPECT_EQ(load_transition_get(1000 - 513, &rec), 0);
    ASSERT_EQ(load_transition_get(1000 - 512, &rec), 1);
    EXPECT_EQ(rec.frame, 488u);
    ASSERT_EQ(load_transition_get(999, &rec), 1);
    EXPECT_EQ(rec.loading, 1);
    EXPECT_EQ(load_transition_get(1000, &rec), 0);
    load_transition_reset_for_test();
}

// ---------------------------------------------------------------------------

StereoShedPolicy policy_with_budget(double budget) {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, budget);
    return p;
}

TEST(StereoShed, StreakEndsAfterEightPairsThenAProbe) {
    StereoShedPolicy p = policy_with_budget(10.0);
    stereo_shed_policy_note_pair(&p, 0, 1, 20.0);
    uint64_t now = 100;
    int shed = 0;
    for (int i = 0; i < 8; ++i) shed += stereo_shed_policy_should_shed(&p, now++);
    EXPECT_EQ(shed, 8);
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now), 8u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 0) << "probe pair";
    EXPECT_EQ(p.probe_pending, 1);
    // A probe within budget ends shedding at once.
    stereo_shed_policy_note_pair(&p, now, 1, 9.0);
    EXPECT_EQ(p.shedding, 0);
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 9.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 1), 0);
    EXPECT_EQ(p.sheds_total, 8u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now + 40), 40u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now - 1), 0u);
}

TEST(StereoShed, StreakEndsAfter250Milliseconds) {
    StereoShedPolicy p = policy_with_budget(10.0);
    stereo_shed_policy_note_pair(&p, 0, 1, 20.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1249), 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1250), 0);
    EXPECT_EQ(p.probe_pending, 1);
    // A probe over budget keeps shedding, with its cost as the new average.
    stereo_shed_policy_note_pair(&p, 1251, 1, 30.0);
    EXPECT_EQ(p.avg_ms, 30.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1252), 1);
}

TEST(StereoShed, HysteresisBand) {
    // Average 9.5 with budget 10: in the band between 9 and 10.
    StereoShedPolicy idle = policy_with_budget(10.0);
    stereo_shed_policy_note_pair(&idle, 0, 0, 9.5);
    EXPECT_EQ(stereo_shed_policy_should_shed(&idle, 1), 0);
    EXPECT_EQ(idle.shedding, 0);

    StereoShedPolicy busy = policy_with_budget(10.0);
    stereo_shed_policy_note_pair(&busy, 0, 0, 12.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&busy, 1), 1);
    // Smoothed: 0.1 * 2 + 0.9 * 12 = 11.0, then 0.1 * 2 + 0.9 * 11 = 10.1,
    // then 9.29 (in the band) and 8.561 (below it).
    for (double want : {11.0, 10.1, 9.29}) {
        stereo_shed_policy_note_pair(&busy, 2, 0, 2.0);
        EXPECT_NEAR(busy.avg_ms, want, 1e-9);
        EXPECT_EQ(stereo_shed_policy_should_shed(&busy, 3), 1) << want;
    }
    stereo_shed_policy_note_pair(&busy, 2, 0, 2.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&busy, 4), 0);
    EXPECT_EQ(busy.shedding, 0);

    StereoShedPolicy off = policy_with_budget(10.0);
    off.enabled = 0;
    stereo_shed_policy_note_pair(&off, 0, 0, 50.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&off, 1), 0);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 1), 0);
    EXPECT_EQ(stereo_shed_policy_avg_ms(nullptr), 0.0);

    stereo_shed_policy_reset(&busy);
    EXPECT_EQ(busy.avg_ms, 0.0);
    EXPECT_EQ(busy.pairs_noted, 0u);
    EXPECT_EQ(busy.sheds_total, 4u);
}

TEST(StereoShed, EnvironmentIsClamped) {
    struct Case {
        const char* name;
        const char* value;
        double probe_ms;
        uint32_t max_streak;
        double hysteresis;
    } cases[] = {
        {"PSX_STEREO_SHED_PROBE_MS", "2", 10.0, 8, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "abc", 10.0, 8, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "9000", 5000.0, 8, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "120.5", 120.5, 8, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "0", 250.0, 1, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 250.0, 16, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "999", 250.0, 240, 0.9},
        {"PSX_STEREO_SHED_HYSTERESIS", "2", 250.0, 8, 1.0},
        {"PSX_STEREO_SHED_HYSTERESIS", "x", 250.0, 8, 0.5},
        {"PSX_STEREO_SHED_HYSTERESIS", "0.75", 250.0, 8, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        setenv(c.name, c.value, 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        unsetenv(c.name);
        EXPECT_EQ(p.probe_ms, c.probe_ms);
        EXPECT_EQ(p.max_streak, c.max_streak);
        EXPECT_EQ(p.hysteresis, c.hysteresis);
        EXPECT_EQ(p.enabled, 1);
    }
    for (const char* v : {"", "0", "off"}) {
        setenv("PSX_STEREO_SHED", v, 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        EXPECT_EQ(p.enabled, v[0] == 'o' ? 1 : 0) << v;
    }
    unsetenv("PSX_STEREO_SHED");
}

}  // namespace
