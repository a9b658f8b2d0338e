// Screen-space matching between captured frames and the per-view transforms,
// including their agreement with the vertex placement.
#include "render/gl/framegen/fg_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace fgtest {
namespace {

FgPrim flat(uint32_t hash, float x, float y, float w = 10, float h = 10) {
    const Pt a{0, 0, 0, 1};
    FgPrim p = make_prim(1, a, a, a);
    p.draw_hash = hash;
    const float xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    for (int k = 0; k < 3; ++k) {
        p.sx[k] = xs[k];
        p.sy[k] = ys[k];
    }
    return p;
}

struct Moved {
    std::vector<float> x, y;
};

Moved lerp(const List& list, const List& other, double t, float tol) {
    Moved m;
    for (uint32_t j = 0; j < list.l.count; ++j)
        for (int k = 0; k < 3; ++k) {
            m.x.push_back(list.l.items[j].sx[k]);
            m.y.push_back(list.l.items[j].sy[k]);
        }
    fg_hud_lerp(list.get(), other.get(), m.x.data(), m.y.data(), t, tol);
    return m;
}

TEST(FgHudLerp, MovesMatchedPrimitivesWithinTolerance) {
    struct Case {
        const char* name;
        float dx, dy;
        uint32_t hash;
        double t;
        float want_dx;  // movement of vertex 0 in x
    } cases[] = {
        {"exactly tol", 2, 0, 7, 0.5, 1},
        {"exactly tol, negative", -2, 1, 7, 0.25, -0.5},
        {"further than tol", 2.5f, 0, 7, 0.5, 0},
        {"further on y only", 0, -2.5f, 7, 0.5, 0},
        {"other draw", 1, 0, 8, 0.5, 0},
        {"t = 0", 1, 0, 7, 0, 0},
        {"t = 1", 1, 0, 7, 1, 0},
    };
    for (const Case& c : cases) {
        List a, b;
        a.add(flat(7, 100, 100));
        b.add(flat(c.hash, 100 + c.dx, 100 + c.dy));
        const Moved m = lerp(a, b, c.t, 2);
        EXPECT_FLOAT_EQ(m.x[0] - 100, c.want_dx) << c.name;
        EXPECT_FLOAT_EQ(m.x[1] - 110, c.want_dx) << c.name;
    }
}

TEST(FgHudLerp, LooksAtEightScreenSpaceCandidatesFromTheCursor) {
    for (int before : {7, 8}) {
        List a, b;
        a.add(flat(1, 50, 50));
        a.add(flat(2, 80, 80));
        for (int i = 0; i < before; ++i) {
            b.add(flat(100 + i, 0, 0));
            // Primitives with sources are not candidates.
            b.add(make_prim(1, Pt{5, 1, 1, 100}, Pt{6, 2, 1, 100}, Pt{7, 1, 2, 100}));
        }
        b.add(flat(1, 51, 50));
        const Moved m = lerp(a, b, 0.5, 2);
        EXPECT_FLOAT_EQ(m.x[0], before == 7 ? 50.5f : 50) << before;
    }

    // A match moves the cursor past it: a later primitive's partner that
    // came earlier is not found.
    List a, b;
    a.add(flat(1, 50, 50));
    a.add(flat(2, 80, 80));
    b.add(flat(2, 81, 80));
    b.add(flat(1, 51, 50));
    const Moved m = lerp(a, b, 0.5, 2);
    EXPECT_FLOAT_EQ(m.x[0], 50.5f);
    EXPECT_FLOAT_EQ(m.x[3], 80);
}

TEST(FgHudMatch, FlagsSmallAnimatedScreenSpacePrimitives) {
    List a, b;
    a.add(flat(1, 10, 10, 48, 48));   // moves, 48 wide
    a.add(flat(2, 100, 10, 49, 10));  // moves, 49 wide
    a.add(flat(3, 200, 10));          // still
    a.add(flat(4, 10, 100, 10, 49));  // moves, 49 high
    a.add(make_prim(1, Pt{1, 1, 1, 100}, Pt{2, 2, 1, 100}, Pt{3, 1, 2, 100}));
    b.add(flat(1, 11, 10, 48, 48));
    b.add(flat(2, 101, 10, 49, 10));
    b.add(flat(3, 200, 10));
    b.add(flat(4, 10, 101, 10, 49));
    std::vector<uint8_t> flags(5, 9);
    fg_hud_match(a.get(), b.get(), flags.data(), 2);
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
    fg_hud_match(a.get(), b.get(), flags.data(), 0.5f);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 0, 0})) << "beyond the tolerance";
    flags.assign(5, 9);
    fg_hud_match(a.get(), nullptr, flags.data(), 2);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 0, 0}));
}

TEST(FgViewAffine, IdentityRotationAndMissingViews) {
    FgCamResult r{};
    r.view_count = 2;
    r.views[1].q[0] = 1;
    const double tr[3] = {4, -6, 10};
    for (int a = 0; a < 3; ++a) r.views[1].tr[a] = tr[a];
    const float eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (double t : {0.0, 0.25, 1.0}) {
        float m[9], v[3];
        ASSERT_EQ(fg_view_affine(&r, 1, m, v, t), 1);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], eye[i]);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(v[a], float((t - 1) * tr[a])) << t;
        ASSERT_EQ(fg_view_affine_older(&r, 1, m, v, t), 1);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], eye[i]);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(v[a], float(t * tr[a])) << t;
    }
    for (int32_t view : {2, -1, 4}) {
        float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, v[3] = {7, 7, 7};
        EXPECT_EQ(fg_view_affine(&r, view, m, v, 0.5), 0) << view;
        EXPECT_EQ(fg_view_affine_older(&r, view, m, v, 0.5), 0) << view;
        for (float x : m) EXPECT_EQ(x, 7);
        for (float x : v) EXPECT_EQ(x, 7);
    }
    float m[9], v[3];
    EXPECT_EQ(fg_view_affine(nullptr, 0, m, v, 0.5), 0);
}

// Halfway twice is the whole turn, for either sign of the quaternion.
TEST(FgViewAffine, PartialRotationComposes) {
    double q[4];
    axis_angle(1, -2, 0.5, 0.3, q);
    for (double sign : {1.0, -1.0}) {
        const double qs[4] = {sign * q[0], sign * q[1], sign * q[2], sign * q[3]};
        double half[9], full[9], one[9], none[9];
        fg_quat_partial(qs, 0.5, half);
        fg_quat_partial(qs, 1, one);
        fg_quat_partial(qs, 0, none);
        fg_quat_matrix(q, full);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double hh = 0;
                for (int k = 0; k < 3; ++k) hh += half[3 * r + k] * half[3 * k + c];
                EXPECT_NEAR(hh, full[3 * r + c], 1e-12) << sign;
                EXPECT_NEAR(one[3 * r + c], full[3 * r + c], 1e-12) << sign;
                EXPECT_NEAR(none[3 * r + c], r == c ? 1 : 0, 1e-12) << sign;
            }
    }
}

// The transforms agree with the placement for every camera vertex, and the
// older-frame transform carries older points to the same place.
TEST(FgViewAffine, AgreesWithThePlacement) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        double q[4];
        axis_angle(u(rng), u(rng), u(rng), 0.3 * std::fabs(u(rng)), q);
        const double tr[3] = {40 * u(rng), 40 * u(rng), 40 * u(rng)};
        const std::vector<Pt> then = cloud(120, seed + 100);
        List older, newer;
        add_tris(older, then, 1);
        add_tris(newer, moved(then, q, tr), 1);
        std::vector<FgVertexState> st(size_t(newer.l.count) * 3);
        const FgCamParams params = defaults();
        FgCamResult r{};
        ASSERT_EQ(fg_cam_fit(older.get(), newer.get(), &params, &r, st.data()), 1) << seed;
        const double t = 0.2 + 0.6 * std::fabs(u(rng));
        std::vector<float> x(st.size()), y(st.size());
        fg_cam_place(newer.get(), &r, st.data(), x.data(), y.data(), nullptr, t);
        float m[9], v[3], mo[9], vo[3];
        ASSERT_EQ(fg_view_affine(&r, 0, m, v, t), 1);
        ASSERT_EQ(fg_view_affine_older(&r, 0, mo, vo, t), 1);
        for (size_t i = 0; i < st.size(); ++i) {
            ASSERT_EQ(st[i].cls, kFgCamera);
            const FgPrim& f = newer.l.items[i / 3];
            const FgPrim& o = older.l.items[i / 3];
            const int k = int(i % 3);
            double p[3], po[3];
            for (int a = 0; a < 3; ++a) {
                p[a] = m[3 * a] * f.cam[k][0] + m[3 * a + 1] * f.cam[k][1] + m[3 * a + 2] * f.cam[k][2] + v[a];
                po[a] = mo[3 * a] * o.cam[k][0] + mo[3 * a + 1] * o.cam[k][1] + mo[3 * a + 2] * o.cam[k][2] + vo[a];
            }
            const double H = f.h[k], z = f.cam[k][2];
            EXPECT_NEAR(x[i], f.sx[k] + H * p[0] / p[2] - H * f.cam[k][0] / z, 2e-3) << seed << " " << i;
            EXPECT_NEAR(y[i], f.sy[k] + H * p[1] / p[2] - H * f.cam[k][1] / z, 2e-3) << seed << " " << i;
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(po[a], p[a], 0.05) << seed << " " << i;
        }
    }
}

}  // namespace
}  // namespace fgtest
