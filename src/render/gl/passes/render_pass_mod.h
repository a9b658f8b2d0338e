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
}

// 1 when the record may become the render pose.
int render_pass_pose_valid(const GteRenderPose* pose);
// 0 none, 1 stereo side by side, 2 local pair, 3 local grid, 4 local triple.
int render_pass_presentation();
// Frame blending with render passes: the flip-shown setting of new generations.
void gl_renderer_pass_set_flip_shown(int on);
int gl_renderer_pass_flip_shown();
// Fills Q16 phases for frames guest frames starting delay frames after the
// current source interval; wanted receives how many refreshes wanted one.
int gl_renderer_pass_plan(uint32_t frames, uint32_t delay, uint32_t* phases, uint32_t capacity, int* wanted);
