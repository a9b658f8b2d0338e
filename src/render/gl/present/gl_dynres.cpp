// Live changes of the internal scale: the high-resolution and native-wide
// surfaces are made again at the new scale and refilled from the old ones,
// the whole of VRAM through a 1x copy and the display and drawing areas at
// full detail. Runs on the thread that owns GL; a step asked for while the
// render thread runs travels to it as ring operation 36.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "render/gl/gl_backend.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

namespace kxgl {

namespace {

constexpr int kOpDynStep = 36;

struct Dyn {
    int enabled = 0;
    int ceiling = 0;
    int pending = 0;
    int recorded = 0;
    GLuint down = 0, up = 0, rescale = 0;
    GLint down_hr = -1, down_s = -1, up_src = -1, up_s = -1;
    GLint rs_src = -1, rs_old = -1, rs_new = -1, rs_off = -1, rs_src_off = -1;
    GLuint one_tex = 0, one_fbo = 0;
    int timing = -1;
    int test_pass = 0;
    int test_fail_alloc = 0;
};
Dyn d;

std::atomic_flag s_stats_lock = ATOMIC_FLAG_INIT;
DynresStats s_stats{};
std::atomic<uint64_t> s_ledger[6];

struct StatsGuard {
    StatsGuard() {
        while (s_stats_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~StatsGuard() { s_stats_lock.clear(std::memory_order_release); }
};

const char* const kDynVs =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";
const char* const kDownFs =
    "#version 330 core\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";
const char* const kUpFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";
const char* const kRescaleFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_old, u_new;\n"
    "uniform ivec2 u_off, u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  ivec2 dd = ivec2(gl_FragCoord.xy) - u_off;\n"
    "  ivec2 b = dd / u_new;\n"
    "  ivec2 r = dd - b * u_new;\n"
    "  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

bool timing_on() {
    if (d.timing < 0) {
        d.timing = base_env_on("PSX_DYNRES_TIMING");
    }
    return d.timing == 1;
}

double ms_since(uint64_t t0) {
    return double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

void stage_mark(uint64_t* at, double* out) {
    if (timing_on()) glFinish();
    const uint64_t now = SDL_GetPerformanceCounter();
    *out = double(now - *at) * 1000.0 / double(SDL_GetPerformanceFrequency());
    *at = now;
}

bool pass_running() { return render_pass_in_transaction() || d.test_pass; }

void dyn_pass_begin(GLuint program, GLuint fbo, int x, int y, int w, int h, GLuint src) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glBindVertexArray(g.vao_empty);
}

void dyn_pass_end() {
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rescales the rectangle (x, y, w, h) of VRAM pixels from src (at old, its
// origin src_x, src_y in source pixels) into fbo at new.
void rescale_rect(GLuint fbo, GLuint src, int src_x, int src_y, int x, int y, int w, int h, int old_s, int new_s) {
    dyn_pass_begin(d.rescale, fbo, x * new_s, y * new_s, w * new_s, h * new_s, src);
    glUniform1i(d.rs_src, 0);
    glUniform1i(d.rs_old, old_s);
    glUniform1i(d.rs_new, new_s);
    glUniform2i(d.rs_off, x * new_s, y * new_s);
    glUniform2i(d.rs_src_off, src_x, src_y);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The three sampling programs and both drawing programs take the half-texel shift of the scale.
void set_shift_uniforms(int scale) {
    const float shift = 0.5f / float(scale) - 1.0f / 64.0f;
    glUseProgram(g.prog.copy);
    glUniform1f(g.u.copy_shift, shift);
    glUseProgram(g.prog.wcopy);
    glUniform1f(g.u.wcopy_shift, shift);
    const GLuint draw[2] = {g.prog.flat, g.prog.tex};
    for (int i = 0; i < 2; ++i) {
        glUseProgram(draw[i]);
        glUniform1f(g.u.shift[i], shift);
    }
    glUseProgram(0);
}

struct KeptRect {
    int x, y, w, h, off;
};

bool clip_rect(int* x, int* y, int* w, int* h) {
    const int x0 = std::max(*x, 0), y0 = std::max(*y, 0);
    const int x1 = std::min(*x + *w, kVramW), y1 = std::min(*y + *h, kVramH);
    if (x0 >= x1 || y0 >= y1) return false;
    *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
    return true;
}

// A wide surface rescaled to a smaller scale within itself, 64 rows at a
// time through the scratch, from the top: a band is always written at or
// above rows not read yet.
bool shrink_wide_in_place(const WideSlotRaw& old, const int (*cols)[2], int n_cols, int new_s) {
    constexpr int kBand = 64;
    static int s_told = 0;
    const int W = ds.wide_width;
    if (!stage_tex_grow(g.scratch_tex, &g.scratch_w, &g.scratch_h, W * old.scale, kBand * old.scale,
                        "copy/stencil scratch", &s_told))
        return false;
    for (int r0 = 0; r0 < kVramH; r0 += kBand) {
        const int rows = std::min(kBand, kVramH - r0);
        for (int k = 0; k < n_cols; ++k) {
            const int x0 = cols[k][0], w = cols[k][1] - cols[k][0];
            glBindFramebuffer(GL_READ_FRAMEBUFFER, old.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(x0 * old.scale, r0 * old.scale, (x0 + w) * old.scale, (r0 + rows) * old.scale,
                              x0 * old.scale, 0, (x0 + w) * old.scale, rows * old.scale, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
            dyn_pass_begin(d.rescale, old.fbo, x0 * new_s, r0 * new_s, w * new_s, rows * new_s, g.scratch_tex);
            glUniform1i(d.rs_src, 0);
            glUniform1i(d.rs_old, old.scale);
            glUniform1i(d.rs_new, new_s);
            glUniform2i(d.rs_off, x0 * new_s, r0 * new_s);
            glUniform2i(d.rs_src_off, x0 * old.scale, 0);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    dyn_pass_end();
    return true;
}

// The native-wide surfaces at the new scale; returns nothing, counts in stats.
void rescale_wide(int new_s, uint64_t* reallocs) {
    const int W = ds.wide_width, M = ds.wide_margin;
    if (W < 1) return;
    const bool fast = wide_fast_on() && ws_local_viewport_width() <= 0 && !ws_full_composite() &&
                      !wide_view_enabled() && M > 0 && W - 2 * M > 0;
    for (int i = 0; i < kWideSlots; ++i) {
        WideSlotRaw old{};
        if (!wide_slot_raw(i, &old)) continue;
        const int cols[2][2] = {{0, fast ? M : W}, {W - M, W}};
        GLuint tex = 0, rb = 0, fbo = 0;
        if (d.test_fail_alloc || !wide_alloc_surface(new_s, &tex, &rb, &fbo)) {
            // Shrinking keeps the surface, rescaled in place; growing without a
            // new surface drops it (it is made again when needed).
            if (old.scale > new_s && shrink_wide_in_place(old, cols, fast ? 2 : 1, new_s)) {
                wide_slot_install(i, old.tex, old.rb, old.fbo, new_s);
                wst_add(i, 0, 0, W, kVramH);
            } else {
                wide_slot_drop(i);
            }
            continue;
        }
        for (int k = 0; k < (fast ? 2 : 1); ++k)
            rescale_rect(fbo, old.tex, cols[k][0] * old.scale, 0, cols[k][0], 0, cols[k][1] - cols[k][0], kVramH,
                         old.scale, new_s);
        wide_slot_install(i, tex, rb, fbo, new_s);
        wst_add(i, 0, 0, W, kVramH);
        ++*reallocs;
    }
    dyn_pass_end();
}

// Carries out a change; display is {disabled, x, y, w, h} or null to ask
// the GPU front end (and none at all on the render thread).
int apply(int s, const int32_t* display) {
    if (g.window_mode || !d.ceiling || !g.active || !g.context) {
        StatsGuard l;
        ++s_stats.refused;
        return 0;
    }
    const int new_s = std::clamp(s, 1, d.ceiling), old_s = g.surface_scale;
    if (new_s == old_s) return 1;
    if (pass_running()) {
        d.pending = new_s;
        StatsGuard l;
        ++s_stats.deferred;
        return 0;
    }
    const uint64_t start = SDL_GetPerformanceCounter();
    uint64_t at = start;
    double drain_ms = 0, save_ms = 0, reseed_ms = 0, back_ms = 0, wide_ms = 0;
    flush_flat_batch("dyn_step");
    flush_tex_batch("dyn_step");
    flush_line_batch();
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    stage_mark(&at, &drain_ms);

    // 1x copy of the old surface.
    dyn_pass_begin(d.down, d.one_fbo, 0, 0, kVramW, kVramH, g.hr_tex);
    glUniform1i(d.down_hr, 0);
    glUniform1i(d.down_s, old_s);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // The display and drawing areas at full detail, side by side in the scratch.
    KeptRect kept[2];
    int n = 0;
    int32_t disp[5] = {1, 0, 0, 0, 0};
    if (display) {
        std::copy(display, display + 5, disp);
    } else if (!rt_on_render_thread()) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        disp[0] = info.disabled, disp[1] = info.display_x, disp[2] = info.display_y;
        disp[3] = info.width, disp[4] = info.height;
    }
    int dx = disp[1], dy = disp[2], dw = disp[3], dh = disp[4];
    const bool have_display = !disp[0] && dw > 0 && dh > 0 && clip_rect(&dx, &dy, &dw, &dh);
    if (have_display) kept[n++] = KeptRect{dx, dy, dw, dh, 0};
    if (ds.left <= ds.right && ds.top <= ds.bottom) {
        int ax = ds.left, ay = ds.top, aw = ds.right - ds.left + 1, ah = ds.bottom - ds.top + 1;
        const bool inside = have_display && ax >= dx && ay >= dy && ax + aw <= dx + dw && ay + ah <= dy + dh;
        if (!inside && clip_rect(&ax, &ay, &aw, &ah)) kept[n++] = KeptRect{ax, ay, aw, ah, 0};
    }
    int total_w = 0, max_h = 0, m = 0;
    for (int i = 0; i < n; ++i) {
        const int w = kept[i].w * old_s, h = kept[i].h * old_s;
        if (g.gpu_limit > 0 && (total_w + w > g.gpu_limit || std::max(max_h, h) > g.gpu_limit)) continue;
        kept[m] = kept[i];
        kept[m++].off = total_w;
        total_w += w;
        max_h = std::max(max_h, h);
    }
    n = m;
    static int s_scratch_told = 0;
    if (n && !stage_tex_grow(g.scratch_tex, &g.scratch_w, &g.scratch_h, total_w, max_h, "copy/stencil scratch",
                             &s_scratch_told))
        n = 0;
    for (int i = 0; i < n; ++i) {
        const KeptRect& k = kept[i];
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(k.x * old_s, k.y * old_s, (k.x + k.w) * old_s, (k.y + k.h) * old_s, k.off, 0,
                          k.off + k.w * old_s, k.h * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    stage_mark(&at, &save_ms);

    // The new surface.
    GLuint tex = 0, rb = 0, fbo = 0;
    uint64_t surface_reallocs = 0, wide_reallocs = 0;
    int target = new_s;
    if (!d.test_fail_alloc && hr_alloc_surface(new_s, &tex, &rb, &fbo) == 1) {
        glDeleteFramebuffers(1, &g.hr_fbo);
        glDeleteTextures(1, &g.hr_tex);
        if (g.hr_rb) glDeleteRenderbuffers(1, &g.hr_rb);
        g.hr_tex = tex, g.hr_rb = rb, g.hr_fbo = fbo;
        g.allocated_scale = new_s;
        surface_reallocs = 1;
    } else if (g.allocated_scale < new_s) {
        {
            StatsGuard l;
            ++s_stats.refused;
        }
        std::printf("kestrix: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s,
                    new_s);
        return 0;
    }
    // A shrink without a new surface draws into the top-left part of the old one.
    dyn_pass_begin(d.up, g.hr_fbo, 0, 0, kVramW * target, kVramH * target, d.one_tex);
    glUniform1i(d.up_src, 0);
    glUniform1i(d.up_s, target);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    stage_mark(&at, &reseed_ms);

    for (int i = 0; i < n; ++i)
        rescale_rect(g.hr_fbo, g.scratch_tex, kept[i].off, 0, kept[i].x, kept[i].y, kept[i].w, kept[i].h, old_s,
                     target);
    dyn_pass_end();
    stage_mark(&at, &back_ms);

    rescale_wide(target, &wide_reallocs);
    stage_mark(&at, &wide_ms);

    // The scratch returns memory after a step down.
    const int cap = target >= 3 ? 2048 : INT32_MAX;
    const int tw = std::min(kVramW * target, cap), th = std::min(kVramH * target, cap);
    if (g.scratch_w > tw || g.scratch_h > th) {
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        g.scratch_w = tw, g.scratch_h = th;
    }

    g.effective_scale = g.surface_scale = target;
    set_shift_uniforms(target);
    c.mask_stencil_in_step = 0;
    rect_add(&c.hires, 0, 0, kVramW - 1, kVramH - 1);
    mark_all_cells();
    if (ds.mask_check) rebuild_mask_stencils();
    texture_bank_deselect();
    hd_gl_cache_clear();

    const double total_ms = ms_since(start);
    {
        StatsGuard l;
        ++s_stats.steps;
        s_stats.last_from = uint32_t(old_s), s_stats.last_to = uint32_t(target);
        s_stats.last_total_ms = total_ms, s_stats.drain_ms = drain_ms, s_stats.reseed_ms = save_ms + reseed_ms;
        s_stats.rects_back_ms = back_ms, s_stats.wide_ms = wide_ms;
        s_stats.rects_kept = uint32_t(n);
        s_stats.surface_reallocs += surface_reallocs;
        s_stats.wide_reallocs += wide_reallocs;
    }
    if (timing_on())
        std::printf("kestrix: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old_s, target, total_ms, drain_ms, save_ms, reseed_ms, back_ms, wide_ms);
    return g.surface_scale == new_s ? 1 : 0;
}

// 1 when the step is taken care of on the render thread.
int dyn_record_step(int scale) {
    if (!rt_running() || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        rt_borrow("depth24");
        return 0;
    }
    if (!rth_record_mode()) {
        if (!rt_held()) rt_borrow("dyn_step");
        return 0;
    }
    if (scale == d.recorded) return 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int32_t w[6] = {scale, info.disabled, info.display_x, info.display_y, info.width, info.height};
    if (rth_rec_ints(kOpDynStep, 0, 6, w)) {
        d.recorded = scale;
        return 1;
    }
    rt_borrow("dyn_step");
    return 0;
}

bool live_blocked() { return !g.context || !g.active || g.window_mode || c.cpu_auth_dual; }

}  // namespace

int dyn_resources() {
    if (!d.down) d.down = build_program_ex(kDynVs, kDownFs, 0);
    if (!d.up) d.up = build_program_ex(kDynVs, kUpFs, 0);
    if (!d.rescale) d.rescale = build_program_ex(kDynVs, kRescaleFs, 0);
    if (!d.down || !d.up || !d.rescale) return 0;
    d.down_hr = glGetUniformLocation(d.down, "u_hr"), d.down_s = glGetUniformLocation(d.down, "u_s");
    d.up_src = glGetUniformLocation(d.up, "u_src"), d.up_s = glGetUniformLocation(d.up, "u_s");
    d.rs_src = glGetUniformLocation(d.rescale, "u_src"), d.rs_old = glGetUniformLocation(d.rescale, "u_old");
    d.rs_new = glGetUniformLocation(d.rescale, "u_new"), d.rs_off = glGetUniformLocation(d.rescale, "u_off");
    d.rs_src_off = glGetUniformLocation(d.rescale, "u_src_off");
    if (!g.vao_empty) glGenVertexArrays(1, &g.vao_empty);
    if (!d.one_tex) {
        d.one_tex = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&d.one_fbo, d.one_tex, 0)) {
            if (d.one_fbo) glDeleteFramebuffers(1, &d.one_fbo);
            glDeleteTextures(1, &d.one_tex);
            d.one_tex = d.one_fbo = 0;
            return 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, d.one_fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

int dyn_wanted() { return d.enabled; }

int dyn_switch_on() {
    if (d.ceiling || live_blocked() || g.surface_scale < 2 || !dyn_resources()) return 0;
    d.ceiling = g.surface_scale;
    d.recorded = g.surface_scale;
    return 1;
}

int dyn_apply(int scale, const int32_t* display) { return apply(scale, display); }

void dyn_exec_record(const int32_t* w) {
    const int32_t display[5] = {w[1], w[2], w[3], w[4], w[5]};
    dyn_apply(w[0], display);
}

int dyn_change_pending() {
    return d.pending != 0 && g.active && g.context && (!rt_running() || rt_on_render_thread() || rt_held());
}

void dyn_apply_pending() {
    const int s = d.pending;
    d.pending = 0;
    if (s) dyn_apply(s, nullptr);
}

int dyn_ceiling() { return d.enabled ? d.ceiling : 0; }

void dyn_ledger_add(int index, uint64_t value) {
    if (d.enabled && index >= 0 && index < 6) s_ledger[index].fetch_add(value, std::memory_order_relaxed);
}

void dyn_release() {
    if (g.context) {
        for (GLuint* p : {&d.down, &d.up, &d.rescale})
            if (*p && glDeleteProgram) glDeleteProgram(*p);
        if (d.one_fbo) glDeleteFramebuffers(1, &d.one_fbo);
        if (d.one_tex) glDeleteTextures(1, &d.one_tex);
    }
    const int enabled = d.enabled, timing = d.timing;
    d = Dyn{};
    d.enabled = enabled, d.timing = timing;
    StatsGuard l;
    s_stats = DynresStats{};
}

void dyn_test_set_pass_active(int on) { d.test_pass = on != 0; }
void dyn_test_reread_env() { d.timing = -1; }
void dyn_test_fail_alloc(int on) { d.test_fail_alloc = on != 0; }

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_set_dynamic_resolution(int on) {
    borrow_if_needed("set_dynamic_resolution");
    d.enabled = on != 0;
    if (!g.context || !g.active) return;
    if (d.enabled) {
        dyn_switch_on();
    } else if (d.ceiling) {
        d.pending = d.ceiling;
    }
}

int gl_renderer_dynamic_resolution_ceiling() { return g.active && d.enabled ? d.ceiling : 0; }

int gl_renderer_request_internal_scale(int scale) {
    if (!d.ceiling || !g.active) return 0;
    const int s = std::clamp(scale, 1, d.ceiling);
    if (!dyn_record_step(s)) d.pending = s == g.surface_scale ? 0 : s;
    return 1;
}

int gl_renderer_step_internal_scale_now(int scale) {
    if (!d.ceiling || !g.active) return 0;
    const int s = std::clamp(scale, 1, d.ceiling);
    if (dyn_record_step(s)) return 1;
    d.pending = 0;
    return dyn_apply(s, nullptr) == 1 && g.surface_scale == s ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable() { return live_blocked() ? 0 : 1; }

int gl_renderer_set_internal_scale_live(unsigned scale) {
    borrow_if_needed("set_internal_scale_live");
    if (live_blocked() || pass_running()) return 0;
    int n = int(std::clamp(scale, 1u, 32u));
    while (n > 1 && ((g.gpu_limit > 0 && int64_t(n) * kVramW > g.gpu_limit) ||
                     (g.budget != 0 && uint64_t(n) * uint64_t(n) * 4 * (1ull << 20) > g.budget)))
        --n;
    int previous = d.ceiling;
    if (!previous) {
        if (!dyn_resources()) return 0;
        previous = g.surface_scale;
    }
    d.ceiling = n;
    if (dyn_apply(n, nullptr) != 1 || g.surface_scale != n) {
        d.ceiling = previous;
        return 0;
    }
    d.pending = 0;
    d.recorded = n;
    g.requested_scale = n;
    return n;
}

void gl_renderer_dynres_stats(DynresStats* out) {
    if (!out) return;
    {
        StatsGuard l;
        *out = s_stats;
    }
    const bool other = rt_running() && !rt_on_render_thread() && !rt_held();
    out->scale = !g.active ? 0 : other ? uint32_t(d.recorded ? d.recorded : g.surface_scale) : uint32_t(g.surface_scale);
    out->ceiling = d.enabled ? uint32_t(d.ceiling) : 0;
    out->pending = rt_running() ? 0 : uint32_t(d.pending);
}

void gl_renderer_host_ledger(uint64_t out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; ++i) out[i] = s_ledger[i].load(std::memory_order_relaxed);
}
