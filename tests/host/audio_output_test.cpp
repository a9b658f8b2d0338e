// Host audio output: the environment switch, the stream wrappers, the pump's
// fades, volume, flushes, underrun and skip rules, statistics and shutdown.
#include "audio_output_fixture.h"

#include "core/interrupts.h"

using namespace audio_test;

namespace {

TEST_F(HostAudioTest, LegacySwitchFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        bool legacy;
    };
    const Case cases[] = {{nullptr, false}, {"", false},   {"0", false},  {"0yes", false},
                          {"1", true},      {"yes", true}, {"true", true}};
    for (const Case& c : cases) {
        host_audio_reset_for_test();
        if (c.value)
            setenv("KESTRIX_AUDIO_LEGACY", c.value, 1);
        else
            unsetenv("KESTRIX_AUDIO_LEGACY");
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
        // Read once: a later change is not seen.
        setenv("KESTRIX_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), c.legacy);
    }
}

TEST_F(HostAudioTest, WrappersWithoutStreamAndSecondOpen) {
    EXPECT_EQ(psx_sdl_audio_resume(), -1);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    int16_t x[4] = {};
    EXPECT_EQ(psx_sdl_audio_queue(0, x, 8), -1);
    psx_sdl_audio_lock(0);
    psx_sdl_audio_unlock(0);
    psx_sdl_audio_clear();
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);

    ASSERT_TRUE(open_paused(true)) << SDL_GetError();
    PsxAudioSpec spec{};
    spec.freq = 22050;
    spec.format = int32_t(SDL_AUDIO_S16LE);
    spec.channels = 1;
    PsxAudioSpec got{};
    got.freq = 1;
    EXPECT_EQ(psx_sdl_audio_open(&spec, &got), 0u);
    EXPECT_EQ(got.freq, 1);  // untouched
    EXPECT_TRUE(psx_sdl_audio_stream_exists());
    EXPECT_EQ(psx_sdl_audio_queue(0, x, 8), 0);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 8u);
}

TEST_F(HostAudioTest, FeedHandsWholeFramesOnly) {
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream* probe = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(probe, nullptr);
    // 4,098 bytes asked: one frame and two bytes over 4,096 are not handed.
    psx_sdl3_audio_feed(nullptr, probe, 4098, 4098);
    EXPECT_EQ(SDL_GetAudioStreamQueued(probe), 4096);
    // More than one chunk of 16 KiB.
    SDL_ClearAudioStream(probe);
    psx_sdl3_audio_feed(nullptr, probe, 40000, 40000);
    EXPECT_EQ(SDL_GetAudioStreamQueued(probe), 40000);
    SDL_DestroyAudioStream(probe);
    // The bridge was priming, so all of it was silence pulled from it.
    EXPECT_EQ(g_host_audio.rab.pulled, uint64_t(1024 + 10000));
}

TEST_F(HostAudioTest, FadeInSpreadsOverPumpsFromZeroToFull) {
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
    g_left = 16000;
    g_right = -16000;
    g_host_audio.fade_in_frames = kAudioFadeFrames;
    uint64_t pushed = 0;
    for (int i = 0; i < 4; ++i) {
        advance(600);
        sdl_audio_pump(false);
        pushed += 600;
        ASSERT_EQ(g_host_audio.rab.write_pos, pushed);
    }
    EXPECT_EQ(pushed_left(0), 0);
    EXPECT_EQ(pushed_right(0), 0);
    EXPECT_NEAR(pushed_left(882), 8000, 10);
    EXPECT_NEAR(pushed_right(882), -8000, 10);
    EXPECT_LT(pushed_left(1763), 16000);
    EXPECT_GT(pushed_left(1763), 15970);
    EXPECT_EQ(pushed_left(1764), 16000);
    EXPECT_EQ(g_host_audio.fade_in_frames, 0);
    // Rising, across the pump boundaries too.
    for (uint64_t n = 1; n < 1764; ++n) ASSERT_GE(pushed_left(n), pushed_left(n - 1)) << n;
}

TEST_F(HostAudioTest, VolumeScalesWithTruncationTowardZero) {
    struct Case {
        int volume;
        int16_t in, out;
    };
    const Case cases[] = {{100, 10001, 10001}, {50, 10001, 5000}, {50, -10001, -5000}, {0, 12345, 0}, {33, 100, 33}};
    for (const Case& c : cases) {
        host_volume_set(c.volume);
        g_left = c.in;
        g_right = int16_t(-c.in);
        ASSERT_TRUE(open_paused(false)) << SDL_GetError();
        advance(100);
        sdl_audio_pump(false);
        EXPECT_EQ(pushed_left(50), c.out) << c.volume << " " << c.in;
        EXPECT_EQ(pushed_right(50), -c.out) << c.volume << " " << c.in;
        host_audio_shutdown();
    }
}

TEST_F(HostAudioTest, OnlyTheNewest2048FramesMove) {
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
    g_count_up = true;
    advance(3000);
    sdl_audio_pump(false);
    EXPECT_EQ(g_host_audio.rab.write_pos, 2048u);
    EXPECT_EQ(pushed_left(0), 3000 - 2048);
    EXPECT_EQ(spu_output_available(), 0u);
    const auto renders = events(AUDIO_EV_RENDER);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].value, 2048u);

    // Sinking counts the excess and the popped frames as discarded.
    advance(2500);
    sdl_audio_pump(true);
    EXPECT_EQ(g_turbo_audio_sink_frames, 2500u);
    EXPECT_EQ(g_host_audio.rab.write_pos, 2048u);
    ASSERT_EQ(events(AUDIO_EV_SINK_DROP).size(), 1u);
    EXPECT_EQ(events(AUDIO_EV_SINK_DROP)[0].value, 2048u);
}

TEST_F(HostAudioTest, BridgeUnderrunsReportedByDifferenceAndRebasedAfterFlush) {
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
    std::vector<int16_t> out(4096 * 2);
    const auto play_dry = [&] {
        psx_sdl_audio_lock(0);
        rab_pull(&g_host_audio.rab, out.data(), 100);   // primes and plays
        rab_pull(&g_host_audio.rab, out.data(), 4096);  // runs dry
        psx_sdl_audio_unlock(0);
    };
    advance(1500);
    sdl_audio_pump(false);
    play_dry();
    ASSERT_EQ(g_host_audio.rab.underruns, 1u);
    advance(10);
    sdl_audio_pump(false);
    auto ev = events(AUDIO_EV_UNDERRUN);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].value, 1u);
    EXPECT_EQ(ev[0].level, 1u);

    advance(1500);
    sdl_audio_pump(false);
    // A flush drops pending SPU output; the underrun that follows is taken
    // as the new baseline by the next pump instead of being reported.
    advance(500);
    host_audio_request_flush();
    const uint64_t w = g_host_audio.rab.write_pos;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_host_audio.rab.write_pos, w);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_FALSE(g_host_audio.flush_request);
    play_dry();
    ASSERT_EQ(g_host_audio.rab.underruns, 2u);
    advance(10);
    sdl_audio_pump(false);
    EXPECT_EQ(events(AUDIO_EV_UNDERRUN).size(), 1u);
    EXPECT_EQ(g_host_audio.last_bridge_underruns, 2u);
    EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(HostAudioTest, LegacyQueueUnderrunSkipAndFlush) {
    ASSERT_TRUE(open_paused(true)) << SDL_GetError();
    // The first pump with an empty queue is no underrun.
    advance(100);
    sdl_audio_pump(false);
    EXPECT_TRUE(events(AUDIO_EV_UNDERRUN).empty());
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);
    EXPECT_EQ(audio_trace_tap_total(2), 100u);

    // Found empty after holding data: an underrun, and the batch is sent.
    psx_sdl_audio_clear();
    advance(100);
    sdl_audio_pump(false);
    EXPECT_EQ(events(AUDIO_EV_UNDERRUN).size(), 1u);
    EXPECT_EQ(g_host_audio.legacy_underruns, 1u);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);

    // More than 200 ms queued: the batch is popped and dropped.
    std::vector<int16_t> fill(35000 / 2, 1);
    ASSERT_EQ(psx_sdl_audio_queue(0, fill.data(), 35000), 0);
    const uint32_t q = psx_sdl_audio_queued_size();
    ASSERT_GT(q, kAudioLegacyMaxQueued);
    advance(100);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), q);
    EXPECT_EQ(spu_output_available(), 0u);
    ASSERT_EQ(events(AUDIO_EV_SKIP).size(), 1u);
    EXPECT_EQ(events(AUDIO_EV_SKIP)[0].value, q);

    // A flush empties the stream's queue.
    host_audio_request_flush();
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    EXPECT_EQ(g_host_audio.stream_clears, 1u);
    EXPECT_EQ(g_audio_unmute_resync, 0);

    double fill_ms = -1, target = -1, corr = -1;
    uint64_t under = 0, drops = 9;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill_ms, &target, &under, &drops, &corr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(under, 1u);
    EXPECT_EQ(drops, 0u);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(rate, 44100);
}

TEST_F(HostAudioTest, NoStreamDrainsAndReportsNoOutput) {
    advance(5000);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    int legacy = -1, rate = 0;
    double fill = -1;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
}

TEST_F(HostAudioTest, OpenStartsTheBridgeAndShutdownClosesFirst) {
    const uint32_t id = host_audio_open(120.0);
    if (!id) GTEST_SKIP() << "no audio device: " << SDL_GetError();
    EXPECT_TRUE(g_host_audio.bridge_active);
    EXPECT_EQ(g_host_audio.bridge_initializations, 1u);
    EXPECT_EQ(g_host_audio.rab.config.target_ms, 120.0);
    EXPECT_EQ(g_host_audio.rab.config.aux1, 235.0);
    EXPECT_EQ(g_audio_host_rate, 44100);
    double target = 0;
    int legacy = -1;
    EXPECT_EQ(psx_audio_out_stats(nullptr, &target, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
    EXPECT_EQ(target, 120.0);
    EXPECT_EQ(legacy, 0);

    // The gate follows the mute mode.
    g_host_audio.mode = 1;
    EXPECT_TRUE(spu_output_suppressed());
    g_host_audio.mode = 2;
    EXPECT_FALSE(spu_output_suppressed());
    g_host_audio.mode = 0;

    host_audio_shutdown();
    EXPECT_FALSE(psx_sdl_audio_stream_exists());
    EXPECT_EQ(g_host_audio.device_id, 0u);
    EXPECT_FALSE(g_host_audio.bridge_active);
    EXPECT_EQ(g_host_audio.rab.ring, nullptr);
    EXPECT_EQ(g_host_audio.rab.filter, nullptr);
    EXPECT_EQ(g_host_audio.stream_clears, 1u);
    EXPECT_EQ(g_host_audio.device_closes, 1u);
}

}  // namespace

namespace {

TEST_F(HostAudioTest, MidframePumpFollowsTheAudioMode) {
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
    struct Case {
        int mode;
        uint64_t written;    // frames in the buffer afterwards
        uint32_t left_over;  // frames still in the SPU ring
    };
    // Muted: nothing moves; sink: popped and dropped; normal: pushed.
    const Case cases[] = {{1, 0, 300}, {2, 0, 0}, {0, 300, 0}};
    for (const Case& c : cases) {
        spu_output_flush();
        g_host_audio.mode = c.mode;
        advance(300);
        spu_catch_up();
        sdl_audio_pump_midframe();
        EXPECT_EQ(g_host_audio.rab.write_pos, c.written) << c.mode;
        EXPECT_EQ(spu_output_available(), c.left_over) << c.mode;
    }
}

}  // namespace
