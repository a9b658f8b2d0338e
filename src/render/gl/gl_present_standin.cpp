// Least OpenGL presentation: the present pipeline is not built, so a frame
// is the displayed VRAM area (or the composed picture) stretched over the
// window with the plain present program; a wide present reports that nothing
// was presented, so a caller falls back to CPU composition.
#include <SDL3/SDL_video.h>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {
namespace {

// Draws the texture's uv rectangle (top edge at uv y1) over the window and
// shows it.
void present_texture(GLuint tex, float u0, float v_bottom, float u1, float v_top) {
    if (!g.active || !g.prog.present) return;
    int w = 0, h = 0;
    if (!SDL_GetWindowSizeInPixels(g.window, &w, &h) || w <= 0 || h <= 0) SDL_GetWindowSize(g.window, &w, &h);
    if (SDL_GL_GetCurrentContext() != g.context) SDL_GL_MakeCurrent(g.window, g.context);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(g.prog.present);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(glGetUniformLocation(g.prog.present, "u_tex"), 0);
    glUniform4f(glGetUniformLocation(g.prog.present, "u_uv_rect"), u0, v_bottom, u1, v_top);
    glUniform2f(glGetUniformLocation(g.prog.present, "u_tex_size"), 1.0f, 1.0f);
    glUniform1f(glGetUniformLocation(g.prog.present, "u_gamma"), 1.0f);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    SDL_GL_SwapWindow(g.window);
}

}  // namespace
}  // namespace kxgl

using kxgl::g;

void gl_renderer_set_interpolation_suspended(int) {}

void gl_renderer_present_vram(int x, int y, int w, int h, int, int) {
    // Without the primitive pipeline the CPU VRAM is the picture, and not
    // every path that writes it passes the backend table.
    if (g.active) kxgl::up_add(0, 0, kxgl::kVramW - 1, kxgl::kVramH - 1);
    gl_renderer_flush_cpu_uploads();
    kxgl::present_texture(g.hr_tex, x / 1024.0f, (y + h) / 512.0f, (x + w) / 1024.0f, y / 512.0f);
}

int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }

// Frames swapped by this least present do not reach the X server's screen
// (seen under Xvfb), so a game window stays black: not ready.
int gl_renderer_present_ready() { return 0; }

void gl_renderer_present_blank() {
    if (!g.active) return;
    kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(g.window);
}

void gl_renderer_sync_cpu() { kxgl::ensure_cpu(); }
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}

void gl_renderer_present(const uint32_t* pixels, int w, int h, int, int, int, uint64_t, uint64_t, uint64_t, uint64_t,
                         uint32_t, uint32_t, uint32_t) {
    if (!g.active || !pixels || w <= 0 || h <= 0) return;
    glBindTexture(GL_TEXTURE_2D, g.present_src_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    kxgl::present_texture(g.present_src_tex, 0.0f, 1.0f, 1.0f, 0.0f);
}

// The presentation services the renderer core calls: the present and
// frame-blend programs only compile with their uniform names, no render pass,
// replay or dynamic resolution exists, and the present cells are only marked.
namespace kxgl {

namespace {
int s_redraw_countdown = 0;
}

const char* const kPresentVs =
    "#version 330 core\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p * 0.5 + 0.5);\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

const char* const kPresentFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform float u_sharp_scale, u_sharp, u_gamma, u_chroma, u_scanline_strength, u_scanline_lines;\n"
    "uniform float u_scanline_scale;\n"
    "uniform int u_scanline;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 uv = clamp(v_uv, u_uv_rect.xy, u_uv_rect.zw) + (u_sharp * u_sharp_scale + u_chroma) / u_tex_size;\n"
    "  vec3 c = pow(texture(u_tex, uv).rgb, vec3(u_gamma));\n"
    "  if (u_scanline != 0) c *= 1.0 - u_scanline_strength * fract(uv.y * u_scanline_lines * u_scanline_scale);\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

const char* const kFrameBlendFs =
    "#version 330 core\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha, u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform int u_blend_mode, u_scanline;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 uv = clamp(v_uv, u_uv_rect.xy, u_uv_rect.zw);\n"
    "  vec3 c = mix(texture(u_prev, uv).rgb, texture(u_curr, uv).rgb, u_blend_mode != 0 ? u_alpha : 1.0);\n"
    "  c = pow(c, vec3(u_gamma));\n"
    "  if (u_scanline != 0) c *= 1.0 - u_scanline_strength * fract(uv.y * u_scanline_lines * u_scanline_scale);\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

int pass_refuse_write(const char*, int, int, int, int) { return 0; }
int dyn_resources() { return 0; }
int dyn_wanted() { return 0; }
int render_pass_in_transaction() { return 0; }
int fg_replay_in_progress() { return 0; }
void fg_request_history_reset() {}
int present_redraw_countdown() { return s_redraw_countdown; }
void present_release_resources() { s_redraw_countdown = 0; }
int present_thread_active() { return 0; }
GLuint present_thread_target_fbo() { return 0; }

}  // namespace kxgl

void gl_renderer_invalidate_present() {
    kxgl::mark_all_cells();
    // The next eight presents redraw everything.
    kxgl::s_redraw_countdown = 8;
}
