// Host audio output: the SDL stream wrappers, the bridge-pull feed, the pump
// from the SPU's output ring, start-up opening and shutdown.
#include "host/audio_output.h"

#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/host_debug_services.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "net/netplay_services.h"
#include "base/env_switches.h"

HostAudioState g_host_audio;
int16_t sdl_audio_buf[kAudioPumpMaxFrames * 2];
extern "C" {
int32_t g_audio_unmute_resync = 0;
int32_t g_turbo_audio_sink_enabled = 0;
void host_turbo_audio_sink_set(int on) { g_turbo_audio_sink_enabled = on ? 1 : 0; }
int32_t g_turbo_audio_sink_active = 0;
uint64_t g_turbo_audio_sink_frames = 0;
int32_t g_audio_host_rate = 44100;
}

namespace {

SDL_AudioStream* s_stream = nullptr;
void (*s_feed)(void*, uint8_t*, int) = nullptr;
void* s_feed_user = nullptr;
int s_frame_bytes = 4;

constexpr int kFeedChunkBytes = 16384;

int output_gate() { return spu_output_suppressed() ? 1 : 0; }

}  // namespace

uint32_t psx_sdl_audio_open(const PsxAudioSpec* spec, PsxAudioSpec* obtained) {
    if (!spec || s_stream) return 0;
    s_feed = spec->callback;
    s_feed_user = spec->user;
    SDL_AudioSpec want{};
    want.format = SDL_AudioFormat(spec->format);
    want.channels = spec->channels;
    want.freq = spec->freq;
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want,
                                         spec->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_stream) {
        s_feed = nullptr;
        s_feed_user = nullptr;
        return 0;
    }
    const int frame = int(SDL_AUDIO_BYTESIZE(want.format)) * int(want.channels);
    s_frame_bytes = frame > 0 ? frame : 1;
    if (obtained) {
        *obtained = PsxAudioSpec{};
        obtained->freq = spec->freq;
        obtained->format = spec->format;
        obtained->channels = spec->channels;
        obtained->samples = spec->samples;
    }
    return uint32_t(SDL_GetAudioStreamDevice(s_stream));
}

void psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional, int) {
    // Whole frames only: a partial frame would be refused by the stream and
    // would hand it bytes the feed never wrote.
    alignas(8) uint8_t chunk[kFeedChunkBytes];
    const int max_chunk = kFeedChunkBytes - kFeedChunkBytes % s_frame_bytes;
    while (s_feed && additional > 0) {
        int n = additional < max_chunk ? additional : max_chunk;
        n -= n % s_frame_bytes;
        if (n <= 0) break;
        s_feed(s_feed_user, chunk, n);
        if (!SDL_PutAudioStreamData(stream, chunk, n)) break;
        additional -= n;
    }
}

int psx_sdl_audio_resume() {
    if (!s_stream) return -1;
    return SDL_ResumeAudioStreamDevice(s_stream) ? 0 : -1;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
    if (!s_stream) return;
    if (paused)
        SDL_PauseAudioStreamDevice(s_stream);
    else
        SDL_ResumeAudioStreamDevice(s_stream);
}

void psx_sdl_audio_close(uint32_t) {
    if (!s_stream) return;
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
    s_feed = nullptr;
    s_feed_user = nullptr;
}

void psx_sdl_audio_clear() {
    if (s_stream) SDL_ClearAudioStream(s_stream);
}

uint32_t psx_sdl_audio_queued_size() {
    if (!s_stream) return 0;
    const int q = SDL_GetAudioStreamQueued(s_stream);
    return q > 0 ? uint32_t(q) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* bytes, uint32_t length) {
    if (!s_stream || length > uint32_t(INT32_MAX)) return -1;
    return SDL_PutAudioStreamData(s_stream, bytes, int(length)) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_stream) SDL_LockAudioStream(s_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_stream) SDL_UnlockAudioStream(s_stream);
}

bool psx_sdl_audio_stream_exists() { return s_stream != nullptr; }

void sdl_drc_callback(void*, uint8_t* buffer, int length) {
    if (!buffer || length <= 0) return;
    if (g_host_audio.bridge_active) {
        const int frames = length / 4;
        int16_t* out = reinterpret_cast<int16_t*>(buffer);
        rab_pull(&g_host_audio.rab, out, frames);
        audio_trace_pcm(2, out, frames);
        if (length % 4) std::memset(buffer + size_t(frames) * 4, 0, size_t(length % 4));
    } else {
        std::memset(buffer, 0, size_t(length));
    }
}

bool audio_legacy_mode() {
    HostAudioState& a = g_host_audio;
    if (a.legacy < 0) {
        a.legacy = base_env_on("KESTRIX_AUDIO_LEGACY") ? 1 : 0;
    }
    return a.legacy == 1;
}

bool spu_output_suppressed() {
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || g_host_audio.mode == 1;
}

void host_audio_request_flush() { g_host_audio.flush_request = true; }

void sdl_audio_pump(bool sink) {
    HostAudioState& a = g_host_audio;
    const bool legacy = audio_legacy_mode();

    bool send = false;
    uint32_t level = 0;
    if (!sink) {
        if (legacy && s_stream) {
            const uint32_t q = psx_sdl_audio_queued_size();
            level = q;
            if (q == 0 && a.queued_once) {
                a.legacy_underruns += 1;
                audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
                send = true;
            } else if (q > kAudioLegacyMaxQueued) {
                audio_trace_event(AUDIO_EV_SKIP, q, q);
            } else {
                send = true;
            }
        } else if (!legacy && s_stream && a.bridge_active) {
            psx_sdl_audio_lock(a.device_id);
            const uint64_t u = a.rab.underruns;
            const double fill = rab_fill_ms(&a.rab);
            psx_sdl_audio_unlock(a.device_id);
            if (g_audio_unmute_resync) {
                a.last_bridge_underruns = u;
                g_audio_unmute_resync = 0;
            } else if (u > a.last_bridge_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(u - a.last_bridge_underruns), 1);
                a.last_bridge_underruns = u;
            }
            level = uint32_t(fill);
            send = true;
        }
    }

    spu_catch_up();

    if (a.flush_request) {
        spu_output_flush();
        a.flush_request = false;
        if (legacy && s_stream) {
            a.stream_clears += 1;
            psx_sdl_audio_clear();
        } else {
            g_audio_unmute_resync = 1;
        }
        return;
    }

    uint32_t n = spu_output_available();
    if (n < 1) return;
    if (n > uint32_t(kAudioPumpMaxFrames)) {
        const uint32_t excess = n - uint32_t(kAudioPumpMaxFrames);
        spu_output_drop(excess);
        if (sink) g_turbo_audio_sink_frames += excess;
        n = uint32_t(kAudioPumpMaxFrames);
    }
    audio_trace_event(AUDIO_EV_RENDER, n, level);
    const uint32_t m = spu_output_pop(sdl_audio_buf, n);

    if (sink) {
        g_turbo_audio_sink_frames += m;
        audio_trace_event(AUDIO_EV_SINK_DROP, m, 0);
        return;
    }
    if (!send || m == 0) return;

    if (a.fade_in_frames > 0) {
        const int f = a.fade_in_frames;
        const int k = f < int(m) ? f : int(m);
        const double g_start = 1.0 - double(f) / kAudioFadeFrames;
        const double g_end = 1.0 - double(f - k) / kAudioFadeFrames;
        const double inc = (g_end - g_start) / k;
        for (int i = 0; i < k; ++i) {
            const double g = g_start + inc * i;
            sdl_audio_buf[i * 2] = int16_t(sdl_audio_buf[i * 2] * g);
            sdl_audio_buf[i * 2 + 1] = int16_t(sdl_audio_buf[i * 2 + 1] * g);
        }
        a.fade_in_frames = f - k;
    }

    const int v = host_volume_get();
    if (v < 100) {
        const int vol = v < 0 ? 0 : v;
        for (uint32_t i = 0; i < m * 2; ++i) sdl_audio_buf[i] = int16_t(sdl_audio_buf[i] * vol / 100);
    }

    if (legacy) {
        audio_trace_pcm(2, sdl_audio_buf, int(m));
        psx_sdl_audio_queue(a.device_id, sdl_audio_buf, m * 4);
        a.queued_once = true;
    } else {
        psx_sdl_audio_lock(a.device_id);
        rab_push(&a.rab, sdl_audio_buf, int(m));
        psx_sdl_audio_unlock(a.device_id);
    }
}

void sdl_audio_pump_midframe() {
    if (g_host_audio.mode == 1) return;
    sdl_audio_pump(g_host_audio.mode == 2);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
    const HostAudioState& a = g_host_audio;
    const bool is_legacy = audio_legacy_mode();
    if (legacy) *legacy = is_legacy ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!is_legacy && a.bridge_active) {
        if (fill_ms) *fill_ms = a.rab.fill_ms;
        if (target_ms) *target_ms = a.rab.config.target_ms;
        if (underruns) *underruns = a.rab.underruns;
        if (overflow_drops) *overflow_drops = a.rab.overruns;
        if (correction) *correction = a.rab.correction_out;
        return 1;
    }
    if (fill_ms) *fill_ms = s_stream ? double(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = a.legacy_underruns;
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0.0;
    return s_stream ? 1 : 0;
}

void host_audio_install_pumps() {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(output_gate);
    if (g_host_audio.mode != 1) sdl_audio_pump(g_host_audio.mode == 2);
}

uint32_t host_audio_open(double target_ms) {
    HostAudioState& a = g_host_audio;
    audio_trace_init();
    // One stream per run: a second open keeps the first rather than losing it.
    if (s_stream) {
        host_audio_install_pumps();
        return a.device_id;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        const bool legacy = audio_legacy_mode();
        PsxAudioSpec spec{};
        spec.freq = 44100;
        spec.format = int32_t(SDL_AUDIO_S16LE);
        spec.channels = 2;
        spec.samples = 1024;
        spec.callback_mode = legacy ? 0 : 1;
        spec.callback = legacy ? nullptr : sdl_drc_callback;
        spec.user = nullptr;
        PsxAudioSpec got{};
        a.device_id = psx_sdl_audio_open(&spec, &got);
        if (a.device_id) {
            if (!legacy) {
                RabConfig rc;
                rab_config_defaults(&rc);
                rc.channels = 2;
                rc.in_rate = 44100.0;
                rc.out_rate = double(got.freq);
                rc.taps = 32;
                rc.phases = 512;
                rc.target_ms = target_ms;
                rc.aux1 = 235.0;
                // The stream's callback only runs after the resume below, so
                // the buffer is set up before SDL's thread can see it.
                if (rab_init(&a.rab, &rc) == 0) {
                    a.bridge_active = true;
                    a.bridge_initializations += 1;
                }
            }
            g_audio_host_rate = got.freq;
            audio_trace_set_tap_rate(2, uint32_t(got.freq));
            psx_sdl_audio_resume();
        }
    }
    host_audio_install_pumps();
    return a.device_id;
}

void host_audio_shutdown() {
    HostAudioState& a = g_host_audio;
    if (a.device_id) {
        a.stream_clears += 1;
        psx_sdl_audio_clear();
        a.device_closes += 1;
        psx_sdl_audio_close(a.device_id);
        a.device_id = 0;
    }
    if (a.bridge_active) {
        rab_free(&a.rab);
        a.bridge_active = false;
    }
}

void host_audio_reset_for_test() {
    g_host_audio = HostAudioState{};
    g_audio_unmute_resync = 0;
    g_turbo_audio_sink_active = 0;
    g_turbo_audio_sink_frames = 0;
    g_audio_host_rate = 44100;
}
