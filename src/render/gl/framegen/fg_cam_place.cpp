// Where every vertex of a fitted frame sits at an in-between time: camera
// vertices follow their view's interpolated motion, object vertices move on
// their own, the rest take the edges they lie on or their primitive's mean,
// and coincident vertices are welded so no cracks open. Pure computation on
// the render thread; scratch is per call, and a stage whose scratch cannot
// be had is skipped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "render/gl/framegen/fg_math.h"

namespace kxgl {

namespace {

// Placed vertices never come nearer than this (or a quarter of their own
// depth): the projection blows up close to the eye.
constexpr double kNearDepth = 16;
constexpr float kCellPx = 16;
constexpr int kCellMin = -64, kCellMax = 128;
constexpr long kMaxEdgeCells = 4096;
// A vertex this close to an edge between two moved vertices is a T-junction.
constexpr float kJunctionPx = 0.75f;
constexpr float kSmallViewShare = 0.15f;

template <class T>
std::unique_ptr<T[]> scratch(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// A screen coordinate in sixteenths of a pixel, rounded half to even.
int32_t sixteenths(float v) {
    const double x = double(v) * 16.0;
    if (!(std::fabs(x) < 2147483647.0)) {
        if (x > 0) return std::numeric_limits<int32_t>::max();
        return x < 0 ? std::numeric_limits<int32_t>::min() : 0;
    }
    // Adding and taking away 1.5 x 2^52 rounds to the nearest integer, ties
    // to even, as nearbyint does, without a library call per vertex.
    constexpr double kRound = 6755399441055744.0;
    return int32_t((x + kRound) - kRound);
}

inline bool moved_class(uint8_t c) { return c == kFgCamera || c == kFgObject; }

// Open-addressing sums of displacements keyed by a screen position.
struct SumTable {
    struct Entry {
        int32_t kx, ky;
        float sx, sy;
        uint32_t count;  // 0 = empty
    };
    std::unique_ptr<Entry[]> slots;
    uint32_t mask = 0;

    bool init(size_t least) {
        size_t n = 64;
        while (n < least) n *= 2;
        slots = scratch<Entry>(n);
        mask = uint32_t(n - 1);
        return bool(slots);
    }
    Entry* find(int32_t kx, int32_t ky, bool insert) {
        uint32_t i = (uint32_t(kx) * 73856093u ^ uint32_t(ky) * 19349663u) & mask;
        for (;; i = (i + 1) & mask) {
            Entry& e = slots[i];
            if (e.count == 0) {
                if (!insert) return nullptr;
                e.kx = kx;
                e.ky = ky;
                return &e;
            }
            if (e.kx == kx && e.ky == ky) return &e;
        }
    }
    void add(int32_t kx, int32_t ky, float dx, float dy) {
        Entry* e = find(kx, ky, true);
        e->sx += dx;
        e->sy += dy;
        e->count++;
    }
};

struct Scratch {
    const FgPrimList* list;
    const FgVertexState* st;
    float* dx;
    float* dy;
    uint8_t* assigned;
    size_t nverts;
};

float vx(const FgPrimList* l, size_t i) { return l->items[i / 3].sx[i % 3]; }
float vy(const FgPrimList* l, size_t i) { return l->items[i / 3].sy[i % 3]; }

int cell_of(float v) {
    const float c = std::floor(v / kCellPx);
    if (!(c == c)) return kCellMax + 1;
    return int(std::clamp(c, float(kCellMin - 1), float(kCellMax + 1)));
}

// Neighbour vertices that lie on an edge between two moved vertices take the
// edge's displacement where they touch it. Candidates are found through 16-px
// cells; within a cell they are kept sorted by y, so an edge in a crowded
// cell looks only at the rows its own band can reach.
void place_junctions(const Scratch& s) {
    const FgPrimList* l = s.list;
    size_t neighbours = 0;
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t i = 0; i < s.nverts; ++i) {
        neighbours += s.st[i].cls == kFgNeighbour;
        const float x = vx(l, i), y = vy(l, i);
        if (x == x) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
        if (y == y) {
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (neighbours == 0 || !(x1 >= x0) || !(y1 >= y0)) return;
    const int gx0 = std::clamp(cell_of(x0), kCellMin, kCellMax), gx1 = std::clamp(cell_of(x1), kCellMin, kCellMax);
    const int gy0 = std::clamp(cell_of(y0), kCellMin, kCellMax), gy1 = std::clamp(cell_of(y1), kCellMin, kCellMax);
    const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
    const size_t cells = size_t(gw) * gh;
    auto start = scratch<uint32_t>(cells + 1);
    auto members = scratch<uint32_t>(neighbours);
    auto member_y = scratch<float>(neighbours);
    auto best = scratch<float>(s.nverts);
    if (!start || !members || !member_y || !best) return;
    auto cell_index = [&](size_t i) -> long {
        const int cx = cell_of(vx(l, i)), cy = cell_of(vy(l, i));
        if (cx < gx0 || cx > gx1 || cy < gy0 || cy > gy1) return -1;
        return long(cy - gy0) * gw + (cx - gx0);
    };
    for (size_t i = 0; i < s.nverts; ++i) {
        if (s.st[i].cls != kFgNeighbour) continue;
        const long c = cell_index(i);
        if (c >= 0) start[c + 1]++;
        best[i] = kJunctionPx;
    }
    for (size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    {
        auto fill = scratch<uint32_t>(cells);
        if (!fill) return;
        for (size_t i = 0; i < s.nverts; ++i) {
            if (s.st[i].cls != kFgNeighbour) continue;
            const long c = cell_index(i);
            if (c >= 0) members[start[c] + fill[c]++] = uint32_t(i);
        }
    }
    float nx0 = INFINITY, ny0 = INFINITY, nx1 = -INFINITY, ny1 = -INFINITY;
    for (size_t c = 0; c < cells; ++c) {
        uint32_t* first = members.get() + start[c];
        uint32_t* last = members.get() + start[c + 1];
        std::sort(first, last, [&](uint32_t a, uint32_t b) { return vy(l, a) < vy(l, b); });
        for (uint32_t* m = first; m != last; ++m) {
            const float x = vx(l, *m), y = vy(l, *m);
            member_y[m - members.get()] = y;
            nx0 = std::min(nx0, x);
            nx1 = std::max(nx1, x);
            ny0 = std::min(ny0, y);
            ny1 = std::max(ny1, y);
        }
    }
    if (!(nx1 >= nx0)) return;  // every neighbour lies outside the grid

    for (uint32_t j = 0; j < l->count; ++j) {
        for (int k = 0; k < 3; ++k) {
            const size_t a = 3 * size_t(j) + k, b = 3 * size_t(j) + (k + 1) % 3;
            if (!moved_class(s.st[a].cls) || !moved_class(s.st[b].cls)) continue;
            const float ax = vx(l, a), ay = vy(l, a), ex = vx(l, b) - ax, ey = vy(l, b) - ay;
            const float len2 = ex * ex + ey * ey;
            if (!(len2 >= 1)) continue;
            // A vertex nearer the segment than the junction distance lies in
            // its band; one pixel keeps rounding on the safe side.
            const float band_lo = std::min(ay, ay + ey) - 1, band_hi = std::max(ay, ay + ey) + 1;
            if (band_hi < ny0 || band_lo > ny1 || std::max(ax, ax + ex) + 1 < nx0 || std::min(ax, ax + ex) - 1 > nx1)
                continue;
            const int cx0 = std::max(cell_of(std::min(ax, ax + ex)), gx0);
            const int cx1 = std::min(cell_of(std::max(ax, ax + ex)), gx1);
            const int cy0 = std::max(cell_of(std::min(ay, ay + ey)), gy0);
            const int cy1 = std::min(cell_of(std::max(ay, ay + ey)), gy1);
            if (cx1 < cx0 || cy1 < cy0) continue;
            if (long(cx1 - cx0 + 1) * long(cy1 - cy0 + 1) > kMaxEdgeCells) continue;
            const float len = std::sqrt(len2);
            for (int cy = cy0; cy <= cy1; ++cy) {
                for (int cx = cx0; cx <= cx1; ++cx) {
                    const size_t c = size_t(cy - gy0) * gw + (cx - gx0);
                    if (start[c] == start[c + 1]) continue;
                    const float* y_end = member_y.get() + start[c + 1];
                    const float* y = std::lower_bound(static_cast<const float*>(member_y.get() + start[c]), y_end, band_lo);
                    for (; y != y_end && *y <= band_hi; ++y) {
                        const uint32_t i = members[y - member_y.get()];
                        const float px = vx(l, i) - ax, py = vy(l, i) - ay;
                        const float u = (px * ex + py * ey) / len2;
                        if (!(u > 0 && u < 1)) continue;
                        const float dist = std::fabs(px * ey - py * ex) / len;
                        if (!(dist < best[i])) continue;
                        best[i] = dist;
                        s.dx[i] = s.dx[a] + (s.dx[b] - s.dx[a]) * u;
                        s.dy[i] = s.dy[a] + (s.dy[b] - s.dy[a]) * u;
                        s.assigned[i] = 1;
                    }
                }
            }
        }
    }
}

// The remaining neighbour vertices take the mean motion of the moved vertices
// of every primitive they belong to. Returns the count taken from primitives
// whose moved vertices disagree.
uint32_t place_from_primitives(const Scratch& s) {
    const FgPrimList* l = s.list;
    size_t neighbours = 0;
    for (size_t i = 0; i < s.nverts; ++i) neighbours += s.st[i].cls == kFgNeighbour;
    SumTable table;
    if (neighbours == 0 || !table.init(2 * neighbours)) return 0;
    uint32_t guessed = 0;
    for (uint32_t j = 0; j < l->count; ++j) {
        const size_t v0 = 3 * size_t(j);
        float ax = 0, ay = 0;
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            if (moved_class(s.st[v0 + k].cls) && !std::isnan(s.dx[v0 + k])) {
                ax += s.dx[v0 + k];
                ay += s.dy[v0 + k];
                ++n;
            }
        }
        if (n == 0) continue;
        ax /= n;
        ay /= n;
        float spread = 0;
        for (int k = 0; k < 3; ++k) {
            if (moved_class(s.st[v0 + k].cls) && !std::isnan(s.dx[v0 + k])) {
                const float ex = s.dx[v0 + k] - ax, ey = s.dy[v0 + k] - ay;
                spread = std::max(spread, ex * ex + ey * ey);
            }
        }
        const bool disagree = spread > 1;
        for (int k = 0; k < 3; ++k) {
            const size_t i = v0 + k;
            if (s.st[i].cls != kFgNeighbour || s.assigned[i]) continue;
            table.add(sixteenths(vx(l, i)), sixteenths(vy(l, i)), ax, ay);
            guessed += disagree;
        }
    }
    for (size_t i = 0; i < s.nverts; ++i) {
        if (s.st[i].cls != kFgNeighbour || s.assigned[i]) continue;
        if (const SumTable::Entry* e = table.find(sixteenths(vx(l, i)), sixteenths(vy(l, i)), false)) {
            s.dx[i] = e->sx / e->count;
            s.dy[i] = e->sy / e->count;
        }
    }
    return guessed;
}

// Coincident vertices of one view end with one displacement.
void weld(const Scratch& s) {
    const FgPrimList* l = s.list;
    SumTable table;
    if (!table.init(6 * size_t(l->count))) return;
    auto key_x = [&](size_t i) { return int32_t((uint32_t(s.st[i].view) << 24) ^ uint32_t(sixteenths(vx(l, i)))); };
    for (size_t i = 0; i < s.nverts; ++i)
        if (s.st[i].cls != kFgUnchanged) table.add(key_x(i), sixteenths(vy(l, i)), s.dx[i], s.dy[i]);
    for (size_t i = 0; i < s.nverts; ++i) {
        if (s.st[i].cls == kFgUnchanged) continue;
        const SumTable::Entry* e = table.find(key_x(i), sixteenths(vy(l, i)), false);
        s.dx[i] = e->sx / e->count;
        s.dy[i] = e->sy / e->count;
    }
}

float view_area(const FgCamView& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }

}  // namespace

void fg_cam_place(const FgPrimList* list, FgCamResult* result, const FgVertexState* states, float* out_x,
                  float* out_y, FgEdgeGaps* gaps, double t) {
    if (gaps) std::memset(gaps, 0, sizeof(FgEdgeGaps) * kFgMaxViews);
    const size_t nverts = size_t(list->count) * 3;
    for (size_t i = 0; i < nverts; ++i) {
        out_x[i] = vx(list, i);
        out_y[i] = vy(list, i);
    }
    if (t >= 1 || !result->ok) return;
    if (t < 0) t = 0;
    const uint32_t view_count = std::min<uint32_t>(result->view_count, kFgMaxViews);

    double m[kFgMaxViews][9], v[kFgMaxViews][3];
    for (uint32_t i = 0; i < view_count; ++i) fg_view_motion(&result->views[i], t, m[i], v[i]);

    auto dx = scratch<float>(nverts);
    auto dy = scratch<float>(nverts);
    auto assigned = scratch<uint8_t>(nverts);
    if (!dx || !dy || !assigned) return;
    const Scratch s{list, states, dx.get(), dy.get(), assigned.get(), nverts};

    uint32_t clamped = 0;
    for (size_t i = 0; i < nverts; ++i) {
        const FgVertexState& st = states[i];
        const FgPrim& p = list->items[i / 3];
        const int k = int(i % 3);
        const double pc[3] = {p.cam[k][0], p.cam[k][1], p.cam[k][2]};
        double q[3];
        if (st.cls == kFgCamera && st.view < view_count) {
            fg_mat_apply(m[st.view], pc, q);
            for (int a = 0; a < 3; ++a) q[a] += v[st.view][a];
        } else if (st.cls == kFgObject) {
            for (int a = 0; a < 3; ++a) q[a] = st.old[a] + (pc[a] - st.old[a]) * t;
        } else {
            continue;
        }
        const double z = pc[2];
        if (!(z >= 1)) continue;
        double depth = q[2];
        const double near = std::max(0.25 * z, kNearDepth);
        if (depth < near) {
            depth = near;
            clamped++;
        }
        const double H = p.h[k];
        dx[i] = float(H * q[0] / depth - H * pc[0] / z);
        dy[i] = float(H * q[1] / depth - H * pc[1] / z);
    }

    place_junctions(s);
    const uint32_t guessed = place_from_primitives(s);
    weld(s);
    result->clamped = clamped;
    result->guessed = guessed;

    if (result->suppress_small_views && view_count > 0) {
        float largest = 0;
        for (uint32_t i = 0; i < view_count; ++i) largest = std::max(largest, view_area(result->views[i]));
        const float limit = largest * kSmallViewShare;
        for (size_t i = 0; i < nverts; ++i) {
            if (states[i].view < view_count && view_area(result->views[states[i].view]) < limit) dx[i] = dy[i] = 0;
        }
    }

    for (size_t i = 0; i < nverts; ++i) {
        out_x[i] += dx[i];
        out_y[i] += dy[i];
    }

    if (!gaps) return;
    for (size_t i = 0; i < nverts; ++i) {
        const FgVertexState& st = states[i];
        if (st.cls == kFgUnchanged || st.view >= view_count || std::isnan(dx[i])) continue;
        const float* r = result->views[st.view].rect;
        FgEdgeGaps& g = gaps[st.view];
        const float x = vx(list, i), y = vy(list, i);
        if (x <= r[0] + 1) g.left = std::max(g.left, x + dx[i] - r[0]);
        if (y <= r[1] + 1) g.top = std::max(g.top, y + dy[i] - r[1]);
        if (x >= r[2] - 1) g.right = std::max(g.right, r[2] - (x + dx[i]));
        if (y >= r[3] - 1) g.bottom = std::max(g.bottom, r[3] - (y + dy[i]));
    }
}

}  // namespace kxgl
