// Presenting published stereo pairs and local-view groups, and the shared
// local-view drawing that repeats a single picture into every view's cell
// when a frame was not split.
#include <algorithm>

#include "core/interrupts.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

int views_for(int mode) { return mode == 3 ? 4 : mode == 4 ? 3 : 2; }

GLuint s_shared_tex = 0;
int s_shared_w = 0, s_shared_h = 0;

}  // namespace

PictureRect local_view_cell(int views, int v, int x, int y, int w, int h) {
    const int left_w = w / 2, right_w = w - left_w;
    if (views == 2) return v == 0 ? PictureRect{x, y, left_w, h} : PictureRect{x + left_w, y, right_w, h};
    // Window rows grow upwards: the top cells sit above the bottom ones.
    const int bottom_h = h / 2, top_h = h - bottom_h;
    switch (v) {
    case 0: return PictureRect{x, y + bottom_h, left_w, top_h};
    case 1: return PictureRect{x + left_w, y + bottom_h, right_w, top_h};
    case 2:
        if (views == 3) return PictureRect{x + (w - left_w) / 2, y, left_w, bottom_h};
        return PictureRect{x, y, left_w, bottom_h};
    default: return PictureRect{x + left_w, y, right_w, bottom_h};
    }
}

int pair_present_pending() {
    const PassStereoStage* st = gl_renderer_stereo_published();
    const int mode = gl_renderer_stereo_presentation();
    if (!st || mode == 0 || render_pass_transaction_open()) return 0;
    if (!render_pass_stereo_pair_fresh(st->guest_cycle, psx_cycle_count, g_psx_vblank_cycles)) return 0;
    const int n = views_for(mode);
    if (int(st->view_count) != n) return 0;
    const int sw = std::max(g.surface_scale, 1) * st->rect[2], sh = std::max(g.surface_scale, 1) * st->rect[3];
    for (int v = 0; v < n; ++v)
        if (st->w[v] != sw || st->h[v] != sh || !st->tex[v]) return 0;
    return (mode < 2 ? gl_renderer_stereo_unavailable() : gl_renderer_local_pair_unavailable()) == 0;
}

void pair_present() {
    const PassStereoStage* st = gl_renderer_stereo_published();
    int W = 0, H = 0;
    if (!st || !window_size(&W, &H)) return;
    gl_perf_present_enter();
    const int mode = gl_renderer_stereo_presentation();
    const int n = views_for(mode);
    bind_window_for_picture(W, H, true);
    PictureRect pic{};
    if (mode < 2)
        pic = fit_aspect(W, H, 2 * ps.pic.aspect_w, ps.pic.aspect_h);
    else
        pic = fit_aspect(W, H, 8, n == 2 ? 3 : 6);
    for (int v = 0; v < n; ++v) {
        const PictureRect cell = mode < 2 ? local_view_cell(2, v, pic.x, pic.y, pic.w, pic.h)
                                          : local_view_cell(n, v, pic.x, pic.y, pic.w, pic.h);
        present_target_quad(st->tex[v], 0, 0, float(st->w[v]), float(st->h[v]), 0, cell.x, cell.y,
                            float(st->w[v]), float(st->h[v]), cell.w, cell.h, kRowsVramOrder | kGammaOn, 1);
    }
    pres_record(kPresentPair, st->rect[0], st->rect[1], st->rect[2], st->rect[3], pic.x, pic.y, pic.w, pic.h);
    ++ps.pairs;
    finish_drawn();
    gl_perf_present_exit(0);
    end_present(kPresentPair);
    present_dirty_rect(st->rect[0], st->rect[1], std::min(st->rect[0] + st->rect[2] - 1, kVramW - 1),
                       std::min(st->rect[1] + st->rect[3] - 1, kVramH - 1), 0);
}

void local_view_draw(int* x, int* y, int* w, int* h) {
    const int mode = gl_renderer_stereo_presentation();
    int W = 0, H = 0;
    if (mode < 2 || mode > 4 || render_pass_transaction_open() || !g.context || !window_size(&W, &H)) return;
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > W || *y + *h > H) return;
    const int pw = *w, ph = *h;
    glActiveTexture(GL_TEXTURE0);
    if (!s_shared_tex) glGenTextures(1, &s_shared_tex);
    glBindTexture(GL_TEXTURE_2D, s_shared_tex);
    if (s_shared_w != pw || s_shared_h != ph) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_shared_w = pw, s_shared_h = ph;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, pw, ph);
    glBindTexture(GL_TEXTURE_2D, 0);
    bind_window_for_picture(W, H, true);
    const int n = views_for(mode);
    const PictureRect area = fit_aspect(W, H, 8, n == 2 ? 3 : 6);
    *x = area.x, *y = area.y, *w = area.w, *h = area.h;
    for (int v = 0; v < n; ++v) {
        const PictureRect cell = local_view_cell(n, v, area.x, area.y, area.w, area.h);
        // The copy holds window rows, bottom first.
        present_target_quad(s_shared_tex, 0, 0, float(pw), float(ph), 0, cell.x, cell.y, float(pw), float(ph),
                            cell.w, cell.h, kRowsBottomUp, 1);
    }
}

void pair_present_release() {
    if (s_shared_tex && g.context) glDeleteTextures(1, &s_shared_tex);
    s_shared_tex = 0;
    s_shared_w = s_shared_h = 0;
}

}  // namespace kxgl
