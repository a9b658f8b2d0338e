// Captured primitive lists and the camera fit between two of them: one rigid
// motion per screen view, found by random three-pair hypotheses and refined
// over the inliers, and the class of every vertex of the newer list by how
// it moved. Pure computation on the render thread; scratch is per call.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/gl/framegen/fg_math.h"

namespace kxgl {

namespace {

constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kFirstCapacity = 1024;
constexpr uint32_t kSeedMix = 0x9E3779B9u;
constexpr int kJacobiSweeps = 50;
constexpr int kDepthBins = 64;

}  // namespace

void fg_prims_reset(FgPrimList* list) { list->count = 0; }

void fg_prims_free(FgPrimList* list) {
    std::free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count >= list->capacity) {
        uint32_t cap = list->capacity ? list->capacity * 2 : kFirstCapacity;
        if (cap <= list->capacity) return 0;  // the count cannot grow past 32 bits
        void* grown = std::realloc(list->items, size_t(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        list->items = static_cast<FgPrim*>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

uint32_t fg_hash(uint32_t h, const uint32_t* words, int n) {
    for (int i = 0; i < n; ++i) {
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= kFnvPrime;
        }
    }
    return h;
}

namespace {

inline int point_cmp(const FgSourcePoint& a, const FgSourcePoint& b) {
    if (a.id != b.id) return a.id < b.id ? -1 : 1;
    if (a.x != b.x) return a.x < b.x ? -1 : 1;
    if (a.y != b.y) return a.y < b.y ? -1 : 1;
    if (a.z != b.z) return a.z < b.z ? -1 : 1;
    return 0;
}

}  // namespace

int src_cmp(const FgSourcePoint* a, const FgSourcePoint* b) { return point_cmp(*a, *b); }

uint32_t gather(const FgPrimList* list, uint32_t view_id, FgSourcePoint* out) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < list->count; ++j) {
        const FgPrim& p = list->items[j];
        if (p.view_id != view_id) continue;
        for (int k = 0; k < 3; ++k)
            if (p.src[k]) out[n++] = FgSourcePoint{p.src[k], p.cam[k][0], p.cam[k][1], p.cam[k][2], p.h[k]};
    }
    // A merge sort stays within bounds even when a NaN coordinate makes the
    // order inconsistent.
    std::stable_sort(out, out + n,
                     [](const FgSourcePoint& a, const FgSourcePoint& b) { return point_cmp(a, b) < 0; });
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || point_cmp(out[kept - 1], out[i]) != 0) out[kept++] = out[i];
    return kept;
}

void fg_quat_matrix(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

void fg_mat_apply(const double m[9], const double p[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2];
}

void fg_quat_partial(const double q[4], double t, double m[9]) {
    const double aw = std::min(std::fabs(q[0]), 1.0);
    const double s = std::sqrt(std::max(1 - aw * aw, 0.0));
    double qt[4] = {1, 0, 0, 0};
    if (s > 1e-9) {
        const double a = std::acos(aw);
        const double sign = q[0] < 0 ? -1.0 : 1.0;
        const double k = std::sin(t * a) * sign / s;
        qt[0] = std::cos(t * a);
        qt[1] = q[1] * k;
        qt[2] = q[2] * k;
        qt[3] = q[3] * k;
    }
    fg_quat_matrix(qt, m);
}

namespace {

// Cyclic Jacobi on a symmetric 4x4 matrix; v receives the eigenvectors as
// columns, a keeps the eigenvalues on its diagonal.
void jacobi4(double a[4][4], double v[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[i][j] = i == j ? 1 : 0;
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
        double off = 0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * apq);
                const double sgn = theta < 0 ? -1.0 : 1.0;
                const double tn = sgn / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(tn * tn + 1);
                const double s = tn * c;
                a[p][p] -= tn * apq;
                a[q][q] += tn * apq;
                a[p][q] = a[q][p] = 0;
                for (int r = 0; r < 4; ++r) {
                    if (r != p && r != q) {
                        const double arp = a[r][p], arq = a[r][q];
                        a[r][p] = a[p][r] = c * arp - s * arq;
                        a[r][q] = a[q][r] = s * arp + c * arq;
                    }
                    const double vrp = v[r][p], vrq = v[r][q];
                    v[r][p] = c * vrp - s * vrq;
                    v[r][q] = s * vrp + c * vrq;
                }
            }
        }
    }
}

}  // namespace

int fit_rigid(const float* src, const float* dst, const uint32_t* indices, uint32_t n, double out[7]) {
    if (n == 0) return 0;
    double cs[3] = {0, 0, 0}, cd[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = indices[i];
        for (int a = 0; a < 3; ++a) {
            cs[a] += src[3 * k + a];
            cd[a] += dst[3 * k + a];
        }
    }
    for (int a = 0; a < 3; ++a) {
        cs[a] /= n;
        cd[a] /= n;
    }
    double S[3][3] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = indices[i];
        for (int a = 0; a < 3; ++a) {
            const double sa = src[3 * k + a] - cs[a];
            for (int b = 0; b < 3; ++b) S[a][b] += sa * (dst[3 * k + b] - cd[b]);
        }
    }
    const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2];
    const double Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
    const double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
    double N[4][4] = {
        {Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
        {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
        {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
        {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz},
    };
    double V[4][4];
    jacobi4(N, V);
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (N[i][i] > N[best][best]) best = i;
    double q[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0)) return 0;
    for (double& c : q) c /= len;
    if (q[0] < 0)
        for (double& c : q) c = -c;
    double R[9], rc[3];
    fg_quat_matrix(q, R);
    fg_mat_apply(R, cs, rc);
    for (int i = 0; i < 4; ++i) out[i] = q[i];
    for (int a = 0; a < 3; ++a) out[4 + a] = cd[a] - rc[a];
    return 1;
}

void fg_cam_defaults(FgCamParams* params) {
    params->iterations = 64;
    params->tolerance_px = 1.0f;
    params->min_inlier_fraction = 0.5f;
    params->min_pairs = 24;
    params->max_turn = 0.35f;
    params->max_move_ratio = 0.5f;
    params->static_ratio = 0.25f;
    params->allow_partial = 0;
    params->suppress_small_views = 0;
}

namespace {

// The pairs of one view: older and newer positions (three floats each), the
// newer H and the index of the newer point.
struct Pairs {
    std::vector<float> older, newer, h;
    std::vector<double> lim2;  // squared inlier distance at the newer depth
    std::vector<uint32_t> point;
    std::vector<uint8_t> inlier;
    uint32_t count = 0;
};

struct Model {
    double R[9];
    double tr[3];
    double q[4];
};

void model_from(const double fit[7], Model* m) {
    for (int i = 0; i < 4; ++i) m->q[i] = fit[i];
    for (int a = 0; a < 3; ++a) m->tr[a] = fit[4 + a];
    fg_quat_matrix(m->q, m->R);
}

// The newer point counts as an inlier when the model lands it within the
// pixel tolerance at its own depth.
uint32_t count_inliers(const Model& m, const Pairs& pr, uint8_t* flags) {
    uint32_t n = 0;
    const double* R = m.R;
    for (uint32_t i = 0; i < pr.count; ++i) {
        const float* o = &pr.older[3 * i];
        const float* d = &pr.newer[3 * i];
        const double ox = o[0], oy = o[1], oz = o[2];
        const double ex = R[0] * ox + R[1] * oy + R[2] * oz + m.tr[0] - d[0];
        const double ey = R[3] * ox + R[4] * oy + R[5] * oz + m.tr[1] - d[1];
        const double ez = R[6] * ox + R[7] * oy + R[8] * oz + m.tr[2] - d[2];
        const bool in = ex * ex + ey * ey + ez * ez < pr.lim2[i];
        if (flags) flags[i] = in;
        n += in;
    }
    return n;
}

void set_limits(Pairs* pr, float tolerance_px) {
    pr->lim2.resize(pr->count);
    for (uint32_t i = 0; i < pr->count; ++i) {
        const double lim = std::max(std::fabs(double(pr->newer[3 * i + 2])), 1.0) * tolerance_px /
                           std::max(double(pr->h[i]), 1.0);
        pr->lim2[i] = lim * lim;
    }
}

void pair_points(const std::vector<FgSourcePoint>& older, const std::vector<FgSourcePoint>& newer, Pairs* pr) {
    for (uint32_t i = 0; i < newer.size(); ++i) {
        const FgSourcePoint& np = newer[i];
        auto it = std::lower_bound(older.begin(), older.end(), np.id,
                                   [](const FgSourcePoint& a, uint32_t id) { return a.id < id; });
        const FgSourcePoint* best = nullptr;
        double d_best = 0, d_second = 0;
        bool has_second = false;
        for (; it != older.end() && it->id == np.id; ++it) {
            const double dx = double(it->x) - np.x, dy = double(it->y) - np.y, dz = double(it->z) - np.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!best || d < d_best) {
                if (best) {
                    d_second = has_second ? std::min(d_second, d_best) : d_best;
                    has_second = true;
                }
                best = &*it;
                d_best = d;
            } else {
                d_second = has_second ? std::min(d_second, d) : d;
                has_second = true;
            }
        }
        // An id seen at several older places pairs only when one is clearly
        // the nearest.
        if (!best || (has_second && !(d_best <= 0.5 * d_second))) continue;
        pr->older.insert(pr->older.end(), {best->x, best->y, best->z});
        pr->newer.insert(pr->newer.end(), {np.x, np.y, np.z});
        pr->h.push_back(np.H);
        pr->point.push_back(i);
    }
    pr->count = uint32_t(pr->point.size());
}

float median_depth(const std::vector<FgSourcePoint>& pts) {
    if (pts.empty()) return 0;
    float lo = pts[0].z, hi = pts[0].z;
    for (const FgSourcePoint& p : pts) {
        lo = std::min(lo, p.z);
        hi = std::max(hi, p.z);
    }
    if (!(hi > lo)) return lo;
    uint32_t bins[kDepthBins] = {};
    for (const FgSourcePoint& p : pts) {
        int b = int((p.z - lo) / (hi - lo) * 63.999f);
        bins[std::clamp(b, 0, kDepthBins - 1)]++;
    }
    uint64_t c = 0;
    int k = 0;
    for (; k < kDepthBins; ++k) {
        c += bins[k];
        if (2 * c >= pts.size()) break;
    }
    return lo + (hi - lo) * (k + 0.5f) / kDepthBins;
}

struct ViewEntry {
    uint32_t id;
    uint32_t sourced_prims;
};

bool has_source(const FgPrim& p) { return p.src[0] || p.src[1] || p.src[2]; }

// Fits one view and, when it is accepted, classifies its vertices.
void fit_view(const FgPrimList* A, const FgPrimList* B, const FgCamParams* params, uint8_t vi, FgCamView* view,
              FgVertexState* states) {
    std::vector<FgSourcePoint> older(size_t(A->count) * 3), newer(size_t(B->count) * 3);
    older.resize(gather(A, view->id, older.data()));
    newer.resize(gather(B, view->id, newer.data()));
    view->points = uint32_t(newer.size());

    Pairs pr;
    pair_points(older, newer, &pr);
    view->pairs = pr.count;
    // With no pair at all there is nothing to draw hypotheses from.
    if (pr.count < params->min_pairs || pr.count == 0) {
        view->message = "few pairs";
        return;
    }
    if (params->iterations < 1) {
        view->message = "no consistent camera";
        return;
    }

    set_limits(&pr, params->tolerance_px);
    Model best{};
    uint32_t best_count = 0;
    uint32_t state = pr.count ^ kSeedMix;
    auto draw = [&]() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % pr.count;
    };
    for (int it = 0; it < params->iterations; ++it) {
        const uint32_t idx[3] = {draw(), draw(), draw()};
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
        double fit[7];
        if (!fit_rigid(pr.older.data(), pr.newer.data(), idx, 3, fit)) continue;
        Model m;
        model_from(fit, &m);
        const uint32_t n = count_inliers(m, pr, nullptr);
        if (n > best_count) {
            best_count = n;
            best = m;
        }
    }
    if (best_count < 3) {
        view->message = "no consistent camera";
        return;
    }

    pr.inlier.resize(pr.count);
    std::vector<uint32_t> chosen;
    chosen.reserve(pr.count);
    for (int round = 0; round < 2; ++round) {
        count_inliers(best, pr, pr.inlier.data());
        chosen.clear();
        for (uint32_t i = 0; i < pr.count; ++i)
            if (pr.inlier[i]) chosen.push_back(i);
        double fit[7];
        if (chosen.size() >= 3 && fit_rigid(pr.older.data(), pr.newer.data(), chosen.data(), uint32_t(chosen.size()), fit))
            model_from(fit, &best);
    }
    view->inliers = count_inliers(best, pr, pr.inlier.data());
    for (int i = 0; i < 4; ++i) view->q[i] = best.q[i];
    for (int a = 0; a < 3; ++a) view->tr[a] = best.tr[a];

    const float median = median_depth(newer);
    const double turn = 2 * std::acos(std::min(std::fabs(best.q[0]), 1.0));
    const double move = std::sqrt(best.tr[0] * best.tr[0] + best.tr[1] * best.tr[1] + best.tr[2] * best.tr[2]);
    if (float(view->inliers) < params->min_inlier_fraction * float(pr.count) || view->inliers < params->min_pairs) {
        view->message = "few inliers";
        return;
    }
    if (turn > params->max_turn) {
        view->message = "camera turned too far";
        return;
    }
    if (median > 0 && move > double(median) * params->max_move_ratio) {
        view->message = "camera moved too far";
        return;
    }
    view->fitted = 1;

    for (uint32_t j = 0; j < B->count; ++j) {
        const FgPrim& p = B->items[j];
        if (p.view_id != view->id) continue;
        for (int k = 0; k < 3; ++k) {
            if (!p.src[k]) continue;
            FgVertexState& st = states[3 * size_t(j) + k];
            st.cls = kFgCamera;
            st.view = vi;
            const FgSourcePoint key{p.src[k], p.cam[k][0], p.cam[k][1], p.cam[k][2], 0};
            // The pairs run in the newer points' sorted order.
            uint32_t lo = 0, hi = pr.count;
            while (lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                if (point_cmp(newer[pr.point[mid]], key) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo == pr.count || point_cmp(newer[pr.point[lo]], key) != 0) continue;
            st.paired = 1;
            if (pr.inlier[lo]) continue;
            const float* o = &pr.older[3 * lo];
            const double dx = double(p.cam[k][0]) - o[0], dy = double(p.cam[k][1]) - o[1],
                         dz = double(p.cam[k][2]) - o[2];
            const double limit = std::fabs(double(p.cam[k][2])) * params->static_ratio + 1;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < limit) {
                // Paired but off the camera motion, and it barely moved: an
                // object carried along with the camera.
                st.cls = kFgObject;
                std::memcpy(st.old, o, sizeof st.old);
            }
        }
    }
}

void clear_states(FgVertexState* states, size_t n) {
    for (size_t i = 0; i < n; ++i) states[i] = FgVertexState{kFgUnchanged, kFgNoView, 0, {0, 0, 0}};
}

// Vertices without a motion of their own take their neighbours'.
void infer_neighbours(const FgPrimList* B, FgVertexState* states) {
    for (uint32_t j = 0; j < B->count; ++j) {
        FgVertexState* st = &states[3 * size_t(j)];
        const bool object = st[0].cls == kFgObject || st[1].cls == kFgObject || st[2].cls == kFgObject;
        if (object)
            for (int k = 0; k < 3; ++k)
                if (st[k].cls == kFgCamera && !st[k].paired) st[k].cls = kFgNeighbour;
        int classified = 0;
        uint8_t view = kFgNoView;
        for (int k = 0; k < 3; ++k) {
            if (st[k].cls == kFgUnchanged) continue;
            classified++;
            if (st[k].view != kFgNoView) view = st[k].view;
        }
        if (classified < 1 || classified > 2) continue;
        const FgPrim& p = B->items[j];
        for (int k = 0; k < 3; ++k) {
            if (st[k].cls != kFgUnchanged || p.src[k]) continue;
            st[k].cls = kFgNeighbour;
            st[k].view = view;
        }
    }
}

}  // namespace

int fg_cam_fit(const FgPrimList* older, const FgPrimList* newer, const FgCamParams* params, FgCamResult* result,
               FgVertexState* states) {
    *result = FgCamResult{};
    result->suppress_small_views = params->suppress_small_views;
    result->prim_count = newer->count;
    if (newer->count == 0) {
        result->message = "no projections";
        return 0;
    }
    const size_t nverts = size_t(newer->count) * 3;
    clear_states(states, nverts);

    ViewEntry views[kFgMaxViews];
    uint32_t view_count = 0;
    for (uint32_t j = 0; j < newer->count; ++j) {
        const FgPrim& p = newer->items[j];
        if (!has_source(p)) continue;
        uint32_t v = 0;
        while (v < view_count && views[v].id != p.view_id) ++v;
        if (v == view_count) {
            if (view_count == kFgMaxViews) {
                result->message = "too many views";
                return 0;
            }
            views[view_count++] = ViewEntry{p.view_id, 0};
        }
        views[v].sourced_prims++;
    }
    if (view_count == 0) {
        result->message = "no projections";
        return 0;
    }
    result->view_count = view_count;

    bool all_significant_fitted = true;
    bool any_fitted = false;
    for (uint32_t v = 0; v < view_count; ++v) {
        FgCamView* view = &result->views[v];
        view->id = views[v].id;
        for (uint32_t j = 0; j < newer->count; ++j) {
            if (newer->items[j].view_id == view->id) {
                std::memcpy(view->rect, newer->items[j].rect, sizeof view->rect);
                break;
            }
        }
        try {
            fit_view(older, newer, params, uint8_t(v), view, states);
        } catch (const std::bad_alloc&) {
            view->fitted = 0;
            view->message = "out of memory";
        }
        any_fitted = any_fitted || view->fitted;
        if (!view->fitted && views[v].sourced_prims >= params->min_pairs) {
            all_significant_fitted = false;
            if (!result->message) result->message = view->message;
        }
    }

    if (all_significant_fitted) {
        result->ok = 1;
    } else if (params->allow_partial && any_fitted) {
        for (size_t i = 0; i < nverts; ++i) {
            if (states[i].view != kFgNoView && !result->views[states[i].view].fitted)
                states[i] = FgVertexState{kFgUnchanged, kFgNoView, 0, {0, 0, 0}};
        }
        result->ok = 1;
    } else {
        clear_states(states, nverts);
        return 0;
    }

    infer_neighbours(newer, states);
    for (size_t i = 0; i < nverts; ++i) {
        switch (states[i].cls) {
            case kFgCamera: result->place_camera++; break;
            case kFgObject: result->place_object++; break;
            case kFgNeighbour: result->place_neighbour++; break;
            default: result->place_unchanged++; break;
        }
    }
    return 1;
}

}  // namespace kxgl
