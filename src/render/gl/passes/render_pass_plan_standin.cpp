// Least pass generations and frame-blending view: one generation record with
// no textures (pictures are only counted), no pass-image
// presents; blending reports whatever a test set, off by default.
#include "render/gl/passes/render_pass_gl.h"

namespace {
PassGeneration s_gen{};
PassBlendInfo s_blend{};
}  // namespace

PassBlendInfo pass_blend_info() { return s_blend; }
void pass_blend_info_set_for_test(const PassBlendInfo& info) { s_blend = info; }

PassGeneration* pass_write_generation() { return &s_gen; }
int pass_generation_reserve(int w, int h) { return w > 0 && h > 0; }

void pass_generation_open(const int rect[4], int) {
    s_gen.index = (s_gen.index + 1) & 3;
    s_gen.valid = 1;
    s_gen.promoted = 0;
    for (int i = 0; i < 4; ++i) s_gen.rect[i] = rect[i];
    s_gen.pictures = 0;
}

void pass_generation_add(unsigned int, int, int, int, int, uint32_t) { ++s_gen.pictures; }
void gl_renderer_pass_service_presents() {}
