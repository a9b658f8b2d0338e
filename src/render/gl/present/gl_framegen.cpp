// Frame generation ("Smooth motion"): the settings the host switches, the
// run that shows in-between frames before a deferred real frame, the hold-off
// records, the generation targets and the diagnostics read from outside.
// Settings and the readers' counters are atomics; the run, the targets and
// the GL work belong to the render thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/gpu_router.h"
#include "render/gl/framegen/fg_math.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_ring.h"
#include "render/gl/present/present_internal.h"
#include "render/sw/sw_raster.h"
#include "base/env_switches.h"

namespace kxgl {

namespace {

constexpr double kDefaultGuestHz = 59.94;
constexpr uint64_t kNs = 1000000000ull;

// Counters other threads read: relaxed atomics, as a plain read racing the
// render thread's write would be undefined.
using Count = std::atomic<uint64_t>;
void bump(Count& c) { c.fetch_add(1, std::memory_order_relaxed); }
uint64_t get(const Count& c) { return c.load(std::memory_order_relaxed); }

std::atomic<int> s_enabled{0}, s_forced{0}, s_method{0};
std::atomic<double> s_refresh_hz{0.0}, s_guest_hz{0.0};
std::atomic<int> s_flip_vblanks{1};
std::atomic<uint64_t> s_hold_until{0};
std::atomic<const char*> s_pending_hold{nullptr};
// A missed guest beat, raised on the emulation thread and taken at the next flip.
std::atomic<int> s_guest_late{0};
FgPaceClock s_pace{};  // emulation thread

struct Stats {
    Count generated, real, flips, dups, flushed, not_planned, rejected, swaps, ignored_late, ignored_bp,
        skip_unplaced, rp_older, reprojected, reproject_fallback, end_ahead, end_bp, end_phase;
    Count np[4];
    std::atomic<uint32_t> trips_late, trips_backed_up, trips_behind;
    std::atomic<int32_t> last_n, slots;
    std::atomic<uint32_t> src_triangles, rp_zn;
    std::atomic<double> cost_mean;
    std::atomic<uint32_t> cost_seq;
    Count cost_samples, cost_ns;
    std::atomic<double> gen_cpu_ms, gen_gpu_ms, match_ms, rp_ms[2], pz_scale;
    std::atomic<uint64_t> last_generated_ns;
    // The last camera fit, published for the readers.
    std::atomic<uint32_t> prims, views, pairs, inliers, place[4], clamped, guessed;
    std::atomic<int> verdict_ok;
    std::atomic<double> cam_angle_deg, cam_shift;
    std::atomic<const char*> reject_why;
};
Stats st;

// Hold-off records: render thread only; the diagnostics read the copy below.
struct Guards {
    FgBreaker breaker{};
    int breaker_method = -1;
    FgCeiling ceiling{};
    int ceiling_ready = 0;
    FgCostModel cost{};
    int cost_ready = 0;
    const char* last_hold = nullptr;
    const char* last_trip = nullptr;
    double budget = 0;  // of the last plan, what cost samples are weighed against
};
Guards gd;

// What the diagnostics show of the hold-off records, stored by the render
// thread after each change to them.
struct GuardView {
    std::atomic<int> breaker_set{0};
    std::atomic<double> breaker_until{0.0};
    std::atomic<uint32_t> trips{0};
    std::atomic<int> ceiling_set{0};
    std::atomic<int32_t> ceiling_current{0}, ceiling_max{0};
    std::atomic<double> ceiling_last{0.0}, ceiling_period{0.0};
    std::atomic<uint32_t> counted{0}, skipped{0}, holds{0};
    std::atomic<const char*> last_trip{nullptr}, last_hold{nullptr};
};
GuardView gv;

void publish_guards() {
    constexpr auto rel = std::memory_order_relaxed;
    gv.breaker_set.store(gd.breaker_method >= 0, rel);
    gv.breaker_until.store(gd.breaker.until, rel);
    gv.trips.store(gd.breaker.trips, rel);
    gv.ceiling_set.store(gd.ceiling_ready, rel);
    gv.ceiling_current.store(gd.ceiling.current, rel);
    gv.ceiling_max.store(gd.ceiling.max, rel);
    gv.ceiling_last.store(gd.ceiling.last, rel);
    gv.ceiling_period.store(gd.ceiling.period, rel);
    gv.counted.store(gd.cost.counted, rel);
    gv.skipped.store(gd.cost.skipped, rel);
    gv.holds.store(gd.cost.holds, rel);
    gv.last_trip.store(gd.last_trip, rel);
    gv.last_hold.store(gd.last_hold, rel);
}

struct Run {
    int active;
    int32_t next, n;
    uint64_t real_ns, period_ns, step_ns, due;
    uint64_t bp_start;
    int base_older;
    int presenting_generated;
    int older, newer;  // the lists the run uses
};
Run run{};

// The deferred real frame and the generation surfaces.
struct Targets {
    GLuint real_fbo, real_tex;
    int real_w, real_h, copied;
    GLuint gen_fbo, gen_tex, gen_rb;
    int gen_scale;
    GLuint wide_fbo, wide_tex, wide_rb;
    int wide_scale, wide_w;
};
Targets tg{};
int s_fail_surfaces = 0;

// The camera fit of the run, made at the flip that started it.
struct Fit {
    FgCamResult res{};
    std::vector<FgVertexState> states;
    int ok = 0;
    int base_older = 0;
    FgEdgeGaps gaps[kFgMaxViews]{};
};
Fit fit;

// The present record that started the run: its on-screen images show again
// on every generated frame.
std::vector<uint8_t> s_record;
int s_generating = 0;

int real_draw(const FgFrame& frame);

uint64_t real_bp() { return rt_backpressure_events(); }
int real_ahead() { return rt_frames_ahead(); }
void real_swap() { gl_swap_now(); }
void real_swap_generated() { gl_swap_with_osd(); }

constexpr FgHooks kRealHooks{real_bp,   real_ahead, real_draw, real_swap, rt_now_ns, real_swap_generated,
                              rt_producer_wait_ns};
FgHooks hooks = kRealHooks;

double guest_hz() {
    const double hz = s_guest_hz.load();
    return hz > 1.0 ? hz : kDefaultGuestHz;
}

void breaker_for_method() {
    const int m = s_method.load();
    if (gd.breaker_method == m) return;
    if (m == 1)
        fg_breaker_init(&gd.breaker, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&gd.breaker, 0.5, 8.0, 2.0);
    gd.breaker_method = m;
}

void ceiling_ready() {
    if (gd.ceiling_ready) return;
    fg_ceiling_init(&gd.ceiling, 15, 2.0);
    gd.ceiling_ready = 1;
}

void delete_fb(GLuint* fbo, GLuint* tex, GLuint* rb) {
    if (fbo && *fbo) glDeleteFramebuffers(1, fbo);
    if (tex && *tex) glDeleteTextures(1, tex);
    if (rb && *rb) glDeleteRenderbuffers(1, rb);
    if (fbo) *fbo = 0;
    if (tex) *tex = 0;
    if (rb) *rb = 0;
}

void free_targets() {
    delete_fb(&tg.gen_fbo, &tg.gen_tex, &tg.gen_rb);
    tg.gen_scale = 0;
    delete_fb(&tg.wide_fbo, &tg.wide_tex, &tg.wide_rb);
    tg.wide_scale = tg.wide_w = 0;
    delete_fb(&tg.real_fbo, &tg.real_tex, nullptr);
    tg.real_w = tg.real_h = 0;
    tg.copied = 0;
}

void capture_reset() {
    // The render thread's lists start again; the pending triangle source goes with them.
    rth_fg_set(s_enabled.load());
}

uint64_t s_to_ns(double s) { return s <= 0 ? 0 : uint64_t(s * 1e9); }

// GPU timing of generated frames: a ring of four elapsed-time queries whose
// results are collected at a later flip, so nothing waits on them.
struct GenTiming {
    int timer = -1;  // -1 undecided, 0 none, 1 queries
    GLuint q[4] = {};
    uint64_t cpu[4] = {};
    uint64_t started = 0, collected = 0;
};
GenTiming gt;

void cost_sample(uint64_t cpu_ns, uint64_t gpu_ns) {
    if (!gd.cost_ready) fg_cost_init(&gd.cost, 2.0, 16.0), gd.cost_ready = 1;
    const uint64_t ns = std::max(cpu_ns, gpu_ns);
    fg_cost_add(&gd.cost, double(ns) * 1e-9, gd.budget);
    st.gen_cpu_ms.store(double(cpu_ns) * 1e-6, std::memory_order_relaxed);
    st.gen_gpu_ms.store(double(gpu_ns) * 1e-6, std::memory_order_relaxed);
    fg_publish_cost(gd.cost.estimate, ns);
    publish_guards();
}

void timing_release() {
    if (gt.timer == 1 && glDeleteQueries) glDeleteQueries(4, gt.q);
    gt = GenTiming{};
}


}  // namespace

// ---- Render-thread side ----------------------------------------------------

void fg_set_hooks_for_test(const FgHooks* h) {
    hooks = h ? *h : kRealHooks;
    // What a test leaves out stays real: the GL drawing and the window's swaps.
    if (!hooks.draw) hooks.draw = real_draw;
    if (!hooks.swap) hooks.swap = real_swap, hooks.swap_generated = real_swap_generated;
    if (!hooks.producer_wait_ns) hooks.producer_wait_ns = rt_producer_wait_ns;
}

void fg_fail_surfaces_for_test(int on) { s_fail_surfaces = on; }

int fg_surface_for_test(GLuint* fbo) {
    if (fbo) *fbo = tg.gen_fbo;
    return tg.gen_scale;
}

int fg_real_frame_for_test(GLuint* fbo) {
    if (fbo) *fbo = tg.real_fbo;
    return tg.real_w;
}

void fg_reset_for_test() {
    s_enabled.store(0), s_forced.store(0), s_method.store(0);
    gr_renderer_answers_changed();
    s_refresh_hz.store(0.0), s_guest_hz.store(0.0), s_flip_vblanks.store(1);
    s_hold_until.store(0), s_pending_hold.store(nullptr);
    s_guest_late.store(0), s_pace = FgPaceClock{};
    st.~Stats();
    new (&st) Stats{};
    gd = Guards{};
    publish_guards();
    run = Run{};
    fit.ok = fit.base_older = 0;
    fit.res = FgCamResult{};
    tg.copied = 0;
}

FgRunView fg_run_view() {
    return FgRunView{run.active, run.next, run.n, run.due, run.step_ns};
}

void fg_note_flip_vblanks(int vblanks) {
    s_flip_vblanks.store(std::clamp(vblanks, 1, 4));
    const double period = double(s_flip_vblanks.load()) / guest_hz();
    st.slots.store(fg_slots(period, s_refresh_hz.load()), std::memory_order_relaxed);
}

void fg_count_dup() { bump(st.dups); }

int fg_forced() { return s_forced.load(); }

int fg_guards_allow(int32_t* ceiling) {
    const double now = double(hooks.now_ns()) * 1e-9;
    breaker_for_method();
    ceiling_ready();
    if (ceiling) *ceiling = fg_ceiling_get(&gd.ceiling, now);
    publish_guards();
    return fg_breaker_open(&gd.breaker, now);
}

int fg_flip_held() {
    if (const char* r = s_pending_hold.exchange(nullptr)) {
        gd.last_hold = r;
        publish_guards();
    }
    return !s_forced.load() && hooks.now_ns() < s_hold_until.load();
}

void fg_count_flip(int cause, int32_t planned) {
    bump(st.flips);
    st.last_n.store(planned, std::memory_order_relaxed);
    if (planned > 0) return;
    bump(st.not_planned);
    if (cause >= 0 && cause < 4) bump(st.np[cause]);
}

void fg_run_start(uint64_t now, int32_t n) {
    if (n < 1) return;
    const double period = double(s_flip_vblanks.load()) / guest_hz();
    const uint64_t step = s_to_ns(fg_step_s(n, period, s_refresh_hz.load()));
    // The display cadence goes on when the previous due time lies within one step after the flip.
    const uint64_t due = run.due > now && run.due - now <= step ? run.due : now;
    run = Run{1, 1, n, now, s_to_ns(period), step, due, hooks.bp_events(), 0, 0, fg_list_index(2), fg_list_index(1)};
    st.last_n.store(n, std::memory_order_relaxed);
}

void fg_trip(const char* reason) {
    breaker_for_method();
    if (reason && reason[0] == 'g')
        st.trips_late.fetch_add(1, std::memory_order_relaxed);
    else
        st.trips_backed_up.fetch_add(1, std::memory_order_relaxed);
    const double now = double(hooks.now_ns()) * 1e-9;
    fg_breaker_trip(&gd.breaker, reason ? reason : "", now);
    gd.last_trip = reason;
    ceiling_ready();
    fg_ceiling_trip(&gd.ceiling, run.active ? run.n : st.last_n.load(std::memory_order_relaxed), now);
    publish_guards();
}

void fg_pace_frame(int on) {
    const double r = s_guest_hz.load();
    if (!on || !s_enabled.load() || !(r > 1.0)) {
        // The beat starts again once generation runs: a pause while off is not lateness.
        s_pace = FgPaceClock{};
        return;
    }
    if (fg_pace_note(&s_pace, double(hooks.now_ns()) * 1e-9, 1.0 / r, 2.0 / r)) s_guest_late.store(1);
}

uint64_t fg_producer_wait_ns() { return hooks.producer_wait_ns(); }

int fg_flip_signals(uint64_t wait_ns, int behind) {
    const uint64_t now = hooks.now_ns();
    const uint64_t last = st.last_generated_ns.load(std::memory_order_relaxed);
    // Only a signal soon after a generated frame can be the generation's doing.
    const bool recent = last && now >= last && now - last < 500ull * 1000000ull;
    int tripped = 0;
    if (s_guest_late.exchange(0)) {
        // Cheap reprojected frames do not make the guest late.
        const bool cheap = s_method.load() == 1 && st.gen_cpu_ms.load(std::memory_order_relaxed) < 3.0;
        if (recent && !cheap) {
            fg_trip("guest late");
            tripped = 1;
        } else {
            bump(st.ignored_late);
        }
    }
    if (const char* r = s_pending_hold.exchange(nullptr)) gd.last_hold = r;
    if (wait_ns > 0) {
        const double limit = double(s_flip_vblanks.load()) * 0.25 / guest_hz();
        if (double(wait_ns) * 1e-9 > limit && recent) {
            fg_trip("queue backed up");
            tripped = 1;
        } else {
            bump(st.ignored_bp);
        }
    }
    if (behind && recent) {
        st.trips_behind.fetch_add(1, std::memory_order_relaxed);
        ceiling_ready();
        fg_ceiling_trip(&gd.ceiling, st.last_n.load(std::memory_order_relaxed), double(now) * 1e-9);
        tripped |= 2;
    }
    publish_guards();
    return tripped;
}

void fg_surface_warm(GLuint fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glcap_disable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    if (!gd.cost_ready) fg_cost_init(&gd.cost, 2.0, 16.0), gd.cost_ready = 1;
    fg_cost_cold(&gd.cost, 2);
}

int fg_surfaces_ensure(int wide) {
    const int scale = g.surface_scale;
    if (tg.gen_scale != scale || !tg.gen_fbo) {
        delete_fb(&tg.gen_fbo, &tg.gen_tex, &tg.gen_rb);
        tg.gen_scale = 0;
        if (s_fail_surfaces || !hr_alloc_surface(scale, &tg.gen_tex, &tg.gen_rb, &tg.gen_fbo)) return 0;
        tg.gen_scale = scale;
        fg_surface_warm(tg.gen_fbo);
    }
    if (!wide) return 1;
    if (tg.wide_scale != scale || tg.wide_w != ds.wide_width || !tg.wide_fbo) {
        delete_fb(&tg.wide_fbo, &tg.wide_tex, &tg.wide_rb);
        tg.wide_scale = tg.wide_w = 0;
        if (s_fail_surfaces || !wide_alloc_surface(scale, &tg.wide_tex, &tg.wide_rb, &tg.wide_fbo)) return 0;
        tg.wide_scale = scale;
        tg.wide_w = ds.wide_width;
        fg_surface_warm(tg.wide_fbo);
    }
    return 1;
}

void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glcap_disable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_present_real() {
    run.active = 0;
    if (!tg.copied) return;
    tg.copied = 0;
    if (tg.real_fbo) {
        int W = tg.real_w, H = tg.real_h;
        const bool have = window_size(&W, &H);
        gl_bind_fb_direct(GL_READ_FRAMEBUFFER, tg.real_fbo);
        gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, 0);
        glcap_disable(GL_SCISSOR_TEST);
        if (have && (W != tg.real_w || H != tg.real_h)) {
            glViewport(0, 0, W, H);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glBlitFramebuffer(0, 0, tg.real_w, tg.real_h, 0, 0, tg.real_w, tg.real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
        gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, 0);
    }
    hooks.swap();
    bump(st.real);
    run.due = fg_next_due(run.due, hooks.now_ns(), run.step_ns);
}

void fg_note_real_copied_for_test() { tg.copied = 1; }

int fg_defers_real_frame() {
    if (!run.active || run.presenting_generated) return 0;
    // The composed real frame waits in its own target until the run ends.
    int W = 0, H = 0;
    if (!window_size(&W, &H) || W < 1 || H < 1) return 0;
    if (!tg.real_fbo || W != tg.real_w || H != tg.real_h) {
        delete_fb(&tg.real_fbo, &tg.real_tex, nullptr);
        tg.real_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!tg.real_tex || !make_fbo(&tg.real_fbo, tg.real_tex, 0)) {
            delete_fb(&tg.real_fbo, &tg.real_tex, nullptr);
            return 0;
        }
        tg.real_w = W, tg.real_h = H;
    }
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, tg.real_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, 0);
    tg.copied = 1;
    return 1;
}

int fg_presenting_generated() { return run.presenting_generated; }

uint64_t fg_tick(void*, uint64_t now) {
    if (!run.active) return 0;
    const uint64_t bp = hooks.bp_events();
    const int ahead = hooks.frames_ahead();
    const bool fresh_bp = bp != run.bp_start;
    const bool go_on = s_forced.load() || (!fresh_bp && ahead < 1);
    if (!go_on) {
        const uint64_t last = st.last_generated_ns.load(std::memory_order_relaxed);
        if (!fresh_bp && ahead > 1 && last && now - last < 500ull * 1000000ull) {
            st.trips_behind.fetch_add(1, std::memory_order_relaxed);
            ceiling_ready();
            fg_ceiling_trip(&gd.ceiling, run.n, double(now) * 1e-9);
            publish_guards();
        }
        if (run.next <= run.n) {
            bump(fresh_bp ? st.end_bp : st.end_ahead);
            bump(st.flushed);
        }
        run.bp_start = bp;
        fg_present_real();
        return 0;
    }
    if (now < run.due) return run.due;
    if (run.next > run.n) {
        fg_present_real();
        return 0;
    }
    const double phase = fg_clock_phase(now - run.real_ns, run.step_ns, run.period_ns);
    if (phase == 0.0) {
        bump(st.flushed);
        bump(st.end_phase);
        fg_present_real();
        return 0;
    }
    const FgFrame frame{run.next, phase, run.base_older ? 1.0 - phase : phase};
    // The real frame being rendered meanwhile does not pay for this one.
    const bool gl_side = hooks.draw == real_draw;
    if (gl_side) rth_measure_pause();
    if (gl_side && gt.timer < 0) {
        gt.timer = glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v ? 1 : 0;
        if (gt.timer) glGenQueries(4, gt.q);
    }
    const bool timed = gl_side && gt.timer == 1 && gt.started - gt.collected < 4;
    if (timed) glBeginQuery(GL_TIME_ELAPSED, gt.q[gt.started % 4]);
    const uint64_t t0 = hooks.now_ns();
    const uint64_t idle0 = gl_side ? rth_swap_and_wait_ns() : 0;
    const int drawn = hooks.draw(frame);
    if (drawn) {
        run.presenting_generated = 1;
        (hooks.swap_generated ? hooks.swap_generated : hooks.swap)();
        run.presenting_generated = 0;
    }
    const uint64_t idle = gl_side ? rth_swap_and_wait_ns() - idle0 : 0;
    const uint64_t spent = hooks.now_ns() - t0;
    const uint64_t cpu = spent > idle ? spent - idle : 0;
    if (timed) {
        glEndQuery(GL_TIME_ELAPSED);
        gt.cpu[gt.started % 4] = cpu;
        ++gt.started;
    } else if (drawn && gl_side) {
        cost_sample(cpu, 0);
    } else if (drawn) {
        st.gen_cpu_ms.store(double(cpu) * 1e-6, std::memory_order_relaxed);
    }
    if (drawn) {
        bump(st.generated);
        st.last_generated_ns.store(now, std::memory_order_relaxed);
    }
    s_present_overlays.installed = 0;
    if (gl_side) rth_measure_resume();
    ++run.next;
    run.due = fg_next_due(run.due, now, run.step_ns);
    return run.due;
}

void fg_collect_timings() {
    while (gt.timer == 1 && gt.collected < gt.started) {
        const GLuint q = gt.q[gt.collected % 4];
        GLuint64 ready = 0, gpu = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        cost_sample(gt.cpu[gt.collected % 4], gpu);
        ++gt.collected;
    }
}

void fg_cost_cold_samples(int n) {
    if (!gd.cost_ready) fg_cost_init(&gd.cost, 2.0, 16.0), gd.cost_ready = 1;
    fg_cost_cold(&gd.cost, n);
}

// Mid-run the lists stay as they are: the next switch of the method resets them.
void fg_method_to_replay() { s_method.store(0); }

void fg_note_pz_scale(double scale) { st.pz_scale.store(scale, std::memory_order_relaxed); }

void fg_note_rp_build(uint32_t vertices, double ms) {
    st.rp_zn.store(vertices, std::memory_order_relaxed);
    st.rp_ms[0].store(ms, std::memory_order_relaxed);
}

void fg_note_rp_warp(double ms) { st.rp_ms[1].store(ms, std::memory_order_relaxed); }

void fg_count_reproject(int ok) { bump(ok ? st.reprojected : st.reproject_fallback); }

void fg_count_rp_older() { bump(st.rp_older); }

double fg_guest_rate() { return guest_hz(); }

double fg_display_rate() { return s_refresh_hz.load(); }

double fg_real_cost() { return swap_time_avg_s() + rth_measure_cpu_frame_s() * s_flip_vblanks.load(); }

double fg_cost_for_plan(double period) {
    if (!gd.cost_ready) fg_cost_init(&gd.cost, 2.0, 16.0), gd.cost_ready = 1;
    const double swap = swap_time_avg_s();
    gd.budget = 0.85 * period - fg_real_cost() - swap;
    double e = fg_cost_estimate(&gd.cost, double(hooks.now_ns()) * 1e-9, gd.budget);
    publish_guards();
    st.cost_mean.store(e, std::memory_order_relaxed);
    if (e > 0 && swap > 0) e += swap;
    return e;
}

namespace {
void publish_fit() {
    const FgCamResult& r = fit.res;
    const FgCamView& first = r.views[0];
    const uint32_t pairs = r.view_count ? first.pairs : 0, inliers = r.view_count ? first.inliers : 0;
    const auto rel = std::memory_order_relaxed;
    st.cam_angle_deg.store(r.view_count ? 2.0 * std::acos(std::min(std::fabs(first.q[0]), 1.0)) * 57.29578 : 0.0, rel);
    st.cam_shift.store(r.view_count ? std::sqrt(first.tr[0] * first.tr[0] + first.tr[1] * first.tr[1] +
                                                first.tr[2] * first.tr[2])
                                    : 0.0,
                       rel);
    st.prims.store(r.prim_count, rel), st.views.store(r.view_count, rel);
    st.pairs.store(pairs, rel), st.inliers.store(inliers, rel);
    const uint32_t place[4] = {r.place_camera, r.place_object, r.place_neighbour, r.place_unchanged};
    for (int i = 0; i < 4; ++i) st.place[i].store(place[i], rel);
    st.clamped.store(r.clamped, rel), st.guessed.store(r.guessed, rel);
    st.verdict_ok.store(fit.ok, rel);
}
}  // namespace

namespace {
// Fits first -> second; the second list's vertices are classified and it is
// the base the placement moves.
bool fit_pair(const FgList& first, const FgList& second, const FgCamParams& params) {
    fit.res = FgCamResult{};
    try {
        fit.states.resize(3 * size_t(second.prims.count));
    } catch (...) {
        fit.res.message = "out of memory";
        return false;
    }
    return fg_cam_fit(&first.prims, &second.prims, &params, &fit.res, fit.states.data()) != 0;
}

// The view with the most primitives was fitted from pairs that agree.
bool best_view_scores() {
    int best = -1;
    for (uint32_t v = 0; v < fit.res.view_count && v < uint32_t(kFgMaxViews); ++v)
        if (best < 0 || fit.res.views[v].points > fit.res.views[best].points) best = int(v);
    return best >= 0 && fit.res.views[best].fitted && fit.res.views[best].inliers > 0;
}
}  // namespace

int fg_fit_for_run(int32_t n) {
    const FgList* older = fg_list(fg_list_index(2));
    const FgList* newer = fg_list(fg_list_index(1));
    fit.ok = 0;
    fit.base_older = 0;
    fit.res = FgCamResult{};
    if (!older || !newer) return 0;
    FgCamParams params;
    fg_cam_defaults(&params);
    const int reproject = s_method.load() == 1;
    if (reproject) {
        params.min_inlier_fraction = 0.3f;
        params.allow_partial = 1;
        params.suppress_small_views = 1;
    }
    const uint64_t t0 = hooks.now_ns();
    // Replay prefers to move the older frame forward when that fit holds.
    if (!reproject && fit_pair(*newer, *older, params) && best_view_scores()) {
        fit.ok = 1;
        fit.base_older = 1;
    } else {
        fit.ok = fit_pair(*older, *newer, params) ? 1 : 0;
    }
    const FgList& base = fit.base_older ? *older : *newer;
    if (fit.ok && base.wide) {
        // Views spanning the whole display reach over the wide margins too.
        for (uint32_t v = 0; v < fit.res.view_count && v < uint32_t(kFgMaxViews); ++v) {
            float* r = fit.res.views[v].rect;
            if (r[0] <= 0 && r[2] >= float(base.rect[2] - 1))
                r[0] -= float(base.wide_margin), r[2] += float(base.wide_margin);
        }
    }
    if (fit.ok) {
        // A placement that had to clamp a vertex would show the camera inside the scene.
        std::vector<float> xs, ys;
        try {
            xs.resize(3 * size_t(base.prims.count));
            ys.resize(xs.size());
            FgCamResult probe = fit.res;
            fg_cam_place(&base.prims, &probe, fit.states.data(), xs.data(), ys.data(), nullptr, 1.0 / (n + 1));
            if (probe.clamped) fit.ok = 0, fit.res.message = "camera passes through geometry";
            fit.res.clamped = probe.clamped;
        } catch (...) {
            fit.ok = 0, fit.res.message = "out of memory";
        }
    }
    st.match_ms.store(double(hooks.now_ns() - t0) * 1e-6, std::memory_order_relaxed);
    publish_fit();
    if (fit.ok || s_forced.load()) return 1;
    bump(st.rejected);
    st.reject_why.store(fit.res.message ? fit.res.message : "", std::memory_order_relaxed);
    st.last_n.store(0, std::memory_order_relaxed);
    return 0;
}

void fg_run_begin(int op, const uint8_t* record, uint32_t bytes, int32_t n) {
    try {
        s_record.assign(record, record + bytes);
    } catch (...) {
        s_record.clear();
    }
    fg_run_start(hooks.now_ns(), n);
    run.base_older = fit.base_older;
    rth_present_payload(op, record);
    const FgList* newer = fg_list(run.newer);
    if (s_method.load() == 1 && newer && hooks.draw == real_draw && rp_resources()) {
        rp_note_flip();
        const int band = std::min(newer->rect[1] + newer->rect[3], kVramH) - newer->rect[1];
        WideSurface ws{};
        if (!newer->wide)
            rp_cache_picture(g.hr_fbo, newer->rect[0], run.newer, newer->rect[1], newer->rect[2], band,
                             g.surface_scale, -1, 0);
        else if (wide_surface_get(wide_surface_for_x(newer->rect[0]), &ws) && ws.fbo)
            rp_cache_picture(ws.fbo, 0, run.newer, newer->rect[1], ds.wide_width, band, g.surface_scale,
                             wide_fast_on() && !wide_blit_blocked() ? newer->wide_margin : -1, newer->rect[0]);
    }
    const uint64_t next = fg_tick(nullptr, hooks.now_ns());
    if (next) rt_tick_at(next);
}

int fg_generating() { return s_generating; }

void fg_state_apply(const DrawState& saved, GLuint wide_target) {
    ds = saved;
    wide_set_active(wide_target);
    ds.precise = ds.persp = ds.depth = 0;
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
    sw_set_semi_transparency(ds.semi_on, ds.semi_mode);
    sw_set_mask_bits(ds.mask_set, ds.mask_check);
    sw_set_draw_area(ds.left, ds.top, ds.right, ds.bottom);
    sw_set_draw_offset(ds.off_x, ds.off_y);
    sw_set_color_modulation(ds.mod_r, ds.mod_g, ds.mod_b, ds.raw);
    sw_set_texture_window(ds.texture_window);
}

namespace {

// Copies strips along the view edges the placement left uncovered from the
// newer real frame into the generation target.
void fill_edges(GLuint src, GLuint dst, int tx, int newer_y, int base_y, int width, int band, int margin, int scale) {
    for (uint32_t v = 0; v < fit.res.view_count && v < uint32_t(kFgMaxViews); ++v) {
        const float* r = fit.res.views[v].rect;
        const int l = std::clamp(int(std::floor(r[0])) + margin, 0, width);
        const int rr = std::clamp(int(std::ceil(r[2])) + 1 + margin, 0, width);
        const int t = std::clamp(int(r[1]), 0, band);
        const int b = std::clamp(int(r[3]) + 1, 0, band);
        if (rr <= l || b <= t) continue;
        const FgEdgeGaps& gp = fit.gaps[v];
        auto strip = [&](float gap, int span) { return std::min(int(std::ceil(gap)) + 1, span); };
        auto copy = [&](int x, int y, int w, int h) {
            fg_blit2(src, dst, (tx + x) * scale, (newer_y + y) * scale, (tx + x) * scale, (base_y + y) * scale,
                     w * scale, h * scale);
        };
        if (gp.left > 0) copy(l, t, strip(gp.left, rr - l), b - t);
        if (gp.right > 0) {
            const int w = strip(gp.right, rr - l);
            copy(rr - w, t, w, b - t);
        }
        if (gp.top > 0) copy(l, t, rr - l, strip(gp.top, b - t));
        if (gp.bottom > 0) {
            const int h = strip(gp.bottom, b - t);
            copy(l, b - h, rr - l, h);
        }
    }
}

double largest_view_area() {
    double a = 0;
    for (uint32_t v = 0; v < fit.res.view_count && v < uint32_t(kFgMaxViews); ++v) {
        const float* r = fit.res.views[v].rect;
        a = std::max(a, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    return a;
}

void install_overlays() {
    if (s_record.size() >= sizeof(PresentHead)) rth_overlays_install(s_record.data());
}

// Draws one generated frame into the window's back buffer; 0 when the frame
// is skipped and the previous picture stays.
int real_draw(const FgFrame& frame) {
    install_overlays();
    const FgList* older = fg_list(run.older);
    const FgList* newer = fg_list(run.newer);
    if (!older || !newer || !older->valid || !newer->valid || g.window_mode) return 0;
    if (newer->wide && (ds.wide_width < 1 || ds.wide_width != newer->wide_width)) return 0;
    if (s_method.load() == 1 && fit.ok && fg_skip_unplaced(*newer, largest_view_area())) return 0;
    int slot = -1;
    WideSurface wsurf{};
    if (newer->wide) {
        slot = wide_surface_for_x(newer->rect[0]);
        if (slot < 0 || !wide_surface_get(slot, &wsurf) || !wsurf.fbo) return 0;
    }
    flush_line_batch();
    flush_flat_batch("frame_generation");
    flush_tex_batch("frame_generation");
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    if (!fg_surfaces_ensure(newer->wide)) return 0;
    const FgList& base = run.base_older ? *older : *newer;
    const FgList& other = run.base_older ? *newer : *older;
    auto band = [](const FgList& l) { return std::min(l.rect[1] + l.rect[3], kVramH) - l.rect[1]; };
    if (base.rect[0] != other.rect[0] || base.rect[2] != other.rect[2] || band(base) != band(other)) return 0;
    const int scale = g.surface_scale;
    const int x = base.rect[0], w = base.rect[2], by = base.rect[1], ny = newer->rect[1], bh = band(base);
    const int wide_w = ds.wide_width;

    // Everything the generated frame changes is put back afterwards.
    const DrawState saved = ds;
    const GLuint hr_fbo = g.hr_fbo, hr_tex = g.hr_tex, hr_rb = g.hr_rb;
    const GLuint active_wide = wide_active_fbo();
    const RectRec written = c.written, hires = c.hires, bandr = c.band;
    const int gl_written = c.gl_written, in_step = c.mask_stencil_in_step;
    uint64_t cells[32];
    std::memcpy(cells, c.cells, sizeof cells);
    const DepthState depth = dstate;
    int32_t view_words[4], ws_words[3];
    rth_exec_view_words(view_words);
    rth_exec_ws_values(&ws_words[0], &ws_words[1], &ws_words[2]);

    s_generating = 1;
    g.hr_fbo = tg.gen_fbo, g.hr_tex = tg.gen_tex, g.hr_rb = tg.gen_rb;
    int wide_rect[4] = {0, by, wide_w, by + bh};
    WideSlotRaw wide_own{};
    if (slot >= 0) wide_own = wide_slot_exchange(slot, WideSlotRaw{tg.wide_tex, tg.wide_rb, tg.wide_fbo, scale}, wide_rect);
    c.mask_stencil_in_step = 0;
    present_dirty_rect(x, by, x + w - 1, by + bh - 1, 1);
    if (slot >= 0) wst_add(slot, 0, by, wide_w, by + bh);

    FgPlacement place{&fit.res, fit.states.data(), fit.states.size(), fit.gaps};
    int reprojected = 0;
    if (s_method.load() == 1 && !run.base_older && fit.ok && rp_resources()) {
        flush_line_batch();
        flush_flat_batch("frame_generation");
        flush_tex_batch("frame_generation");
        reprojected = fg_reproject(*newer, run.newer, older, run.older, slot >= 0 ? tg.wide_fbo : tg.gen_fbo,
                                   slot >= 0 ? 0 : x, by, slot >= 0 ? wide_w : w, bh, scale, frame.handed,
                                   slot >= 0 ? newer->wide_margin : 0, place);
    }
    if (!reprojected) {
        // The newer frame is the backdrop the replay draws over.
        fg_blit2(hr_fbo, tg.gen_fbo, x * scale, ny * scale, x * scale, by * scale, w * scale, bh * scale);
        if (slot >= 0) fg_blit2(wsurf.fbo, tg.wide_fbo, 0, ny * scale, 0, by * scale, wide_w * scale, bh * scale);
    }
    fg_replay(&other, base, slot >= 0 ? tg.wide_fbo : 0, frame.handed, reprojected, fit.ok ? &place : nullptr);
    if (fit.ok) {
        if (slot >= 0)
            fill_edges(wsurf.fbo, tg.wide_fbo, 0, ny, by, wide_w, bh, newer->wide_margin, scale);
        else
            fill_edges(hr_fbo, tg.gen_fbo, x, ny, by, w, bh, 0, scale);
    }
    fg_compose(base, slot >= 0 ? tg.wide_fbo : 0, slot >= 0 ? tg.wide_tex : 0, newer->present[0],
               newer->present[1], reprojected);

    g.hr_fbo = hr_fbo, g.hr_tex = hr_tex, g.hr_rb = hr_rb;
    if (slot >= 0) wide_slot_exchange(slot, wide_own, wide_rect);
    GL_BACKEND.wide_set_view(view_words[0], view_words[1], view_words[2], view_words[3]);
    RingRecordHeader ws_rec{};
    ws_rec.op = 33;
    ws_rec.payload = sizeof ws_words;
    rth_exec_op(&ws_rec, reinterpret_cast<const uint8_t*>(ws_words));
    c.written = written, c.hires = hires, c.band = bandr;
    c.gl_written = gl_written, c.mask_stencil_in_step = in_step;
    std::memcpy(c.cells, cells, sizeof cells);
    dstate = depth;
    fg_state_apply(saved, active_wide);
    s_generating = 0;
    return 1;
}

}  // namespace

void fg_note_source(const int32_t* words) {
    st.src_triangles.fetch_add(1, std::memory_order_relaxed);
    fg_list_source(words);
}

namespace {
double s_unplaced_limit = -1;
}

void fg_unplaced_reread_for_test() { s_unplaced_limit = -1; }

int fg_skip_unplaced(const FgList& list, double view_area) {
    if (s_unplaced_limit < 0) {
        s_unplaced_limit = base_env_real("PSX_FG_MAX_UNPLACED", 0.0, HUGE_VAL).value_or(0.02);
    }
    if (!(view_area > 0) || fg_unplaced_area(list) / view_area <= s_unplaced_limit) return 0;
    bump(st.skip_unplaced);
    return 1;
}

bool fg_run_pins(int pins[2]) {
    if (!run.active) return false;
    pins[0] = run.older, pins[1] = run.newer;
    return true;
}

void fg_run_end_for_lists() {
    if (!run.active) return;
    if (run.next <= run.n) bump(st.flushed);
    fg_present_real();
}

void fg_release() {
    timing_release();
    rp_free();
    fg_lists_release();
    free_targets();
    run = Run{};
    fit = Fit{};
    s_record = {};
}

// HD texture mode changed: captured frames were drawn with the old textures.
void fg_request_history_reset() { capture_reset(); }

}  // namespace kxgl

using namespace kxgl;

// ---- Emulation-thread side -------------------------------------------------

void gl_renderer_set_frame_generation(int on) {
    if (rt_running() && !rt_on_render_thread() && !rt_held()) gl_rth_acquire("frame_generation");
    s_enabled.store(on ? 1 : 0);
    gr_renderer_answers_changed();
    s_forced.store(base_env_on("PSX_FRAME_GEN_FORCE") ? 1 : 0);
    if (!on && g.active) {
        free_targets();
        run.active = 0;
        rp_free();
    }
    capture_reset();
}

int gl_renderer_frame_generation() { return s_enabled.load(); }

void gl_renderer_set_frame_generation_method(unsigned method) {
    if (rt_running() && !rt_on_render_thread() && !rt_held()) gl_rth_acquire("frame_generation_method");
    const int m = method == 1 ? 1 : 0;
    if (m == s_method.load()) return;
    s_method.store(m);
    if (m == 0) rp_free();
    capture_reset();
}

int gl_renderer_frame_generation_method() { return s_method.load(); }

void gl_renderer_fg_source(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                           const int32_t ys[3]) {
    if (!s_enabled.load() || !rth_record_mode()) return;
    // Identities, interleaved screen positions, camera coordinates, projection distances.
    int32_t rec[21];
    for (int i = 0; i < 3; ++i) {
        rec[i] = have[i] ? int32_t(words[i][0]) : 0;
        const float fx = float(xs[i]), fy = float(ys[i]);
        std::memcpy(&rec[3 + 2 * i], &fx, 4);
        std::memcpy(&rec[4 + 2 * i], &fy, 4);
        for (int k = 0; k < 3; ++k) rec[9 + 3 * i + k] = have[i] ? int32_t(words[i][1 + k]) : 0;
        rec[18 + i] = have[i] ? int32_t(words[i][4]) : 0;
    }
    rth_rec_ints(38, 0, 21, rec);
}

int gl_renderer_frame_gen_configure(double refresh_hz, double guest) {
    s_refresh_hz.store(refresh_hz);
    if (guest > 1.0) s_guest_hz.store(guest);
    return 1;
}

void gl_renderer_frame_gen_hold(int over_budget, double seconds) {
    if (!s_enabled.load()) return;
    const int reproject = s_method.load();
    if (over_budget == 1 && reproject) return;
    s_pending_hold.store(over_budget == 1 ? "dynres over budget" : "dynres stepped down");
    double d = seconds <= 0 ? 0.1 : seconds;
    if (reproject && d >= 0.05) d = 0.05;
    const uint64_t until = hooks.now_ns() + s_to_ns(d);
    uint64_t cur = s_hold_until.load();
    while (cur < until && !s_hold_until.compare_exchange_weak(cur, until)) {
    }
}

uint64_t gl_renderer_frame_gen_hold_until_ns() { return s_hold_until.load(); }

// ---- Diagnostics -----------------------------------------------------------

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = get(st.generated);
    if (real) *real = get(st.real);
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* samples, uint64_t* cost_ns) {
    uint64_t n = 0, sum = 0;
    for (;;) {
        const uint32_t a = st.cost_seq.load(std::memory_order_acquire);
        if (a & 1u) continue;
        n = st.cost_samples.load(std::memory_order_relaxed);
        sum = st.cost_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (st.cost_seq.load(std::memory_order_relaxed) == a) break;
    }
    if (generated) *generated = get(st.generated);
    if (samples) *samples = n;
    if (cost_ns) *cost_ns = sum;
}

namespace kxgl {
void fg_publish_cost(double mean_s, uint64_t sample_ns) {
    st.cost_seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    st.cost_mean.store(mean_s, std::memory_order_relaxed);
    st.cost_samples.fetch_add(1, std::memory_order_relaxed);
    st.cost_ns.fetch_add(sample_ns, std::memory_order_relaxed);
    st.cost_seq.fetch_add(1, std::memory_order_release);
}
}  // namespace kxgl

double gl_renderer_frame_gen_real_share() {
    if (!s_enabled.load() || !rth_record_mode()) return 1.0;
    const int vb = s_flip_vblanks.load();
    const double T = double(vb) / guest_hz();
    const double refresh = s_refresh_hz.load();
    if (vb <= 1 || T <= 0 || refresh <= 0) return 1.0;
    const int d = fg_slots(T, refresh);
    double e = st.cost_mean.load(std::memory_order_relaxed);
    if (!(e > 0) || d <= 1) return 1.0;
    e += swap_time_avg_s();
    const double share = std::max(0.35, (0.85 * T - e * double(d - 1)) / T);
    return e <= 0 || share > 1.0 ? 1.0 : share;
}

int gl_renderer_frame_gen_json(char* buf, int size) {
    // Read on the debug server's thread: only what the render thread
    // publishes for it, never its own records.
    constexpr auto rel = std::memory_order_relaxed;
    const double now = double(hooks.now_ns()) * 1e-9;
    const double until = gv.breaker_until.load(rel);
    const int allowed = !gv.breaker_set.load(rel) || until <= now;
    FgCeiling ceiling{gv.ceiling_current.load(rel), gv.ceiling_max.load(rel), gv.ceiling_last.load(rel),
                      gv.ceiling_period.load(rel)};
    const int ceiling_now = gv.ceiling_set.load(rel) ? fg_ceiling_get(&ceiling, now) : 15;
    const double breaker_s = allowed ? 0.0 : std::max(0.0, until - now);
    const uint64_t hold = s_hold_until.load();
    const uint64_t now_ns = hooks.now_ns();
    const double held_s = hold > now_ns ? double(hold - now_ns) * 1e-9 : 0.0;
    const char* pending = s_pending_hold.load();
    const char* taken = gv.last_hold.load(rel);
    const char* last_hold = taken ? taken : (pending ? pending : "");
    const char* last_trip = gv.last_trip.load(rel);
    char noplan_why[sizeof RthFgStats::reason];
    rth_fg_reason(noplan_why, sizeof noplan_why);
    const char* reject_why = st.reject_why.load(rel);
    if (!reject_why) reject_why = "";
    const double real_cpu_ms = rth_measure_cpu_frame_s() * 1e3;
    auto L = [](const Count& c) { return (unsigned long long)get(c); };
    auto R = [](const std::atomic<double>& v) { return v.load(std::memory_order_relaxed); };
    auto U = [](const std::atomic<uint32_t>& v) { return unsigned(v.load(std::memory_order_relaxed)); };
    const int enabled = s_enabled.load();
    return std::snprintf(
        buf, size_t(size > 0 ? size : 0),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,"
        "\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,"
        "\"refresh_hz\":%.1f,\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,"
        "\"swap_ms\":%.3f,\"match_ms\":%.3f,\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,"
        "\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,"
        "\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,"
        "\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d,"
        "\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,"
        "\"rp_older\":%llu,\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,"
        "\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        enabled, enabled && rt_running() && allowed, s_forced.load(), L(st.generated), L(st.real), L(st.flips),
        L(st.dups), L(st.flushed), L(st.not_planned), st.last_n.load(), st.slots.load(), s_flip_vblanks.load(),
        s_refresh_hz.load(), real_cpu_ms, R(st.cost_mean) * 1e3, R(st.gen_cpu_ms), R(st.gen_gpu_ms),
        swap_time_avg_s() * 1e3, R(st.match_ms), U(st.prims), U(st.views), U(st.pairs), U(st.inliers), U(st.src_triangles), breaker_s,
        U(gv.trips), last_trip ? last_trip : "", held_s, last_hold, (unsigned long long)gl_swap_count(),
        U(gv.counted), U(gv.skipped), U(gv.holds), L(st.ignored_late), L(st.ignored_bp), real_cpu_ms,
        rth_measure_gpu_frame_s() * 1e3, ceiling_now,
        U(st.trips_late), U(st.trips_backed_up), U(st.trips_behind), U(st.place[0]), U(st.place[1]), U(st.place[2]),
        U(st.place[3]), L(st.skip_unplaced), L(st.rp_older), R(st.pz_scale), R(st.cam_angle_deg), R(st.cam_shift), U(st.clamped), U(st.guessed),
        st.verdict_ok.load(std::memory_order_relaxed), L(st.rejected), reject_why, noplan_why, 0.0,
        R(st.rp_ms[0]), R(st.rp_ms[1]), U(st.rp_zn), L(st.reprojected), L(st.reproject_fallback),
        s_method.load(), L(st.np[0]), L(st.np[1]), L(st.np[2]), L(st.np[3]), L(st.end_ahead), L(st.end_bp),
        L(st.end_phase));
}
