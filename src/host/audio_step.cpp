// The host audio step and the audio sync switches.
#include "host/audio_step.h"

#include <cstdio>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/host_debug_services.h"
#include "core/exec_services.h"
#include "gpu/gpu_router.h"
#include "host/audio_output.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"

namespace {

constexpr int kDefaultSyncTarget = 70;
constexpr int kMuteHoldFrames = 8;

struct StepState {
    bool muted = false;
    int32_t mute_hold = 0;
    bool sink_state = false;
    bool catchup_flag = false;
    uint64_t last_step_underruns = 0;
};
StepState s_step;

struct SyncState {
    int32_t enabled = 0;
    int32_t target = kDefaultSyncTarget;
    int32_t diagnostics = 0;
};
SyncState s_sync;

bool s_report_once = false;
uint64_t s_report_last_ms = 0;

bool bridge_ready() { return psx_sdl_audio_stream_exists() && g_host_audio.bridge_active; }

// Sends a batch the step produced itself (the mute fade-out).
void send_batch(int16_t* frames, uint32_t n) {
    if (!psx_sdl_audio_stream_exists() || n == 0) return;
    HostAudioState& a = g_host_audio;
    if (audio_legacy_mode()) {
        audio_trace_pcm(2, frames, int(n));
        psx_sdl_audio_queue(a.device_id, frames, n * 4);
        a.queued_once = true;
    } else if (a.bridge_active) {
        psx_sdl_audio_lock(a.device_id);
        rab_push(&a.rab, frames, int(n));
        psx_sdl_audio_unlock(a.device_id);
    }
}

// Audio sync's guard against latency build-up after a stall: true while the
// pacer is late after new underruns and the buffer already holds its target.
bool catch_up_sink(bool skip, bool sink_request) {
    StepState& s = s_step;
    if (!bridge_ready()) {
        s.catchup_flag = false;
        s.last_step_underruns = 0;
        return false;
    }
    HostAudioState& a = g_host_audio;
    psx_sdl_audio_lock(a.device_id);
    const uint64_t u = a.rab.underruns;
    const double fill = rab_fill_ms(&a.rab);
    const double target = a.rab.config.target_ms;
    psx_sdl_audio_unlock(a.device_id);

    const bool interp_owns =
        g_cadence.frame_interpolation != 0 && gr_backend() == 1 && gl_renderer_interpolation_owns_cadence() != 0;
    const uint64_t now = host_perf_counter();
    const uint64_t deadline = g_cadence.pacer_deadline;
    const double period_ms = g_cadence.pacing_period_ms;
    const uint64_t period_ticks =
        period_ms > 0.0 ? uint64_t(period_ms * double(host_perf_frequency()) / 1000.0) : 0;

    const bool clear = !s_sync.enabled || psx_netplay_active() || interp_owns || !(period_ms > 0.0) || skip ||
                       sink_request || (s.sink_state && !s.catchup_flag) || u < s.last_step_underruns ||
                       now < deadline || deadline == 0 || period_ticks == 0;
    if (clear)
        s.catchup_flag = false;
    else if (u > s.last_step_underruns && now - deadline >= period_ticks)
        s.catchup_flag = true;
    s.last_step_underruns = u;
    return s.catchup_flag && fill >= target && target > 0.0;
}

void begin_mute() {
    HostAudioState& a = g_host_audio;
    const int f = a.fade_in_frames;
    a.fade_in_frames = 0;
    spu_catch_up();
    const uint32_t n = spu_output_pop(sdl_audio_buf, kAudioFadeFrames);
    if (n > 0) {
        const double start = (double(host_volume_get()) / 100.0) * (1.0 - double(f) / kAudioFadeFrames);
        const double fall = start / double(n);
        double g = start;
        for (uint32_t i = 0; i < n; ++i) {
            sdl_audio_buf[i * 2] = int16_t(sdl_audio_buf[i * 2] * g);
            sdl_audio_buf[i * 2 + 1] = int16_t(sdl_audio_buf[i * 2 + 1] * g);
            g -= fall;
        }
    }
    audio_trace_event(AUDIO_EV_MUTE, n, 0);
    send_batch(sdl_audio_buf, n);
    s_step.muted = true;
}

}  // namespace

void host_audio_step(bool skip, bool turbo, bool fast_forward) {
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) return;
    StepState& s = s_step;
    HostAudioState& a = g_host_audio;

    const bool ff_sink = fast_forward && manual_fast_forward_multiplier() != 1.0;
    const bool r = (s_sync.enabled && (psx_bios_hle_boot_turbo_active() || ff_sink)) ||
                   (turbo && g_turbo_audio_sink_enabled);
    const bool c = catch_up_sink(skip, r);

    audio_trace_note_frame(uint32_t(s_frame_count));

    if (skip) {
        if (!s.muted) begin_mute();
        a.mode = 1;
        s.mute_hold = kMuteHoldFrames;
        return;
    }
    if (s.muted) {
        if (s.mute_hold > 0) {
            s.mute_hold -= 1;
            a.mode = 1;
            return;
        }
        s.muted = false;
        a.fade_in_frames = kAudioFadeFrames;
        audio_trace_event(AUDIO_EV_UNMUTE, kAudioFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }

    if (r || c) {
        if (!s.sink_state) {
            s.sink_state = true;
            audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        a.mode = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s.sink_state) {
        s.sink_state = false;
        if (s_sync.enabled && bridge_ready() && !audio_legacy_mode()) {
            psx_sdl_audio_lock(a.device_id);
            rab_resume_after_sink(&a.rab);
            psx_sdl_audio_unlock(a.device_id);
            a.fade_in_frames = 0;
        } else {
            a.fade_in_frames = kAudioFadeFrames;
        }
        audio_trace_event(AUDIO_EV_UNMUTE, uint32_t(a.fade_in_frames), 2);
        g_audio_unmute_resync = 1;
    }
    a.mode = 0;
    sdl_audio_pump(false);
}

void host_audio_buffer_report() {
    if (!psx_audio_sync_diagnostics() || !bridge_ready()) return;
    const uint64_t counter = host_perf_counter();
    const uint64_t freq = host_perf_frequency();
    const uint64_t now_ms = counter / freq * 1000 + counter % freq * 1000 / freq;
    if (s_report_once && now_ms - s_report_last_ms < 1000) return;
    s_report_once = true;
    s_report_last_ms = now_ms;
    HostAudioState& a = g_host_audio;
    psx_sdl_audio_lock(a.device_id);
    const uint64_t w = a.rab.write_pos;
    const double rp = a.rab.read_pos;
    const double in_rate = a.rab.config.in_rate;
    const double target = a.rab.config.target_ms;
    const uint64_t underruns = a.rab.underruns;
    const uint64_t overruns = a.rab.overruns;
    psx_sdl_audio_unlock(a.device_id);
    double fill = double(w) - rp;
    if (fill < 0.0) fill = 0.0;
    fill = in_rate > 0.0 ? fill * 1000.0 / in_rate : 0.0;
    std::fprintf(stderr,
                 "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f "
                 "underruns=%llu overflow_frames=%llu device_closes=%llu stream_clears=%llu "
                 "bridge_initializations=%llu\n",
                 double(counter) * 1000.0 / double(freq), psx_audio_sync_target(180), target, fill, (unsigned long long)underruns,
                 (unsigned long long)overruns, (unsigned long long)a.device_closes,
                 (unsigned long long)a.stream_clears, (unsigned long long)a.bridge_initializations);
}

void host_audio_step_reset_for_test() {
    s_step = StepState{};
    s_sync = SyncState{};
    s_report_once = false;
    s_report_last_ms = 0;
}

extern "C" {

void psx_audio_sync_set_enabled(int on) {
    s_sync.enabled = on != 0;
    if (!s_sync.enabled) {
        s_sync.target = kDefaultSyncTarget;
        s_sync.diagnostics = 0;
    }
}

int psx_audio_sync_enabled(void) { return s_sync.enabled; }

int psx_audio_sync_set_target(uint32_t ms) {
    if (ms < 20 || ms > 180 || ms % 5 != 0) return 0;
    s_sync.target = int32_t(ms);
    return 1;
}

int psx_audio_sync_target(int default_ms) { return s_sync.enabled ? s_sync.target : default_ms; }

void psx_audio_sync_set_diagnostics(int on) { s_sync.diagnostics = on != 0; }

int psx_audio_sync_diagnostics(void) { return s_sync.enabled && s_sync.diagnostics; }

}  // extern "C"
