// Shared set-up of the host audio tests: a fresh SPU whose rendered blocks are
// replaced by a chosen pattern, and the host audio state reset.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"
#include "host/host_osd.h"
#include "host/audio_output.h"
#include "host/audio_step.h"
#include "host/host_settings.h"

namespace audio_test {

// Pattern written over every rendered SPU block: a constant pair, or (with
// count_up) left = running frame number, right = its negation.
inline int16_t g_left = 10000;
inline int16_t g_right = -10000;
inline bool g_count_up = false;
inline int16_t g_next = 0;

inline void pattern(int16_t* frames, int count) {
    for (int i = 0; i < count; ++i) {
        if (g_count_up) {
            frames[i * 2] = g_next;
            frames[i * 2 + 1] = int16_t(-g_next);
            ++g_next;
        } else {
            frames[i * 2] = g_left;
            frames[i * 2 + 1] = g_right;
        }
    }
}

class HostAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dummy driver: it never consumes from a paused device, and no
        // sound device is needed.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("KESTRIX_AUDIO_LEGACY");
        host_audio_reset_for_test();
        host_audio_step_reset_for_test();
        audio_trace_init();
        psx_cycle_count = 1000000;
        spu_init();
        spu_catch_up();
        g_left = 10000;
        g_right = -10000;
        g_count_up = false;
        g_next = 0;
        spu_set_pcm_overlay(pattern);
        host_volume_set(100);
    }
    void TearDown() override {
        host_audio_shutdown();
        spu_set_pcm_overlay(nullptr);
        spu_set_output_gate(nullptr);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("KESTRIX_AUDIO_LEGACY");
    }
    // Guest time worth `frames` SPU frames.
    static void advance(uint32_t frames) {
        psx_cycle_count += uint64_t(frames) * SPU_CYCLES_PER_FRAME;
    }
    // Opens a stream whose device stays paused, so nothing is consumed.
    bool open_paused(bool legacy, double target_ms = 180.0) {
        if (legacy) setenv("KESTRIX_AUDIO_LEGACY", "1", 1);
        if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return false;
        PsxAudioSpec spec{};
        spec.freq = 44100;
        spec.format = int32_t(SDL_AUDIO_S16LE);
        spec.channels = 2;
        spec.samples = 1024;
        spec.callback = legacy ? nullptr : sdl_drc_callback;
        PsxAudioSpec got{};
        g_host_audio.device_id = psx_sdl_audio_open(&spec, &got);
        if (!g_host_audio.device_id) return false;
        if (!legacy) {
            RabConfig rc;
            rab_config_defaults(&rc);
            rc.in_rate = 44100.0;
            rc.out_rate = got.freq;
            rc.target_ms = target_ms;
            if (rab_init(&g_host_audio.rab, &rc) != 0) return false;
            g_host_audio.bridge_active = true;
        }
        return true;
    }
    // Left sample of the n-th frame pushed into the resampling buffer.
    static int16_t pushed_left(uint64_t n) {
        const RabState& r = g_host_audio.rab;
        return int16_t(std::lround(r.ring[(n % uint64_t(r.capacity)) * 2] * 32768.0f));
    }
    static int16_t pushed_right(uint64_t n) {
        const RabState& r = g_host_audio.rab;
        return int16_t(std::lround(r.ring[(n % uint64_t(r.capacity)) * 2 + 1] * 32768.0f));
    }
    static std::vector<AudioTraceEvent> events(uint16_t kind) {
        std::vector<AudioTraceEvent> all(4096);
        all.resize(audio_trace_events_get(all.data(), uint32_t(all.size())));
        std::vector<AudioTraceEvent> out;
        for (const auto& e : all)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

}  // namespace audio_test
