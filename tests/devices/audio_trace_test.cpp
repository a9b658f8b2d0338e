// Audio trace: tap statistics, the event ring and its counters.
#include "devices/audio_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class AudioTraceTest : public ::testing::Test {
protected:
    void SetUp() override { audio_trace_init(); }
};

TEST_F(AudioTraceTest, TapStatistics) {
    struct Case {
        const char* name;
        std::vector<int16_t> frames;
        uint64_t nonzero, audible;
        int32_t peak;
    };
    const Case cases[] = {
        {"most negative sample", {-32768, 0}, 1, 1, 32768},
        {"256 is not audible", {256, -256}, 1, 0, 256},
        {"257 is audible", {0, -257}, 1, 1, 257},
        {"silence", {0, 0, 0, 0}, 0, 0, 0},
        {"mixed", {0, 0, 3, 1000, -5, 2}, 2, 1, 1000},
        {"nine frames: two runs of four, then one",
         {0, 0, 256, -256, 0, -257, -32768, 0, 3, 1000, -5, 2, 0, 0, 7, 0, 0, -32767}, 7, 4, 32768},
        {"the peak in the last frame", {1, 0, 2, 0, 3, 0, 4, 0, -300, 0}, 5, 1, 300},
    };
    for (const Case& c : cases) {
        audio_trace_init();
        audio_trace_pcm(1, c.frames.data(), int(c.frames.size() / 2));
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_EQ(st.frames[1], c.frames.size() / 2) << c.name;
        EXPECT_EQ(st.nonzero[1], c.nonzero) << c.name;
        EXPECT_EQ(st.audible[1], c.audible) << c.name;
        EXPECT_EQ(st.peak[1], c.peak) << c.name;
        EXPECT_EQ(st.frames[0] + st.frames[2] + st.frames[3], 0u) << c.name;
    }
    const int16_t f[2] = {1, 1};
    audio_trace_pcm(4, f, 1);
    audio_trace_pcm(0, nullptr, 1);
    audio_trace_pcm(0, f, 0);
    EXPECT_EQ(audio_trace_tap_total(0), 0u) << "bad taps, null frames and empty counts are ignored";
    EXPECT_EQ(audio_trace_tap_total(9), 0u);
}

TEST_F(AudioTraceTest, TapRates) {
    EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
    audio_trace_set_tap_rate(2, 48000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u) << "a zero rate changes nothing";
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u) << "init keeps rates";
    audio_trace_set_tap_rate(7, 22050);
    EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
    audio_trace_set_tap_rate(2, 44100);
}

TEST_F(AudioTraceTest, EventsAndKindCounters) {
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u) << "no RENDER event yet";
    EXPECT_EQ(st.queue_hiwater, 0u);

    audio_trace_note_frame(42);
    const int16_t f[4] = {1, 2, 3, 4};
    audio_trace_pcm(0, f, 2);
    audio_trace_event(AUDIO_EV_RENDER, 100, 900);
    audio_trace_event(AUDIO_EV_RENDER, 100, 300);
    audio_trace_event(AUDIO_EV_RENDER, 100, 600);
    audio_trace_event(AUDIO_EV_SKIP, 5, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 2, 1);
    audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_REG, 0x1F801D88, 0xFFFF);
    audio_trace_event(42, 1, 1);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.renders, 3u);
    EXPECT_EQ(st.queue_hiwater, 900u);
    EXPECT_EQ(st.queue_lowater, 300u);
    EXPECT_EQ(st.skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mutes, 1u);
    EXPECT_EQ(st.unmutes, 2u);
    EXPECT_EQ(st.events_total, 10u);

    AudioTraceEvent ev[16];
    ASSERT_EQ(audio_trace_events_get(ev, 16), 10u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].spu_out_frames, 2u);
    EXPECT_EQ(ev[0].frame, 42u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[0].reserved, 0);
    EXPECT_EQ(ev[8].value, 0x1F801D88u);
    EXPECT_EQ(ev[8].level, 0xFFFFu);
    EXPECT_EQ(ev[9].kind, 42);
    EXPECT_EQ(audio_trace_events_get(nullptr, 4), 0u);
    EXPECT_EQ(audio_trace_events_get(ev, 0), 0u);

    audio_trace_init();
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.events_total, 0u);
    EXPECT_EQ(st.renders, 0u);
    EXPECT_EQ(st.queue_lowater, 0u);
    EXPECT_EQ(st.frames[0], 0u);
    audio_trace_get_stats(nullptr);
}

TEST_F(AudioTraceTest, RingKeepsTheNewestEvents) {
    const uint64_t total = AUDIO_TRACE_EVENTS + 1000;
    for (uint64_t i = 0; i < total; ++i) audio_trace_event(AUDIO_EV_DMA, uint32_t(i), 0);
    EXPECT_EQ(audio_trace_events_total(), total);
    std::vector<AudioTraceEvent> ev(AUDIO_TRACE_EVENTS + 5);
    ASSERT_EQ(audio_trace_events_get(ev.data(), uint32_t(ev.size())), AUDIO_TRACE_EVENTS);
    for (uint32_t i = 0; i < AUDIO_TRACE_EVENTS; ++i) {
        ASSERT_EQ(ev[i].seq, total - AUDIO_TRACE_EVENTS + i);
        ASSERT_EQ(ev[i].value, uint32_t(ev[i].seq));
    }
}

// The device thread feeds tap 2 while the emulation thread reads the trace.
TEST_F(AudioTraceTest, HostTapFromAnotherThread) {
    std::atomic<bool> stop{false};
    const std::vector<int16_t> frames(256 * 2, 300);
    std::thread feeder([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) audio_trace_pcm(2, frames.data(), 256);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t last = 0;
    while (audio_trace_tap_total(2) < 2000u * 256 && std::chrono::steady_clock::now() < deadline) {
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_GE(st.frames[2], last) << "the total never goes back";
        last = st.frames[2];
        audio_trace_event(AUDIO_EV_RENDER, 1, 1);
    }
    stop = true;
    feeder.join();
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[2], 2000u * 256);
    EXPECT_EQ(st.audible[2], 2000u * 256);
    EXPECT_EQ(st.peak[2], 300);
}

TEST_F(AudioTraceTest, WavDumpIsNotOffered) {
    const std::string path = ::testing::TempDir() + "audio_trace_dump.wav";
    std::remove(path.c_str());
    const int16_t f[2] = {1000, 1000};
    audio_trace_pcm(0, f, 1);
    EXPECT_EQ(audio_trace_dump_wav(0, path.c_str(), 1), -1);
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr) << "no file is written";
}

}  // namespace
