// Temporal frame blending: each new guest frame is captured into one of two
// textures, and the presents of the following guest frame period blend the
// previous capture into the current one with a weight that grows with time.
// While it is on, blending owns the present cadence: it presents and waits
// until each present time itself.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/frame_interp.h"
#include "base/host_clock.h"
#include "core/gpu_services.h"
#include "core/interrupts.h"
#include "core/present_overlays.h"
#include "render/gl/gl_backend.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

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
    "  vec3 p = texture(u_prev, v_uv).rgb;\n"
    "  vec3 q = texture(u_curr, v_uv).rgb;\n"
    "  float a = u_alpha;\n"
    // Large changes snap to the nearer frame instead of cross-fading.
    "  if (u_blend_mode == 1) {\n"
    "    vec3 dd = abs(q - p);\n"
    "    float change = max(dd.r, max(dd.g, dd.b));\n"
    "    float safe = 1.0 - smoothstep(0.08, 0.20, change);\n"
    "    a = mix(step(0.5, u_alpha), u_alpha, safe);\n"
    "  }\n"
    "  vec3 c = mix(p, q, a);\n"
    "  if (u_scanline != 0) {\n"
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"
    "    if (gate > 0.0)\n"
    "      c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));\n"
    "  }\n"
    "  if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

namespace {

constexpr int kOpSuspend = 30;
constexpr uint64_t kNsPerSecond = 1000000000ull;

struct BlendUniforms {
    GLuint program;
    GLint prev, curr, alpha, mode, gamma, uv_rect, scanline, strength, lines, scale;
};

struct Interp {
    bool enabled = false;
    double guest = 0, present = 0, host = 0;
    int mode = 0;  // 0 linear, 1 change-adaptive, 2 hold
    bool suspended = false;
    bool flip_aware = false;
    bool diag = false;
    // Blending state.
    int state = 0;
    int cap_w = 0, cap_h = 0, src_w = 0, src_h = 0;
    int cur = 0, prev = 0;
    int key = -1, fit43 = 0, smooth = 0;
    FrameFlipTracker flip{0, 1, 0};
    bool have_origin = false;
    int origin_x = 0, origin_y = 0;
    double phase = 0, scale = 1;
    FrameInterpSchedule sched{};
    // The last capture, for the held image.
    int last_result = 0;
    GLuint last_fbo = 0;
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
    // Counters.
    uint64_t captures = 0, blended = 0, dups = 0, intervals = 0;
    double sum_ms = 0, avg_ms = 0;
    uint64_t diag_start = 0, diag_captures = 0, diag_presents = 0;
    GLuint cap_fbo[3] = {0, 0, 0};
    int held_w = 0, held_h = 0;
    BlendUniforms u{};
};
Interp it;

void default_wait(uint64_t until_ns) {
    for (uint64_t now = base_host_now_ns(); now < until_ns; now = base_host_now_ns())
        SDL_DelayNS(std::min<uint64_t>(until_ns - now, 1000000));
}
void (*s_wait)(uint64_t) = default_wait;

bool gl_ready() { return g.active && g.context; }

// Waits until t; the time waited goes to the host ledger.
void wait_until(uint64_t t) {
    const uint64_t before = base_host_now_ns();
    if (t <= before) return;
    s_wait(t);
    const uint64_t waited = base_host_now_ns() - before;
    dyn_ledger_add(0, waited);
    if (it.mode == 2) gl_renderer_pass_note_idle(double(waited));
}

const BlendUniforms& blend_uniforms() {
    BlendUniforms& u = it.u;
    if (u.program == g.prog.blend) return u;
    const GLuint p = g.prog.blend;
    u = BlendUniforms{p,
                      glGetUniformLocation(p, "u_prev"),
                      glGetUniformLocation(p, "u_curr"),
                      glGetUniformLocation(p, "u_alpha"),
                      glGetUniformLocation(p, "u_blend_mode"),
                      glGetUniformLocation(p, "u_gamma"),
                      glGetUniformLocation(p, "u_uv_rect"),
                      glGetUniformLocation(p, "u_scanline"),
                      glGetUniformLocation(p, "u_scanline_strength"),
                      glGetUniformLocation(p, "u_scanline_lines"),
                      glGetUniformLocation(p, "u_scanline_scale")};
    return u;
}

// The framebuffer of capture texture i (2 is the held image's).
GLuint cap_fbo(int i) {
    if (!it.cap_fbo[i] && g.interp_tex[i]) {
        glGenFramebuffers(1, &it.cap_fbo[i]);
        glBindFramebuffer(GL_FRAMEBUFFER, it.cap_fbo[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.interp_tex[i], 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return it.cap_fbo[i];
}

void respecify(GLuint tex, int w, int h) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Copies the source region into capture texture i at the capture size.
void copy_source(GLuint src_fbo, int i) {
    const int S = std::max(g.effective_scale, 1);
    const int sx = S * it.last_x, sy = S * it.last_y;
    const bool same = it.cap_w == it.src_w && it.cap_h == it.src_h;
    // Made first: making it binds the framebuffer.
    const GLuint dst = cap_fbo(i);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + it.src_w, sy + it.src_h, 0, 0, it.cap_w, it.cap_h, GL_COLOR_BUFFER_BIT,
                      !same && it.smooth ? GL_LINEAR : GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

const char* mode_words(int mode) {
    return mode == 1 ? "change-adaptive blend" : mode == 2 ? "hold, in-between frames from render passes" : "linear blend";
}

void diag_tick(uint64_t now) {
    if (!it.diag) return;
    if (!it.diag_start) {
        it.diag_start = now, it.diag_captures = it.captures, it.diag_presents = it.blended;
        return;
    }
    const double s = double(now - it.diag_start) / double(kNsPerSecond);
    if (s < 5.0) return;
    std::printf("kestrix: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(it.captures - it.diag_captures) / s, double(it.blended - it.diag_presents) / s);
    std::fflush(stdout);
    it.diag_start = now, it.diag_captures = it.captures, it.diag_presents = it.blended;
}

}  // namespace

void interp_reset() {
    it.state = 0;
    it.cap_w = it.cap_h = it.src_w = it.src_h = 0;
    it.key = -1;
    frame_interpolation_schedule_reset(&it.sched);
    frame_flip_tracker_reset(&it.flip);
    it.have_origin = false;
    it.phase = 0, it.scale = 1;
    it.last_result = 0;
    pass_generations_reset();
}

int interp_capture(GLuint fbo, int x, int y, int w, int h, int smooth, int fit43, int key, const int rect[4],
                   int dirty) {
    it.last_result = 0;
    if (!it.enabled || w <= 0 || h <= 0 || !fbo || it.suspended) return 0;
    const int S = std::max(g.effective_scale, 1);
    const int src_w = w * S, src_h = h * S;
    int cap_w = src_w, cap_h = src_h;
    int W = 0, H = 0;
    if (g.window_mode && window_size(&W, &H)) {
        const PictureRect pic = fit_picture(W, H, fit43);
        if (int64_t(pic.w) * pic.h < int64_t(src_w) * src_h) cap_w = pic.w, cap_h = pic.h;
    }
    const bool changed = cap_w != it.cap_w || cap_h != it.cap_h || src_w != it.src_w || src_h != it.src_h ||
                         key != it.key || (fit43 != 0) != (it.fit43 != 0);
    it.last_fbo = fbo, it.last_x = x, it.last_y = y, it.last_w = w, it.last_h = h;
    it.smooth = smooth;
    if (it.flip_aware) {
        const int ox = rect ? rect[0] : x, oy = rect ? rect[1] : y;
        const bool fresh = changed || it.state == 0 || dirty || !it.have_origin || ox != it.origin_x ||
                           oy != it.origin_y;
        it.have_origin = true, it.origin_x = ox, it.origin_y = oy;
        frame_flip_tracker_vblank(&it.flip, fresh ? 1 : 0, &it.phase, &it.scale);
        if (!fresh) {
            ++it.dups;
            it.fit43 = fit43;
            it.last_result = 1;
            return 1;
        }
    } else {
        it.phase = 0, it.scale = 1;
    }
    if (changed) {
        it.state = 0;
        it.cap_w = cap_w, it.cap_h = cap_h, it.src_w = src_w, it.src_h = src_h;
        it.cur = it.prev = 0;
        for (int i = 0; i < 2; ++i) respecify(g.interp_tex[i], cap_w, cap_h);
    }
    if (it.mode == 2) {
        // A new real frame: the generation rendered for it waits to be shown.
        const RenderPassFrameKey frame{key == 1 ? 1 : 0, cap_w, cap_h, rect ? rect[0] : x, rect ? rect[1] : y};
        pass_generation_match(frame, g_psx_vblank_cycles);
    }
    const int slot = it.state == 0 ? 0 : it.state == 1 ? 1 - it.cur : it.prev;
    copy_source(fbo, slot);
    if (it.state >= 1) it.prev = it.cur;
    it.cur = slot;
    it.state = it.state == 0 ? 1 : 2;
    it.key = key, it.fit43 = fit43;
    ++it.captures;
    it.last_result = 2;
    return 2;
}

void hold_publish_interpolated() {
    if (it.last_result == 2) {
        ps.held = HeldImage{kHeldSource, g.interp_tex[it.cur], it.cap_w, it.cap_h, it.fit43, it.smooth};
    } else if (it.last_result == 1 && it.last_w > 0 && it.last_h > 0 && it.last_fbo && gl_ready() &&
               it.cap_w > 0 && it.cap_h > 0) {
        if (it.held_w != it.cap_w || it.held_h != it.cap_h) {
            respecify(g.interp_tex[2], it.cap_w, it.cap_h);
            it.held_w = it.cap_w, it.held_h = it.cap_h;
        }
        copy_source(it.last_fbo, 2);
        ps.held = HeldImage{kHeldSource, g.interp_tex[2], it.cap_w, it.cap_h, it.fit43, it.smooth};
    }
}

int interp_present_pair(GLuint prev, GLuint curr, int blend_mode, float alpha) {
    if (!gl_ready() || !it.enabled || it.suspended || it.state == 0 || !g.prog.blend) return 0;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    int W = 0, H = 0;
    if (!window_size(&W, &H)) return 0;
    const PictureRect pic = fit_picture(W, H, it.fit43);
    bind_window_for_picture(W, H, !covers_window(pic, W, H));
    present_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
    const BlendUniforms& u = blend_uniforms();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_BLEND);
    glViewport(pic.x, pic.y, pic.w, pic.h);
    const GLint filter = it.smooth ? GL_LINEAR : GL_NEAREST;
    const GLuint tex[2] = {prev, curr};
    for (int i = 0; i < 2; ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    glUseProgram(u.program);
    glUniform1i(u.prev, 0);
    glUniform1i(u.curr, 1);
    glUniform1f(u.alpha, alpha);
    glUniform1i(u.mode, blend_mode);
    glUniform1f(u.gamma, ps.pic.gamma);
    glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    const bool lines = ps.pic.scanlines && it.src_h > 0 && pic.h > 0;
    glUniform1i(u.scanline, lines ? 1 : 0);
    glUniform1f(u.strength, ps.pic.scanline_strength);
    glUniform1f(u.lines, float(it.src_h));
    glUniform1f(u.scale, it.src_h > 0 ? float(pic.h) / float(it.src_h) : 1.0f);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    for (int i = 1; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    pres_record(kPresentBlendPair, 0, 0, it.cap_w, it.cap_h, pic.x, pic.y, pic.w, pic.h);
    const uint64_t before_swap = SDL_GetPerformanceCounter();
    gl_swap_with_osd();
    const uint64_t t1 = SDL_GetPerformanceCounter();
    const double f = double(SDL_GetPerformanceFrequency());
    const double ms = double(t1 - t0) * 1000.0 / f;
    ++it.blended;
    it.sum_ms += ms;
    it.avg_ms = it.blended == 1 ? ms : 0.75 * it.avg_ms + 0.25 * ms;
    if (it.mode == 2) gl_renderer_pass_note_present(ms * 1e6);
    dyn_ledger_add(2, uint64_t(double(before_swap - t0) * 1e9 / f));
    dyn_ledger_add(4, 1);
    return 1;
}

void interp_present_source_interval() {
    uint64_t now = base_host_now_ns();
    if (!frame_interpolation_schedule_begin_phase(&it.sched, now, kNsPerSecond, it.guest, it.present, it.phase,
                                                  it.scale))
        return;
    ++it.intervals;
    if (it.mode == 2) {
        const int S = std::max(g.effective_scale, 1);
        pass_generation_promote(it.sched.phase_start, it.sched.phase_end, it.last_fbo, it.last_x * S, it.last_y * S);
    }
    uint64_t t = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&it.sched, now, &t, &alpha)) {
        wait_until(t);
        g_present_host->latency_mark(2);
        if (!(it.mode == 2 && pass_gen_present(double(t))))
            interp_present_pair(g.interp_tex[it.prev], g.interp_tex[it.cur], it.mode == 1 ? 1 : 0,
                                it.mode == 2 ? 1.0f : alpha);
        g_present_host->latency_mark(3);
        now = base_host_now_ns();
    }
    wait_until(frame_interpolation_schedule_end(&it.sched));
    diag_tick(base_host_now_ns());
}

int pass_gen_present(double tick) {
    const RenderPassFrameKey source{it.key == 1 ? 1 : 0, it.cap_w, it.cap_h, 0, 0};
    PassGenPick pick{};
    if (!pass_gen_pick(tick, it.mode == 2 ? 1 : 0, source, &pick)) return 0;
    return interp_present_pair(pick.lower, pick.upper, 0, pick.weight);
}

void interp_release() {
    if (g.context)
        for (GLuint& f : it.cap_fbo)
            if (f) glDeleteFramebuffers(1, &f);
    for (GLuint& f : it.cap_fbo) f = 0;
    it.held_w = it.held_h = 0;
    it.u = BlendUniforms{};
    interp_reset();
}

void interp_set_wait_for_test(void (*wait)(uint64_t until_ns)) { s_wait = wait ? wait : default_wait; }

void interp_test_counts(uint64_t* captures, uint64_t* blended, uint64_t* intervals, int* state) {
    if (captures) *captures = it.captures;
    if (blended) *blended = it.blended;
    if (intervals) *intervals = it.intervals;
    if (state) *state = it.state;
}

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_set_interpolation(int enable, int mode, double host_hz, int present_hz, double guest_hz) {
    borrow_if_needed("set_interpolation");
    it.diag = base_env_on("PSX_GL_INTERP_DIAG");
    double p = present_hz > 0 ? double(present_hz) : host_hz;
    if (p < guest_hz) p = guest_hz;
    const bool on = enable && guest_hz >= 1.0 && guest_hz <= p && p <= 1000.0;
    const double gr = on ? guest_hz : 0.0, pr = on ? p : 0.0;
    it.mode = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    it.host = host_hz;
    if (on != it.enabled || gr != it.guest || pr != it.present) interp_reset();
    it.enabled = on, it.guest = gr, it.present = pr;
    if (on)
        std::printf("kestrix: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    pr, gr, mode_words(it.mode));
    else
        std::printf("kestrix: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_blend(int mode) {
    borrow_if_needed("set_interpolation_blend");
    it.mode = mode == 1 ? 1 : mode == 2 ? 2 : 0;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    const bool s = suspended != 0;
    if (rth_record_mode()) {
        const int32_t v = s ? 1 : 0;
        if (rth_rec_ints(kOpSuspend, 0, 1, &v)) return;
        rt_borrow("set_interpolation_suspended");
    }
    if (s != it.suspended) interp_reset();
    it.suspended = s;
}

void gl_renderer_set_interpolation_source(int source) {
    borrow_if_needed("set_interpolation_source");
    const bool flip = source == 1;
    if (flip != it.flip_aware) interp_reset();
    it.flip_aware = flip;
    if (flip && it.enabled) std::printf("kestrix: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

int gl_renderer_interpolation_owns_cadence() { return gl_ready() && it.enabled && !it.suspended ? 1 : 0; }

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* capture_state, double* host_hz,
                                    double* present_hz, uint64_t* blended) {
    borrow_if_needed("interpolation_diag");
    if (enabled) *enabled = it.enabled ? 1 : 0;
    if (suspended) *suspended = it.suspended ? 1 : 0;
    if (capture_state) *capture_state = it.state;
    if (host_hz) *host_hz = it.host;
    if (present_hz) *present_hz = it.present;
    if (blended) *blended = it.blended;
}

void gl_renderer_interpolation_source_diag(int* flip_aware, int* vblanks_per_flip, uint64_t* captures,
                                           uint64_t* duplicates) {
    borrow_if_needed("interpolation_source_diag");
    if (flip_aware) *flip_aware = it.flip_aware ? 1 : 0;
    if (vblanks_per_flip) *vblanks_per_flip = int(it.flip.period ? it.flip.period : 1);
    if (captures) *captures = it.captures;
    if (duplicates) *duplicates = it.dups;
}

int gl_renderer_pass_schedule(PassSchedule* out) {
    if (!out) return 0;
    *out = PassSchedule{};
    out->intervals = it.intervals;
    out->guest_rate = it.guest;
    out->next_present = it.sched.next_present;
    out->present_period = it.sched.present_step;
    out->interval_end = it.sched.phase_end;
    return it.enabled && it.sched.present_step > 0 && it.sched.phase_end > 0 ? 1 : 0;
}

PassBlendInfo pass_blend_info() {
    PassBlendInfo b{};
    b.on = it.enabled ? 1 : 0;
    b.suspended = it.suspended ? 1 : 0;
    b.source_passes = it.mode == 2 ? 1 : 0;  // hold takes its in-between pictures from passes
    b.guest_rate = it.guest;
    b.captured = it.state > 0 ? 1 : 0;
    b.capture_w = it.cap_w;
    b.capture_h = it.cap_h;
    b.source_key = it.key == 1 ? 1 : 0;
    return b;
}

void gl_renderer_pass_service_presents() {
    borrow_if_needed("pass_service_presents");
    if (!gl_renderer_pass_ready() || render_pass_transaction_open() || !(it.guest > 0)) return;
    const double limit = it.sched.phase_end + double(kNsPerSecond) / it.guest;
    uint64_t t = 0;
    while (frame_interpolation_schedule_due(&it.sched, base_host_now_ns(), &t, limit)) {
        g_present_host->latency_mark(2);
        const int shown = pass_gen_present(double(t));
        g_present_host->latency_mark(3);
        if (!shown) break;
        frame_interpolation_schedule_consume(&it.sched);
        pass_generation_note_early();
    }
}
