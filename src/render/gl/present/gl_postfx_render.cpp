// The run of the active post-effect chains over a presented picture: the
// source notes the presents leave, the mask of 3D and additive pixels and
// the depth image rebuilt from the surface the picture came from, and each
// pass drawn into its own texture or, for the last one, into the window.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gte_enhance.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

struct Note {
    int valid;
    GLuint fbo, rb;
    int tw, th;      // surface size in texels
    int rect[4];     // source texels x0, y0, x1, y1
    float start, end;  // centre strip as fractions of the picture width
};

struct PostGl {
    SDL_GLContext owner;
    int aux;  // 0 not built, 1 built, -1 failed
    GLuint fill, mask_copy, depth_copy;
    GLint fill_v, mc_s, mc_src, mc_dst, dc_s, dc_src, dc_dst;
    GLuint mask_tex, mask_fbo;
    int mask_w, mask_h, mask_valid;
    GLuint depth_tex, depth_fbo;
    int depth_w, depth_h, depth_valid;
    // Per note: the surface's mask converted to R8, and its depth copied.
    GLuint conv_tex[2], conv_fbo[2], conv_rb[2];
    int conv_w[2], conv_h[2];
    GLuint dcopy_tex[2], dcopy_fbo[2], dcopy_key[2];
    int dcopy_w[2], dcopy_h[2];
    GLuint src_tex, src_fbo;
    int src_w, src_h;
};

Note s_note[2];
PostGl s;

const char* const kFillFs =
    "#version 330 core\n"
    "uniform float u_v; out vec4 o;\n"
    "void main() { o = vec4(u_v); }\n";

// The texel of the note's rectangle that a fragment of the destination
// columns u_dst.x..u_dst.y of a picture u_dst.z high shows.
#define KX_PFX_TEXEL                                                                      \
    "uniform sampler2D u_s; uniform vec4 u_src; uniform vec4 u_dst; out vec4 o;\n"        \
    "ivec2 texel() {\n"                                                                   \
    "  float sx = u_src.x + floor((gl_FragCoord.x - u_dst.x) * (u_src.z - u_src.x) /\n"   \
    "                             (u_dst.y - u_dst.x));\n"                                \
    "  float sy = u_src.y + floor((u_dst.z - gl_FragCoord.y) * (u_src.w - u_src.y) / u_dst.z);\n" \
    "  return ivec2(sx, sy);\n"                                                           \
    "}\n"

const char* const kMaskCopyFs =
    "#version 330 core\n" KX_PFX_TEXEL
    "void main() { o = vec4(texelFetch(u_s, texel(), 0).r); }\n";

// GTE depth from the depth buffer: cleared depth and 2D drawing give 0.
const char* const kDepthCopyFs =
    "#version 330 core\n" KX_PFX_TEXEL
    "void main() {\n"
    "  float d = texelFetch(u_s, texel(), 0).r;\n"
    "  float sz = (d >= 0.999999 || abs(d - 0.5) <= 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "  o = vec4(sz, 0.0, 0.0, 1.0);\n"
    "}\n";

void del_tex(GLuint* t) {
    if (*t) glDeleteTextures(1, t);
    *t = 0;
}
void del_fbo(GLuint* f) {
    if (*f) glDeleteFramebuffers(1, f);
    *f = 0;
}

void own_context() {
    if (s.owner == g.context) return;
    // Objects of another context are gone with it.
    s = PostGl{};
    s.owner = g.context;
}

bool aux_ready() {
    own_context();
    if (s.aux == 0) {
        s.fill = build_program_ex(kPresentVs, kFillFs, 0);
        s.mask_copy = build_program_ex(kPresentVs, kMaskCopyFs, 0);
        s.depth_copy = build_program_ex(kPresentVs, kDepthCopyFs, 0);
        s.aux = s.fill && s.mask_copy && s.depth_copy ? 1 : -1;
        if (s.aux == 1) {
            s.fill_v = glGetUniformLocation(s.fill, "u_v");
            s.mc_s = glGetUniformLocation(s.mask_copy, "u_s");
            s.mc_src = glGetUniformLocation(s.mask_copy, "u_src");
            s.mc_dst = glGetUniformLocation(s.mask_copy, "u_dst");
            s.dc_s = glGetUniformLocation(s.depth_copy, "u_s");
            s.dc_src = glGetUniformLocation(s.depth_copy, "u_src");
            s.dc_dst = glGetUniformLocation(s.depth_copy, "u_dst");
        }
    }
    return s.aux == 1;
}

// A framebuffer with one colour texture; false when incomplete.
bool colour_fbo(GLuint* fbo, GLuint tex) {
    if (!*fbo) glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The surface's depth-stencil renderbuffer: the VRAM surface's, a window
// tile's or a native-wide surface's; 0 for anything else.
GLuint surface_rb(GLuint fbo) {
    if (fbo == g.hr_fbo) return g.hr_rb;
    HiwTile tiles[kHiwMaxTiles];
    const int n = hiw_tiles(tiles);
    for (int i = 0; i < n; ++i)
        if (tiles[i].fbo == fbo) return tiles[i].rb;
    for (int i = 0; i < kWideSlots; ++i) {
        WideSurface ws{};
        if (wide_surface_get(i, &ws) && ws.fbo == fbo) return ws.rb;
    }
    return 0;
}

bool note_set(Note& n, GLuint fbo, GLuint tex, int x, int y, int w, int h, float sw, float sh) {
    if (w <= 0 || h <= 0 || sw <= 0.0f || sh <= 0.0f || !fbo || !tex) return false;
    if (!g.postfx_mask_wanted && !s_pfx_set.depth_wanted) return false;
    const GLuint rb = surface_rb(fbo);
    if (!rb) return false;
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, 0);
    const float kx = float(tw) / sw, ky = float(th) / sh;
    if (tw <= 0 || th <= 0) return false;
    n.fbo = fbo;
    n.rb = rb;
    n.tw = tw, n.th = th;
    n.rect[0] = int(std::rint(kx * float(x)));
    n.rect[1] = int(std::rint(ky * float(y)));
    n.rect[2] = int(std::rint(kx * float(x + w)));
    n.rect[3] = int(std::rint(ky * float(y + h)));
    n.valid = 1;
    return true;
}

void draw_triangle() {
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void set_src_dst(GLint src, GLint dst, const Note& n, int x0, int x1, int h) {
    glUniform4f(src, float(n.rect[0]), float(n.rect[1]), float(n.rect[2]), float(n.rect[3]));
    glUniform4f(dst, float(x0), float(x1), float(h), 0.0f);
}

// The columns of the picture the centre note covers.
void centre_columns(const Note& n, int w, int* a, int* b) {
    *a = int(std::lround(n.start * float(w)));
    *b = int(std::lround(n.end * float(w)));
}

// What one run of postfx_present has prepared: 0 not yet, 1 ready, -1 none.
struct RunState {
    int mask, depth;
};

}  // namespace

void pfx_tex_alloc(GLuint tex, int w, int h, int format, int nearest) {
    glBindTexture(GL_TEXTURE_2D, tex);
    if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else if (format == -2)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
    else if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, float sw, float sh) {
    s_note[0].valid = s_note[1].valid = 0;
    note_set(s_note[0], fbo, tex, x, y, w, h, sw, sh);
}

void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int margin, int wide_w, float sw,
                        float sh) {
    s_note[1].valid = 0;
    if (wide_w <= 0 || !note_set(s_note[1], fbo, tex, x, y, w, h, sw, sh)) return;
    s_note[1].start = float(margin) / float(wide_w);
    s_note[1].end = float(w + margin) / float(wide_w);
}

// Converts note n's surface mask (stencil bit 2) into an R8 texture.
void pfx_surf_mask(int n, GLuint rb, int w, int h, const int rect[4]) {
    if (s.conv_rb[n] != rb || s.conv_w[n] != w || s.conv_h[n] != h || !s.conv_fbo[n]) {
        del_fbo(&s.conv_fbo[n]);
        if (!s.conv_tex[n]) glGenTextures(1, &s.conv_tex[n]);
        pfx_tex_alloc(s.conv_tex[n], w, h, -1, 1);
        glGenFramebuffers(1, &s.conv_fbo[n]);
        glBindFramebuffer(GL_FRAMEBUFFER, s.conv_fbo[n]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.conv_tex[n], 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        s.conv_rb[n] = rb, s.conv_w[n] = w, s.conv_h[n] = h;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s.conv_fbo[n]);
    glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    glUseProgram(s.fill);
    glUniform1f(s.fill_v, 0.0f);
    draw_triangle();
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glUniform1f(s.fill_v, 1.0f);
    draw_triangle();
    glStencilMask(255);
    glcap_disable(GL_STENCIL_TEST);
}

// Copies the depth of note n's surface into a texture that can be sampled.
void pfx_surf_depth(int n, GLuint fbo, GLuint key, int w, int h) {
    if (s.dcopy_key[n] != key || s.dcopy_w[n] != w || s.dcopy_h[n] != h || !s.dcopy_fbo[n]) {
        del_fbo(&s.dcopy_fbo[n]);
        if (!s.dcopy_tex[n]) glGenTextures(1, &s.dcopy_tex[n]);
        glBindTexture(GL_TEXTURE_2D, s.dcopy_tex[n]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &s.dcopy_fbo[n]);
        glBindFramebuffer(GL_FRAMEBUFFER, s.dcopy_fbo[n]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, s.dcopy_tex[n], 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        s.dcopy_key[n] = key, s.dcopy_w[n] = w, s.dcopy_h[n] = h;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.dcopy_fbo[n]);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

// Draws note n's depth, as GTE depth, into columns x0..x1 of the depth image.
void pfx_depth_map(int n, const int rect[4], int x0, int x1, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.depth_fbo);
    glViewport(x0, 0, x1 - x0, h);
    glUseProgram(s.depth_copy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.dcopy_tex[n]);
    glUniform1i(s.dc_s, 0);
    Note nn = s_note[n];
    std::memcpy(nn.rect, rect, sizeof nn.rect);
    set_src_dst(s.dc_src, s.dc_dst, nn, x0, x1, h);
    draw_triangle();
}

namespace {

// The picture-sized target of the mask or the depth; a new size makes the
// old contents invalid.
bool picture_target(GLuint* tex, GLuint* fbo, int* tw, int* th, int* valid, int format, int w, int h) {
    if (*tw == w && *th == h && *fbo) return true;
    if (!*tex) glGenTextures(1, tex);
    pfx_tex_alloc(*tex, w, h, format, 1);
    *tw = w, *th = h;
    *valid = 0;
    return colour_fbo(fbo, *tex);
}

bool prepare_mask(RunState& run, int fresh, int w, int h) {
    if (run.mask) return run.mask > 0;
    run.mask = -1;
    if (!aux_ready()) return false;
    if (!picture_target(&s.mask_tex, &s.mask_fbo, &s.mask_w, &s.mask_h, &s.mask_valid, -1, w, h)) return false;
    if (fresh && s_note[0].valid) {
        for (int n = 0; n < 2; ++n) {
            const Note& note = s_note[n];
            if (!note.valid) continue;
            pfx_surf_mask(n, note.rb, note.tw, note.th, note.rect);
            glBindFramebuffer(GL_FRAMEBUFFER, s.mask_fbo);
            int a = 0, b = w;
            if (n == 1) centre_columns(note, w, &a, &b);
            glViewport(a, 0, b - a, h);
            glUseProgram(s.mask_copy);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, s.conv_tex[n]);
            glUniform1i(s.mc_s, 0);
            set_src_dst(s.mc_src, s.mc_dst, note, a, b, h);
            draw_triangle();
        }
        s.mask_valid = 1;
    }
    run.mask = s.mask_valid ? 1 : -1;
    return run.mask > 0;
}

bool prepare_depth(RunState& run, int fresh, int w, int h) {
    if (run.depth) return run.depth > 0;
    run.depth = -1;
    if (!aux_ready()) return false;
    if (!picture_target(&s.depth_tex, &s.depth_fbo, &s.depth_w, &s.depth_h, &s.depth_valid, -2, w, h))
        return false;
    if (fresh && s_note[0].valid) {
        for (int n = 0; n < 2; ++n) {
            const Note& note = s_note[n];
            if (!note.valid) continue;
            pfx_surf_depth(n, note.fbo, note.rb, note.tw, note.th);
            int a = 0, b = w;
            if (n == 1) centre_columns(note, w, &a, &b);
            pfx_depth_map(n, note.rect, a, b, h);
        }
        s.depth_valid = 1;
    }
    run.depth = s.depth_valid ? 1 : -1;
    return run.depth > 0;
}

// A pass's own target texture (output, history, down-sampled source) at
// w x h; cleared when made again and clear is set.
bool pass_target(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, int format, int nearest, bool clear) {
    if (*tex && *fbo && *tw == w && *th == h) return true;
    if (!*tex) glGenTextures(1, tex);
    pfx_tex_alloc(*tex, w, h, format, nearest);
    *tw = w, *th = h;
    if (!colour_fbo(fbo, *tex)) return false;
    if (clear) {
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    return true;
}

// Copies the window's picture rectangle into a texture of w x h.
void blit_window(GLuint dst_fbo, int x, int y, int w, int h, int dw, int dh, GLenum filter) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, filter);
}

bool compile_pass(PfxPass& p) {
    char* src = pfx_pass_source(p);
    const GLuint prog = src ? build_program_ex(kPresentVs, src, 0) : 0;
    std::free(src);
    if (!prog) {
        p.gl.compiled = -1;
        return false;
    }
    ++s_pfx_count.compiled;
    PfxPassGl& q = p.gl;
    q.prog = prog;
    q.compiled = 1;
    q.rcp = glGetUniformLocation(prog, "u_rcp");
    q.size = glGetUniformLocation(prog, "u_size");
    q.org = glGetUniformLocation(prog, "u_org");
    q.uv_rect = glGetUniformLocation(prog, "u_uv_rect");
    q.time = glGetUniformLocation(prog, "u_time");
    q.proj = glGetUniformLocation(prog, "u_proj");
    for (int j = 0; j < p.n_inputs; ++j) q.sampler[j] = glGetUniformLocation(prog, p.inputs[j].sampler);
    for (int j = 0; j < p.n_uniforms; ++j) q.uniform[j] = glGetUniformLocation(prog, p.uniforms[j].name);
    return true;
}

void set_declared(GLint loc, const PfxUniform& u) {
    if (loc < 0) return;
    // An override carries four values; the declaration decides how many count.
    float v[4];
    if (!pfx_override_get(u.name, v)) std::memcpy(v, u.v, sizeof v);
    const int n = u.count;
    if (n == 1) glUniform1f(loc, v[0]);
    else if (n == 2) glUniform2f(loc, v[0], v[1]);
    else if (n == 3) glUniform3f(loc, v[0], v[1], v[2]);
    else glUniform4f(loc, v[0], v[1], v[2], v[3]);
}

// Runs one chain; false when it turned itself off.
void run_chain(int ci, RunState& run, int fresh, int full, int x, int y, int w, int h) {
    PfxChain& c = s_pfx[ci];
    if (c.uses_mask && !prepare_mask(run, fresh, w, h)) return;
    if (c.uses_depth && !prepare_depth(run, fresh, w, h)) return;
    if (ci == kPfxBloom) {
        pfx_chain_set_uniform(&c, "u_strength", 1, &s_pfx_set.bloom);
        pfx_chain_set_uniform(&c, "u_thr", 1, &s_pfx_set.threshold);
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    if (!c.first_run) c.first_run = now;
    const float secs = float(double(now - c.first_run) / double(std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1)));
    float proj[4];
    pfx_proj_uniform(float(w) / float(h), proj);
    bool src_copied = false;
    own_context();
    for (int k = 0; k < c.n_passes; ++k) {
        PfxPass& p = c.passes[k];
        PfxPassGl& q = p.gl;
        const bool last = k == c.n_passes - 1;
        if (q.compiled == 0 && !compile_pass(p)) {
            std::printf("kestrix: post effect '%s' pass '%s' did not compile; effect off\n", c.name, p.name);
            if (ci == kPfxUser)
                std::snprintf(s_pfx_set.status, sizeof s_pfx_set.status, "pass '%s' did not compile", p.name);
            c.failed = 1;
            return;
        }
        if (q.compiled < 0) {
            c.failed = 1;
            return;
        }
        const int ow = last ? w : std::max(1, int(p.scale * float(w)));
        const int oh = last ? h : std::max(1, int(p.scale * float(h)));
        if (!full && !last && p.generated && q.out_tex && q.out_w == ow && q.out_h == oh) {
            ++s_pfx_count.reused;
            continue;
        }
        if (!last && !pass_target(&q.out_tex, &q.out_fbo, &q.out_w, &q.out_h, ow, oh, p.format, p.filter, false))
            return;
        if (p.uses_history &&
            !pass_target(&q.hist_tex, &q.hist_fbo, &q.hist_w, &q.hist_h, ow, oh, p.format, p.filter, true))
            return;
        for (int j = 0; j < p.n_inputs; ++j) {
            const int src = p.inputs[j].source;
            GLuint tex = 0;
            if (src == kPfxSource) {
                if (!src_copied) {
                    if (!pass_target(&s.src_tex, &s.src_fbo, &s.src_w, &s.src_h, w, h, 0, 0, false)) return;
                    blit_window(s.src_fbo, x, y, w, h, w, h, GL_NEAREST);
                    src_copied = true;
                }
                tex = s.src_tex;
            } else if (src == kPfxSourceDown) {
                if (!pass_target(&q.down_tex, &q.down_fbo, &q.down_w, &q.down_h, ow, oh, 0, 0, false)) return;
                blit_window(q.down_fbo, x, y, w, h, ow, oh, GL_LINEAR);
                tex = q.down_tex;
            } else if (src == kPfxMask) {
                tex = s.mask_tex;
            } else if (src == kPfxDepth) {
                tex = s.depth_tex;
            } else if (src == kPfxHistory) {
                tex = q.hist_tex;
            } else if (src >= 0 && src < k) {
                tex = c.passes[src].gl.out_tex;
            }
            glActiveTexture(GLenum(GL_TEXTURE0 + j));
            glBindTexture(GL_TEXTURE_2D, tex);
        }
        if (last) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(x, y, w, h);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, q.out_fbo);
            glViewport(0, 0, ow, oh);
        }
        glUseProgram(q.prog);
        for (int j = 0; j < p.n_inputs; ++j)
            if (q.sampler[j] >= 0) glUniform1i(q.sampler[j], j);
        if (q.rcp >= 0) glUniform2f(q.rcp, 1.0f / float(ow), 1.0f / float(oh));
        if (q.size >= 0) glUniform2f(q.size, float(ow), float(oh));
        if (q.org >= 0) glUniform2i(q.org, last ? x : 0, last ? y : 0);
        if (q.proj >= 0) glUniform4f(q.proj, proj[0], proj[1], proj[2], proj[3]);
        if (q.time >= 0) glUniform1f(q.time, secs);
        for (int j = 0; j < p.n_uniforms; ++j) set_declared(q.uniform[j], p.uniforms[j]);
        const bool screen = last && p.blend == 1;
        if (screen) {
            glcap_enable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (q.uv_rect >= 0) glUniform4f(q.uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        draw_triangle();
        if (screen) glcap_disable(GL_BLEND);
        if (full && p.uses_history) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : q.out_fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, q.hist_fbo);
            const int sx = last ? x : 0, sy = last ? y : 0;
            glBlitFramebuffer(sx, sy, sx + ow, sy + oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    if (ci == kPfxBloom) ++s_pfx_count.bloom_frames;
    if (ci == kPfxFxaa || ci == kPfxFxaaHq) ++g.post_aa_passes;
}

}  // namespace

void pfx_proj_uniform(float a, float out[4]) {
    GtePostfxProjection pj{256, 160 << 16, 120 << 16};
    gte_postfx_projection_read(&pj);
    const double H = double(pj.h);
    const double ofx = double(pj.ofx) / 65536.0, ofy = double(pj.ofy) / 65536.0;
    out[0] = H < 1.0 ? 0.9375f : float(240.0 / H);
    out[1] = float(0.5 + (ofx - 160.0) / (240.0 * double(a)));
    out[2] = ofy > 0.0 ? float(1.0 - ofy / 240.0) : 0.5f;
    out[3] = a;
}

char* pfx_pass_source(const PfxPass& p) {
    static const char kPrelude[] =
        "#version 330\nin vec2 v_uv; out vec4 o;\n"
        "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
        "uniform float u_time; uniform vec4 u_proj;\n";
    static const char* const kTypes[] = {"float", "vec2", "vec3", "vec4"};
    const char* body = p.shader ? p.shader : "";
    const size_t cap = sizeof kPrelude + size_t(p.n_inputs + p.n_uniforms) * 64 + std::strlen(body) + 1;
    char* out = static_cast<char*>(std::malloc(cap));
    if (!out) return nullptr;
    size_t at = size_t(std::snprintf(out, cap, "%s", kPrelude));
    for (int j = 0; j < p.n_inputs; ++j)
        at += size_t(std::snprintf(out + at, cap - at, "uniform sampler2D %s;\n", p.inputs[j].sampler));
    for (int j = 0; j < p.n_uniforms; ++j) {
        const PfxUniform& u = p.uniforms[j];
        char decl[48];
        std::snprintf(decl, sizeof decl, "%s %s;", kTypes[std::clamp(u.count, 1, 4) - 1], u.name);
        if (std::strstr(body, decl)) continue;
        at += size_t(std::snprintf(out + at, cap - at, "uniform %s\n", decl));
    }
    std::snprintf(out + at, cap - at, "%s", body);
    return out;
}

void postfx_present(int fresh, int full, int x, int y, int w, int h) {
    ++s_pfx_count.runs;
    int W = 0, H = 0;
    if (!window_size(&W, &H)) W = H = 0;
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
    if (w < 8 || h < 8) {
        s_note[0].valid = s_note[1].valid = 0;
        return;
    }
    const GLboolean was_blend = glIsEnabled(GL_BLEND), was_depth = glIsEnabled(GL_DEPTH_TEST),
                    was_scissor = glIsEnabled(GL_SCISSOR_TEST), was_stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glcap_disable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_STENCIL_TEST);
    RunState run{};
    for (int ci = 0; ci < kPfxChains; ++ci) {
        const bool active = ci == kPfxBloom  ? s_pfx_set.bloom > 0.0f
                            : ci == kPfxUser ? s_pfx_set.path[0] != '\0'
                            : ci == kPfxFxaa ? g.post_aa == 1
                                             : g.post_aa == 2;
        if (!active || ((ci == kPfxFxaa || ci == kPfxFxaaHq) && !full)) continue;
        if (!pfx_stage_load(ci)) continue;
        run_chain(ci, run, fresh, full, x, y, w, h);
        for (int u = 3; u >= 0; --u) {
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindVertexArray(0);
        glUseProgram(0);
    }
    s_note[0].valid = s_note[1].valid = 0;
    (was_blend ? glcap_enable : glcap_disable)(GL_BLEND);
    (was_stencil ? glcap_enable : glcap_disable)(GL_STENCIL_TEST);
    if (was_depth) glEnable(GL_DEPTH_TEST);
    if (was_scissor) glEnable(GL_SCISSOR_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

void postfx_release_gl(int delete_objects) {
    if (delete_objects && s.owner && s.owner == g.context) {
        for (GLuint* p : {&s.fill, &s.mask_copy, &s.depth_copy})
            if (*p && glDeleteProgram) glDeleteProgram(*p);
        for (GLuint* f : {&s.mask_fbo, &s.depth_fbo, &s.conv_fbo[0], &s.conv_fbo[1], &s.dcopy_fbo[0],
                          &s.dcopy_fbo[1], &s.src_fbo})
            del_fbo(f);
        for (GLuint* t : {&s.mask_tex, &s.depth_tex, &s.conv_tex[0], &s.conv_tex[1], &s.dcopy_tex[0],
                          &s.dcopy_tex[1], &s.src_tex})
            del_tex(t);
    }
    s = PostGl{};
    s_note[0] = s_note[1] = Note{};
}

}  // namespace kxgl
