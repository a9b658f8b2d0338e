// Frame generation's drawing: a captured list replayed into the redirected
// generation targets with in-between vertex positions, and the finished
// target composed into the window like a present of the real frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/gl_backend.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

int s_replaying = 0;
std::vector<float> s_px, s_py;

struct Command {
    int op, mode;
    uint32_t bytes;
    const uint8_t* payload;
};

Command command_at(const FgList& l, size_t i) {
    const uint8_t* rec = &l.bytes[l.offsets[i]];
    uint16_t head[2];
    Command c{};
    std::memcpy(head, rec, 4);
    std::memcpy(&c.bytes, rec + 4, 4);
    c.op = head[0], c.mode = head[1];
    c.payload = rec + 8;
    return c;
}

void run(const Command& c, const uint8_t* payload) {
    RingRecordHeader h{};
    h.op = uint16_t(c.op);
    h.mode = uint16_t(c.mode);
    h.payload = c.bytes;
    rth_exec_op(&h, payload);
}

bool area_overlaps(int x0, int y0, int x1, int y1, const int r[4]) {
    return x1 >= r[0] && x0 < r[0] + r[2] && y1 >= r[1] && y0 < r[1] + r[3];
}

void clear_triangle_flags() {
    const GpuBackend& b = GL_BACKEND;
    b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    b.set_perspective_triangle(0, 0, 0, 0);
    if (b.set_depth_triangle) b.set_depth_triangle(0, 0, 0, 0);
}

void apply_start(const FgList& B, GLuint W) {
    const GpuBackend& b = GL_BACKEND;
    const DrawState& s = B.start;
    b.set_semi_transparency(s.semi_on, s.semi_mode);
    b.set_mask_bits(s.mask_set, s.mask_check);
    b.set_texture_window(s.texture_window);
    b.set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.raw);
    b.set_draw_area(s.left, s.top, s.right, s.bottom);
    b.set_draw_offset(s.off_x, s.off_y);
    b.set_dither(s.dither);
    b.wide_set_view(B.start_view[0], B.start_view[1], B.start_view[2], B.start_view[3]);
    RingRecordHeader ws{};
    ws.op = 33;
    ws.payload = sizeof B.start_ws;
    rth_exec_op(&ws, reinterpret_cast<const uint8_t*>(B.start_ws));
    if (W && s.wide_active && s.target_x == B.rect[0])
        b.wide_set_target(B.rect[0]);
    else if (ds.wide_active)
        b.wide_disable_target();
    clear_triangle_flags();
}

// Word positions of x and y of vertex 0 and the stride between vertices.
void tri_words(int op, int* stride) { *stride = op == 9 ? 2 : op == 10 ? 3 : op == 11 ? 4 : 5; }

void draw_triangle(const Command& c, const float xs[3], const float ys[3]) {
    if (c.op == 28) {
        uint8_t p[216];
        std::memcpy(p, c.payload, sizeof p);
        double v[3][8];
        std::memcpy(v, p, sizeof v);
        for (int i = 0; i < 3; ++i) v[i][0] = double(xs[i]) * v[i][2], v[i][1] = double(ys[i]) * v[i][2];
        std::memcpy(p, v, sizeof v);
        run(c, p);
        return;
    }
    int32_t w[24] = {};
    std::memcpy(w, c.payload, std::min<size_t>(c.bytes, sizeof w));
    int stride = 0;
    tri_words(c.op, &stride);
    for (int i = 0; i < 3; ++i) {
        w[i * stride] = int32_t(std::floor(xs[i] + 0.5f));
        w[i * stride + 1] = int32_t(std::floor(ys[i] + 0.5f));
    }
    int32_t fx[6];
    if (fg_precise_words(xs, ys, ds.depth, fx)) GL_BACKEND.set_precise_triangle(1, fx[0], fx[1], fx[2], fx[3], fx[4], fx[5]);
    run(c, reinterpret_cast<const uint8_t*>(w));
}

}  // namespace

int fg_replay_in_progress() { return s_replaying || fg_generating(); }

int fg_precise_words(const float xs[3], const float ys[3], int depth, int32_t out[6]) {
    bool whole = true;
    for (int i = 0; i < 3; ++i) {
        whole = whole && xs[i] == std::floor(xs[i]) && ys[i] == std::floor(ys[i]);
        out[2 * i] = int32_t(std::lround(double(xs[i]) * 65536.0));
        out[2 * i + 1] = int32_t(std::lround(double(ys[i]) * 65536.0));
    }
    return !whole || depth ? 1 : 0;
}

void fg_replay(const FgList* D, const FgList& B, GLuint W, double t, int reprojected, const FgPlacement* place) {
    s_replaying = 1;
    const uint32_t n = B.prims.count;
    if (place && place->gaps)
        for (int v = 0; v < kFgMaxViews; ++v) place->gaps[v] = FgEdgeGaps{};
    bool placed = false, hud = false;
    uint32_t hud_count = 0;
    const uint8_t* hud_flags = rp_hud_flags(&hud_count);
    if (reprojected && D && hud_count == n && n) {
        try {
            s_px.resize(3 * size_t(n));
            s_py.resize(3 * size_t(n));
            hud = true;
        } catch (...) {
            hud = false;
        }
        if (hud) {
            for (uint32_t k = 0; k < n; ++k)
                for (int v = 0; v < 3; ++v)
                    s_px[3 * size_t(k) + v] = B.prims.items[k].sx[v], s_py[3 * size_t(k) + v] = B.prims.items[k].sy[v];
            fg_hud_lerp(&B.prims, &D->prims, s_px.data(), s_py.data(), 1.0 - t, 24.0f);
        }
    }
    const bool states = place && place->states && place->count == 3 * size_t(n);
    bool started[kFgMaxViews + 1] = {};
    if (!reprojected && place && place->fit && place->fit->ok && place->states && place->count == 3 * size_t(n)) {
        try {
            s_px.resize(3 * size_t(n));
            s_py.resize(3 * size_t(n));
            placed = true;
        } catch (...) {
            placed = false;  // drawn where the base list has them
        }
        if (placed) {
            fg_cam_place(&B.prims, place->fit, place->states, s_px.data(), s_py.data(), place->gaps, t);
            if (D) fg_hud_lerp(&B.prims, &D->prims, s_px.data(), s_py.data(), 1.0 - t, 24.0f);
        }
    }
    apply_start(B, W);
    const GpuBackend& b = GL_BACKEND;
    bool drawn = false;
    for (size_t i = 0; i < B.offsets.size(); ++i) {
        const Command c = command_at(B, i);
        const int32_t* w = reinterpret_cast<const int32_t*>(c.payload);
        switch (c.op) {
        case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 33: case 39: case 41: case 44:
            run(c, c.payload);
            break;
        case 7:
            // The first fill clears the background the copied frame already shows.
            if (!reprojected && drawn && area_overlaps(w[0], w[1], w[0] + w[2] - 1, w[1] + w[3] - 1, B.rect))
                run(c, c.payload);
            drawn = true;
            break;
        case 13: case 14: case 15: case 16: case 17:
            if (!reprojected && area_overlaps(ds.left, ds.top, ds.right, ds.bottom, B.rect)) {
                run(c, c.payload);
                drawn = true;
            }
            break;
        case 24:
            flush_flat_batch("fg_replay");
            flush_tex_batch("fg_replay");
            if (W && w[0] == B.rect[0])
                b.wide_set_target(w[0]);
            else
                b.wide_disable_target();
            break;
        case 25:
            flush_flat_batch("fg_replay");
            flush_tex_batch("fg_replay");
            b.wide_disable_target();
            break;
        case 26: case 27:
            if (!reprojected && W && w[0] == B.rect[0] && ds.wide_active) run(c, c.payload);
            break;
        case 9: case 10: case 11: case 12: case 28: {
            const int32_t k = i < B.prim_of.size() ? B.prim_of[i] : -1;
            if (k < 0 || uint32_t(k) >= n) break;
            const FgPrim& pr = B.prims.items[k];
            float xs[3], ys[3];
            bool ok = true;
            const bool from_arrays = placed || (hud && hud_flags[k]);
            if (reprojected && !(hud && hud_flags[k])) {
                // Reprojection moved the world already: only moving objects are drawn again.
                ok = states;
                const FgVertexState* st = ok ? &place->states[3 * size_t(k)] : nullptr;
                int view = kFgMaxViews;
                for (int v = 0; ok && v < 3 && view == kFgMaxViews; ++v)
                    if (st[v].view < kFgMaxViews) view = st[v].view;
                if (ok && !started[view]) {
                    started[view] = st[0].cls == kFgCamera || st[1].cls == kFgCamera || st[2].cls == kFgCamera;
                    ok = false;
                }
                const float ex = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
                const float ey = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
                ok = ok && c.op >= 11 && ex <= 96 && ey <= 64 && rp_is_car(B.prims, uint32_t(k), *place);
                for (int v = 0; v < 3 && ok; ++v) {
                    const float* cam = pr.cam[v];
                    const float* old = st[v].old;
                    const double z = double(old[2]) + (double(cam[2]) - old[2]) * t;
                    ok = cam[2] >= 1 && z >= 1;
                    if (!ok) break;
                    const double lx = double(old[0]) + (double(cam[0]) - old[0]) * t;
                    const double ly = double(old[1]) + (double(cam[1]) - old[1]) * t;
                    xs[v] = float(pr.sx[v] + (lx / z - double(cam[0]) / cam[2]) * pr.h[v]) + float(B.rect[0]);
                    ys[v] = float(pr.sy[v] + (ly / z - double(cam[1]) / cam[2]) * pr.h[v]) + float(B.rect[1]);
                }
            } else {
                for (int v = 0; v < 3; ++v) {
                    xs[v] = from_arrays ? s_px[3 * size_t(k) + v] : pr.sx[v];
                    ys[v] = from_arrays ? s_py[3 * size_t(k) + v] : pr.sy[v];
                    ok = ok && std::isfinite(xs[v]) && std::isfinite(ys[v]);
                    xs[v] += float(B.rect[0]);
                    ys[v] += float(B.rect[1]);
                }
            }
            if (ok) draw_triangle(c, xs, ys);
            clear_triangle_flags();
            drawn = true;
            break;
        }
        default:
            break;  // precise positions come from the primitives; nothing else is replayed
        }
    }
    flush_line_batch();
    flush_flat_batch("fg_replay");
    flush_tex_batch("fg_replay");
    hiw_flush_queue();
    s_replaying = 0;
}

PictureRect fg_compose_rect(int wide, int32_t p2, int W, int H) {
    PictureRect r{};
    if (!wide && p2) {
        if (H < W * 3 / 4)
            r.w = H * 4 / 3, r.h = H;
        else
            r.w = W, r.h = W * 3 / 4;
    } else {
        r = fit_picture(W, H, 0);
    }
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    return r;
}

void fg_compose(const FgList& B, GLuint wide_fbo, GLuint wide_tex, int32_t p1, int32_t p2, int reprojected) {
    int W = 0, H = 0;
    if (!window_size(&W, &H)) return;
    const int wide = B.wide && wide_tex;
    const PictureRect pic = fg_compose_rect(wide, p2, W, H);
    const int x = B.rect[0], y = B.rect[1], w = B.rect[2], h = std::min(y + B.rect[3], kVramH) - y;
    if (wide && !reprojected) {
        const int slot = wide_surface_for_x(x);
        if (slot >= 0) wide_blit_center(slot, x);
    }
    bind_window_for_picture(W, H, !covers_window(pic, W, H));
    if (!wide) {
        present_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
        present_target_quad(g.hr_tex, float(x), float(y), float(w), float(h), p1, pic.x, pic.y, float(kVramW),
                            float(kVramH), pic.w, pic.h, kRowsVramOrder | kGammaOn, g.surface_scale);
        postfx_note_source(g.hr_fbo, g.hr_tex, x, y, w, h, float(kVramW), float(kVramH));
    } else {
        const int ww = ds.wide_width;
        present_target_quad(wide_tex, 0.0f, float(y), float(ww), float(h), p1, pic.x, pic.y, float(ww),
                            float(kVramH), pic.w, pic.h, kRowsVramOrder | kGammaOn, g.surface_scale);
        postfx_note_source(wide_fbo, wide_tex, 0, y, ww, h, float(ww), float(kVramH));
    }
    if (pfx_any_active()) postfx_present(1, 1, pic.x, pic.y, pic.w, pic.h);
}

}  // namespace kxgl
