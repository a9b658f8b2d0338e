#include "render/gl/passes/render_pass_mod.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/dirty_ram.h"
#include "render/gl/passes/render_pass_gl.h"

namespace {

constexpr uint64_t kSpanInstructions = 1000000;

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
bool within(double v, double limit) { return std::fabs(v) <= limit; }  // false for NaN

}  // namespace

int render_pass_pose_valid(const GteRenderPose* pose) {
    if (!pose || uint32_t(pose->enabled) < sizeof(GteRenderPose)) return 0;
    for (int32_t r : pose->rotation)
        if (!in_range(r, -4096, 4096)) return 0;
    for (int32_t t : {pose->view_x, pose->view_y, pose->view_z})
        if (!in_range(t, -65536, 65536)) return 0;
    if (uint32_t(pose->projective) > 1 || (pose->base_h >> 16) != 0) return 0;
    if (pose->projective && (pose->scale_x <= 0 || pose->scale_y <= 0)) return 0;
    if (uint32_t(pose->eye) > 1) return 0;
    if (pose->eye) {
        for (double r : pose->eye_rotation)
            if (!within(r, 1.001)) return 0;
        for (double t : pose->eye_translation)
            if (!within(t, 65536.0)) return 0;
    }
    return 1;
}

extern "C" {

int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    return render_transaction(ctx, request, callback, user, kKindPass);
}

int psx_mod_render_pass_status() { return transaction_status(0); }

uint32_t psx_mod_render_pass_plan(uint32_t frames, uint32_t delay, uint32_t* phases, uint32_t capacity) {
    render_pass_plan_clear();
    if (delay > 8 || frames == 0 || frames > 8 || !phases || capacity == 0 || transaction_status(0) != kPassReady)
        return 0;
    RenderPassStats* st = render_pass_stats_live();
    int wanted = 0;
    const int n = gl_renderer_pass_plan(frames, delay, phases, capacity, &wanted);
    st->wanted += uint64_t(wanted > 0 ? wanted : 0);
    if (n <= 0) {
        if (wanted > 0) ++st->refused;
        return 0;
    }
    ++st->plans;
    st->planned += uint64_t(n);
    render_pass_plan_note(int(frames));
    return uint32_t(n);
}

int psx_mod_set_render_pass_flip(uint32_t value) {
    if (value > 1) return 0;
    gl_renderer_pass_set_flip_shown(int(value));
    return 1;
}

int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t stop) {
    if (!ctx || !render_pass_running_ctx()) return 0;
    RenderPassStats* st = render_pass_stats_live();
    const int ok = dirty_ram_run_span(ctx, start, stop, kSpanInstructions) ? 1 : 0;
    ++(ok ? st->spans : st->span_failures);
    return ok;
}

int psx_mod_render_view(const GteRenderPose* pose) {
    if (!render_pass_running_ctx() || !render_pass_pose_valid(pose)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!render_pass_running_ctx()) return 0;
    const GteRenderView v{x, y, z};
    gte_render_view_set(&v);
    return 1;
}

int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user) {
    RenderPassStats* st = render_pass_stats_live();
    ++st->local_attempts;
    if (!request || request->struct_size < 16 || request->x + request->w > 1024 || request->y + request->h > 512) {
        ++st->argument_refused;
        RenderPassFailure f{};
        std::snprintf(f.reason, sizeof f.reason, "arguments");
        f.status = uint32_t(transaction_status(2));
        if (request) f.struct_size = request->struct_size;
        st->last_failure = f;
        return 0;
    }
    RenderPassRequest copy = *request;
    copy.alpha_q16 = 0;
    return render_transaction(ctx, &copy, callback, user, kKindLocalView);
}

int psx_mod_render_local_view_status() { return transaction_status(2); }

int psx_mod_set_stereo_presentation(uint32_t mode) {
    if (mode > 1) return 0;
    return gl_renderer_stereo_set_presentation(int(mode));
}

int psx_mod_set_local_pair_presentation(int on) {
    return gl_renderer_local_pair_set_presentation(on);
}

int psx_mod_set_local_grid_presentation(int on) {
    return gl_renderer_local_grid_set_presentation(on);
}

int psx_mod_set_local_triple_presentation(int on) {
    return gl_renderer_local_triple_set_presentation(on);
}

}  // extern "C"
