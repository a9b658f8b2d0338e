// Vertex placement at an in-between time: captured positions where nothing
// may move, the carried-back camera pose, the near clamp, T-junctions and
// primitive means, welding, small views and the edge gaps.
#include "render/gl/framegen/fg_fixture.h"

#include <gtest/gtest.h>

namespace fgtest {
namespace {

FgCamResult fitted(uint32_t views, const double q[4] = nullptr, const double tr[3] = nullptr) {
    FgCamResult r{};
    r.ok = 1;
    r.view_count = views;
    for (uint32_t v = 0; v < views; ++v) {
        r.views[v].fitted = 1;
        r.views[v].rect[2] = 320;
        r.views[v].rect[3] = 240;
        r.views[v].q[0] = 1;
        for (int i = 0; q && i < 4; ++i) r.views[v].q[i] = q[i];
        for (int a = 0; tr && a < 3; ++a) r.views[v].tr[a] = tr[a];
    }
    return r;
}

struct Placed {
    std::vector<float> x, y;
    FgEdgeGaps gaps[kFgMaxViews];
};

Placed place(const List& list, FgCamResult& r, const std::vector<FgVertexState>& st, double t) {
    Placed p;
    p.x.assign(size_t(list.l.count) * 3, -1);
    p.y.assign(size_t(list.l.count) * 3, -1);
    fg_cam_place(list.get(), &r, st.data(), p.x.data(), p.y.data(), p.gaps, t);
    return p;
}

std::vector<FgVertexState> all_camera(const List& list, uint8_t view = 0) {
    return std::vector<FgVertexState>(size_t(list.l.count) * 3, FgVertexState{kFgCamera, view, 1, {0, 0, 0}});
}

// A vertex whose displacement at t = 0 is exactly (dx, dy): an object vertex
// with H = z, whose older position is offset by the displacement.
struct Handmade {
    List list;
    std::vector<FgVertexState> st;
    // Adds a primitive; each vertex is (screen x, y, class, view, dx, dy).
    struct V {
        float x, y;
        uint8_t cls, view;
        float dx, dy;
    };
    void add(const V& a, const V& b, const V& c, uint32_t view_id = 1) {
        FgPrim p{};
        p.view_id = view_id;
        const V* v[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            p.sx[k] = v[k]->x;
            p.sy[k] = v[k]->y;
            p.cam[k][0] = p.cam[k][1] = 0;
            p.cam[k][2] = p.h[k] = 100;
            p.src[k] = v[k]->cls ? 1 : 0;
            st.push_back(FgVertexState{v[k]->cls, v[k]->view, 1, {v[k]->dx, v[k]->dy, 100}});
        }
        list.add(p);
    }
};

TEST(FgCamPlace, CapturedPositionsWhereNothingMoves) {
    const std::vector<Pt> pts = cloud(60, 11);
    List list;
    add_tris(list, pts, 1);
    double q[4];
    axis_angle(0, 1, 0, 0.2, q);
    const double tr[3] = {30, 0, 0};
    struct Case {
        const char* name;
        bool moving, ok;
        double t;
    } cases[] = {
        {"t = 1 with a moving fit", true, true, 1},
        {"t past 1", true, true, 1.5},
        {"failed fit", true, false, 0.5},
        {"identity fit at 0", false, true, 0},
        {"identity fit at 0.3", false, true, 0.3},
        {"identity fit below 0", false, true, -2},
    };
    for (const Case& c : cases) {
        FgCamResult r = c.moving ? fitted(1, q, tr) : fitted(1);
        r.ok = c.ok;
        const Placed p = place(list, r, all_camera(list), c.t);
        for (size_t i = 0; i < p.x.size(); ++i) {
            ASSERT_EQ(p.x[i], list.l.items[i / 3].sx[i % 3]) << c.name << " " << i;
            ASSERT_EQ(p.y[i], list.l.items[i / 3].sy[i % 3]) << c.name << " " << i;
        }
        EXPECT_EQ(r.clamped, 0u) << c.name;
    }
}

TEST(FgCamPlace, NearVerticesProjectAtTheNearLimit) {
    List list;
    // Depths 10 (clamped to 16), 0.5 (too near to place at all) and 40.
    list.add(make_prim(1, Pt{1, 8, 4, 10}, Pt{2, 8, 4, 0.5}, Pt{3, 8, 4, 40}));
    FgCamResult r = fitted(1);
    const Placed p = place(list, r, all_camera(list), 0.5);
    const FgPrim& f = list.l.items[0];
    EXPECT_FLOAT_EQ(p.x[0], f.sx[0] + kH * 8 / 16 - kH * 8 / 10);
    EXPECT_FLOAT_EQ(p.y[0], f.sy[0] + kH * 4 / 16 - kH * 4 / 10);
    EXPECT_EQ(p.x[1], f.sx[1]);
    EXPECT_EQ(p.x[2], f.sx[2]);
    EXPECT_EQ(r.clamped, 1u);

    // Moving away from the camera: the older pose is 500 nearer, below a
    // quarter of the vertex's own depth.
    List deep;
    deep.add(make_prim(1, Pt{1, 30, 0, 600}, Pt{2, 30, 60, 2000}, Pt{3, -30, 0, 3000}));
    const double away[3] = {0, 0, 500};
    FgCamResult r2 = fitted(1, nullptr, away);
    const Placed d = place(deep, r2, all_camera(deep), 0);
    EXPECT_FLOAT_EQ(d.x[0], deep.l.items[0].sx[0] + kH * 30 / 150 - kH * 30 / 600);
    EXPECT_FLOAT_EQ(d.y[1], deep.l.items[0].sy[1] + kH * 60 / 1500 - kH * 60 / 2000);
    EXPECT_EQ(r2.clamped, 1u);
}

// At t = 0 every camera vertex lands where the older frame drew it; halfway
// along a pure slide it lands at the projection of the midpoint.
TEST(FgCamPlace, CameraVerticesFollowTheInterpolatedPose) {
    double q[4];
    axis_angle(0.3, 1, -0.2, 0.25, q);
    const double tr[3] = {12, -7, 20};
    const std::vector<Pt> then = cloud(90, 12);
    const std::vector<Pt> now = moved(then, q, tr);
    List older, newer;
    add_tris(older, then, 1);
    add_tris(newer, now, 1);

    FgCamResult r = fitted(1, q, tr);
    Placed p = place(newer, r, all_camera(newer), 0);
    for (size_t i = 0; i < p.x.size(); ++i) {
        EXPECT_NEAR(p.x[i], older.l.items[i / 3].sx[i % 3], 2e-3) << i;
        EXPECT_NEAR(p.y[i], older.l.items[i / 3].sy[i % 3], 2e-3) << i;
    }

    // The same through a real fit of the two lists.
    std::vector<FgVertexState> st(p.x.size());
    const FgCamParams params = defaults();
    FgCamResult fit{};
    ASSERT_EQ(fg_cam_fit(older.get(), newer.get(), &params, &fit, st.data()), 1);
    p = place(newer, fit, st, 0);
    for (size_t i = 0; i < p.x.size(); ++i) EXPECT_NEAR(p.x[i], older.l.items[i / 3].sx[i % 3], 0.02) << i;

    const double slide[3] = {40, 0, 0}, none[4] = {1, 0, 0, 0};
    FgCamResult s = fitted(1, none, slide);
    p = place(newer, s, all_camera(newer), 0.25);
    for (size_t i = 0; i < p.x.size(); ++i) {
        const FgPrim& f = newer.l.items[i / 3];
        const int k = int(i % 3);
        EXPECT_NEAR(p.x[i], f.sx[k] + kH * (f.cam[k][0] - 30) / f.cam[k][2] - kH * f.cam[k][0] / f.cam[k][2], 1e-3);
    }
}

TEST(FgCamPlace, JunctionsTakeTheEdgeElsePrimitiveMeans) {
    struct Case {
        const char* name;
        float off;                 // distance of the lone vertex from the edge
        float bx, by, cx, cy;      // displacements of its primitive's moved vertices
        float want_x, want_y;
        uint32_t guessed;
    } cases[] = {
        {"half a pixel from the edge", 0.5f, 10, 0, 10, 0, 6, 0, 0},
        {"0.8 pixel: primitive mean", 0.8f, 10, 0, 10, 0, 10, 0, 0},
        {"0.8 pixel, disagreeing primitive", 0.8f, 10, 0, 0, 10, 5, 5, 1},
    };
    for (const Case& c : cases) {
        Handmade h;
        // The edge from (0, 0) to (32, 0), its ends moving (4, 0) and (8, 0).
        h.add({0, 0, kFgObject, 0, 4, 0}, {32, 0, kFgObject, 0, 8, 0}, {0, 32, kFgObject, 0, 4, 0});
        h.add({16, c.off, kFgNeighbour, 0, 0, 0}, {100, 100, kFgObject, 0, c.bx, c.by},
              {130, 100, kFgObject, 0, c.cx, c.cy});
        FgCamResult r = fitted(1);
        const Placed p = place(h.list, r, h.st, 0);
        EXPECT_FLOAT_EQ(p.x[3] - 16, c.want_x) << c.name;
        EXPECT_FLOAT_EQ(p.y[3] - c.off, c.want_y) << c.name;
        EXPECT_EQ(r.guessed, c.guessed) << c.name;
        EXPECT_FLOAT_EQ(p.x[1] - 32, 8) << c.name;
    }
}

// An edge whose cells exceed the per-edge limit is not searched.
TEST(FgCamPlace, LongEdgesAreNotSearchedForJunctions) {
    struct Case {
        float end;
        float want_x;
    } cases[] = {{1000, 6}, {2000, 10}};  // 63 x 63 cells, then 126 x 126
    for (const Case& c : cases) {
        Handmade h;
        h.add({0, 0, kFgObject, 0, 4, 0}, {c.end, c.end, kFgObject, 0, 8, 0}, {0, c.end, kFgObject, 0, 4, 0});
        const float mid = c.end / 2;
        h.add({mid + 0.3f, mid - 0.3f, kFgNeighbour, 0, 0, 0}, {-10, 500, kFgObject, 0, 10, 0},
              {-10, 520, kFgObject, 0, 10, 0});
        FgCamResult r = fitted(1);
        const Placed p = place(h.list, r, h.st, 0);
        EXPECT_FLOAT_EQ(p.x[3] - (mid + 0.3f), c.want_x) << c.end;
    }
}

TEST(FgCamPlace, CoincidentVerticesOfOneViewWeld) {
    Handmade h;
    // 50.01 and 50.02 round to the same sixteenth; the third is in view 1.
    h.add({50.01f, 60, kFgObject, 0, 2, 0}, {50.02f, 60, kFgObject, 0, 4, 2}, {50.01f, 60, kFgObject, 1, 8, 0});
    h.add({200, 60, kFgObject, 0, 1, 1}, {50.1f, 60, kFgObject, 0, 6, 6}, {0, 0, kFgUnchanged, kFgNoView, 0, 0});
    FgCamResult r = fitted(2);
    const Placed p = place(h.list, r, h.st, 0);
    EXPECT_FLOAT_EQ(p.x[0] - 50.01f, 3);
    EXPECT_FLOAT_EQ(p.x[1] - 50.02f, 3);
    EXPECT_FLOAT_EQ(p.y[0] - 60, 1);
    EXPECT_FLOAT_EQ(p.y[1] - 60, 1);
    EXPECT_FLOAT_EQ(p.x[2] - 50.01f, 8) << "another view";
    EXPECT_FLOAT_EQ(p.x[4] - 50.1f, 6) << "two sixteenths away";
}

TEST(FgCamPlace, SmallViewsStayPutWhenAsked) {
    for (int suppress : {0, 1}) {
        Handmade h;
        h.add({10, 10, kFgObject, 0, 5, 0}, {20, 10, kFgObject, 0, 5, 0}, {10, 20, kFgObject, 0, 5, 0}, 1);
        h.add({60, 10, kFgObject, 1, 5, 0}, {70, 10, kFgObject, 1, 5, 0}, {60, 20, kFgObject, 1, 5, 0}, 2);
        FgCamResult r = fitted(2);
        r.suppress_small_views = suppress;
        // 100 x 100 is below 15% of 320 x 240.
        r.views[1].rect[2] = r.views[1].rect[3] = 100;
        const Placed p = place(h.list, r, h.st, 0);
        EXPECT_FLOAT_EQ(p.x[0] - 10, 5) << suppress;
        EXPECT_FLOAT_EQ(p.x[3] - 60, suppress ? 0 : 5) << suppress;
    }
}

TEST(FgCamPlace, EdgeGapsPerView) {
    Handmade h;
    h.add({0.5f, 100, kFgObject, 0, 3, 0}, {160, 120, kFgUnchanged, kFgNoView, 0, 0}, {150, 120, kFgObject, 0, -9, -9});
    h.add({319.5f, 100, kFgObject, 0, -2, 0}, {100, 0, kFgObject, 0, 0, 4}, {100, 240, kFgObject, 0, 0, -1});
    // Pulled inwards at the left edge: no gap there from this one.
    h.add({1, 50, kFgObject, 0, -0.5f, 0}, {170, 130, kFgUnchanged, kFgNoView, 0, 0},
          {180, 130, kFgUnchanged, kFgNoView, 0, 0});
    FgCamResult r = fitted(2);
    const Placed p = place(h.list, r, h.st, 0);
    EXPECT_FLOAT_EQ(p.gaps[0].left, 3.5f);
    EXPECT_FLOAT_EQ(p.gaps[0].right, 2.5f);
    EXPECT_FLOAT_EQ(p.gaps[0].top, 4);
    EXPECT_FLOAT_EQ(p.gaps[0].bottom, 1);
    EXPECT_EQ(p.gaps[1].left, 0);
    EXPECT_EQ(p.gaps[1].bottom, 0);

    // Gaps are optional.
    std::vector<float> x(p.x.size()), y(p.y.size());
    fg_cam_place(h.list.get(), &r, h.st.data(), x.data(), y.data(), nullptr, 0);
    EXPECT_EQ(x, p.x);
}

}  // namespace
}  // namespace fgtest
