// Stereo pairs and local groups: two to four eye transactions of one
// rectangle at one guest moment, published together, with stereo pairs shed
// while they cost more than the frame budget.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "base/stereo_shed_policy.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "exec/abi/psx_frame_trace.h"
#include "render/gl/gl_backend.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "base/env_switches.h"

namespace {

constexpr double kGuestCyclesPerMs = 33868.8;

struct Pairs {
    int in_progress;
    StereoShedPolicy policy;
    int policy_ready;
    int have_key;
    uint32_t key[3];
    double plugin_budget;
    int env_read;
    double env_budget;
    uint64_t last_attempt_ticks;
};
Pairs s_p;

struct EyeAdapter {
    RenderPassCallback callback;
    void* user;
    int eye;
};

int stereo_eye_draw(CPUState* ctx, void* user, uint32_t) {
    const EyeAdapter* a = static_cast<const EyeAdapter*>(user);
    return a->callback(ctx, a->user, uint32_t(a->eye));
}

StereoShedPolicy* policy() {
    if (!s_p.policy_ready) {
        stereo_shed_policy_init(&s_p.policy);
        stereo_shed_policy_configure_from_env(&s_p.policy);
        s_p.policy_ready = 1;
    }
    return &s_p.policy;
}

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }

void set_failure(StereoRenderStats* st, const char* text) {
    std::snprintf(st->failure, sizeof st->failure, "%s", text);
}

double ms_since(uint64_t t0) {
    const uint64_t f = gl_renderer_perf_frequency();
    return double(gl_renderer_perf_ticks() - t0) * 1000.0 / double(f ? f : 1);
}

bool rect_fits(const RenderPassRequest* r) {
    return r->struct_size >= 16 && r->w && r->h && r->x + r->w <= 1024 && r->y + r->h <= 512;
}

int budget_source(double* ms, uint32_t frames) {
    if (!s_p.env_read) {
        s_p.env_read = 1;
        s_p.env_budget = 0;
        if (const auto d = base_env_real("PSX_STEREO_SHED_BUDGET_MS", 0.0, 1000.0); d && *d > 0 && *d < 1000)
            s_p.env_budget = *d;
    }
    if (s_p.env_budget > 0) return *ms = s_p.env_budget, 2;
    if (s_p.plugin_budget > 0) return *ms = s_p.plugin_budget, 1;
    *ms = double(frames) * double(g_psx_vblank_cycles) / kGuestCyclesPerMs * 0.8;
    return 0;
}

// The present path's newest GPU times, for the pair being traced.
void trace_gpu_sample() {
    double scene = 0, present = 0;
    int age = 0;
    if (!gl_renderer_perf_latest_gpu(&scene, &present, &age)) return;
    psx_frame_trace_gpu_sample(uint32_t(scene * 1000.0), uint32_t(present * 1000.0), uint32_t(age));
}

uint64_t trace_us_since(uint64_t t0) { return trace_ticks_to_us(gl_renderer_perf_ticks() - t0); }

}  // namespace

double shed_budget_ms(uint32_t frames) {
    double ms = 0;
    budget_source(&ms, frames);
    return ms;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t period) {
    return now >= pair_cycle && now - pair_cycle <= 24u * period ? 1 : 0;
}

void stereo_pairs_env_reread() {
    s_p.env_read = 0;
    s_p.policy_ready = 0;
    s_p.have_key = 0;
    s_p.plugin_budget = 0;
}

int render_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user, int local,
                int views) {
    if (s_p.in_progress) return 0;
    StereoRenderStats* st = render_stereo_stats_live();
    RenderPassStats* ps = render_pass_stats_live();
    ++st->attempts;
    st->last_eye = -1;
    if (!ctx || !request || !callback || !rect_fits(request) || request->alpha_q16 < 1 || request->alpha_q16 > 8) {
        ++st->refused;
        set_failure(st, "arguments");
        return 0;
    }
    if (transaction_status(local ? 3 : 1) != kPassReady) {
        ++st->refused;
        set_failure(st, "status");
        return 0;
    }
    const bool traced = !local && psx_frame_trace_enabled();
    if (traced) {
        psx_frame_trace_open();
        const uint64_t now_ticks = gl_renderer_perf_ticks();
        if (s_p.last_attempt_ticks) psx_frame_trace_add(0, trace_ticks_to_us(now_ticks - s_p.last_attempt_ticks));
        s_p.last_attempt_ticks = now_ticks;
        psx_frame_trace_ids(s_frame_count, psx_cycle_count);
        psx_frame_trace_attempt(st->attempts, 0, 0);
    }
    const uint32_t frames = request->alpha_q16;
    double budget = 0;
    st->budget_source = uint32_t(budget_source(&budget, frames));
    st->budget_ms = budget;
    const uint32_t key[3] = {frames, request->w, request->h};
    StereoShedPolicy* pol = policy();
    if (!s_p.have_key || std::memcmp(key, s_p.key, sizeof key) != 0) {
        if (s_p.have_key) ++st->budget_resets;
        std::memcpy(s_p.key, key, sizeof key);
        s_p.have_key = 1;
        stereo_shed_policy_reset(pol);
        st->shed_streak = 0;
    }
    stereo_shed_policy_set_budget(pol, budget);
    if (!local) {
        const uint64_t now = now_ms();
        const int was_shedding = pol->shedding;
        if (stereo_shed_policy_should_shed(pol, now)) {
            ++st->shed;
            ++st->stale_frames;
            st->shed_streak = stereo_shed_policy_streak_sheds(pol);
            if (st->shed_streak > st->shed_streak_max) st->shed_streak_max = st->shed_streak;
            st->shed_streak_ms = stereo_shed_policy_streak_ms(pol, now);
            st->shedding = 1;
            if (traced) {
                psx_frame_trace_attempt(st->attempts, uint32_t(st->shed_streak), st->shed_streak_ms);
                psx_frame_trace_flag(PSX_FT_STALE | PSX_FT_SHED);
                psx_frame_trace_commit();
            }
            return 0;
        }
        if (was_shedding)
            std::printf("kestrix: stereo shed streak ended after %llu skipped, %u ms\n",
                        static_cast<unsigned long long>(st->shed_streak), st->shed_streak_ms);
        st->shedding = pol->shedding;
    }
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    const uint64_t pair_cycle = psx_cycle_count;
    const uint64_t stores = g_guest_store_count;
    const uint64_t mismatches = ps->verify_mismatch, aborted = ps->aborted;
    st->failure[0] = 0;
    std::memset(st->eye_cycle, 0, sizeof st->eye_cycle);
    std::memset(st->eye_hash, 0, sizeof st->eye_hash);
    gl_renderer_stereo_stage_reset();
    const RenderPassRequest eye_req{16, 0, request->x, request->y, request->w, request->h};
    EyeAdapter adapter{callback, user, 0};
    s_p.in_progress = 1;
    render_pass_plan_bump_serial();
    render_pass_clear_eye_baseline();
    const uint64_t start_ms = now_ms();
    const uint64_t t0 = gl_renderer_perf_ticks();
    bool ok = true;
    for (int v = 0; v < views && ok; ++v) {
        st->last_eye = v;
        if (psx_cycle_count != pair_cycle || g_guest_store_count != stores) {
            set_failure(st, "checkpoint_changed");
            ok = false;
            break;
        }
        adapter.eye = v;
        if (!render_transaction(ctx, &eye_req, stereo_eye_draw, &adapter, local ? 2 + v : v)) {
            if (!st->failure[0]) set_failure(st, ps->aborted != aborted ? "eye_abort" : "eye_refused_or_discarded");
            ok = false;
        }
    }
    if (ok) {
        for (int v = 1; v < views; ++v)
            if (st->eye_cycle[v] != st->eye_cycle[0] ||
                (render_pass_verification_enabled() && st->eye_hash[v] != st->eye_hash[0])) {
                set_failure(st, "eye_checkpoint_mismatch");
                ok = false;
                break;
            }
    }
    st->last_pair_ms = ms_since(t0);
    if (ok && ps->verify_mismatch != mismatches) {
        set_failure(st, "restore_verify");
        ok = false;
    }
    if (ok) {
        const uint64_t t_publish = gl_renderer_perf_ticks();
        const int published = views > 2 ? gl_renderer_local_grid_publish(st->attempts, pair_cycle, st->eye_view, views)
                                         : gl_renderer_stereo_publish(st->attempts, pair_cycle, st->eye_view);
        if (!published) {
            set_failure(st, "pair_publish");
            ok = false;
        }
        if (traced) {
            const uint64_t spent = gl_renderer_perf_ticks() - t_publish;
            const uint64_t us = trace_ticks_to_us(spent);
            psx_frame_trace_add(30, spent && !us ? 1 : us);
            trace_gpu_sample();
        }
    }
    if (!ok) {
        ++st->failed;
        st->last_failed_eye = st->last_eye;
        std::snprintf(st->last_failed_reason, sizeof st->last_failed_reason, "%s", st->failure);
        st->last_failed_attempt = st->attempts;
        st->retained_pair_id = st->last_pair_id;
        gl_renderer_stereo_stage_reset();
        ++st->stale_frames;
    } else {
        ++st->pairs;
        st->last_pair_id = st->attempts;
        st->last_guest_cycle = pair_cycle;
    }
    if (local) {
        st->avg_pair_ms = st->avg_pair_ms > 0 ? 0.9 * st->avg_pair_ms + 0.1 * st->last_pair_ms : st->last_pair_ms;
        st->last_pair_age_ms = 0;
        st->shedding = 0;
    } else {
        stereo_shed_policy_note_pair(pol, start_ms, ok ? 1 : 0, st->last_pair_ms);
        st->avg_pair_ms = stereo_shed_policy_avg_ms(pol);
        st->last_pair_age_ms = stereo_shed_policy_pair_age_ms(pol, now_ms());
        st->shedding = pol->shedding;
    }
    if (traced) {
        psx_frame_trace_add(1, uint64_t(st->last_pair_ms * 1000.0));
        psx_frame_trace_result(ok ? 1 : 0, ok ? st->last_pair_id : st->retained_pair_id, ok ? -1 : st->last_failed_eye,
                               ok ? "" : st->failure);
        psx_frame_trace_commit();
    }
    st->last_eye = -1;
    s_p.in_progress = 0;
    return ok ? 1 : 0;
}

extern "C" {

int psx_mod_render_stereo(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    return render_pair(ctx, request, callback, user, 0, 2);
}

int psx_mod_render_local_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user) {
    return render_pair(ctx, request, callback, user, 1, 2);
}

int psx_mod_render_local_grid(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user) {
    return render_pair(ctx, request, callback, user, 1, 4);
}

int psx_mod_render_local_triple(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                void* user) {
    return render_pair(ctx, request, callback, user, 1, 3);
}

int psx_mod_render_stereo_status() { return s_p.in_progress ? kPassBusy : transaction_status(1); }

int psx_mod_render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                     void* user0, void* user1, uint8_t* pixels, uint32_t length) {
    if (!ctx || !request || !callback || !pixels || s_p.in_progress || !rect_fits(request)) return 0;
    if (uint64_t(length) < uint64_t(request->w) * request->h * 8u) return 0;
    if (transaction_status(1) != kPassReady) return 0;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    // Nothing else opens a record around a capture, so it traces its own.
    const bool traced = psx_frame_trace_enabled() && psx_frame_trace_open();
    if (traced) psx_frame_trace_ids(s_frame_count, psx_cycle_count);
    const uint64_t t0 = gl_renderer_perf_ticks();
    s_p.in_progress = 1;
    render_pass_plan_bump_serial();
    gl_renderer_stereo_stage_reset();
    const RenderPassRequest eye_req{16, 0, request->x, request->y, request->w, request->h};
    render_pass_set_capture_mode(1, 1);
    render_pass_clear_eye_baseline();
    const uint64_t cycle = psx_cycle_count, stores = g_guest_store_count;
    int ok = render_transaction(ctx, &eye_req, callback, user0, 0);
    if (psx_cycle_count != cycle || g_guest_store_count != stores) render_pass_clear_eye_baseline();
    if (ok) ok = render_transaction(ctx, &eye_req, callback, user1, 1);
    render_pass_set_capture_mode(0, 0);
    render_pass_clear_eye_baseline();
    psx_frame_trace_add(19, trace_us_since(t0));
    int result = 0;
    if (ok) {
        const uint64_t t_read = gl_renderer_perf_ticks();
        result = gl_renderer_stereo_stage_readback_pair(request->w, request->h, pixels);
        psx_frame_trace_add(20, trace_us_since(t_read));
    }
    gl_renderer_stereo_stage_reset();
    s_p.in_progress = 0;
    psx_frame_trace_add(18, trace_us_since(t0));
    if (traced) {
        trace_gpu_sample();
        psx_frame_trace_commit();
    }
    return result;
}

void psx_mod_stereo_set_budget_ms(double ms) { s_p.plugin_budget = ms > 0 && ms < 1000 ? ms : 0; }

void psx_mod_stereo_reset_budget() {
    stereo_shed_policy_reset(policy());
    s_p.have_key = 0;
    s_p.plugin_budget = 0;
    ++render_stereo_stats_live()->budget_resets;
}

}  // extern "C"
