// Least presentation services the renderer core calls: frame blending,
// frame-generation replay, and dynamic resolution are not built, so the
// frame-blend program only compiles with its uniform names, nothing is
// replayed and no resolution step exists.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

void gl_renderer_set_interpolation_suspended(int) {}

namespace kxgl {

const char* const kFrameBlendFs =
    "#version 330 core\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha, u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform int u_blend_mode, u_scanline;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 uv = clamp(v_uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));\n"
    "  vec3 c = mix(texture(u_prev, uv).rgb, texture(u_curr, uv).rgb, u_blend_mode != 0 ? u_alpha : 1.0);\n"
    "  c = pow(c, vec3(u_gamma));\n"
    "  if (u_scanline != 0) c *= 1.0 - u_scanline_strength * fract(uv.y * u_scanline_lines * u_scanline_scale);\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

int dyn_resources() { return 0; }
int dyn_wanted() { return 0; }
int fg_replay_in_progress() { return 0; }
void fg_request_history_reset() {}

}  // namespace kxgl

// No VR session is ever started: every statistic stays zero.
void psx_openxr_stats(PsxOpenxrStats* out) {
    if (out) *out = PsxOpenxrStats{};
}
