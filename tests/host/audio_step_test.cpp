// The host audio step (mute, sink and catch-up decisions with their fades)
// and the audio sync switches.
#include "audio_output_fixture.h"

#include "base/host_clock.h"
#include "host/host_debug_services.h"
#include "host/host_osd.h"
#include "host/frame_pacing.h"

#include <string>

using namespace audio_test;

namespace {

uint64_t g_now_ns = 0;
uint64_t fake_clock(void*) { return g_now_ns; }

class AudioStepTest : public HostAudioTest {
protected:
    void SetUp() override {
        HostAudioTest::SetUp();
        g_turbo_audio_sink_enabled = 0;
        g_cadence = PresentCadence{};
        unsetenv("PSX_FAST_FORWARD_SPEED");
        g_now_ns = 1'000'000'000;
        base_host_clock_set_source(fake_clock, nullptr);
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        g_turbo_audio_sink_enabled = 0;
        HostAudioTest::TearDown();
    }
    // One host frame of guest time (735 SPU frames), rendered as the guest's
    // own SPU accesses would, then the step.
    static void frame(bool skip = false, bool turbo = false, bool ff = false) {
        advance(735);
        spu_catch_up();
        host_audio_step(skip, turbo, ff);
    }
    // Fills the buffer past its target, plays a little and runs it dry.
    static void starve() {
        std::vector<int16_t> in(2000 * 2, 100), out(8192);
        psx_sdl_audio_lock(0);
        rab_push(&g_host_audio.rab, in.data(), 2000);
        rab_pull(&g_host_audio.rab, out.data(), 100);
        rab_pull(&g_host_audio.rab, out.data(), 4000);
        psx_sdl_audio_unlock(0);
    }
    static uint64_t written() { return g_host_audio.rab.write_pos; }
};

TEST(AudioSync, TargetsAndSwitches) {
    host_audio_step_reset_for_test();
    EXPECT_EQ(psx_audio_sync_enabled(), 0);
    EXPECT_EQ(psx_audio_sync_target(180), 180);
    psx_audio_sync_set_enabled(5);
    EXPECT_EQ(psx_audio_sync_enabled(), 1);
    EXPECT_EQ(psx_audio_sync_target(180), 70);
    for (uint32_t ms = 0; ms <= 200; ++ms) {
        const bool ok = ms >= 20 && ms <= 180 && ms % 5 == 0;
        const int before = psx_audio_sync_target(0);
        EXPECT_EQ(psx_audio_sync_set_target(ms), ok ? 1 : 0) << ms;
        EXPECT_EQ(psx_audio_sync_target(0), ok ? int(ms) : before) << ms;
    }
    EXPECT_EQ(psx_audio_sync_set_target(0xFFFFFFFFu), 0);
    psx_audio_sync_set_diagnostics(1);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
    // Off restores the target and clears the diagnostics.
    psx_audio_sync_set_enabled(0);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_target(0), 70);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
    host_audio_step_reset_for_test();
}

TEST_F(AudioStepTest, MovieSkipFadesOutHoldsEightFramesThenFadesIn) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    host_audio_install_pumps();
    g_left = 20000;
    g_right = -20000;
    frame();
    const uint64_t before = written();
    ASSERT_EQ(before, 735u);

    // Entering: one fade-out batch of the pending frames, falling to zero.
    frame(true);
    EXPECT_EQ(g_host_audio.mode, 1);
    EXPECT_EQ(written(), before + 735);
    EXPECT_EQ(pushed_left(before), 20000);
    EXPECT_NEAR(pushed_left(before + 367), 10000, 30);
    EXPECT_LT(std::abs(pushed_left(before + 734)), 40);
    auto mutes = events(AUDIO_EV_MUTE);
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].value, 735u);
    EXPECT_EQ(mutes[0].level, 0u);
    EXPECT_TRUE(spu_output_suppressed());

    // The skip goes on: nothing more is sent; the device runs dry.
    std::vector<int16_t> out(8192);
    for (int i = 0; i < 5; ++i) frame(true);
    psx_sdl_audio_lock(0);
    rab_pull(&g_host_audio.rab, out.data(), 2000);
    rab_pull(&g_host_audio.rab, out.data(), 2000);
    psx_sdl_audio_unlock(0);
    ASSERT_GE(g_host_audio.rab.underruns, 1u);
    EXPECT_EQ(written(), before + 735);

    // Eight held frames after the skip ends, still muted.
    for (int i = 0; i < 8; ++i) {
        frame();
        EXPECT_EQ(g_host_audio.mode, 1) << i;
        EXPECT_EQ(written(), before + 735) << i;
    }
    EXPECT_TRUE(events(AUDIO_EV_UNMUTE).empty());

    // Then a 1764-frame fade-in, and no underrun reported for the mute. The
    // gate held back what the SPU rendered while muted.
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);
    auto unmutes = events(AUDIO_EV_UNMUTE);
    ASSERT_EQ(unmutes.size(), 1u);
    EXPECT_EQ(unmutes[0].value, 1764u);
    EXPECT_EQ(g_host_audio.fade_in_frames, 1764);
    EXPECT_EQ(written(), before + 735);
    frame();
    EXPECT_EQ(g_host_audio.fade_in_frames, 1764 - 735);
    EXPECT_EQ(pushed_left(before + 735), 0);
    EXPECT_TRUE(events(AUDIO_EV_UNDERRUN).empty());
    frame();
    EXPECT_TRUE(events(AUDIO_EV_UNDERRUN).empty());
}

TEST_F(AudioStepTest, SkipDuringFadeInStartsFromTheGainReached) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    g_left = 20000;
    host_volume_set(50);
    g_host_audio.fade_in_frames = 882;  // half-way: gain 0.5
    advance(100);
    host_audio_step(true, false, false);
    // 0.5 (fade) x 0.5 (volume) at the first frame.
    EXPECT_EQ(pushed_left(0), 5000);
    EXPECT_EQ(g_host_audio.fade_in_frames, 0);
}

TEST_F(AudioStepTest, FastForwardSinksOnlyAboveOneTimesWithAudioSync) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    psx_audio_sync_set_enabled(1);
    setenv("PSX_FAST_FORWARD_SPEED", "1", 1);
    frame(false, false, true);
    EXPECT_EQ(g_host_audio.mode, 0);
    EXPECT_EQ(written(), 735u);
    EXPECT_TRUE(events(AUDIO_EV_SINK_DROP).empty());

    setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
    std::vector<int16_t> out(8192);
    for (int i = 0; i < 4; ++i) {
        frame(false, false, true);
        EXPECT_EQ(g_host_audio.mode, 2);
        EXPECT_EQ(g_turbo_audio_sink_active, 1);
        psx_sdl_audio_lock(0);
        rab_pull(&g_host_audio.rab, out.data(), 4000);
        psx_sdl_audio_unlock(0);
    }
    EXPECT_EQ(written(), 735u);
    EXPECT_EQ(events(AUDIO_EV_SINK_DROP).size(), 4u);
    EXPECT_EQ(g_turbo_audio_sink_frames, 4u * 735u);
    const auto mutes = events(AUDIO_EV_MUTE);
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].level, 2u);

    // Leaving with audio sync on in bridge-pull: no host fade, the buffer
    // primes again (it ran dry), and the dry run is not reported.
    frame();
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(g_host_audio.fade_in_frames, 0);
    EXPECT_EQ(pushed_left(735), 10000);
    const auto unmutes = events(AUDIO_EV_UNMUTE);
    ASSERT_EQ(unmutes.size(), 1u);
    EXPECT_EQ(unmutes[0].value, 0u);
    EXPECT_EQ(unmutes[0].level, 2u);
    frame();
    EXPECT_TRUE(events(AUDIO_EV_UNDERRUN).empty());
}

TEST_F(AudioStepTest, SinkEndCrossFadesInTheBufferOrFadesInWithoutSync) {
    struct Case {
        const char* name;
        bool sync;
        int fade_after;
        int32_t buffer_fade;
    };
    const Case cases[] = {{"audio sync: the buffer cross-fades", true, 0, 132},
                          {"no audio sync: host fade-in", false, 1764 - 735, 0}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
        psx_audio_sync_set_enabled(c.sync);
        g_turbo_audio_sink_enabled = 1;
        frame();
        frame();
        std::vector<int16_t> out(1000);
        psx_sdl_audio_lock(0);
        rab_pull(&g_host_audio.rab, out.data(), 100);  // running, with data left
        psx_sdl_audio_unlock(0);
        frame(false, true);
        EXPECT_EQ(g_host_audio.mode, 2) << c.name;
        frame();
        EXPECT_EQ(g_host_audio.mode, 0) << c.name;
        EXPECT_EQ(g_host_audio.fade_in_frames, c.fade_after) << c.name;
        // The cross-fade ran over the first 132 frames of the pump.
        EXPECT_EQ(g_host_audio.rab.fade_len, c.buffer_fade) << c.name;
        EXPECT_EQ(g_audio_unmute_resync, 0) << c.name;  // consumed by the pump
        TearDown();
    }
}

TEST_F(AudioStepTest, CatchUpSinksWhileLateAfterUnderrunsAndFull) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    psx_audio_sync_set_enabled(1);
    const uint64_t period = uint64_t(g_cadence.pacing_period_ms * 1e6);
    g_cadence.pacer_deadline = g_now_ns;

    frame();
    starve();
    ASSERT_EQ(g_host_audio.rab.underruns, 1u);

    // Late by less than a frame: the flag stays clear.
    g_now_ns = g_cadence.pacer_deadline + period / 2;
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);

    // A new underrun while more than a frame late: sinking starts once the
    // buffer holds its target again (20 ms: two host frames of pumping).
    starve();
    ASSERT_EQ(g_host_audio.rab.underruns, 2u);
    g_now_ns = g_cadence.pacer_deadline + period + 1;
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);
    frame();
    EXPECT_EQ(g_host_audio.mode, 2);
    frame();
    EXPECT_EQ(g_host_audio.mode, 2);
    // Back ahead of the deadline: the flag clears, and being late again
    // without new underruns does not set it.
    g_now_ns = g_cadence.pacer_deadline - 1;
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);
    g_now_ns = g_cadence.pacer_deadline + 2 * period;
    frame();
    EXPECT_EQ(g_host_audio.mode, 0);
}

TEST_F(AudioStepTest, BufferReportOncePerSecond) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    host_audio_buffer_report();  // diagnostics off
    psx_audio_sync_set_enabled(1);
    psx_audio_sync_set_diagnostics(1);
    frame();
    testing::internal::CaptureStderr();
    host_audio_buffer_report();
    g_now_ns += 500'000'000;
    host_audio_buffer_report();
    g_now_ns += 500'000'000;
    host_audio_buffer_report();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "audio-buffer time_ms=1000.0 configured_target_ms=70 active_target_ms=20.0 fill_ms=16.33 "
              "underruns=0 overflow_frames=0 device_closes=0 stream_clears=0 bridge_initializations=0\n"
              "audio-buffer time_ms=2000.0 configured_target_ms=70 active_target_ms=20.0 fill_ms=16.33 "
              "underruns=0 overflow_frames=0 device_closes=0 stream_clears=0 bridge_initializations=0\n");
}

}  // namespace
