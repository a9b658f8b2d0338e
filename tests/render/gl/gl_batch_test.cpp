// Untextured primitives and the batches: culling at the draw area, drawing
// order across the two batches, capacity, what ends a batch, the flush site
// tables, line quads and the dirty bookkeeping of every draw.
#include "render/gl/gl_draw_fixture.h"

#include <cstring>

namespace {

using kxgl::bs;
using kxgl::c;
using kxgl::ds;
using kxgl::s_fb;
using kxgl::s_tb;

uint64_t site_total(int table) {
    uint64_t n = 0;
    for (const kxgl::BatchSite& s : bs.sites[table]) n += s.count;
    return n;
}

TEST_F(GlDraw, CullsOnlyBeyondOnePixelOutsideTheDrawArea) {
    ASSERT_TRUE(up(1));
    ds.left = 100, ds.top = 50, ds.right = 300, ds.bottom = 200;
    struct Case {
        const char* name;
        int xs[3], ys[3];
        bool culled;
    };
    const Case cases[] = {
        {"max x at left - 1", {90, 99, 95}, {60, 60, 70}, false},
        {"max x at left - 2", {90, 98, 95}, {60, 60, 70}, true},
        {"min x at right + 1", {301, 310, 305}, {60, 60, 70}, false},
        {"min x at right + 2", {302, 310, 305}, {60, 60, 70}, true},
        {"max y at top - 2", {150, 160, 155}, {40, 48, 45}, true},
        {"min y at bottom + 2", {150, 160, 155}, {202, 210, 205}, true},
        {"inside", {150, 160, 155}, {60, 60, 70}, false},
    };
    for (const Case& k : cases) {
        const uint64_t culled = bs.culled;
        const int before = s_fb.count;
        tri(k.xs[0], k.ys[0], k.xs[1], k.ys[1], k.xs[2], k.ys[2], 0x7FFF);
        EXPECT_EQ(bs.culled - culled, k.culled ? 1u : 0u) << k.name;
        EXPECT_EQ(s_fb.count - before, k.culled ? 0 : 3) << k.name;
    }
    // Precise vertices may move the triangle inside: never culled.
    ds.precise = 1;
    const uint64_t culled = bs.culled;
    tri(0, 0, 5, 0, 0, 5, 0x7FFF);
    EXPECT_EQ(bs.culled, culled);
}

TEST_F(GlDraw, FlatAndTexturedPrimitivesKeepTheirDrawingOrder) {
    ASSERT_TRUE(up(1));
    // A 15-bit page of one opaque colour at (768, 0).
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cpu_[y * 1024 + 768 + x] = 0x03E0;
    gl_renderer_restage_vram_after_savestate();
    const uint64_t flat_flushes = bs.flushes, tex_flushes = bs.tex_flushes;
    const uint64_t sites0 = site_total(0), sites1 = site_total(1);
    flat_rect(10, 10, 8, 8, 0x001F);
    ASSERT_EQ(s_fb.count, 6);
    ttri_at(10, 10, 0x10C);  // 15-bit page 12
    EXPECT_EQ(s_fb.count, 0);
    EXPECT_EQ(s_tb.count, 3);
    flat_rect(10, 10, 4, 4, 0x7C00);
    EXPECT_EQ(s_tb.count, 0);
    ttri_at(10, 10, 0x10C);
    EXPECT_EQ(bs.flushes - flat_flushes, 2u);
    EXPECT_EQ(bs.tex_flushes - tex_flushes, 1u);
    EXPECT_EQ(site_total(1) - sites1, 2u);
    EXPECT_EQ(site_total(0) - sites0, 1u);
    flush_all();
    uint16_t px[2] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(11, 11, 1, 1, px), 1);  // under the last textured triangle
    ASSERT_EQ(gl_renderer_fbo_peek(17, 17, 1, 1, px + 1), 1);  // only under the red square
    EXPECT_EQ(px[0], 0x03E0);
    EXPECT_EQ(px[1], 0x001F);
}

TEST_F(GlDraw, AFullFlatBatchTakesTheLastTriangleThenFlushes) {
    ASSERT_TRUE(up(1));
    for (int i = 0; i < 2729; ++i) tri(i % 1000, 0, i % 1000 + 1, 0, i % 1000, 1, 0x7FFF);
    ASSERT_EQ(s_fb.count, 8187);
    const uint64_t flushes = bs.flushes;
    tri(0, 0, 1, 0, 0, 1, 0x7FFF);
    EXPECT_EQ(s_fb.count, 8190);
    EXPECT_EQ(bs.flushes, flushes);
    tri(0, 0, 1, 0, 0, 1, 0x7FFF);
    EXPECT_EQ(bs.flushes, flushes + 1);
    EXPECT_EQ(s_fb.count, 3);
}

TEST_F(GlDraw, StateTheFlatKeyHoldsEndsABatch) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* name;
        void (*change)();
        int blend_after;
        bool ends;
    };
    const Case cases[] = {
        {"mask set", [] { ds.mask_set = 1; }, -1, true},
        {"blend mode", [] {}, 1, true},
        {"colour only", [] {}, -1, false},
    };
    for (const Case& k : cases) {
        kxgl::flush_flat_batch_impl();
        ds.mask_set = 0;
        tri(0, 0, 4, 0, 0, 4, 0x1234);
        const uint64_t flushes = bs.flushes;
        k.change();
        tri(0, 0, 4, 0, 0, 4, 0x4321, k.blend_after);
        EXPECT_EQ(bs.flushes - flushes, k.ends ? 1u : 0u) << k.name;
        EXPECT_EQ(s_fb.count, k.ends ? 3 : 6) << k.name;
    }
}

// At 1x with accurate blending a blended triangle that may blend over a
// pixel of the batch's blended triangles starts a batch of its own; the
// halves of a quad and primitives side by side do not.
TEST_F(GlDraw, ABlendOverTheBatchsBlendsEndsIt) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* name;
        int second[6];
        int blend;
        int accurate;
        bool ends;
    };
    const Case cases[] = {
        {"halves of a quad", {8, 0, 0, 8, 8, 8}, 0, 1, false},
        {"side by side", {8, 0, 16, 0, 8, 8}, 0, 1, false},
        {"overlapping", {4, 4, 12, 4, 4, 12}, 0, 1, true},
        {"the same triangle again", {0, 0, 8, 0, 0, 8}, 3, 1, true},
        {"the same, opaque", {0, 0, 8, 0, 0, 8}, -1, 1, false},
        {"the same, blends not accurate", {0, 0, 8, 0, 0, 8}, 3, 0, false},
    };
    for (const Case& k : cases) {
        gl_renderer_set_accurate_blending(k.accurate);
        kxgl::flush_flat_batch_impl();
        tri(0, 0, 8, 0, 0, 8, 0x1234, k.blend);
        const uint64_t flushes = bs.flushes;
        const int* t = k.second;
        tri(t[0], t[1], t[2], t[3], t[4], t[5], 0x4321, k.blend);
        EXPECT_EQ(bs.flushes - flushes, k.ends ? 1u : 0u) << k.name;
    }
    gl_renderer_set_accurate_blending(1);
}

TEST_F(GlDraw, SiteNotesProbeFromTheSiteSlotAndDropWhenFull) {
    ASSERT_TRUE(up(1));
    kxgl::BatchSite saved[128];
    std::memcpy(saved, bs.sites[1], sizeof saved);
    std::memset(bs.sites[1], 0, sizeof saved);
    kxgl::batch_site_note(1, 5);  // empty batch: not counted
    EXPECT_EQ(bs.sites[1][5].count, 0u);
    tri(0, 0, 4, 0, 0, 4, 0x1234);
    kxgl::batch_site_note(1, 5);
    kxgl::batch_site_note(1, 133);  // same start slot: the next one
    kxgl::batch_site_note(1, 5);
    EXPECT_EQ(bs.sites[1][5].site, 5u);
    EXPECT_EQ(bs.sites[1][5].count, 2u);
    EXPECT_EQ(bs.sites[1][6].site, 133u);
    EXPECT_EQ(bs.sites[1][6].count, 1u);
    kxgl::batch_site_note(1, 127);
    kxgl::batch_site_note(1, 255);  // wraps to slot 0
    EXPECT_EQ(bs.sites[1][0].site, 255u);
    for (uint32_t s = 1000; s < 1200; ++s) kxgl::batch_site_note(1, s);
    int used = 0;
    for (const kxgl::BatchSite& e : bs.sites[1]) used += e.site != 0;
    EXPECT_EQ(used, 128);
    EXPECT_EQ(bs.sites[1][5].count, 2u);
    kxgl::flush_flat_batch_impl();
    std::memcpy(bs.sites[1], saved, sizeof saved);
}

TEST_F(GlDraw, LinesAreQuadsAboveScaleOneAndGlLinesAtIt) {
    ASSERT_TRUE(up(2));
    const int xs[2] = {0, 10}, ys[2] = {0, 3};
    const uint16_t cs[2] = {0x001F, 0x7C00};
    kxgl::gpu_geometry(GL_LINES, xs, ys, cs, 2, -1);
    ASSERT_EQ(s_fb.count, 6);
    EXPECT_EQ(s_fb.key.lines, 0);
    const float want[6][2] = {{0, -0.15f}, {11, 3.15f}, {0, 0.85f}, {11, 3.15f}, {0, 0.85f}, {11, 4.15f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(s_fb.v[i * 6], want[i][0], 1e-5) << i;
        EXPECT_NEAR(s_fb.v[i * 6 + 1], want[i][1], 1e-5) << i;
    }
    // Start vertices carry colour 0, end vertices colour 1.
    EXPECT_FLOAT_EQ(s_fb.v[2], 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(s_fb.v[6 + 4], 248.0f / 255.0f);
    gl_renderer_shutdown();

    ASSERT_TRUE(up(1));
    const int hx[2] = {2, 12}, hy[2] = {5, 5};
    kxgl::gpu_geometry(GL_LINES, hx, hy, cs, 2, -1);
    EXPECT_EQ(s_fb.count, 0);  // drawn at once
    uint16_t row[16] = {};
    flush_all();
    ASSERT_EQ(gl_renderer_fbo_peek(0, 5, 16, 1, row), 1);
    EXPECT_EQ(row[1], 0);
    EXPECT_NE(row[6], 0);
}

TEST_F(GlDraw, EveryDrawKeepsTheDirtyBookkeeping) {
    ASSERT_TRUE(up(2));
    gl_renderer_flush_cpu_uploads();
    gl_renderer_fbo_peek(0, 0, 1, 1, cpu_.data());  // empties the pending-pack rectangle
    c.written.valid = c.hires.valid = 0;
    c.gl_written = 0;
    std::memset(c.cells, 0, sizeof c.cells);
    ds.left = 20, ds.top = 20, ds.right = 200, ds.bottom = 200;

    tri(10, 30, 40, 30, 10, 60, 0x7FFF);
    for (const kxgl::RectRec* r : {&c.pack, &c.hires, &c.written}) {
        EXPECT_EQ(r->valid, 1);
        EXPECT_EQ(r->x0, 20);
        EXPECT_EQ(r->y0, 30);
        EXPECT_EQ(r->x1, 40);
        EXPECT_EQ(r->y1, 60);
    }
    EXPECT_EQ(c.gl_written, 1);
    EXPECT_EQ(c.cells[1], 0x6u);  // columns 1..2 of rows 1..3
    EXPECT_EQ(c.cells[3], 0x6u);
    EXPECT_EQ(c.cells[4], 0u);

    // Drawn on the CPU as well: not GL-written.
    c.written.valid = 0;
    ds.cpu_drawn = 1;
    tri(100, 100, 120, 100, 100, 120, 0x7FFF);
    EXPECT_EQ(c.written.valid, 0);
    EXPECT_EQ(c.pack.x1, 120);
    ds.cpu_drawn = 0;

    // Outside the draw area but within the cull margin: logged, nothing grows.
    const uint64_t n = c.coh_total;
    tri(5, 50, 19, 50, 5, 60, 0x7FFF);
    ASSERT_EQ(c.coh_total, n + 1);
    uint8_t rec[16];
    ASSERT_EQ(kxgl::coh_record(n, rec), 1);
    EXPECT_EQ(rec[4], kxgl::kCohPrim);
    int16_t box[4];
    std::memcpy(box, rec + 6, 8);
    EXPECT_EQ(box[0], 20);
    EXPECT_EQ(box[1], 50);
    EXPECT_EQ(box[2], 19);
    EXPECT_EQ(box[3], 60);
    EXPECT_EQ(c.pack.x0, 20);
}

TEST_F(GlDraw, PresentCellsClampAndIgnoreEmptyRectangles) {
    ASSERT_TRUE(up(1));
    std::memset(c.cells, 0, sizeof c.cells);
    kxgl::present_dirty_rect(1000, 0, 5000, 15, true);
    EXPECT_EQ(c.cells[0], uint64_t(1) << 62 | uint64_t(1) << 63);
    kxgl::present_dirty_rect(30, 30, 20, 40, true);
    EXPECT_EQ(c.cells[1], 0u);
    kxgl::present_dirty_rect(0, 0, 1023, 511, true);
    kxgl::present_dirty_rect(16, 0, 31, 20, false);
    EXPECT_EQ(c.cells[0], ~uint64_t(2));
    EXPECT_EQ(c.cells[1], ~uint64_t(2));
    EXPECT_EQ(c.cells[2], ~uint64_t(0));
}

TEST_F(GlDraw, OnlyShadedUntexturedPrimitivesAreDitherEligible) {
    ASSERT_TRUE(up(1));
    struct Case {
        int option, gp0, shaded;
        float code;
    };
    const Case cases[] = {
        {1, 1, 1, 262144.0f}, {2, 1, 1, 262144.0f}, {1, 1, 0, 0.0f}, {0, 1, 1, 0.0f}, {1, 0, 1, 0.0f},
    };
    for (const Case& k : cases) {
        kxgl::flush_flat_batch_impl();
        kxgl::g.dither_mode = k.option;
        ds.dither = k.gp0;
        ds.shaded = k.shaded;
        tri(0, 0, 4, 0, 0, 4, 0x1234);
        EXPECT_EQ(s_fb.v[5], k.code) << k.option << k.gp0 << k.shaded;
    }
    kxgl::flush_flat_batch_impl();
    ds.shaded = 0;
    ds.mask_set = 1;
    tri(0, 0, 4, 0, 0, 4, 0x1234);
    EXPECT_EQ(s_fb.v[5], 1.0f);
}

}  // namespace

namespace {

TEST_F(GlDraw, FillSegmentsClearTheScaledRectangleAndMarkIt) {
    ASSERT_TRUE(up(2));
    gl_renderer_flush_cpu_uploads();
    c.written.valid = 0;
    kxgl::hr_begin(false);
    kxgl::fill_segment(4, 6, 8, 3, 1.0f, 0.0f, 0.0f);
    kxgl::fill_segment(20, 6, 0, 3, 0.0f, 1.0f, 0.0f);  // empty: nothing
    kxgl::hr_end();
    EXPECT_EQ(c.written.valid, 1);
    EXPECT_EQ(c.written.x0, 4);
    EXPECT_EQ(c.written.y1, 8);
    std::vector<uint16_t> got(32 * 12);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 32, 12, got.data()), 1);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(got[y * 32 + x], x >= 4 && x < 12 && y >= 6 && y < 9 ? 0x001F : 0) << x << "," << y;
}

}  // namespace
