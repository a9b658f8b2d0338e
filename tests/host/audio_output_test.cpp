#include "host/host_osd.h"
// Host audio output: the environment switch, the stream wrappers, the pump's
#include "host/host_osd.h"
// fades, volume, flushes, underrun and skip rules, statistics and shutdown.
#include "host/host_osd.h"
#include "audio_output_fixture.h"
#include "host/host_osd.h"

#include "host/host_osd.h"
#include "core/interrupts.h"
#include "host/host_osd.h"

#include "host/host_osd.h"
using namespace audio_test;
#include "host/host_osd.h"

#include "host/host_osd.h"
namespace {
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, LegacySwitchFromTheEnvironment) {
#include "host/host_osd.h"
    struct Case {
#include "host/host_osd.h"
        const char* value;  // null: unset
#include "host/host_osd.h"
        bool legacy;
#include "host/host_osd.h"
    };
#include "host/host_osd.h"
    const Case cases[] = {{nullptr, false}, {"", false},   {"0", false},  {"0yes", false},
#include "host/host_osd.h"
                          {"1", true},      {"yes", true}, {"true", true}};
#include "host/host_osd.h"
    for (const Case& c : cases) {
#include "host/host_osd.h"
        host_audio_reset_for_test();
#include "host/host_osd.h"
        if (c.value)
#include "host/host_osd.h"
            setenv("KESTRIX_AUDIO_LEGACY", c.value, 1);
#include "host/host_osd.h"
        else
#include "host/host_osd.h"
            unsetenv("KESTRIX_AUDIO_LEGACY");
#include "host/host_osd.h"
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
#include "host/host_osd.h"
        // Read once: a later change is not seen.
#include "host/host_osd.h"
        setenv("KESTRIX_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
#include "host/host_osd.h"
        EXPECT_EQ(audio_legacy_mode(), c.legacy);
#include "host/host_osd.h"
    }
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, WrappersWithoutStreamAndSecondOpen) {
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_resume(), -1);
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
#include "host/host_osd.h"
    int16_t x[4] = {};
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queue(0, x, 8), -1);
#include "host/host_osd.h"
    psx_sdl_audio_lock(0);
#include "host/host_osd.h"
    psx_sdl_audio_unlock(0);
#include "host/host_osd.h"
    psx_sdl_audio_clear();
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
#include "host/host_osd.h"

#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(true)) << SDL_GetError();
#include "host/host_osd.h"
    PsxAudioSpec spec{};
#include "host/host_osd.h"
    spec.freq = 22050;
#include "host/host_osd.h"
    spec.format = int32_t(SDL_AUDIO_S16LE);
#include "host/host_osd.h"
    spec.channels = 1;
#include "host/host_osd.h"
    PsxAudioSpec got{};
#include "host/host_osd.h"
    got.freq = 1;
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_open(&spec, &got), 0u);
#include "host/host_osd.h"
    EXPECT_EQ(got.freq, 1);  // untouched
#include "host/host_osd.h"
    EXPECT_TRUE(psx_sdl_audio_stream_exists());
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queue(0, x, 8), 0);
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), 8u);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, FeedHandsWholeFramesOnly) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
#include "host/host_osd.h"
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
#include "host/host_osd.h"
    SDL_AudioStream* probe = SDL_CreateAudioStream(&spec, &spec);
#include "host/host_osd.h"
    ASSERT_NE(probe, nullptr);
#include "host/host_osd.h"
    // 4,098 bytes asked: one frame and two bytes over 4,096 are not handed.
#include "host/host_osd.h"
    psx_sdl3_audio_feed(nullptr, probe, 4098, 4098);
#include "host/host_osd.h"
    EXPECT_EQ(SDL_GetAudioStreamQueued(probe), 4096);
#include "host/host_osd.h"
    // More than one chunk of 16 KiB.
#include "host/host_osd.h"
    SDL_ClearAudioStream(probe);
#include "host/host_osd.h"
    psx_sdl3_audio_feed(nullptr, probe, 40000, 40000);
#include "host/host_osd.h"
    EXPECT_EQ(SDL_GetAudioStreamQueued(probe), 40000);
#include "host/host_osd.h"
    SDL_DestroyAudioStream(probe);
#include "host/host_osd.h"
    // The bridge was priming, so all of it was silence pulled from it.
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.pulled, uint64_t(1024 + 10000));
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, FadeInSpreadsOverPumpsFromZeroToFull) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
#include "host/host_osd.h"
    g_left = 16000;
#include "host/host_osd.h"
    g_right = -16000;
#include "host/host_osd.h"
    g_host_audio.fade_in_frames = kAudioFadeFrames;
#include "host/host_osd.h"
    uint64_t pushed = 0;
#include "host/host_osd.h"
    for (int i = 0; i < 4; ++i) {
#include "host/host_osd.h"
        advance(600);
#include "host/host_osd.h"
        sdl_audio_pump(false);
#include "host/host_osd.h"
        pushed += 600;
#include "host/host_osd.h"
        ASSERT_EQ(g_host_audio.rab.write_pos, pushed);
#include "host/host_osd.h"
    }
#include "host/host_osd.h"
    EXPECT_EQ(pushed_left(0), 0);
#include "host/host_osd.h"
    EXPECT_EQ(pushed_right(0), 0);
#include "host/host_osd.h"
    EXPECT_NEAR(pushed_left(882), 8000, 10);
#include "host/host_osd.h"
    EXPECT_NEAR(pushed_right(882), -8000, 10);
#include "host/host_osd.h"
    EXPECT_LT(pushed_left(1763), 16000);
#include "host/host_osd.h"
    EXPECT_GT(pushed_left(1763), 15970);
#include "host/host_osd.h"
    EXPECT_EQ(pushed_left(1764), 16000);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.fade_in_frames, 0);
#include "host/host_osd.h"
    // Rising, across the pump boundaries too.
#include "host/host_osd.h"
    for (uint64_t n = 1; n < 1764; ++n) ASSERT_GE(pushed_left(n), pushed_left(n - 1)) << n;
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, VolumeScalesWithTruncationTowardZero) {
#include "host/host_osd.h"
    struct Case {
#include "host/host_osd.h"
        int volume;
#include "host/host_osd.h"
        int16_t in, out;
#include "host/host_osd.h"
    };
#include "host/host_osd.h"
    const Case cases[] = {{100, 10001, 10001}, {50, 10001, 5000}, {50, -10001, -5000}, {0, 12345, 0}, {33, 100, 33}};
#include "host/host_osd.h"
    for (const Case& c : cases) {
#include "host/host_osd.h"
        host_volume_set(c.volume);
#include "host/host_osd.h"
        g_left = c.in;
#include "host/host_osd.h"
        g_right = int16_t(-c.in);
#include "host/host_osd.h"
        ASSERT_TRUE(open_paused(false)) << SDL_GetError();
#include "host/host_osd.h"
        advance(100);
#include "host/host_osd.h"
        sdl_audio_pump(false);
#include "host/host_osd.h"
        EXPECT_EQ(pushed_left(50), c.out) << c.volume << " " << c.in;
#include "host/host_osd.h"
        EXPECT_EQ(pushed_right(50), -c.out) << c.volume << " " << c.in;
#include "host/host_osd.h"
        host_audio_shutdown();
#include "host/host_osd.h"
    }
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, OnlyTheNewest2048FramesMove) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
#include "host/host_osd.h"
    g_count_up = true;
#include "host/host_osd.h"
    advance(3000);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.write_pos, 2048u);
#include "host/host_osd.h"
    EXPECT_EQ(pushed_left(0), 3000 - 2048);
#include "host/host_osd.h"
    EXPECT_EQ(spu_output_available(), 0u);
#include "host/host_osd.h"
    const auto renders = events(AUDIO_EV_RENDER);
#include "host/host_osd.h"
    ASSERT_EQ(renders.size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(renders[0].value, 2048u);
#include "host/host_osd.h"

#include "host/host_osd.h"
    // Sinking counts the excess and the popped frames as discarded.
#include "host/host_osd.h"
    advance(2500);
#include "host/host_osd.h"
    sdl_audio_pump(true);
#include "host/host_osd.h"
    EXPECT_EQ(g_turbo_audio_sink_frames, 2500u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.write_pos, 2048u);
#include "host/host_osd.h"
    ASSERT_EQ(events(AUDIO_EV_SINK_DROP).size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(events(AUDIO_EV_SINK_DROP)[0].value, 2048u);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, BridgeUnderrunsReportedByDifferenceAndRebasedAfterFlush) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(false, 20.0)) << SDL_GetError();
#include "host/host_osd.h"
    std::vector<int16_t> out(4096 * 2);
#include "host/host_osd.h"
    const auto play_dry = [&] {
#include "host/host_osd.h"
        psx_sdl_audio_lock(0);
#include "host/host_osd.h"
        rab_pull(&g_host_audio.rab, out.data(), 100);   // primes and plays
#include "host/host_osd.h"
        rab_pull(&g_host_audio.rab, out.data(), 4096);  // runs dry
#include "host/host_osd.h"
        psx_sdl_audio_unlock(0);
#include "host/host_osd.h"
    };
#include "host/host_osd.h"
    advance(1500);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    play_dry();
#include "host/host_osd.h"
    ASSERT_EQ(g_host_audio.rab.underruns, 1u);
#include "host/host_osd.h"
    advance(10);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    auto ev = events(AUDIO_EV_UNDERRUN);
#include "host/host_osd.h"
    ASSERT_EQ(ev.size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(ev[0].value, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(ev[0].level, 1u);
#include "host/host_osd.h"

#include "host/host_osd.h"
    advance(1500);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    // A flush drops pending SPU output; the underrun that follows is taken
#include "host/host_osd.h"
    // as the new baseline by the next pump instead of being reported.
#include "host/host_osd.h"
    advance(500);
#include "host/host_osd.h"
    host_audio_request_flush();
#include "host/host_osd.h"
    const uint64_t w = g_host_audio.rab.write_pos;
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(spu_output_available(), 0u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.write_pos, w);
#include "host/host_osd.h"
    EXPECT_EQ(g_audio_unmute_resync, 1);
#include "host/host_osd.h"
    EXPECT_FALSE(g_host_audio.flush_request);
#include "host/host_osd.h"
    play_dry();
#include "host/host_osd.h"
    ASSERT_EQ(g_host_audio.rab.underruns, 2u);
#include "host/host_osd.h"
    advance(10);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(events(AUDIO_EV_UNDERRUN).size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.last_bridge_underruns, 2u);
#include "host/host_osd.h"
    EXPECT_EQ(g_audio_unmute_resync, 0);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, LegacyQueueUnderrunSkipAndFlush) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(true)) << SDL_GetError();
#include "host/host_osd.h"
    // The first pump with an empty queue is no underrun.
#include "host/host_osd.h"
    advance(100);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_TRUE(events(AUDIO_EV_UNDERRUN).empty());
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);
#include "host/host_osd.h"
    EXPECT_EQ(audio_trace_tap_total(2), 100u);
#include "host/host_osd.h"

#include "host/host_osd.h"
    // Found empty after holding data: an underrun, and the batch is sent.
#include "host/host_osd.h"
    psx_sdl_audio_clear();
#include "host/host_osd.h"
    advance(100);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(events(AUDIO_EV_UNDERRUN).size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.legacy_underruns, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);
#include "host/host_osd.h"

#include "host/host_osd.h"
    // More than 200 ms queued: the batch is popped and dropped.
#include "host/host_osd.h"
    std::vector<int16_t> fill(35000 / 2, 1);
#include "host/host_osd.h"
    ASSERT_EQ(psx_sdl_audio_queue(0, fill.data(), 35000), 0);
#include "host/host_osd.h"
    const uint32_t q = psx_sdl_audio_queued_size();
#include "host/host_osd.h"
    ASSERT_GT(q, kAudioLegacyMaxQueued);
#include "host/host_osd.h"
    advance(100);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), q);
#include "host/host_osd.h"
    EXPECT_EQ(spu_output_available(), 0u);
#include "host/host_osd.h"
    ASSERT_EQ(events(AUDIO_EV_SKIP).size(), 1u);
#include "host/host_osd.h"
    EXPECT_EQ(events(AUDIO_EV_SKIP)[0].value, q);
#include "host/host_osd.h"

#include "host/host_osd.h"
    // A flush empties the stream's queue.
#include "host/host_osd.h"
    host_audio_request_flush();
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.stream_clears, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(g_audio_unmute_resync, 0);
#include "host/host_osd.h"

#include "host/host_osd.h"
    double fill_ms = -1, target = -1, corr = -1;
#include "host/host_osd.h"
    uint64_t under = 0, drops = 9;
#include "host/host_osd.h"
    int legacy = -1, rate = 0;
#include "host/host_osd.h"
    EXPECT_EQ(psx_audio_out_stats(&fill_ms, &target, &under, &drops, &corr, &legacy, &rate), 1);
#include "host/host_osd.h"
    EXPECT_EQ(legacy, 1);
#include "host/host_osd.h"
    EXPECT_EQ(under, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(drops, 0u);
#include "host/host_osd.h"
    EXPECT_EQ(target, 0.0);
#include "host/host_osd.h"
    EXPECT_EQ(rate, 44100);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, NoStreamDrainsAndReportsNoOutput) {
#include "host/host_osd.h"
    advance(5000);
#include "host/host_osd.h"
    sdl_audio_pump(false);
#include "host/host_osd.h"
    EXPECT_EQ(spu_output_available(), 0u);
#include "host/host_osd.h"
    int legacy = -1, rate = 0;
#include "host/host_osd.h"
    double fill = -1;
#include "host/host_osd.h"
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 0);
#include "host/host_osd.h"
    EXPECT_EQ(fill, 0.0);
#include "host/host_osd.h"
    EXPECT_EQ(legacy, 0);
#include "host/host_osd.h"
    EXPECT_EQ(rate, 44100);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, OpenStartsTheBridgeAndShutdownClosesFirst) {
#include "host/host_osd.h"
    const uint32_t id = host_audio_open(120.0);
#include "host/host_osd.h"
    if (!id) GTEST_SKIP() << "no audio device: " << SDL_GetError();
#include "host/host_osd.h"
    EXPECT_TRUE(g_host_audio.bridge_active);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.bridge_initializations, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.config.target_ms, 120.0);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.config.aux1, 235.0);
#include "host/host_osd.h"
    EXPECT_EQ(g_audio_host_rate, 44100);
#include "host/host_osd.h"
    double target = 0;
#include "host/host_osd.h"
    int legacy = -1;
#include "host/host_osd.h"
    EXPECT_EQ(psx_audio_out_stats(nullptr, &target, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
#include "host/host_osd.h"
    EXPECT_EQ(target, 120.0);
#include "host/host_osd.h"
    EXPECT_EQ(legacy, 0);
#include "host/host_osd.h"

#include "host/host_osd.h"
    // The gate follows the mute mode.
#include "host/host_osd.h"
    g_host_audio.mode = 1;
#include "host/host_osd.h"
    EXPECT_TRUE(spu_output_suppressed());
#include "host/host_osd.h"
    g_host_audio.mode = 2;
#include "host/host_osd.h"
    EXPECT_FALSE(spu_output_suppressed());
#include "host/host_osd.h"
    g_host_audio.mode = 0;
#include "host/host_osd.h"

#include "host/host_osd.h"
    host_audio_shutdown();
#include "host/host_osd.h"
    EXPECT_FALSE(psx_sdl_audio_stream_exists());
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.device_id, 0u);
#include "host/host_osd.h"
    EXPECT_FALSE(g_host_audio.bridge_active);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.ring, nullptr);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.rab.filter, nullptr);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.stream_clears, 1u);
#include "host/host_osd.h"
    EXPECT_EQ(g_host_audio.device_closes, 1u);
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
}  // namespace
#include "host/host_osd.h"

#include "host/host_osd.h"
namespace {
#include "host/host_osd.h"

#include "host/host_osd.h"
TEST_F(HostAudioTest, MidframePumpFollowsTheAudioMode) {
#include "host/host_osd.h"
    ASSERT_TRUE(open_paused(false)) << SDL_GetError();
#include "host/host_osd.h"
    struct Case {
#include "host/host_osd.h"
        int mode;
#include "host/host_osd.h"
        uint64_t written;    // frames in the buffer afterwards
#include "host/host_osd.h"
        uint32_t left_over;  // frames still in the SPU ring
#include "host/host_osd.h"
    };
#include "host/host_osd.h"
    // Muted: nothing moves; sink: popped and dropped; normal: pushed.
#include "host/host_osd.h"
    const Case cases[] = {{1, 0, 300}, {2, 0, 0}, {0, 300, 0}};
#include "host/host_osd.h"
    for (const Case& c : cases) {
#include "host/host_osd.h"
        spu_output_flush();
#include "host/host_osd.h"
        g_host_audio.mode = c.mode;
#include "host/host_osd.h"
        advance(300);
#include "host/host_osd.h"
        spu_catch_up();
#include "host/host_osd.h"
        sdl_audio_pump_midframe();
#include "host/host_osd.h"
        EXPECT_EQ(g_host_audio.rab.write_pos, c.written) << c.mode;
#include "host/host_osd.h"
        EXPECT_EQ(spu_output_available(), c.left_over) << c.mode;
#include "host/host_osd.h"
    }
#include "host/host_osd.h"
}
#include "host/host_osd.h"

#include "host/host_osd.h"
}  // namespace
