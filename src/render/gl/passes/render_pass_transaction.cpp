// The render-pass transaction: check, open the OpenGL side, checkpoint the
// machine, freeze guest time, run the plugin's callback under a watchdog
// with an abort path, close, restore, verify, and account for every outcome.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_hooks.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/state_services.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/netplay_hooks.h"
#include "core/present_overlays.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/psx_frame_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_mod_gpu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "base/env_switches.h"

namespace {

constexpr uint64_t kDefaultWatchdog = 8000000;
constexpr int kFaultLimit = 8;

struct EndStamp {
    uint64_t plan, cycle, stores;
};

// One set of file-level state; the abort path jumps back into
// render_transaction, so nothing it needs lives in that frame's locals.
struct Txn {
    RenderPassStats stats;
    StereoRenderStats stereo;
    RenderPassFailure staging;
    int planned;
    int planned_count;
    uint64_t plan_serial;
    int open;
    int abort_armed;
    std::jmp_buf abort_ctx;
    CPUState* running;
    int device_read_fault;
    int capture_mode, capture_baseline;
    int eye_baseline;
    int backup_reuse_allowed;
    EndStamp last_end;
    uint64_t leaks_at_begin;
    int netplay_permission;
    int local_scope;
    unsigned rolled_back_prints, watchdog_prints, device_read_prints;
    PsxCycleFreezeState freeze;
    // The transaction in flight.
    int kind;
    const RenderPassRequest* request;
    RenderPassCallback callback;
    void* user;
    CPUState* ctx;
    int result;
    int reused;
    uint64_t hash_before;
    uint64_t guest_start_cycle;
    uint64_t t_start, t_guest_start, t_guest_end, t_end, t_restore_end;
    int traced;
    uint64_t prims_before, tex_before;
    int projective_open;
};
Txn s_t;

int s_verify_env = -1;
int s_watchdog_read = 0;
uint64_t s_watchdog = kDefaultWatchdog;
int s_stereo_baseline = -1;
double s_ms_per_tick = 0;

bool verify_on() {
    if (s_verify_env < 0) {
        s_verify_env = base_env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    }
    return s_verify_env != 0;
}

bool stereo_baseline_allowed() {
    if (s_stereo_baseline < 0) {
        s_stereo_baseline = base_env_on("PSX_STEREO_BASELINE", true) ? 1 : 0;
    }
    return s_stereo_baseline != 0;
}

double ms_per_tick() {
    if (s_ms_per_tick <= 0) {
        const uint64_t f = gl_renderer_perf_frequency();
        s_ms_per_tick = 1000.0 / double(f ? f : 1);
    }
    return s_ms_per_tick;
}

void average(double* avg, double sample) { *avg = *avg > 0 ? 0.1 * sample + 0.9 * *avg : sample; }

void set_reason(const char* reason) {
    std::snprintf(s_t.staging.reason, sizeof s_t.staging.reason, "%s", reason ? reason : "");
}

void publish() { s_t.stats.last_failure = s_t.staging; }

int type_of(int kind) {
    if (kind == kKindPass) return 0;
    if (kind == kKindLocalView) return 2;
    if (kind == 0 || kind == 1) return 1;
    return 3;
}

bool is_eye(int kind) { return kind >= 0; }
int eye_index(int kind) { return kind <= 1 ? kind : kind - 2; }

int gl_availability(int type) {
    switch (type) {
    case 0: return gl_renderer_pass_unavailable();
    case 1: return gl_renderer_stereo_unavailable();
    case 2: return gl_renderer_local_view_unavailable();
    default: return gl_renderer_local_pair_unavailable();
    }
}

int gl_begin(int kind, const RenderPassRequest& r, int reuse) {
    if (kind == kKindPass) return gl_renderer_pass_begin(r.x, r.y, r.w, r.h, s_t.planned, s_t.planned_count, reuse);
    if (kind == kKindLocalView) return gl_renderer_local_view_begin(r.x, r.y, r.w, r.h);
    if (kind == 0 || kind == 1) return gl_renderer_stereo_begin(r.x, r.y, r.w, r.h, reuse);
    return gl_renderer_local_pair_begin(r.x, r.y, r.w, r.h, reuse);
}

void set_stereo_failure(const char* text) {
    std::snprintf(s_t.stereo.failure, sizeof s_t.stereo.failure, "%s", text);
}

// Both paths out of the callback meet here: the rest of the transaction.
int finish();

}  // namespace

uint64_t render_pass_plan_serial() { return s_t.plan_serial; }

void render_pass_plan_note(int planned_count) {
    ++s_t.plan_serial;
    s_t.planned = 1;
    s_t.planned_count = planned_count;
}

void render_pass_plan_bump_serial() { ++s_t.plan_serial; }

void render_pass_plan_clear() { s_t.planned = 0; }

RenderPassStats* render_pass_stats_live() { return &s_t.stats; }

CPUState* render_pass_running_ctx() { return s_t.running; }

StereoRenderStats* render_stereo_stats_live() { return &s_t.stereo; }

void render_pass_set_capture_mode(int on, int baseline) {
    s_t.capture_mode = on ? 1 : 0;
    s_t.capture_baseline = baseline ? 1 : 0;
}

void render_pass_clear_eye_baseline() { s_t.eye_baseline = 0; }

namespace {
uint64_t s_stage_marks;  // bit per stage 0..32
uint64_t s_stage_start[33];
}  // namespace

extern "C" void psx_mod_frame_trace_note(const char* text) {
    psx_frame_trace_note(text);
    psx_frame_trace_flag(32);
}

extern "C" void psx_mod_frame_trace_stage_begin(uint32_t stage) {
    if (stage > 32 || !s_t.running || !s_t.traced) return;
    s_stage_marks |= uint64_t(1) << stage;
    s_stage_start[stage] = gl_renderer_perf_ticks();
}

extern "C" void psx_mod_frame_trace_stage_end(uint32_t stage) {
    if (stage > 32 || !s_t.running || !s_t.traced || !(s_stage_marks >> stage & 1u)) return;
    psx_frame_trace_add(stage, trace_ticks_to_us(gl_renderer_perf_ticks() - s_stage_start[stage]));
    s_stage_marks &= ~(uint64_t(1) << stage);
}

uint64_t trace_ticks_to_us(uint64_t ticks) { return uint64_t(double(ticks) * ms_per_tick() * 1000.0); }

int render_pass_transaction_open() { return s_t.open; }

int render_pass_netplay_enabled() { return s_t.netplay_permission; }
extern "C" void psx_mod_set_render_pass_netplay(int on) { s_t.netplay_permission = on ? 1 : 0; }
extern "C" int psx_mod_local_view_scope() { return s_t.local_scope; }

int transaction_status(int type) {
    if (s_t.stats.disabled) return kPassDisabled;
    const int net = psx_netplay_hooks_active();
    if ((type == 2 && !net) || (type == 3 && net) || ((type == 0 || type == 1) && net && !s_t.netplay_permission))
        return kPassBlocked;
    if (g_psx_netplay_hooks->is_resimulating() || g_psx_netplay_hooks->selfcheck_resim_active() ||
        g_psx_state_hooks->rewind_is_open() || g_ls_mode || g_ls_replay_active)
        return kPassBlocked;
    if (g_present_host->fast_forward()) return kPassFastForward;
    if (const int gl = gl_availability(type)) return gl;
    if (s_t.open || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return kPassBusy;
    return kPassReady;
}

int transaction_end(int kind, uint32_t alpha, int ok) {
    if (kind >= 0) return gl_renderer_stereo_end(eye_index(kind), ok);
    if (kind == kKindLocalView) return gl_renderer_local_view_end(ok);
    gl_renderer_pass_end(alpha, ok);
    return 1;
}

uint64_t watchdog_cycles() {
    if (!s_watchdog_read) {
        s_watchdog_read = 1;
        s_watchdog = kDefaultWatchdog;
        if (const auto given = base_env_int("PSX_RENDER_PASS_WATCHDOG", 1000, 7999999)) {
            const unsigned long long n = static_cast<unsigned long long>(*given);
            {
                s_watchdog = n;
                std::printf("kestrix: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                            n);
            }
        }
    }
    return s_watchdog;
}

namespace {
[[noreturn]] void take_abort() {
    s_t.abort_armed = 0;
    std::longjmp(s_t.abort_ctx, 1);
}
}  // namespace

void watchdog_overrun() {
    ++s_t.stats.watchdog;
    s_t.stats.watchdog_fired = 1;
    if (s_t.watchdog_prints < 4) {
        ++s_t.watchdog_prints;
        std::printf("kestrix: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    s_t.running ? s_t.running->pc : 0u, g_debug_current_func_addr,
                    s_t.running ? s_t.running->gpr[31] : 0u, g_debug_last_store_pc);
    }
    if (s_t.abort_armed) take_abort();
}

void render_pass_device_read_fault(uint32_t address, int width) {
    s_t.device_read_fault = 1;
    ++s_t.stats.device_reads;
    s_t.stats.last_device_read = address;
    s_t.stats.last_device_read_width = uint32_t(width);
    if (s_t.device_read_prints < 4) {
        ++s_t.device_read_prints;
        std::printf("kestrix: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    address, s_t.running ? s_t.running->pc : 0u, g_debug_current_func_addr,
                    s_t.running ? s_t.running->gpr[31] : 0u, g_debug_last_store_pc);
    }
    set_reason("device_read");
    publish();
    if (s_t.abort_armed) take_abort();
}

void note_fault(const char* reason) {
    ++s_t.stats.aborted;
    if (s_t.rolled_back_prints < 4) {
        ++s_t.rolled_back_prints;
        const bool detail = s_t.stats.last_abort_detail[0] != 0;
        std::printf("kestrix: render pass rolled back (%s%s%s)\n", reason, detail ? "; restored skipped exits: " : "",
                    detail ? s_t.stats.last_abort_detail : "");
    }
    s_t.stats.last_abort_detail[0] = 0;
    const uint64_t faults = s_t.stats.watchdog + s_t.stats.vram_leaks + s_t.stats.device_reads;
    if (faults >= uint64_t(kFaultLimit) && !s_t.stats.disabled) {
        s_t.stats.disabled = 1;
        std::printf("kestrix: render passes disabled for this session after %u faults\n", unsigned(kFaultLimit));
    }
}

RenderPassStats* render_pass_get_stats(RenderPassStats* out) {
    if (!out) return nullptr;
    *out = s_t.stats;
    for (int i = 0; i < kDropClasses; ++i) out->dropped[i] = g_render_pass_dropped_writes[i];
    return out;
}

StereoRenderStats* render_stereo_get_stats(StereoRenderStats* out) {
    if (!out) return nullptr;
    *out = s_t.stereo;
    return out;
}

void render_pass_reset_session() {
    psx_mod_set_render_projective(0);
    s_t.netplay_permission = 0;
    s_t.stats = RenderPassStats{};
    for (uint64_t& d : g_render_pass_dropped_writes) d = 0;
    s_t.planned = 0;
    s_t.device_read_fault = 0;
    s_t.backup_reuse_allowed = 0;
    s_t.staging = RenderPassFailure{};
    s_t.stereo = StereoRenderStats{};
    s_t.stereo.last_eye = -1;
    s_t.rolled_back_prints = s_t.watchdog_prints = s_t.device_read_prints = 0;
    s_t.eye_baseline = 0;
    s_stereo_baseline = -1;
    psx_frame_trace_configure_from_env();
    psx_frame_trace_reset();
    gl_renderer_stereo_reset();
    render_pass_planner_reset();
    render_pass_gl_session_reset();
}

void render_pass_env_reread() {
    s_verify_env = -1;
    s_watchdog_read = 0;
    s_stereo_baseline = -1;
    s_ms_per_tick = 0;
    render_pass_gl_env_reread();
    render_pass_guest_env_reread();
}

int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int kind) {
    RenderPassStats& st = s_t.stats;
    s_t.staging = RenderPassFailure{};
    s_t.staging.attempt = ++st.pass_attempts;
    s_t.staging.plan = s_t.plan_serial;
    s_t.staging.guest_cycle = psx_cycle_count;
    const int type = type_of(kind);
    if (request) {
        s_t.staging.struct_size = request->struct_size;
        if (request->struct_size >= 16) {
            s_t.staging.alpha_q16 = request->alpha_q16;
            s_t.staging.rect[0] = request->x;
            s_t.staging.rect[1] = request->y;
            s_t.staging.rect[2] = request->w;
            s_t.staging.rect[3] = request->h;
        }
    }
    if (!ctx || !callback || !request || request->struct_size < 16 || request->w == 0 || request->h == 0 ||
        (kind == kKindPass && (request->alpha_q16 < 1 || request->alpha_q16 > 65535))) {
        ++st.argument_refused;
        set_reason("arguments");
        s_t.staging.status = uint32_t(transaction_status(type));
        publish();
        return 0;
    }
    if (const int status = transaction_status(type)) {
        ++st.status_refused;
        set_reason("status");
        s_t.staging.status = uint32_t(status);
        publish();
        return 0;
    }
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    s_t.staging.guest_cycle = psx_cycle_count;
    s_t.kind = kind;
    s_t.request = request;
    s_t.callback = callback;
    s_t.user = user;
    s_t.ctx = ctx;
    s_t.t_start = gl_renderer_perf_ticks();
    s_t.traced = (kind == 0 || kind == 1) && !s_t.capture_mode && psx_frame_trace_enabled();
    if (s_t.traced) gl_renderer_scene_prim_counts(&s_t.prims_before, &s_t.tex_before);

    int reuse_backup = 0;
    if (kind != kKindLocalView && !(kind == kKindPass && s_t.planned))
        reuse_backup = s_t.backup_reuse_allowed && s_t.last_end.plan == s_t.plan_serial &&
                       s_t.last_end.cycle == psx_cycle_count && s_t.last_end.stores == g_guest_store_count;
    if (!gl_begin(kind, *request, reuse_backup)) {
        gl_renderer_pass_begin_diag(&s_t.staging.gl);
        set_reason(s_t.staging.gl.reason[0] ? s_t.staging.gl.reason : "gl_begin");
        s_t.staging.status = uint32_t(s_t.staging.gl.status);
        publish();
        ++st.begin_refused;
        return 0;
    }
    s_t.planned = 0;
    s_t.leaks_at_begin = gl_renderer_pass_leaks();

    s_t.reused = is_eye(kind) && s_t.eye_baseline && stereo_baseline_allowed() &&
                 (!s_t.capture_mode || s_t.capture_baseline);
    const uint64_t t_ck = gl_renderer_perf_ticks();
    if (!checkpoint_save(ctx, s_t.reused)) {
        ++st.checkpoint_refused;
        s_t.staging.status = uint32_t(transaction_status(type));
        transaction_end(kind, 0, 0);
        const char* why = checkpoint_failure_reason();
        set_reason(why ? why : "checkpoint");
        publish();
        return 0;
    }
    if (s_t.traced && !s_t.reused)
        psx_frame_trace_add(29, trace_ticks_to_us(gl_renderer_perf_ticks() - t_ck));
    s_t.projective_open = 0;
    if (is_eye(kind) && !s_t.capture_mode) {
        if (!gpu_render_projective_begin()) {
            transaction_end(kind, 0, 0);
            checkpoint_restore(ctx);
            set_reason("projective_pgxp");
            s_t.staging.status = uint32_t(transaction_status(type));
            publish();
            return 0;
        }
        s_t.projective_open = 1;
    }
    if (s_t.reused) {
        ++s_t.stereo.checkpoint_reuses;
    } else {
        ++s_t.stereo.checkpoint_saves;
        s_t.stereo.checkpoint_ram_bytes += checkpoint_ram_length();
    }
    s_t.hash_before = verify_on() ? state_hash(ctx) : 0;
    s_t.t_guest_start = gl_renderer_perf_ticks();
    s_t.open = 1;
    s_t.device_read_fault = 0;
    s_t.guest_start_cycle = psx_cycle_count;
    if (is_eye(kind)) {
        const int e = eye_index(kind) & 3;
        s_t.stereo.eye_cycle[e] = psx_cycle_count;
        s_t.stereo.eye_hash[e] = s_t.hash_before;
        s_t.stereo.last_eye = e;
    }
    psx_cycle_freeze_begin(&s_t.freeze, watchdog_cycles(), watchdog_overrun);
    if (kind == kKindLocalView || kind >= 2 ||
        (kind == kKindPass && psx_netplay_hooks_active() && s_t.netplay_permission)) {
        s_t.local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }
    // The abort path comes back here from deep inside guest code; whatever
    // it skipped is put back by the checkpoint restore.
    if (setjmp(s_t.abort_ctx) == 0) {
        s_t.running = ctx;
        s_t.abort_armed = 1;
        s_t.result = callback(ctx, user, request->alpha_q16) ? 1 : 0;
        s_t.abort_armed = 0;
        if (!s_t.result) ++st.discarded;
        if (verify_on() && !nesting_balanced()) {
            ++st.verify_mismatch;
            std::printf("kestrix: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            if (kind >= 0) s_t.result = 0;
        }
    } else {
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
        char detail[192];
        if (nesting_describe(s_t.freeze.bb_defer, detail, sizeof detail) > 0) ++st.nesting_repairs;
        std::memcpy(st.last_abort_detail, detail, sizeof detail);
        s_t.result = 0;
    }
    return finish();
}

namespace {

int finish() {
    RenderPassStats& st = s_t.stats;
    const int kind = s_t.kind;
    CPUState* ctx = s_t.ctx;
    st.guest_cycles_last = psx_cycle_count - s_t.guest_start_cycle;
    if (is_eye(kind)) gte_render_view_get(&s_t.stereo.eye_view[eye_index(kind) & 3]);
    s_t.t_guest_end = gl_renderer_perf_ticks();
    s_t.running = nullptr;

    int result = s_t.result;
    const uint64_t leaks = gl_renderer_pass_leaks();
    const bool leaked = leaks != s_t.leaks_at_begin;
    if (!leaked) {
        if (s_t.device_read_fault) result = 0;
    } else {
        st.vram_leaks += leaks - s_t.leaks_at_begin;
        result = 0;
    }
    if (!transaction_end(kind, result ? s_t.request->alpha_q16 : 0, result)) {
        result = 0;
        if (is_eye(kind)) set_stereo_failure("eye_capture");
    }
    s_t.t_end = gl_renderer_perf_ticks();
    if (s_t.local_scope) {
        s_t.local_scope = 0;
        gpu_ws_set_local_view_scope(0);
    }
    if (s_t.projective_open) gpu_render_projective_end();
    s_t.projective_open = 0;
    checkpoint_restore(ctx);
    psx_cycle_freeze_end(&s_t.freeze);
    s_t.open = 0;
    s_t.backup_reuse_allowed = !(kind == kKindLocalView && result);
    s_t.last_end = EndStamp{s_t.plan_serial, psx_cycle_count, g_guest_store_count};
    s_t.t_restore_end = gl_renderer_perf_ticks();

    const double mpt = ms_per_tick();
    average(&st.avg_begin_ms, double(s_t.t_guest_start - s_t.t_start) * mpt);
    average(&st.avg_guest_ms, double(s_t.t_guest_end - s_t.t_guest_start) * mpt);
    average(&st.avg_end_ms, double(s_t.t_end - s_t.t_guest_end) * mpt);
    average(&st.avg_restore_ms, double(s_t.t_restore_end - s_t.t_end) * mpt);
    if (s_t.traced) {
        const uint32_t base = eye_index(kind) == 0 ? 2 : 6;
        psx_frame_trace_add(base, trace_ticks_to_us(s_t.t_guest_start - s_t.t_start));
        psx_frame_trace_add(base + 1, trace_ticks_to_us(s_t.t_guest_end - s_t.t_guest_start));
        psx_frame_trace_add(base + 2, trace_ticks_to_us(s_t.t_end - s_t.t_guest_end));
        psx_frame_trace_add(base + 3, trace_ticks_to_us(s_t.t_restore_end - s_t.t_end));
        uint64_t prims = 0, tex = 0;
        gl_renderer_scene_prim_counts(&prims, &tex);
        psx_frame_trace_draw(eye_index(kind), uint32_t(prims - s_t.prims_before), uint32_t(tex - s_t.tex_before));
        psx_frame_trace_eye_cycles(eye_index(kind), uint32_t(st.guest_cycles_last));
        psx_frame_trace_gpu(0, uint32_t(leaks - s_t.leaks_at_begin));
        if (s_t.reused) psx_frame_trace_flag(256);
    }

    bool exact = true;
    if (verify_on()) {
        const uint64_t after = state_hash(ctx);
        ++st.verify_checks;
        exact = after == s_t.hash_before && gl_renderer_pass_verify_vram();
        if (!exact) {
            ++st.verify_mismatch;
            if (is_eye(kind)) {
                result = 0;
                set_stereo_failure("restore_verify");
            }
            if (s_t.reused && stereo_baseline_allowed()) {
                s_stereo_baseline = 0;
                std::printf("kestrix: pair baseline reuse disabled after a restore-verify mismatch\n");
            }
            if (st.verify_mismatch <= 8)
                std::printf("kestrix: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                            (unsigned long long)s_t.hash_before, (unsigned long long)after);
        }
    }
    s_t.eye_baseline = is_eye(kind) && result && exact && (!s_t.capture_mode || s_t.capture_baseline);
    const uint64_t t_done = gl_renderer_perf_ticks();
    st.last_pass_ms = double(t_done - s_t.t_start) * mpt;
    st.avg_pass_ms = st.avg_pass_ms > 0 ? 0.9 * st.avg_pass_ms + 0.1 * st.last_pass_ms : st.last_pass_ms;

    if (kind == kKindPass) gl_renderer_pass_note_cost(t_done - s_t.t_start);
    if (kind == kKindLocalView && result) {
        ++st.local_views;
        g_psx_netplay_hooks->local_view_clear();
        st.watchdog_fired = 0;
        return 1;
    }
    if (result) {
        ++st.passes;
    } else if (leaked) {
        note_fault("VRAM write outside the pass rect");
    } else if (st.watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_t.device_read_fault) {
        note_fault("read from an uncheckpointed device");
    }
    st.watchdog_fired = 0;
    if (kind == kKindPass) gl_renderer_pass_service_presents();
    return result;
}

}  // namespace
