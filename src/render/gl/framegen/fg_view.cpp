// Screen-space primitives (no source on any vertex) matched with the other
// captured frame and moved linearly, and the per-view transforms of a fitted
// camera motion at an in-between time. Render thread; scratch only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "render/gl/framegen/fg_math.h"

namespace kxgl {

namespace {

// A screen-space primitive's partner lies among the next few of the other
// frame; looking further costs more than it finds.
constexpr int kHudCandidates = 8;
// Wider screen-space primitives are panels and backgrounds, not animation.
constexpr float kHudSmallPx = 48;

bool screen_space(const FgPrim& p) { return !p.src[0] && !p.src[1] && !p.src[2]; }

bool has_view(const FgCamResult* result, int32_t view) {
    return result && view >= 0 && uint32_t(view) < result->view_count && view < kFgMaxViews;
}

void store(const double m[9], const double v[3], float* mo, float* vo) {
    for (int i = 0; i < 9; ++i) mo[i] = float(m[i]);
    for (int i = 0; i < 3; ++i) vo[i] = float(v[i]);
}

}  // namespace

void fg_hud_lerp(const FgPrimList* list, const FgPrimList* other, float* xs, float* ys, double t, float tol) {
    if (!list || !other || !(t > 0 && t < 1)) return;
    uint32_t cursor = 0;
    for (uint32_t j = 0; j < list->count && cursor < other->count; ++j) {
        const FgPrim& s = list->items[j];
        if (!screen_space(s)) continue;
        const FgPrim* match = nullptr;
        uint32_t at = cursor;
        for (int seen = 0; at < other->count && seen < kHudCandidates; ++at) {
            const FgPrim& o = other->items[at];
            if (!screen_space(o)) continue;
            ++seen;
            if (o.draw_hash == s.draw_hash && o.view_id == s.view_id) {
                match = &o;
                break;
            }
        }
        if (!match) continue;
        cursor = at + 1;
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float ex = match->sx[k] - s.sx[k], ey = match->sy[k] - s.sy[k];
            within = within && std::fabs(ex) <= tol && std::fabs(ey) <= tol;
            moved = moved || ex != 0 || ey != 0;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            xs[3 * size_t(j) + k] = float(s.sx[k] + (match->sx[k] - s.sx[k]) * t);
            ys[3 * size_t(j) + k] = float(s.sy[k] + (match->sy[k] - s.sy[k]) * t);
        }
    }
}

void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol) {
    if (!list || !flags) return;
    std::memset(flags, 0, list->count);
    if (!other) return;
    const size_t n = size_t(list->count) * 3;
    std::unique_ptr<float[]> xs(new (std::nothrow) float[n]), ys(new (std::nothrow) float[n]);
    if (!xs || !ys) return;
    for (size_t i = 0; i < n; ++i) {
        xs[i] = list->items[i / 3].sx[i % 3];
        ys[i] = list->items[i / 3].sy[i % 3];
    }
    fg_hud_lerp(list, other, xs.get(), ys.get(), 0.5, tol);
    for (uint32_t j = 0; j < list->count; ++j) {
        const FgPrim& p = list->items[j];
        const auto [x0, x1] = std::minmax({p.sx[0], p.sx[1], p.sx[2]});
        const auto [y0, y1] = std::minmax({p.sy[0], p.sy[1], p.sy[2]});
        if (!(x1 - x0 <= kHudSmallPx && y1 - y0 <= kHudSmallPx)) continue;
        for (int k = 0; k < 3; ++k)
            if (xs[3 * size_t(j) + k] != p.sx[k] || ys[3 * size_t(j) + k] != p.sy[k]) flags[j] = 1;
    }
}

void fg_view_motion(const FgCamView* view, double t, double m[9], double v[3]) {
    double R[9], Rt[9];
    fg_quat_matrix(view->q, R);
    fg_quat_partial(view->q, t, Rt);
    // m = R_t R^T
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[3 * r + c] = Rt[3 * r] * R[3 * c] + Rt[3 * r + 1] * R[3 * c + 1] + Rt[3 * r + 2] * R[3 * c + 2];
    double mt[3];
    fg_mat_apply(m, view->tr, mt);
    for (int a = 0; a < 3; ++a) v[a] = t * view->tr[a] - mt[a];
}

int fg_view_affine(const FgCamResult* result, int32_t view, float* m, float* v, double t) {
    if (!has_view(result, view)) return 0;
    double md[9], vd[3];
    fg_view_motion(&result->views[view], t, md, vd);
    store(md, vd, m, v);
    return 1;
}

int fg_view_affine_older(const FgCamResult* result, int32_t view, float* m, float* v, double t) {
    if (!has_view(result, view)) return 0;
    const FgCamView& cv = result->views[view];
    double md[9], vd[3];
    fg_quat_partial(cv.q, t, md);
    for (int a = 0; a < 3; ++a) vd[a] = t * cv.tr[a];
    store(md, vd, m, v);
    return 1;
}

}  // namespace kxgl
