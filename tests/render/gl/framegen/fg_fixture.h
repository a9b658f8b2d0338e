// Captured primitive lists built in memory for the frame-generation tests:
// camera-space points, their projection, and rigid motions of them.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "render/gl/framegen/fg_math.h"

namespace fgtest {

using namespace kxgl;

constexpr float kH = 300;
constexpr float kCx = 160, kCy = 120;

struct Pt {
    uint32_t id;  // 0 = screen-space vertex
    double x, y, z;
};

// A list that frees its items.
struct List {
    FgPrimList l{};
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { fg_prims_free(&l); }
    FgPrim& add(const FgPrim& p) {
        fg_prims_add(&l, &p);
        return l.items[l.count - 1];
    }
    const FgPrimList* get() const { return &l; }
    FgPrimList* get() { return &l; }
};

inline FgPrim make_prim(uint32_t view_id, const Pt& a, const Pt& b, const Pt& c, float H = kH) {
    FgPrim p{};
    p.view_id = view_id;
    p.rect[2] = 320;
    p.rect[3] = 240;
    const Pt* v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        p.src[k] = v[k]->id;
        p.cam[k][0] = float(v[k]->x);
        p.cam[k][1] = float(v[k]->y);
        p.cam[k][2] = float(v[k]->z);
        p.h[k] = H;
        p.sx[k] = float(H * v[k]->x / v[k]->z + kCx);
        p.sy[k] = float(H * v[k]->y / v[k]->z + kCy);
    }
    return p;
}

// Triangles over consecutive triples of points.
inline void add_tris(List& list, const std::vector<Pt>& pts, uint32_t view_id, float H = kH) {
    for (size_t i = 0; i + 2 < pts.size(); i += 3) list.add(make_prim(view_id, pts[i], pts[i + 1], pts[i + 2], H));
}

// n points with ids first_id.., spread in front of the camera.
inline std::vector<Pt> cloud(size_t n, uint32_t seed, uint32_t first_id = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> xy(-300, 300), z(400, 1200);
    std::vector<Pt> pts(n);
    for (size_t i = 0; i < n; ++i) pts[i] = Pt{first_id + uint32_t(i), xy(rng), xy(rng), z(rng)};
    return pts;
}

inline void axis_angle(double ax, double ay, double az, double angle, double q[4]) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    q[0] = std::cos(angle / 2);
    q[1] = ax / n * std::sin(angle / 2);
    q[2] = ay / n * std::sin(angle / 2);
    q[3] = az / n * std::sin(angle / 2);
}

inline Pt moved(const Pt& p, const double q[4], const double tr[3]) {
    double m[9], r[3];
    const double v[3] = {p.x, p.y, p.z};
    fg_quat_matrix(q, m);
    fg_mat_apply(m, v, r);
    return Pt{p.id, r[0] + tr[0], r[1] + tr[1], r[2] + tr[2]};
}

inline std::vector<Pt> moved(const std::vector<Pt>& pts, const double q[4], const double tr[3]) {
    std::vector<Pt> out;
    for (const Pt& p : pts) out.push_back(moved(p, q, tr));
    return out;
}

inline FgCamParams defaults() {
    FgCamParams p;
    fg_cam_defaults(&p);
    return p;
}

}  // namespace fgtest
