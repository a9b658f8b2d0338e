// The OpenGL context on the game window: entry points, the scale decision,
// the VRAM surfaces, the programs and vertex layouts, the capability cache,
// the swap interval and the teardown. Runs on the thread owning the context.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gte_enhance.h"
#include "gpu/hd_textures.h"
#include "core/present_stats.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/xr_state.h"
#include "render/sw/sw_raster.h"
#include "base/env_switches.h"

namespace kxgl {

#define KX_GL_FN_DEF(type, name) type name = nullptr;
KX_GL_REQUIRED_FNS(KX_GL_FN_DEF)
KX_GL_OPTIONAL_FNS(KX_GL_FN_DEF)
#undef KX_GL_FN_DEF

State g;

namespace {

PFNGLBINDFRAMEBUFFERPROC s_real_bind_fb = nullptr;
bool s_break_programs = false;
bool s_loaded = false;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kTimestampRing = 2048;

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fb) {
    // The present thread draws into its own target instead of the window.
    if (fb == 0 && present_thread_active()) fb = present_thread_target_fbo();
    s_real_bind_fb(target, fb);
}

}  // namespace

void gl_bind_fb_direct(GLenum target, GLuint fb) { s_real_bind_fb(target, fb); }

namespace {

bool load_entry_points() {
    bool ok = true;
#define KX_GL_LOAD_REQUIRED(type, name)                                                    \
    name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                           \
    if (!name) {                                                                           \
        std::fprintf(stderr, "kestrix: GL entry point %s missing; OpenGL cannot run\n", #name); \
        ok = false;                                                                        \
    }
    KX_GL_REQUIRED_FNS(KX_GL_LOAD_REQUIRED)
#undef KX_GL_LOAD_REQUIRED
#define KX_GL_LOAD_OPTIONAL(type, name) name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));
    KX_GL_OPTIONAL_FNS(KX_GL_LOAD_OPTIONAL)
#undef KX_GL_LOAD_OPTIONAL
    s_loaded = ok;
    if (ok && glBindFramebuffer != gl_bind_fb_redirect) {
        s_real_bind_fb = glBindFramebuffer;
        glBindFramebuffer = gl_bind_fb_redirect;
    }
    return ok;
}

int env_first_char(const char* name) {
    const char* v = base_env(name);
    return v ? v[0] : 0;
}

void resolve_cap_cache() {
    if (g.cap_cache < 0) g.cap_cache = base_env_on("PSX_GL_CAP_CACHE", true) ? 1 : 0;
}

const char* gl_text(GLenum what) {
    const char* s = reinterpret_cast<const char*>(glGetString(what));
    return s ? s : "?";
}

int query_gpu_limit() {
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    int limit = 0;
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v >= 1) limit = limit ? std::min(limit, int(v)) : int(v);
    drain_gl_errors();
    return limit;
}

void delete_tex(GLuint* t) {
    if (*t) glDeleteTextures(1, t);
    *t = 0;
}

void delete_fbo(GLuint* f) {
    if (*f) glDeleteFramebuffers(1, f);
    *f = 0;
}

void free_hr_surfaces() {
    delete_fbo(&g.hr_fbo);
    delete_fbo(&g.scratch_fbo);
    if (g.hr_rb) glDeleteRenderbuffers(1, &g.hr_rb);
    g.hr_rb = 0;
    delete_tex(&g.hr_tex);
    delete_tex(&g.scratch_tex);
}

// The full-size surfaces, retried one scale lower while the driver refuses
// the high-resolution ones.
bool allocate_surfaces() {
    g.native_tex = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
    g.vram16_tex = make_tex(GL_R16UI, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint32_t zero_rgba = 0;
    const uint16_t zero_word = 0;
    glBindTexture(GL_TEXTURE_2D, g.native_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
    glBindTexture(GL_TEXTURE_2D, g.vram16_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    for (;;) {
        const int s = g.surface_scale;
        bool ok = hr_alloc_surface(s, &g.hr_tex, &g.hr_rb, &g.hr_fbo) == 1;
        if (ok) {
            g.scratch_w = std::min(kVramW * s, 2048);
            g.scratch_h = std::min(kVramH * s, 2048);
            g.scratch_tex = make_tex(GL_RGBA8, g.scratch_w, g.scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
            ok = make_fbo(&g.scratch_fbo, g.scratch_tex, 0);
        }
        if (ok && glGetError() == GL_NO_ERROR) break;
        free_hr_surfaces();
        if (s < 2) return false;
        std::printf("kestrix: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", kVramW * s,
                    kVramH * s, s, s - 1);
        g.surface_scale = s - 1;
        g.effective_scale = s - 1;
        ++g.alloc_retries;
    }
    g.allocated_scale = g.surface_scale;
    if (!make_fbo(&g.vram16_fbo, g.vram16_tex, 0)) return false;
    if (g.window_mode) {
        g.hr_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        g.hr_scratch_w = g.hr_scratch_h = 64;
        if (!make_fbo(&g.hr_scratch_fbo, g.hr_scratch_tex, 0)) {
            delete_fbo(&g.hr_scratch_fbo);
            delete_tex(&g.hr_scratch_tex);
        }
    }
    return true;
}

bool build_programs() {
    // A driver that rejects a program is simulated by a text it cannot parse.
    const char* flat_fs = s_break_programs ? "#version 330 core\nthis does not compile\n" : kFlatFs;
    g.prog.flat = build_program_ex(kFlatVs, flat_fs, 0);
    if (!g.prog.flat) return false;
    g.prog.tex = build_program_ex(kTexVs, kTexFs, 1);
    g.prog.copy = g.prog.tex ? build_program_ex(kCopyVs, kCopyFs, 0) : 0;
    g.prog.wcopy = g.prog.copy ? build_program_ex(kWindowCopyVs, kCopyFs, 0) : 0;
    g.prog.pack = g.prog.wcopy ? build_program_ex(kFullScreenVs, kPackFs, 0) : 0;
    g.prog.stencil = g.prog.pack ? build_program_ex(kFullScreenVs, kStencilFs, 0) : 0;
    // Without it blends are not settled to whole levels; drawing goes on.
    g.prog.settle = g.prog.stencil ? build_program_ex(kSettleVs, kSettleFs, 0) : 0;
    return g.prog.stencil != 0;
}

GLint loc(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

void lookup_uniforms() {
    Uniforms& u = g.u;
    const Programs& p = g.prog;
    u.copy_shift = loc(p.copy, "u_shift");
    u.copy_src = loc(p.copy, "u_src");
    u.copy_stp = loc(p.copy, "u_stp_pass");
    u.copy_maskset = loc(p.copy, "u_maskset");
    u.copy_div = loc(p.copy, "u_src_div");
    u.copy_off = loc(p.copy, "u_src_off");
    u.wcopy_shift = loc(p.wcopy, "u_shift");
    u.wcopy_xoff = loc(p.wcopy, "u_xoff");
    u.wcopy_xhalf = loc(p.wcopy, "u_xhalf");
    u.wcopy_src = loc(p.wcopy, "u_src");
    u.wcopy_stp = loc(p.wcopy, "u_stp_pass");
    u.wcopy_maskset = loc(p.wcopy, "u_maskset");
    u.wcopy_div = loc(p.wcopy, "u_src_div");
    u.wcopy_off = loc(p.wcopy, "u_src_off");
    u.pack_hr = loc(p.pack, "u_hr");
    u.pack_scale = loc(p.pack, "u_scale");
    u.stencil_src = loc(p.stencil, "u_src");
    u.stencil_off = loc(p.stencil, "u_off");
    u.settle_rect = p.settle ? loc(p.settle, "u_rect") : -1;
    const GLuint draw[2] = {p.flat, p.tex};
    for (int i = 0; i < 2; ++i) {
        u.shift[i] = loc(draw[i], "u_shift");
        u.xoff[i] = loc(draw[i], "u_xoff");
        u.xhalf[i] = loc(draw[i], "u_xhalf");
        u.xscale[i] = loc(draw[i], "u_xscale");
        u.xcenter[i] = loc(draw[i], "u_xcenter");
        u.zbias[i] = loc(draw[i], "u_zbias");
        u.dither[i] = loc(draw[i], "u_dither");
        u.accurate[i] = loc(draw[i], "u_accurate");
        u.skip[i] = loc(draw[i], "u_skip_field");
        u.bcls[i] = loc(draw[i], "u_bcls");
    }
    u.badd = loc(p.flat, "u_badd");
    u.hd_texture = loc(p.tex, "u_hd_texture");
    u.vram = loc(p.tex, "u_vram");
    u.palette = loc(p.tex, "u_palette");
    u.semipass = loc(p.tex, "u_semipass");
    u.semimode = loc(p.tex, "u_semimode");
    u.maskset = loc(p.tex, "u_maskset");
    u.aniso = loc(p.tex, "u_aniso");
}

void set_start_uniforms() {
    const float shift = 0.5f / float(g.surface_scale) - 1.0f / 64.0f;
    glUseProgram(g.prog.copy);
    glUniform1f(g.u.copy_shift, shift);
    glUseProgram(g.prog.wcopy);
    glUniform1f(g.u.wcopy_shift, shift);
    glUniform1f(g.u.wcopy_xoff, 0.0f);
    glUniform1f(g.u.wcopy_xhalf, 512.0f);
    const GLuint draw[2] = {g.prog.flat, g.prog.tex};
    for (int i = 0; i < 2; ++i) {
        glUseProgram(draw[i]);
        glUniform1f(g.u.shift[i], shift);
        glUniform1f(g.u.xoff[i], 0.0f);
        glUniform1f(g.u.xhalf[i], 512.0f);
        glUniform1f(g.u.xscale[i], 1.0f);
        glUniform1f(g.u.xcenter[i], 0.0f);
        glUniform1f(g.u.zbias[i], 0.0f);
        glUniform1i(g.u.dither[i], g.dither_mode);
        glUniform1i(g.u.accurate[i], g.accurate);
        glUniform1i(g.u.skip[i], g.skip_field);
        glUniform1i(g.u.bcls[i], 0);
        // Its own unit from the start: a sampler of another type on unit 0
        // would make every draw an error.
        glUniform1i(glGetUniformLocation(draw[i], "u_tri"), kExactUnit);
    }
    glUseProgram(g.prog.tex);
    if (g.sampler_units_once) {
        glUniform1i(g.u.vram, 0);
        glUniform1i(g.u.palette, 1);
        glUniform1i(g.u.hd_texture, 2);
    }
    glUniform1i(g.u.aniso, g.aniso);
    glUseProgram(0);
}

void attrib(GLuint index, int floats, int stride, int offset) {
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, floats, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

void make_layouts() {
    glGenVertexArrays(1, &g.vao_flat);
    glGenBuffers(1, &g.vbo_flat);
    glBindVertexArray(g.vao_flat);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_flat);
    attrib(0, 2, 24, 0);
    attrib(1, 4, 24, 8);
    glGenVertexArrays(1, &g.vao_tex);
    glGenBuffers(1, &g.vbo_tex);
    glBindVertexArray(g.vao_tex);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_tex);
    static const int kTexAttribs[14][2] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                                           {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < 14; ++i) attrib(GLuint(i), kTexAttribs[i][0], 108, kTexAttribs[i][1]);
    glGenVertexArrays(1, &g.vao_copy);
    glGenBuffers(1, &g.vbo_copy);
    glBindVertexArray(g.vao_copy);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_copy);
    attrib(0, 2, 8, 0);
    glGenVertexArrays(1, &g.vao_empty);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void start_gpu_timing() {
    if (!base_env_on("PSX_GL_PERF", true) || !base_env_on("PSX_FRAME_TRACE")) return;
    if (!glGenQueries || !glBeginQuery || !glEndQuery || !glGetQueryObjectui64v) return;
    glGenQueries(4, g.scene_q);
    glGenQueries(4, g.present_q);
    if (glQueryCounter) {
        for (GLuint*& ring : g.ts_rings) {
            ring = new GLuint[kTimestampRing];
            glGenQueries(kTimestampRing, ring);
        }
    }
    g.perf_freq = std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    g.timing = 1;
}

void stop_gpu_timing() {
    if (!g.timing) return;
    if (glDeleteQueries) {
        glDeleteQueries(4, g.scene_q);
        glDeleteQueries(4, g.present_q);
    }
    for (GLuint*& ring : g.ts_rings) {
        if (ring && glDeleteQueries) glDeleteQueries(kTimestampRing, ring);
        delete[] ring;
        ring = nullptr;
    }
    g.timing = 0;
}

void delete_program(GLuint* p) {
    if (*p && glDeleteProgram) glDeleteProgram(*p);
    *p = 0;
}

// Every GL object of this core; the context is still current.
void delete_gl_objects() {
    hd_gl_cache_clear();
    tri_table_release();
    for (GLuint* p : {&g.prog.present, &g.prog.blend, &g.prog.flat, &g.prog.tex, &g.prog.copy, &g.prog.wcopy,
                      &g.prog.pack, &g.prog.stencil, &g.prog.settle})
        delete_program(p);
    free_hr_surfaces();
    delete_fbo(&g.vram16_fbo);
    delete_fbo(&g.hr_scratch_fbo);
    for (GLuint* t : {&g.native_tex, &g.vram16_tex, &g.hr_scratch_tex, &g.present_src_tex, &g.interp_tex[0],
                      &g.interp_tex[1], &g.interp_tex[2]})
        delete_tex(t);
    for (GLuint* b : {&g.vbo_flat, &g.vbo_tex, &g.vbo_copy, &g.unpack_buf})
        if (*b) glDeleteBuffers(1, b), *b = 0;
    for (GLuint* a : {&g.vao_flat, &g.vao_tex, &g.vao_copy, &g.vao_empty})
        if (*a) glDeleteVertexArrays(1, a), *a = 0;
    stop_gpu_timing();
}

// What every failure after the context exists does.
int fail_init() {
    std::printf("kestrix: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    if (s_loaded) delete_gl_objects();
    SDL_GL_DestroyContext(g.context);
    g.context = nullptr;
    g.active = 0;
    std::free(g.staging);
    g.staging = nullptr;
    return 0;
}

void apply_swap_interval() {
    const int want = g_present_vsync_disabled ? 0 : g.swap_interval;
    if (!SDL_GL_SetSwapInterval(want) && want < 0) {
        SDL_GL_SetSwapInterval(1);
        g.swap_interval = 1;
    }
}

}  // namespace

void borrow_if_needed(const char* op) {
    if (rt_running() && !rt_on_render_thread()) rt_borrow(op);
}

void drain_gl_errors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

uint64_t parse_budget(const char* text) {
    if (!text || !*text) return kDefaultBudgetMiB * kMiB;
    uint64_t mib = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return kDefaultBudgetMiB * kMiB;
        // Beyond any memory a driver has: the budget then limits nothing.
        if (mib > (uint64_t(1) << 40)) return 0;
        mib = mib * 10 + uint64_t(*p - '0');
    }
    return mib * kMiB;
}

int apply_max_dim(int gpu_limit, const char* text) {
    if (!text || !*text) return gpu_limit;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v < 1 || v > (1L << 30)) return gpu_limit;
    if (gpu_limit <= 0 || v < gpu_limit) return int(v);
    return gpu_limit;
}

ScaleDecision decide_scale(int requested, int gpu_limit, uint64_t budget, char hires_window) {
    ScaleDecision d{};
    d.surface_scale = d.effective_scale = 1;
    d.window_scale = 1;
    if (requested < 2) return d;
    const int top = std::min(std::max(requested, 1), kMaxScale);
    const auto width_fits = [&](int s) { return gpu_limit <= 0 || int64_t(s) * kVramW <= gpu_limit; };
    const auto memory_fits = [&](int s) { return budget == 0 || uint64_t(s) * uint64_t(s) * 4 * kMiB <= budget; };
    int reasons = requested > kMaxScale ? kClampCeiling : 0;
    int n = top;
    while (n > 1 && !(width_fits(n) && memory_fits(n))) {
        if (!width_fits(n)) reasons |= kClampTexture;
        if (!memory_fits(n)) reasons |= kClampBudget;
        --n;
    }
    // A window is 640 x 512 RGBA8 at its scale: 1.25 MiB per scale squared.
    int l = top;
    while (l >= 2 && ((gpu_limit > 0 && int64_t(l) * 512 > gpu_limit) ||
                      (budget != 0 && uint64_t(l) * uint64_t(l) * 5 * kMiB / 4 > budget)))
        --l;
    d.window_scale = l;
    const uint64_t budget_mib = budget / kMiB;
    if (l > 1 && hires_window != '0' && (hires_window == '1' || n < l)) {
        std::snprintf(d.message, sizeof d.message,
                      "kestrix: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture "
                      "%d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution "
                      "window)\n",
                      requested, n, gpu_limit, static_cast<unsigned long long>(budget_mib), l);
        d.window_mode = 1;
        d.effective_scale = l;
        d.surface_scale = 1;
        d.clamp_reasons = l < requested ? kClampTexture : 0;
        return d;
    }
    d.surface_scale = d.effective_scale = n;
    d.clamp_reasons = reasons;
    if (n != requested)
        std::snprintf(d.message, sizeof d.message,
                      "kestrix: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu "
                      "MiB)\n",
                      requested, n, reasons & kClampTexture ? "texture limit " : "",
                      reasons & kClampBudget ? "memory budget " : "", reasons & kClampCeiling ? "ceiling " : "",
                      gpu_limit, static_cast<unsigned long long>(budget_mib));
    return d;
}

namespace {

// The status of a shader or program; its info log is logged when it failed.
template <typename GetIv, typename GetLog>
bool status_ok(GLuint object, GLenum status, GetIv get_iv, GetLog get_log, const char* what) {
    GLint ok = 0;
    get_iv(object, status, &ok);
    if (ok) return true;
    char log[1024] = {0};
    get_log(object, sizeof log, nullptr, log);
    std::printf("kestrix: GL %s failed: %s\n", what, log);
    return false;
}

}  // namespace

GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
    GLuint shaders[2] = {0, 0};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* texts[2] = {vs, fs};
    bool failed = false;
    for (int i = 0; i < 2; ++i) {
        GLuint sh = glCreateShader(kinds[i]);
        glShaderSource(sh, 1, &texts[i], nullptr);
        glCompileShader(sh);
        if (!status_ok(sh, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader compile")) {
            glDeleteShader(sh);
            failed = true;
            sh = 0;
        }
        shaders[i] = sh;
    }
    if (failed) {
        for (GLuint sh : shaders)
            if (sh) glDeleteShader(sh);
        return 0;
    }
    const GLuint prog = glCreateProgram();
    glAttachShader(prog, shaders[0]);
    glAttachShader(prog, shaders[1]);
    if (dual_source) {
        glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    glLinkProgram(prog);
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
    if (!status_ok(prog, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "program link")) {
        if (glDeleteProgram) glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

GLuint make_tex(GLint internal_format, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    g.last_fb_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (g.last_fb_status == GL_FRAMEBUFFER_COMPLETE) return true;
    std::printf("kestrix: GL FBO incomplete (0x%X)\n", unsigned(g.last_fb_status));
    return false;
}

void glcap_enable(GLenum cap) {
    resolve_cap_cache();
    glEnable(cap);
    if (g.cap_cache == 1 && cap == GL_BLEND) g.blend_state = 1;
    if (g.cap_cache == 1 && cap == GL_STENCIL_TEST) g.stencil_state = 1;
}

void glcap_disable(GLenum cap) {
    resolve_cap_cache();
    glDisable(cap);
    if (g.cap_cache == 1 && cap == GL_BLEND) g.blend_state = 0;
    if (g.cap_cache == 1 && cap == GL_STENCIL_TEST) g.stencil_state = 0;
}

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_init_context(SDL_Window* window) {
    if (g.context) gl_renderer_shutdown();
    g.window = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    g.context = SDL_GL_CreateContext(window);
    g.blend_state = g.stencil_state = -1;
    if (!g.context) {
        std::printf("kestrix: GL context creation failed (%s)\n", SDL_GetError());
        return 0;
    }
    if (!SDL_GL_MakeCurrent(window, g.context)) {
        std::printf("kestrix: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DestroyContext(g.context);
        g.context = nullptr;
        return 0;
    }
    apply_swap_interval();
    resolve_cap_cache();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    std::printf("kestrix: OpenGL context created (%s; %s)\n", gl_text(GL_VERSION), gl_text(GL_RENDERER));
    g.vendor_nvidia = std::strstr(gl_text(GL_VENDOR), "NVIDIA") != nullptr;
    if (!load_entry_points()) return fail_init();

    g.present_src_tex = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
    g.prog.present = build_program_ex(kPresentVs, kPresentFs, 0);
    g.prog.blend = build_program_ex(kPresentVs, kFrameBlendFs, 0);
    for (GLuint& t : g.interp_tex) t = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);

    g.gpu_limit = apply_max_dim(query_gpu_limit(), base_env("PSX_GL_MAX_DIM"));
    g.budget = parse_budget(base_env("PSX_GL_VRAM_BUDGET_MB"));
    const ScaleDecision d =
        decide_scale(g.requested_scale, g.gpu_limit, g.budget, char(env_first_char("PSX_GL_HIRES_WINDOW")));
    if (d.message[0]) std::fputs(d.message, stdout);
    g.surface_scale = d.surface_scale;
    g.effective_scale = d.effective_scale;
    g.window_mode = d.window_mode;
    g.clamp_reasons = d.clamp_reasons;
    g.alloc_retries = 0;

    if (!build_programs()) return fail_init();
    g.staging = static_cast<uint32_t*>(std::malloc(size_t(kVramW) * kVramH * 4));
    if (!g.staging) return fail_init();
    if (!allocate_surfaces()) return fail_init();

    lookup_uniforms();
    const char* units = base_env("PSX_GL_SAMPLER_UNITS_ONCE");
    g.sampler_units_once = !(units && std::strcmp(units, "0") == 0);
    set_start_uniforms();

    make_layouts();
    glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    coherency_reset();
    s_fb.count = s_fb.line_count = s_tb.count = 0;
    s_fb.settle.n = s_tb.settle.n = s_tb.mask_late.n = 0;
    g.active = 1;
    up_add(0, 0, kVramW - 1, kVramH - 1);
    c.mask_stencil_in_step = 1;
    mark_all_cells();
    wide_state_reset();
    hiw_free_all();
    dstate = DepthState{};

    if (dyn_wanted() && !g.window_mode && !c.cpu_auth_dual && g.surface_scale > 1) {
        if (dyn_switch_on())
            std::printf("kestrix: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, "
                        "ceiling %dx)\n",
                        g.surface_scale, g.surface_scale);
        else
            std::printf("kestrix: GL dynamic resolution unavailable (step resources failed); the scale stays "
                        "%dx\n",
                        g.surface_scale);
    }
    start_gpu_timing();
    const char* windowed = g.window_mode ? " windowed" : "";
    if (c.cpu_auth_dual)
        std::printf("kestrix: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    g.effective_scale, windowed);
    else
        std::printf("kestrix: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    g.effective_scale, windowed);
    std::printf("kestrix: GL textured batching = %s\n", gl_batch_policy_name());
    return 1;
}

void gl_renderer_shutdown() {
    gl_renderer_render_thread_stop();
    if (g.context) {
        SDL_GL_MakeCurrent(g.window, g.context);
        present_release_resources();
        texture_banks_delete_all();
        render_pass_gl_release();
        psx_openxr_shutdown();
        // Whatever renderer comes next sees the last picture.
        ensure_cpu();
        wide_state_reset();
        hiw_free_all();
        delete_gl_objects();
        SDL_GL_DestroyContext(g.context);
        g.context = nullptr;
    }
    std::free(g.staging);
    g.staging = nullptr;
    g.active = 0;
    wide_state_reset();
    hiw_free_all();
    gte_postfx_projection_enable(0);
}

void gl_renderer_set_swap_interval(int interval) {
    borrow_if_needed("set_swap_interval");
    g.swap_interval = g_present_vsync_disabled ? 0 : interval;
    ++g.swap_changes;
    if (!g.context) return;
    if (!SDL_GL_SetSwapInterval(g.swap_interval) && g.swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        g.swap_interval = 1;
    }
}

int gl_renderer_get_swap_interval() {
    borrow_if_needed("get_swap_interval");
    if (!g.context) return -2;
    if (present_thread_active()) return g.swap_interval;
    int v = 0;
    return SDL_GL_GetSwapInterval(&v) ? v : -2;
}

void gl_renderer_test_break_programs(int on) { s_break_programs = on != 0; }

void gl_renderer_context_to_thread(int take) {
    if (!g.context || !g.window) return;
    const bool here = SDL_GL_GetCurrentContext() == g.context;
    if (take && !here) {
        if (!SDL_GL_MakeCurrent(g.window, g.context))
            std::printf("kestrix: GL context cannot move to this thread (%s)\n", SDL_GetError());
    } else if (!take && here) {
        SDL_GL_MakeCurrent(g.window, nullptr);
    }
}

