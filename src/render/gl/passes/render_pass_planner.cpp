// The plan a plugin asks for before its passes: frame blending's schedule
// and the measured pass cost decide how many in-between pictures to render.
#include <algorithm>
#include <cstdlib>

#include "core/frame_counter.h"
#include "render/gl/gl_internal.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/passes/render_pass_plan.h"
#include "base/env_switches.h"

namespace {

struct Planner {
    RenderPassCostModel cost;
    int flip_shown;
    int budget_percent;  // 0 until read
    uint64_t intervals_at_plan;
    // Accumulated since the last plan, in nanoseconds.
    double idle_ns, pass_ns, present_ns, avg_present_ns;
    PassPlanDiag diag;
};
Planner s_p;

double ticks_to_ns(uint64_t ticks) {
    const uint64_t f = gl_renderer_perf_frequency();
    return double(ticks) * 1e9 / double(f ? f : 1);
}

}  // namespace

void render_pass_planner_reset() {
    const int flip = s_p.flip_shown;
    s_p = Planner{};
    s_p.flip_shown = flip;
    s_p.intervals_at_plan = ~uint64_t(0);  // the next plan sees a new interval
}

void gl_renderer_pass_note_idle(double ns) { s_p.idle_ns += ns; }

void gl_renderer_pass_note_present(double ns) {
    s_p.present_ns += ns;
    s_p.avg_present_ns = render_pass_ema(s_p.avg_present_ns, ns);
}

PassPlanDiag gl_renderer_pass_plan_diag() {
    PassPlanDiag d = s_p.diag;
    d.cost_us = render_pass_cost_estimate(&s_p.cost) / 1000.0;
    return d;
}

void gl_renderer_pass_set_flip_shown(int on) { s_p.flip_shown = on ? 1 : 0; }
int gl_renderer_pass_flip_shown() { return s_p.flip_shown; }

void gl_renderer_pass_note_cost(uint64_t ticks) {
    const PassBlendInfo bl = pass_blend_info();
    if (bl.capture_w != s_p.cost.capture_w || bl.capture_h != s_p.cost.capture_h) {
        s_p.cost = RenderPassCostModel{};
        s_p.cost.capture_w = bl.capture_w;
        s_p.cost.capture_h = bl.capture_h;
    }
    const double ns = ticks_to_ns(ticks);
    render_pass_cost_add(&s_p.cost, gl_renderer_pass_made_textures(), ns);
    s_p.pass_ns += ns;
    kxgl::dyn_ledger_add(1, uint64_t(ns));
}

int gl_renderer_pass_plan(uint32_t frames, uint32_t delay, uint32_t* phases, uint32_t capacity, int* wanted) {
    if (wanted) *wanted = 0;
    const double idle = s_p.idle_ns, prior = s_p.pass_ns, present = s_p.present_ns;
    s_p.idle_ns = s_p.pass_ns = s_p.present_ns = 0;
    PassSchedule sc{};
    const int have_schedule = gl_renderer_pass_schedule(&sc);
    const bool new_interval = sc.intervals != s_p.intervals_at_plan;
    s_p.intervals_at_plan = sc.intervals;
    if (capacity == 0 || !phases || !gl_renderer_pass_ready() || !new_interval || !have_schedule) return 0;
    if (!s_p.budget_percent) s_p.budget_percent = render_pass_budget_parse(base_env("PSX_RENDER_PASS_BUDGET"));
    if (!(sc.guest_rate > 0)) return 0;
    const double per_frame = 1e9 / sc.guest_rate;
    const PassBlendInfo bl = pass_blend_info();
    const int limit = render_pass_image_limit(bl.capture_w, bl.capture_h);
    if (limit < 2) return 0;
    const bool same_size = bl.capture_w == s_p.cost.capture_w && bl.capture_h == s_p.cost.capture_h;
    RenderPassPlanInput in{};
    in.first_slot = sc.next_present;
    in.step = sc.present_period;
    in.base = sc.interval_end + double(delay) * per_frame;
    in.window = double(frames) * per_frame;
    in.cost = same_size ? render_pass_cost_estimate(&s_p.cost) : 0.0;
    const double spare = idle + present - 2 * s_p.avg_present_ns;
    in.budget = render_pass_budget(spare, prior, in.window, s_p.budget_percent / 100.0);
    in.maximum = int(std::min<uint32_t>(uint32_t(limit - 1), capacity));
    uint32_t out[16];
    int want = 0;
    int n = render_pass_plan_phases(&in, out, &want);
    if (want > 0 && same_size && render_pass_cost_note_plan(&s_p.cost)) {
        ++s_p.diag.cost_rewarms;
        in.cost = 0;
        n = render_pass_plan_phases(&in, out, &want);
    }
    PassPlanDiag& d = s_p.diag;
    ++d.plans;
    d.frame = s_frame_count;
    if (want > 0 && n == 0 && !(in.budget > 0)) ++d.zero_credit_refusals;
    d.idle_ms = idle / 1e6;
    d.present_ms = present / 1e6;
    d.prior_pass_ms = prior / 1e6;
    d.present_reserve_ms = 2 * s_p.avg_present_ns / 1e6;
    d.spare_ms = spare / 1e6;
    d.frame_ms = in.window / 1e6;
    d.cost_ms = in.cost / 1e6;
    d.budget_ms = in.budget / 1e6;
    d.wanted = want;
    d.planned = n;
    if (wanted) *wanted = want;
    std::copy(out, out + n, phases);
    return n;
}
