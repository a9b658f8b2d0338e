// Reprojection on llvmpipe, called directly with hand-made lists and a hand-
// made camera fit: which cells the warp keeps, how near a warped point may
// come, the older frame's depth at the older frame itself, the z classes the
// depth image gives non-world triangles, and a build failure of its programs.
#include "render/gl/gl_fixture.h"
#include "render/gl/present/present_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kxgl;

namespace {

constexpr float kFocal = 100;

struct Px {
    int r, g, b;
};

// A list of triangle commands, one primitive each, for a band at (0, top).
struct Band {
    FgList list;
    std::vector<FgVertexState> states;
    Band(int top, int w, int h) {
        list.valid = 1;
        list.rect[0] = 0, list.rect[1] = top, list.rect[2] = w, list.rect[3] = h;
        list.scale = 1;
    }
    ~Band() { fg_prims_free(&list.prims); }
    void add(const FgPrim& p, uint8_t cls, uint8_t view) {
        const uint16_t head[4] = {9, 0, 28, 0};
        const size_t at = list.bytes.size();
        list.offsets.push_back(uint32_t(at));
        list.bytes.resize(at + 8 + 28);
        std::memcpy(&list.bytes[at], head, 8);
        list.prim_of.push_back(int32_t(list.prims.count));
        ASSERT_EQ(fg_prims_add(&list.prims, &p), 1);
        for (int k = 0; k < 3; ++k) states.push_back(FgVertexState{cls, view, 1, {0, 0, 0}});
    }
};

// A triangle at display positions; with a first id its vertices are sourced
// at camera depth z, placed so that they project through the view centre c.
FgPrim tri(const float (&x)[3], const float (&y)[3], uint32_t first_id, float z, float cx, float cy, int w, int h) {
    FgPrim p{};
    p.draw_hash = 55;
    p.view_id = 9;
    p.rect[2] = float(w), p.rect[3] = float(h);
    for (int k = 0; k < 3; ++k) {
        p.sx[k] = x[k], p.sy[k] = y[k];
        if (!first_id) continue;
        p.src[k] = first_id + uint32_t(k);
        p.cam[k][0] = (x[k] - cx) * z / kFocal;
        p.cam[k][1] = (y[k] - cy) * z / kFocal;
        p.cam[k][2] = z;
        p.h[k] = kFocal;
    }
    return p;
}

// One fitted view over the band; the older frame lay dz further from the camera.
FgCamResult fit_for(int w, int h, double dz) {
    FgCamResult r{};
    r.ok = 1;
    r.view_count = 1;
    FgCamView& v = r.views[0];
    v.id = 9, v.fitted = 1;
    v.rect[2] = float(w), v.rect[3] = float(h);
    v.q[0] = 1;
    v.tr[2] = dz;
    return r;
}

class ReprojectGl : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (!window_) return;
        fg_reset_for_test();
    }
    void TearDown() override {
        if (window_) {
            gl_renderer_set_frame_generation(0);  // frees the programs: the next test reads its debug setting
            fg_reset_for_test();
            unsetenv("PSX_RP_DEBUG");
        }
        GlFixture::TearDown();
    }
    // Reprojection on, with its debug view; the generation surface as target.
    GLuint bring_up(const char* debug) {
        setenv("PSX_RP_DEBUG", debug, 1);
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(1);
        EXPECT_EQ(rp_resources(), 1);
        EXPECT_EQ(fg_surfaces_ensure(0), 1);
        GLuint fbo = 0;
        fg_surface_for_test(&fbo);
        return fbo;
    }
    // The pictures of a list's band (from VRAM rows top..) into the cache.
    static void cache(int list, int top, int w, int h, uint16_t colour) {
        GL_BACKEND.fill_rect(0, top, w, h, colour);
        rp_cache_picture(g.hr_fbo, 0, list, top, w, h, 1, -1, 0);
    }
    static Px at(GLuint fbo, int x, int y) {
        uint8_t px[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return Px{px[0], px[1], px[2]};
    }
    static std::string json() {
        char buf[8192];
        EXPECT_GT(gl_renderer_frame_gen_json(buf, sizeof buf), 0);
        return buf;
    }
};

// Two world triangles over a 32 x 32 band at depth z, seen from its centre.
void wall(Band& b, float z, uint32_t first_id) {
    const float xa[3] = {0, 32, 0}, ya[3] = {0, 0, 32}, xb[3] = {32, 32, 0}, yb[3] = {0, 32, 32};
    b.add(tri(xa, ya, first_id, z, 16, 16, 32, 32), kFgCamera, 0);
    b.add(tri(xb, yb, first_id + 3, z, 16, 16, 32, 32), kFgCamera, 0);
}

// The warp's debug view colours each kept cell by its source position (red
// and green: the fractions of x / 16 and y / 16); a discarded cell leaves the
// copied red picture. Half-way between frames the camera has come (dz / 2)
// closer.
TEST_F(ReprojectGl, CellsStretchedTooFarAreDiscardedAndNearPointsClamped) {
    ASSERT_TRUE(up(1));
    const GLuint target = bring_up("1");
    ASSERT_NE(target, 0u);
    struct Case {
        const char* what;
        float z;
        double dz;
        int red, green;  // at pixel (26, 20)
    };
    // Pixel centre (26.5, 20.5) lies (10.5, 4.5) from the view centre;
    // magnified k times it shows source (16 + 10.5 / k, 16 + 4.5 / k).
    const Case cases[] = {
        {"no motion", 1000, 0, 167, 72},             // source (26.5, 20.5)
        {"1.25 times nearer", 1000, 400, 134, 57},   // source (24.4, 19.6)
        {"2 times nearer: stretched", 1000, 1000, 250, 0},  // the copied red picture
        {"would be 10 deep, clamped to 16", 20, 20, 134, 57},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Band b(0, 32, 32);
        wall(b, k.z, 100);
        FgCamResult fit = fit_for(32, 32, k.dz);
        const FgPlacement place{&fit, b.states.data(), b.states.size(), nullptr};
        cache(1, 0, 32, 32, 0x001F);
        ASSERT_EQ(fg_reproject(b.list, 1, nullptr, -1, target, 0, 0, 32, 32, 1, 0.5, 0, place), 1);
        rp_note_flip();  // the next case builds its own depth image
        const Px p = at(target, 26, 20);
        EXPECT_NEAR(p.r, k.red, 7);
        EXPECT_NEAR(p.g, k.green, 7);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// With the older frame's depth in use, the older frame itself (t at most
// 0.001) is its copied picture: no warp pass runs. A little later both
// pictures are warped, the older first.
TEST_F(ReprojectGl, AtTheOlderFrameItsPictureStandsUnwarped) {
    ASSERT_TRUE(up(1));
    const GLuint target = bring_up("1");
    ASSERT_NE(target, 0u);
    struct Case {
        double t;
        bool warped;
    };
    const Case cases[] = {{0.001, false}, {0.0005, false}, {0.25, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.t);
        Band newer(0, 32, 32), older(256, 32, 32);
        wall(newer, 1000, 100);
        wall(older, 1000, 100);
        FgCamResult fit = fit_for(32, 32, 0);
        const FgPlacement place{&fit, newer.states.data(), newer.states.size(), nullptr};
        cache(2, 256, 32, 32, 0x03E0);  // the older picture: green
        cache(1, 0, 32, 32, 0x001F);    // the newer: red
        ASSERT_EQ(fg_reproject(newer.list, 1, &older.list, 2, target, 0, 0, 32, 32, 1, k.t, 0, place), 1);
        rp_note_flip();
        // Warped: source (20.5, 12.5) in the debug colours; else the green older picture.
        const Px p = at(target, 20, 12);
        EXPECT_NEAR(p.r, k.warped ? 72 : 0, 7);
        EXPECT_NEAR(p.g, k.warped ? 199 : 250, 7);
        EXPECT_EQ(json().find("\"rp_older\":0,"), std::string::npos) << "the older depth was in use";
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The depth image's classes in the fill pass's debug colours: a large
// sourced triangle that is not world geometry is drawn far away in its view
// (4, yellow), a small one is kept as it is (2, green), a small screen-space
// triangle that moved since the older frame is a HUD element (3, blue) and
// one without a partner is not warped (0, black).
TEST_F(ReprojectGl, NonWorldTrianglesGetTheirDepthClasses) {
    ASSERT_TRUE(up(1));
    const GLuint target = bring_up("2");
    ASSERT_NE(target, 0u);
    constexpr int W = 128, H = 96;
    Band newer(0, W, H), older(256, W, H);
    const float big_x[3] = {4, 124, 4}, big_y[3] = {4, 4, 54};
    const float small_x[3] = {4, 44, 4}, small_y[3] = {60, 60, 90};
    const float hud_x[3] = {60, 80, 60}, hud_y[3] = {60, 60, 80};
    const float lone_x[3] = {95, 115, 95}, lone_y[3] = {60, 60, 80};
    newer.add(tri(big_x, big_y, 100, 500, 64, 48, W, H), kFgNeighbour, 0);
    newer.add(tri(small_x, small_y, 200, 500, 64, 48, W, H), kFgNeighbour, 0);
    newer.add(tri(hud_x, hud_y, 0, 0, 0, 0, W, H), kFgUnchanged, kFgNoView);
    FgPrim lone = tri(lone_x, lone_y, 0, 0, 0, 0, W, H);
    lone.draw_hash = 66;
    newer.add(lone, kFgUnchanged, kFgNoView);
    const float hud_old_x[3] = {56, 76, 56};
    older.add(tri(hud_old_x, hud_y, 0, 0, 0, 0, W, H), kFgUnchanged, kFgNoView);
    FgCamResult fit = fit_for(W, H, 0);
    const FgPlacement place{&fit, newer.states.data(), newer.states.size(), nullptr};
    cache(2, 256, W, H, 0x03E0);
    cache(1, 0, W, H, 0x001F);
    ASSERT_EQ(fg_reproject(newer.list, 1, &older.list, 2, target, 0, 0, W, H, 1, 0.5, 0, place), 1);
    struct Probe {
        const char* what;
        int x, y;
        Px want;
    };
    const Probe probes[] = {{"large sourced, not world", 30, 15, {255, 255, 0}},
                            {"small sourced", 14, 70, {0, 255, 0}},
                            {"moved screen-space", 65, 65, {0, 0, 255}},
                            {"screen-space without a partner", 100, 65, {0, 0, 0}},
                            {"nothing drawn", 120, 90, {0, 0, 0}}};
    for (const Probe& k : probes) {
        const Px p = at(target, k.x, k.y);
        EXPECT_EQ(p.r, k.want.r) << k.what;
        EXPECT_EQ(p.g, k.want.g) << k.what;
        EXPECT_EQ(p.b, k.want.b) << k.what;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Programs that cannot be built turn the method to replay. Choosing
// reprojection again tries again rather than failing every frame quietly.
TEST_F(ReprojectGl, ProgramsThatCannotBeBuiltTurnTheMethodToReplay) {
    ASSERT_TRUE(up(1));
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(1);
    const auto uniform4 = glUniform4fv;
    glUniform4fv = nullptr;  // the vector-uniform entry point is missing
    EXPECT_EQ(rp_resources(), 0);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(rp_resources(), 0);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0) << "a second failure switches again";
    glUniform4fv = uniform4;
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(rp_resources(), 1) << "with the entry point back the programs build";
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
