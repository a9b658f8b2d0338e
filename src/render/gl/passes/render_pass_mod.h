// The render entry points trusted plugins call (emulation thread, from a hook
// or from inside a render-pass callback). Every refusal returns 0.
#pragma once
#include <cstdint>

#include "gpu/gte_enhance.h"
#include "render/gl/passes/render_pass.h"

extern "C" {
int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
int psx_mod_render_pass_status();
uint32_t psx_mod_render_pass_plan(uint32_t frames, uint32_t delay, uint32_t* phases, uint32_t capacity);
int psx_mod_set_render_pass_flip(uint32_t value);
int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t stop);
int psx_mod_render_view(const GteRenderPose* pose);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user);
int psx_mod_render_local_view_status();
int psx_mod_set_stereo_presentation(uint32_t mode);
int psx_mod_set_local_pair_presentation(int on);
int psx_mod_set_local_grid_presentation(int on);
int psx_mod_set_local_triple_presentation(int on);
int psx_mod_render_stereo(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
int psx_mod_render_local_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user);
int psx_mod_render_local_grid(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user);
int psx_mod_render_local_triple(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                void* user);
int psx_mod_render_stereo_status();
int psx_mod_render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                     void* user0, void* user1, uint8_t* pixels, uint32_t length);
void psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget();
// Frame trace notes and stages from a plugin; stages only inside a traced stereo eye.
void psx_mod_frame_trace_note(const char* text);
void psx_mod_frame_trace_stage_begin(uint32_t stage);
void psx_mod_frame_trace_stage_end(uint32_t stage);
}

// A stereo or local group: views eyes of one rectangle at one guest moment.
int render_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user, int local,
                int views);
// The stereo time budget of a frame count, in ms.
double shed_budget_ms(uint32_t frames);
// A pair begun at pair_cycle is still shown at now (guest cycles).
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t period);
// Tests: the environment budget is read again.
void stereo_pairs_env_reread();

// 1 when the record may become the render pose.
int render_pass_pose_valid(const GteRenderPose* pose);
// Frame blending with render passes: the flip-shown setting of new generations.
void gl_renderer_pass_set_flip_shown(int on);
int gl_renderer_pass_flip_shown();
// Fills Q16 phases for frames guest frames starting delay frames after the
// current source interval; wanted receives how many refreshes wanted one.
struct PassPlanDiag {
    uint64_t plans, zero_credit_refusals, cost_rewarms;
    uint64_t frame;  // host frame number at the last plan
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    int wanted, planned;
    double cost_us;  // the cost model's estimate
};
PassPlanDiag gl_renderer_pass_plan_diag();
// A new game session: the cost model, budget accumulators and diagnostics start over.
void render_pass_planner_reset();
// Frame blending's present loop reports its idle waits and in-between presents (ns).
void gl_renderer_pass_note_idle(double ns);
void gl_renderer_pass_note_present(double ns);
int gl_renderer_pass_plan(uint32_t frames, uint32_t delay, uint32_t* phases, uint32_t capacity, int* wanted);
