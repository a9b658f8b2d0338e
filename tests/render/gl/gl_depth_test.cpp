// PGXP depth on real surfaces: which triangles are depth-tested, the lazy
// clears and their reasons, occlusion across batches, seam closing, the
// triangle log and triangles handed over already projected.
#include "render/gl/gl_draw_fixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kxgl::ds;
using kxgl::dstate;
using kxgl::g;
using kxgl::GL_BACKEND;

class GlDepth : public GlDraw {
protected:
    void TearDown() override {
        if (window_) {
            g.pgxp_depth = g.pgxp_seam = g.pgxp_color_persp = 0;
            g.pgxp_depth_threshold = 0.0f;
        }
        unsetenv("PSX_PGXP_DEPTH_NEAR");
        unsetenv("PSX_PGXP_TRI_LOG");
        unsetenv("PSX_PGXP_SEAM_PX");
        kxgl::depth_settings_reread();
        GlDraw::TearDown();
    }
    bool depth_up(int scale) {
        if (!up(scale)) return false;
        g.pgxp_depth = 1;
        // A depth jump clears only in the tests that set a threshold.
        g.pgxp_depth_threshold = 0.0f;
        return true;
    }
    // A triangle with precise vertices on its integer corners and depths.
    static void ztri(int x0, int y0, int x1, int y1, int x2, int y2, float z0, float z1, float z2, uint16_t colour,
                     int blend = -1) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        ds.precise = 1;
        ds.depth = 1;
        for (int i = 0; i < 3; ++i) ds.px[i] = float(xs[i]), ds.py[i] = float(ys[i]);
        ds.pz[0] = z0, ds.pz[1] = z1, ds.pz[2] = z2;
        tri(x0, y0, x1, y1, x2, y2, colour, blend);
        ds.precise = ds.depth = 0;
    }
    static void zsquare(int x, int y, int w, float z, uint16_t colour) {
        ztri(x, y, x + w, y, x, y + w, z, z, z, colour);
        ztri(x + w, y, x, y + w, x + w, y + w, z, z, z, colour);
    }
    uint16_t at(int x, int y) {
        uint16_t v = 0xDEAD;
        flush_all();
        EXPECT_EQ(gl_renderer_fbo_peek(x, y, 1, 1, &v), 1);
        return v;
    }
};

TEST_F(GlDepth, OnlyOpaquePreciseTrianglesAtTheNearLimitAreDepthTested) {
    if (!depth_up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        float z0;
        int blend;
        int mode;
        float code;  // the first vertex's alpha code
    } cases[] = {
        {1023.0f, -1, 0, 0.0f},
        {1024.0f, -1, 1, 2.0f * 1024.0f},
        {1024.0f, 0, 0, 0.0f},  // semi-transparent: never
        {70000.0f, -1, 1, -1.0f},  // above 65535: the float form, negative
    };
    for (const Case& k : cases) {
        kxgl::s_fb.count = 0;
        ztri(10, 10, 40, 10, 10, 40, k.z0, 2000.0f, 2000.0f, 0x001F, k.blend);
        EXPECT_EQ(kxgl::s_fb.key.depth_mode, k.mode) << k.z0 << " blend " << k.blend;
        const float code = kxgl::s_fb.v[kxgl::s_fb.count * 6 - 18 + 5];
        if (k.code < 0)
            EXPECT_LT(code, 0.0f) << k.z0;
        else
            EXPECT_EQ(code, k.code) << k.z0;
    }
    // Textured vertices carry -(w + 65536 cp) in their colour alpha.
    g.pgxp_color_persp = 1;
    ds.precise = ds.depth = 1;
    const int xs[3] = {10, 40, 10}, ys[3] = {10, 10, 40}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
    for (int i = 0; i < 3; ++i) ds.px[i] = float(xs[i]), ds.py[i] = float(ys[i]), ds.pz[i] = 3000.0f;
    ttri(xs, ys, us, vs, 0x10C);
    ds.precise = ds.depth = 0;
    EXPECT_EQ(kxgl::s_tb.key.depth_mode, 1);
    EXPECT_EQ(kxgl::s_tb.v[7], -(3000.0f + 65536.0f));
}

TEST_F(GlDepth, AFartherTriangleInALaterBatchStaysBehind) {
    if (!depth_up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        int depth;
        uint16_t want;
    } cases[] = {{1, 0x001F}, {0, 0x03E0}};
    for (const Case& k : cases) {
        g.pgxp_depth = k.depth;
        kxgl::pgxp_depth_mark_stale(0);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        zsquare(10, 10, 40, 2000.0f, 0x001F);  // near, red
        flush_all();
        zsquare(10, 10, 40, 8000.0f, 0x03E0);  // far, green, a later batch
        EXPECT_EQ(at(20, 20), k.want) << "depth " << k.depth;
        zsquare(60, 10, 20, 9000.0f, 0x03E0);
        flush_all();
        zsquare(60, 10, 20, 1500.0f, 0x001F);  // nearer later: drawn over
        EXPECT_EQ(at(65, 15), 0x001F) << "depth " << k.depth;
    }
}

TEST_F(GlDepth, ClearsComeFirstAfterJumpsAndInvalidationsAndAreCountedByReason) {
    setenv("PSX_PGXP_DEPTH_NEAR", "500", 1);
    kxgl::depth_settings_reread();
    if (!depth_up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        float threshold;
        uint64_t jump_clears;
    } cases[] = {{3000.0f, 1}, {0.0f, 0}};
    for (const Case& k : cases) {
        dstate = kxgl::DepthState{};
        g.pgxp_depth_threshold = k.threshold;
        ztri(10, 10, 40, 10, 10, 40, 1000, 1000, 1000, 0x001F);
        ztri(10, 10, 40, 10, 10, 40, 5000, 5000, 5000, 0x001F);
        EXPECT_EQ(dstate.clears_by_reason[0], 1u) << k.threshold;
        EXPECT_EQ(dstate.clears_by_reason[3], k.jump_clears) << k.threshold;
        EXPECT_EQ(dstate.clears, 1 + k.jump_clears);
        EXPECT_EQ(dstate.tested, 2u);
    }
    g.pgxp_depth_threshold = 0.0f;
    GL_BACKEND.set_draw_area(0, 0, 511, 511);
    for (int i = 0; i < 3; ++i) ztri(10, 10, 40, 10, 10, 40, 2000, 2000, 2000, 0x001F);
    EXPECT_EQ(dstate.clears_by_reason[1], 1u);
    GL_BACKEND.fill_rect(0, 0, 8, 8, 0);
    ztri(10, 10, 40, 10, 10, 40, 2000, 2000, 2000, 0x001F);
    EXPECT_EQ(dstate.clears_by_reason[2], 1u);
    // Changing the option clears once more before the next use.
    kxgl::pgxp_depth_option_changed();
    EXPECT_EQ(ds.depth, 0);
    ztri(10, 10, 40, 10, 10, 40, 2000, 2000, 2000, 0x001F);
    EXPECT_EQ(dstate.clears_by_reason[0], 2u);
}

// Distance from a point to the line through a and b.
double line_distance(double px, double py, double ax, double ay, double bx, double by) {
    return std::fabs((bx - ax) * (ay - py) - (ax - px) * (by - ay)) / std::hypot(bx - ax, by - ay);
}

TEST(GlSeam, ExpansionMovesEachEdgeOutByTheDistance) {
    float x[3] = {0, 8, 0}, y[3] = {0, 0, 8}, w[9];
    ASSERT_EQ(kxgl::seam_expand(x, y, w, 0.25f), 1);
    // Each moved edge is parallel to the old one at 0.25 from it.
    const double ox[3] = {0, 8, 0}, oy[3] = {0, 0, 8};
    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        for (int v : {a, b})
            EXPECT_NEAR(line_distance(x[v], y[v], ox[a], oy[a], ox[b], oy[b]), 0.25, 1e-5) << e << " " << v;
    }
    EXPECT_FLOAT_EQ(x[0], -0.25f);
    EXPECT_FLOAT_EQ(y[0], -0.25f);
    // Attributes linear in position are re-interpolated onto the moved corners.
    float attr[3][2];
    for (int i = 0; i < 3; ++i) attr[i][0] = float(ox[i] + 2 * oy[i]), attr[i][1] = 5.0f;
    kxgl::seam_attr(w, &attr[0][0], 2, 2, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(attr[i][0], x[i] + 2 * y[i], 1e-4) << i;
        EXPECT_NEAR(attr[i][1], 5.0f, 1e-5) << i;
    }
    // Equal depths stay equal; weighted re-interpolation of a constant too.
    const float z[3] = {3000, 3000, 3000}, q[3] = {0.5f, 0.25f, 1.0f};
    float nz[3];
    kxgl::seam_depths(w, z, nz);
    for (float d : nz) EXPECT_NEAR(d, 3000.0f, 0.05f);
    for (int i = 0; i < 3; ++i) attr[i][1] = 7.0f;
    kxgl::seam_attr(w, &attr[0][0], 2, 2, q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(attr[i][1], 7.0f, 1e-4) << i;
}

TEST(GlSeam, SharpCornersAreCappedAndDegenerateTrianglesStay) {
    // The corner at the origin is so sharp that 1 + na.nb < 0.25.
    float x[3] = {0, 100, 100}, y[3] = {0, 0, 1}, w[9];
    ASSERT_EQ(kxgl::seam_expand(x, y, w, 0.25f), 1);
    EXPECT_LE(std::hypot(x[0], y[0]), 0.5 + 1e-5);
    struct Case {
        float x[3], y[3], d;
    } stay[] = {
        {{0, 4, 8}, {0, 4, 8}, 0.25f},        // no area
        {{0, 8, 0}, {0, 0, 8}, 0.0f},         // no distance
        {{0, 0.000001f, 0}, {0, 0, 8}, 1.0f},  // an edge below the limit
    };
    for (Case& k : stay) {
        const Case before = k;
        EXPECT_EQ(kxgl::seam_expand(k.x, k.y, w, k.d), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(k.x[i], before.x[i]);
            EXPECT_EQ(k.y[i], before.y[i]);
        }
    }
}

TEST_F(GlDepth, SeamDistanceFollowsModeAndEffectiveScale) {
    struct Case {
        int scale, mode;
        float corner;  // where the right-angle corner at (10, 10) ends up
    } cases[] = {{4, 1, 9.75f}, {1, 1, 10.0f}, {4, 2, 9.5f}, {4, 0, 10.0f}};
    for (const Case& k : cases) {
        if (!depth_up(k.scale)) GTEST_SKIP() << "no GL context";
        g.pgxp_seam = k.mode;
        kxgl::s_fb.count = 0;
        ztri(10, 10, 18, 10, 10, 18, 2000, 2000, 2000, 0x001F);
        EXPECT_FLOAT_EQ(kxgl::s_fb.v[0], k.corner) << k.scale << " mode " << k.mode;
        EXPECT_FLOAT_EQ(kxgl::s_fb.v[1], k.corner) << k.scale << " mode " << k.mode;
        kxgl::s_fb.count = 0;
        gl_renderer_shutdown();
    }
}

TEST_F(GlDepth, TriangleLogFollowsItsSwitchFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / ("kx_trilog_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "tris.log").string(), on = path + ".on";
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    kxgl::depth_settings_reread();
    if (!depth_up(1)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no GL context";
    }
    const auto draw = [] { ztri(10, 10, 18, 10, 10, 18, 2000, 2000, 2000, 0x001F); };
    draw();
    EXPECT_FALSE(fs::exists(path));
    std::ofstream(on).put('1');
    kxgl::pgxp_depth_mark_stale(1);
    draw();
    fs::remove(on);
    draw();
    std::ofstream(on).put('1');
    ztri(1, 2, 3, 4, 5, 7, 1500, 1600, 1700, 0x001F, 1);
    kxgl::pgxp_depth_mark_stale(1);  // nothing logs a clear until the next depth-tested triangle
    kxgl::depth_settings_reread();
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_EQ(text.str(),
              "C\n"
              "G 1 -1 1 10.000 10.000 2000.0 18.000 10.000 2000.0 10.000 18.000 2000.0 area 0 0 1023 511\n"
              "G 0 1 1 1.000 2.000 1500.0 3.000 4.000 1600.0 5.000 7.000 1700.0 area 0 0 1023 511\n");
    fs::remove_all(dir);
}

TEST_F(GlDepth, ProjectedTrianglesClipInHomogeneousSpaceAndDrawAFan) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        const char* name;
        double v[3][8];
        int vertices;
        float x0, y0;
    } cases[] = {
        {"inside", {{20, 20, 2, 0, 0, 1, 1, 1}, {100, 20, 2, 8, 0, 1, 1, 1}, {20, 100, 2, 0, 8, 1, 1, 1}}, 3, 10, 10},
        {"behind w = 1", {{20, 20, 0.5, 0, 0, 1, 1, 1}, {40, 20, 0.9, 8, 0, 1, 1, 1}, {20, 40, 0.5, 0, 8, 1, 1, 1}},
         0, 0, 0},
        // Crosses the left edge of the widened draw area (x >= -1): a quad, two triangles.
        {"clipped", {{-50, 10, 1, 0, 0, 1, 1, 1}, {50, 10, 1, 8, 0, 1, 1, 1}, {50, 60, 1, 8, 8, 1, 1, 1}}, 6, -1, 10},
    };
    for (const Case& k : cases) {
        kxgl::s_tb.count = 0;
        gl_renderer_draw_projected_triangle(k.v, 0x10C, 0, 480, 0, -1, 1);
        EXPECT_EQ(kxgl::s_tb.count, k.vertices) << k.name;
        if (k.vertices) {
            EXPECT_FLOAT_EQ(kxgl::s_tb.v[0], k.x0) << k.name;
            EXPECT_FLOAT_EQ(kxgl::s_tb.v[1], k.y0) << k.name;
            EXPECT_GT(kxgl::s_tb.v[19], 0.0f) << k.name;  // perspective weight 1 / w
        }
        EXPECT_EQ(ds.precise | ds.persp | ds.projected | ds.depth, 0) << k.name;
    }
    kxgl::s_tb.count = 0;
}

}  // namespace
