// Native-wide operations of the GL backend on real surfaces: the slots, the
// clears with their mask stencil, the readouts, feedback rectangles, the
// flat backdrop extension and the frame record of their CPU work.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/present/present_internal.h"

#include <cstring>

#include "gpu/gpu_ws.h"
#include "gpu/ws_title_config.h"

namespace {

using kxgl::ds;
using kxgl::g;
using kxgl::GL_BACKEND;
using kxgl::glBindFramebuffer;

constexpr int kW = 427, kM = 53;

class GlWide : public GlDraw {
protected:
    void TearDown() override {
        if (window_) {
            gl_renderer_set_ws_ablate(0);
            gl_renderer_set_wide_fast(1);
            kxgl::s_frame_perf = {};
            kxgl::g.timing = 0;
        }
        GlDraw::TearDown();
    }
    // Up at a scale with a wide width of 427 and margins of 53; the centre
    // copy off so that a readout shows only what was drawn into the surface.
    bool wide_up(int scale) {
        if (!up(scale)) return false;
        gl_renderer_set_wide_fast(0);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.wide_configure(kW, kM);
        return true;
    }
    static std::vector<uint32_t> rows(int target, int y, int h) {
        const int w = ds.wide_width * kxgl::g.effective_scale;
        std::vector<uint32_t> out(size_t(w) * size_t(h * kxgl::g.effective_scale), 0x12345678u);
        EXPECT_EQ(GL_BACKEND.render_wide_display(out.data(), w * 4, target, y, h), int(out.size()));
        return out;
    }
    static uint8_t stencil_at(GLuint fbo, int x, int y) {
        uint8_t v = 0xEE;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return v;
    }
};

TEST_F(GlWide, SlotsAreKeyedByTargetAndNeverEvicted) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    GLuint fbo[5];
    for (int i = 0; i < 5; ++i) {
        GL_BACKEND.wide_set_target(i * 100);
        fbo[i] = kxgl::wide_active_fbo();
    }
    for (int i = 0; i < 4; ++i) EXPECT_NE(fbo[i], 0u) << i;
    EXPECT_EQ(fbo[4], 0u);
    EXPECT_EQ(ds.wide_active, 0);
    GL_BACKEND.wide_set_target(200);
    EXPECT_EQ(kxgl::wide_active_fbo(), fbo[2]);
    GL_BACKEND.wide_disable_target();
    EXPECT_EQ(kxgl::wide_active_fbo(), 0u);
    // A new width frees every surface.
    GL_BACKEND.wide_configure(400, 40);
    EXPECT_EQ(kxgl::wide_surface_for_x(0), -1);
    GL_BACKEND.wide_configure(0, 0);
    GL_BACKEND.wide_set_target(0);
    EXPECT_EQ(kxgl::wide_active_fbo(), 0u);
}

TEST_F(GlWide, SurfaceOverTheGpuLimitIsRefusedWithOneMessagePerConfiguration) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    const int limit = kxgl::g.gpu_limit;
    kxgl::g.gpu_limit = 400;
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_configure(500, 50);
    GL_BACKEND.wide_set_target(0);
    const std::string text = testing::internal::GetCapturedStdout();
    kxgl::g.gpu_limit = limit;
    EXPECT_EQ(kxgl::wide_active_fbo(), 0u);
    EXPECT_EQ(text,
              "kestrix: GL native-wide surface 427x512 at 1x exceeds the GPU limit 400; presenting 4:3\n"
              "kestrix: GL native-wide surface 500x512 at 1x exceeds the GPU limit 400; presenting 4:3\n");
}

TEST_F(GlWide, ClearsWriteColourAlphaAndStencilFromTheMaskBit) {
    if (!wide_up(2)) GTEST_SKIP() << "no GL context";
    const int s = kxgl::g.effective_scale;
    GL_BACKEND.wide_set_target(0);
    const GLuint fbo = kxgl::wide_active_fbo();
    ASSERT_NE(fbo, 0u);
    GL_BACKEND.wide_clear(0, 10, 4, 0x801F);         // red, mask bit
    GL_BACKEND.wide_clear_margins(0, 12, 1, 0x7C00, 2);  // blue, right margin only
    struct Case {
        int x, y;
        uint8_t stencil;
        uint32_t bgra;
    } cases[] = {
        {0, 10, 1, 0xFFFF0000u},       {kW - 1, 13, 1, 0xFFFF0000u}, {kW - kM, 12, 0, 0x000000FFu},
        {kW - kM - 1, 12, 1, 0xFFFF0000u}, {5, 12, 1, 0xFFFF0000u},      {5, 14, 0, 0x00000000u},
    };
    std::vector<uint32_t> px(size_t(kW) * s * 512 * s);
    int w = 0, h = 0;
    ASSERT_EQ(GL_BACKEND.wide_dump_full(px.data(), int(px.size()), &w, &h, 0), kW * s * 512 * s);
    for (const Case& k : cases) {
        const int x = k.x * s + 1, y = k.y * s + 1;
        EXPECT_EQ(px[size_t(y) * w + x], k.bgra) << k.x << "," << k.y;
        EXPECT_EQ(stencil_at(fbo, x, y) & 1, k.stencil) << k.x << "," << k.y;
    }
    // The readout of the display forces alpha; the dump keeps it.
    EXPECT_EQ(px[size_t(14 * s) * w] >> 24, 0u);
    EXPECT_EQ(rows(0, 14, 1)[0] >> 24, 0xFFu);
}

// The 4:3 centre comes from the high-resolution surface only when the
// background does not draw the whole wide width itself.
TEST_F(GlWide, CentreCopyStopsWhenTheBackgroundNeedsAFullComposite) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.fill_rect(0, 0, 400, 16, 0x001F);
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (const int full : {1, 0}) {
        gpu_ws_set_nw_flat_backdrop(full);
        GL_BACKEND.wide_clear(0, 0, 16, 0);
        EXPECT_EQ(rows(0, 0, 1)[kM + 10], full ? 0xFF000000u : 0xFFFF0000u) << "full composite " << full;
    }
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

TEST_F(GlWide, ClearsAndReadoutsRespectTheirLimits) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_clear(0, 0, 512, 0x0000);
    // Margins too wide for the width, or none: nothing is cleared.
    GL_BACKEND.wide_configure(kW, 300);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_clear_margins(0, 0, 4, 0x001F, 3);
    EXPECT_EQ(rows(0, 0, 1)[0], 0xFF000000u);
    GL_BACKEND.wide_configure(kW + 1, 0);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_clear_margins(0, 0, 4, 0x001F, 3);
    EXPECT_EQ(rows(0, 0, 1)[0], 0xFF000000u);
    // Ablation 1 skips clears.
    gl_renderer_set_ws_ablate(1);
    GL_BACKEND.wide_clear(0, 0, 4, 0x001F);
    gl_renderer_set_ws_ablate(0);
    EXPECT_EQ(rows(0, 0, 1)[0], 0xFF000000u);
    // A dump keeps whole rows only; rows below VRAM are not read out.
    const int w = kW + 1;
    std::vector<uint32_t> px(size_t(w) * 3 + 5);
    int ow = 0, oh = 0;
    EXPECT_EQ(GL_BACKEND.wide_dump_full(px.data(), int(px.size()), &ow, &oh, 0), w * 3);
    EXPECT_EQ(oh, 3);
    EXPECT_EQ(GL_BACKEND.wide_dump_full(px.data(), w - 1, &ow, &oh, 0), 0);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), w * 4, 0, 510, 8), w * 2);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), w * 4, 99, 0, 1), 0);  // no surface for 99
}

TEST_F(GlWide, FlatRectangleAcrossTheBandFillsTheWideWidth) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    const int target = 64, band = kW - 2 * kM;
    GL_BACKEND.wide_set_target(target);
    GL_BACKEND.wide_clear(target, 0, 512, 0x0000);
    struct Case {
        int x, y, w, ablate;
    } cases[] = {{target, 20, band, 0}, {target + 1, 24, band, 0}, {target - 4, 40, band + 10, 1}};
    for (const Case& k : cases) {
        gl_renderer_set_ws_ablate(k.ablate);
        GL_BACKEND.draw_flat_rect(k.x, k.y, k.w, 2, 0x03E0);
        gl_renderer_set_ws_ablate(0);
    }
    const std::vector<uint32_t> r = rows(target, 0, 64);
    const auto green = [&](int x, int row) { return r[size_t(row) * kW + x] == 0xFF00FF00u; };
    EXPECT_TRUE(green(0, 20) && green(kW - 1, 21));
    EXPECT_FALSE(green(0, 24) || green(kW - 1, 24));
    EXPECT_FALSE(green(0, 40) || green(kW - 1, 40));
    // Drawn without mask check: those rows of the wide stencil are stale.
    int dirty[4];
    kxgl::wst_dirty_rect(kxgl::wide_slot_of_fbo(kxgl::wide_active_fbo()), dirty);
    EXPECT_EQ(dirty[0], 0);
    EXPECT_EQ(dirty[2], kW);
    EXPECT_LE(dirty[1], 20);
    EXPECT_GE(dirty[3], 22);
}

// A wide surface's stencil follows the colour alpha once mask check turns on:
// a masked draw into it refuses exactly the pixels with the mask bit.
TEST_F(GlWide, MaskCheckRebuildsTheWideStencil) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.wide_set_target(0);
    const GLuint fbo = kxgl::wide_active_fbo();
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_flat_rect(0, 100, kW - 2 * kM, 4, 0x001F);  // alpha 1 across the wide width
    kxgl::flush_flat_batch_impl();
    GL_BACKEND.set_mask_bits(0, 0);
    // The stencil says nothing yet; turning mask check on rebuilds it.
    EXPECT_EQ(stencil_at(fbo, 3, 101) & 1, 1);  // the draw set it by its own stencil op
    kxgl::c.mask_stencil_in_step = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(stencil_at(fbo, 3, 101) & 1, 1);
    EXPECT_EQ(stencil_at(fbo, 3, 99) & 1, 0);
    EXPECT_EQ(kxgl::c.mask_stencil_in_step, 1);
    GL_BACKEND.set_mask_bits(0, 0);
}

TEST_F(GlWide, FeedbackCopiesTexelsFromAnotherSurfaceWithoutDrift) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    // Source surface at target 0: two texels, one transparent black.
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_clear(0, 0, 512, 0x0000);
    GL_BACKEND.wide_clear(0, 50, 1, 0x4631);  // (17, 17, 17)
    GL_BACKEND.wide_set_target(300);
    GL_BACKEND.wide_clear(300, 0, 512, 0x7FFF);
    const int dst_x = 300 + 10, src_x = 10;
    // Neutral modulation, raw off, opaque: feed back rows 49..50 repeatedly.
    for (int i = 0; i < 4; ++i) GL_BACKEND.wide_feedback_rect(0, src_x, 49, dst_x, 49, 20, 2, 128, 128, 128, 0, -1);
    const std::vector<uint32_t> r = rows(300, 49, 2);
    const int col = kM + 10 + 5;
    EXPECT_EQ(r[col], 0xFFFFFFFFu);                    // row 49: 0x0000 skipped
    EXPECT_EQ(r[size_t(kW) + col], 0xFF8C8C8Cu);       // row 50: 136 x 128 / 255 x 2 = 137, level 17
    EXPECT_EQ(r[size_t(kW) + col + 20], 0xFFFFFFFFu);  // outside the rectangle
    // Same surface as source, or no source: nothing.
    GL_BACKEND.wide_feedback_rect(300, 0, 0, 300, 0, 8, 8, 0, 0, 0, 1, -1);
    GL_BACKEND.wide_feedback_rect(77, 0, 0, 300, 0, 8, 8, 0, 0, 0, 1, -1);
    EXPECT_EQ(rows(300, 0, 1)[kM], 0xFFFFFFFFu);
}

TEST_F(GlWide, PresentsWriteFrameRecordsOfTheWideWork) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    if (!kxgl::g.timing) GTEST_SKIP() << "no GL timer queries";
    kxgl::gl_perf_present_enter();
    kxgl::gl_perf_present_exit(0);  // closes the frame before
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(8);
    GL_BACKEND.wide_clear(0, 0, 10, 0);
    kxgl::gl_perf_present_enter();
    kxgl::gl_perf_present_exit(1);
    // A present's record is written when its timing slot comes round again.
    for (int i = 0; i < 3; ++i) {
        kxgl::gl_perf_present_enter();
        kxgl::gl_perf_present_exit(0);
    }
    ASSERT_EQ(kxgl::s_frame_perf.total, 2u);
    const kxgl::FramePerfRecord& r = kxgl::s_frame_perf.rec[1];
    EXPECT_EQ(r.wide_target_sets, 2.0);
    EXPECT_EQ(r.fbo_creations, 2.0);
    EXPECT_EQ(r.wide_frame, 1);
    EXPECT_GE(r.cpu_wide_ms, 0.0);
    // The clear was one native-wide pass, timed on the GPU.
    EXPECT_EQ(r.wide_passes, 1.0);
    EXPECT_GE(r.wide_gpu_ms, 0.0);
    EXPECT_EQ(kxgl::s_frame_perf.rec[0].wide_passes, 0.0);
    double agg[18];
    EXPECT_EQ(gl_renderer_perf_aggregate(1, agg), 1);
    EXPECT_EQ(agg[12], 1.0);
    EXPECT_EQ(agg[16], 2.0);
    EXPECT_EQ(gl_renderer_perf_aggregate(0, agg), 1);
}

TEST_F(GlWide, StagingTextureRefusedAboveTheGpuLimitKeepsItsSize) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GLuint tex = kxgl::make_tex(GL_RGBA8, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
    int w = 16, h = 16, told = 0;
    const int limit = kxgl::g.gpu_limit;
    kxgl::g.gpu_limit = 2048;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kxgl::stage_tex_grow(tex, &w, &h, 4096, 100, "test scratch", &told));
    EXPECT_FALSE(kxgl::stage_tex_grow(tex, &w, &h, 4096, 100, "test scratch", &told));
    EXPECT_TRUE(kxgl::stage_tex_grow(tex, &w, &h, 64, 8, "test scratch", &told));
    EXPECT_TRUE(kxgl::stage_tex_grow(tex, &w, &h, 8, 8, "test scratch", &told));
    const std::string text = testing::internal::GetCapturedStdout();
    kxgl::g.gpu_limit = limit;
    glDeleteTextures(1, &tex);
    EXPECT_EQ(text, "kestrix: GL test scratch 4096x100 refused (GPU limit 2048); kept at 16x16\n");
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 16);
}

// The native-wide decision of a flush: fast mode leaves batches inside the
// 4:3 window to the centre copy; everything else is redrawn and noted.
TEST_F(GlWide, FastModeSkipsOnlyBatchesInsideTheWindow) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_set_target(0);
    const int slot = kxgl::wide_slot_of_fbo(kxgl::wide_active_fbo());
    ASSERT_GE(slot, 0);
    struct Case {
        int x0, x1, stretch_on, view;
        bool needed;
    } cases[] = {
        {10, 300, 0, 0, false}, {10, 320, 0, 0, false}, {10, 321, 0, 0, true},
        {-1, 300, 0, 0, true},  {10, 300, 1, 0, true},  {10, 300, 0, 1, true},
    };
    const int stretch = g_ws_bd_stretch_on;
    for (const Case& k : cases) {
        g_ws_bd_stretch_on = k.stretch_on;
        GL_BACKEND.wide_set_view(k.view, 0, 0, 0);
        const float v[3 * 6] = {float(k.x0), 10, 0, 0, 0, 0, float(k.x1), 10, 0, 0, 0, 0, float(k.x0), 20, 0, 0, 0, 0};
        EXPECT_EQ(kxgl::wide_pass_needed(v, 3, 6), k.needed) << k.x0 << ".." << k.x1;
    }
    GL_BACKEND.wide_set_view(0, 0, 0, 0);
    // Through a flush: only the batch that needs the pass is noted as drawn.
    g_ws_bd_stretch_on = 0;
    int dirty[4];
    tri(10, 100, 300, 100, 10, 110, 0x001F);
    kxgl::flush_flat_batch_impl();
    kxgl::wst_dirty_rect(slot, dirty);
    EXPECT_TRUE(dirty[0] >= dirty[2]);
    tri(10, 100, 321, 100, 10, 110, 0x001F);
    kxgl::flush_flat_batch_impl();
    kxgl::wst_dirty_rect(slot, dirty);
    g_ws_bd_stretch_on = stretch;
    EXPECT_EQ(dirty[0], kM + 10 - 2);
    EXPECT_EQ(dirty[2], kM + 321 + 3);
}

TEST_F(GlWide, BackdropStretchByClass) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.wide_set_target(100);
    const int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, edge = g_ws_tex_edge_pct;
    struct Case {
        int stretch_on, pct, edge, cls;
        float scale, centre;
    } cases[] = {
        {1, 0, 0, 1, 427.0f / 321.0f, 260.5f}, {1, 150, 0, 1, 1.5f, 260.5f},
        {1, 0, 0, 2, -427.0f / 321.0f, 260.5f}, {1, 0, 120, 2, -1.2f, 260.5f},
        {1, 0, 0, 0, 1.0f, 0.0f},              {0, 0, 0, 1, 1.0f, 0.0f},
    };
    for (const Case& k : cases) {
        g_ws_bd_stretch_on = k.stretch_on, g_ws_bd_stretch_pct = k.pct, g_ws_tex_edge_pct = k.edge;
        const kxgl::WideStretch st = kxgl::wide_stretch(k.cls);
        EXPECT_FLOAT_EQ(st.scale, k.scale) << k.cls << " " << k.pct << " " << k.edge;
        EXPECT_FLOAT_EQ(st.centre, k.centre) << k.cls;
    }
    // The 4:3 window the backdrop test measures against is the target's.
    g_ws_bd_stretch_on = 1;
    const int xs[3] = {110, 400, 110};
    EXPECT_EQ(kxgl::bd_prim_gate(xs, 3, 1), 1);
    GL_BACKEND.wide_set_target(0);
    EXPECT_EQ(kxgl::bd_prim_gate(xs, 3, 1), 0);
    g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct, g_ws_tex_edge_pct = edge;
}

// Stale stencil noted while mask check is already on (frame generation adds
// such rectangles) is rebuilt before the next draw, unless fast mode leaves
// the centre to the centre copy.
TEST_F(GlWide, DrawsUnderMaskCheckRebuildTheStaleStencilFirst) {
    if (!wide_up(2)) GTEST_SKIP() << "no GL context";
    struct Case {
        int fast;
        bool stays;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& k : cases) {
        gl_renderer_set_wide_fast(k.fast);
        GL_BACKEND.wide_set_target(0);
        const int slot = kxgl::wide_slot_of_fbo(kxgl::wide_active_fbo());
        GL_BACKEND.set_mask_bits(0, 1);
        kxgl::wst_add(slot, 100, 10, 200, 20);
        tri(10, 100, 20, 100, 10, 110, 0x001F);
        kxgl::flush_flat_batch_impl();
        int got[4];
        kxgl::wst_dirty_rect(slot, got);
        EXPECT_EQ(got[0] < got[2], k.stays) << "fast " << k.fast;
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.wide_configure(0, 0);
        GL_BACKEND.wide_configure(kW, kM);
    }
}

TEST_F(GlWide, DrawsWithoutMaskCheckNoteTheirRectangle) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        float x0, x1, y0, y1;
        int xoff, check;
        float scale, centre;
        int want[4];  // x0, y0, x1, y1; empty when x0 >= x1
    } cases[] = {
        {10, 20, 0, 1, 0, 0, 1, 0, {8, 0, 23, 4}},
        {1, 20, 100, 110.5f, 0, 0, 1, 0, {0, 98, 23, 114}},
        {10, 20, 505, 509, 53, 0, 1, 0, {61, 503, 76, 512}},
        {400, 420, 50, 60, 53, 0, 1, 0, {451, 48, kW, 63}},
        {10, 20, 0, 1, 0, 1, 1, 0, {0, 0, 0, 0}},  // under mask check: nothing
        {0, 10, 10, 20, 0, 0, 2, 100, {0, 8, 0, 0}},  // scaled about 100: -100..-80, left of the surface
        {300, 321, 10, 20, 53, 0, 2, 160, {53 + 440 - 2, 8, kW, 23}},
    };
    for (const Case& k : cases) {
        GL_BACKEND.wide_configure(0, 0);
        GL_BACKEND.wide_configure(kW, kM);
        GL_BACKEND.wide_set_target(0);
        const GLuint f = kxgl::wide_active_fbo();
        const float v[3 * 6] = {k.x0, k.y0, 0, 0, 0, 0, k.x1, k.y0, 0, 0, 0, 0, k.x0, k.y1, 0, 0, 0, 0};
        kxgl::wst_note_draw(f, v, 3, 6, k.xoff, k.check, k.scale, k.centre);
        int got[4];
        kxgl::wst_dirty_rect(kxgl::wide_slot_of_fbo(f), got);
        if (k.want[0] >= k.want[2]) {
            EXPECT_TRUE(got[0] >= got[2] || got[1] >= got[3]) << k.x0 << " " << k.y0;
            continue;
        }
        EXPECT_EQ(got[0], k.want[0]) << k.x0 << " " << k.y0;
        EXPECT_EQ(got[1], k.want[1]) << k.x0 << " " << k.y0;
        EXPECT_EQ(got[2], k.want[2]) << k.x0 << " " << k.y0;
        EXPECT_EQ(got[3], k.want[3]) << k.x0 << " " << k.y0;
    }
}

// Turning mask check on rebuilds what was drawn without it: in fast mode the
// margins at once, the centre left for the centre copy.
TEST_F(GlWide, MaskCheckRebuildsOnlyTheNotedRectangleInFastMode) {
    if (!wide_up(2)) GTEST_SKIP() << "no GL context";
    struct Case {
        int fast, full;
        int left[4];  // what stays noted
    } cases[] = {{1, 0, {kM, 50, kW - kM, 63}}, {0, 0, {0, 0, 0, 0}}, {1, 1, {0, 0, 0, 0}}};
    for (const Case& k : cases) {
        if (k.full) setenv("PSX_GL_WIDE_STENCIL_FULL", "1", 1);
        kxgl::wide_settings_reread();
        GL_BACKEND.wide_configure(0, 0);
        GL_BACKEND.wide_configure(kW, kM);
        gl_renderer_set_wide_fast(k.fast);
        GL_BACKEND.wide_set_target(0);
        const int slot = kxgl::wide_slot_of_fbo(kxgl::wide_active_fbo());
        kxgl::wst_add(slot, 10, 50, 420, 63);
        const uint64_t deferred = kxgl::wide_stats.deferred, area = kxgl::wide_stats.rebuilt_area;
        kxgl::c.mask_stencil_in_step = 0;
        GL_BACKEND.set_mask_bits(0, 1);
        GL_BACKEND.set_mask_bits(0, 0);
        int got[4];
        kxgl::wst_dirty_rect(slot, got);
        EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(k.left, k.left + 4)) << "fast " << k.fast;
        const uint64_t s = 2, rows = 13 * s;
        const uint64_t want_area = k.full   ? uint64_t(kW) * s * 512 * s
                                   : k.fast ? (uint64_t(kM - 10) + (420 - (kW - kM))) * s * rows
                                            : 410 * s * rows;
        EXPECT_EQ(kxgl::wide_stats.rebuilt_area - area, want_area) << "fast " << k.fast << " full " << k.full;
        EXPECT_EQ(kxgl::wide_stats.deferred - deferred, k.fast && !k.full ? 1u : 0u);
        unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    }
    kxgl::wide_settings_reread();
}

TEST_F(GlWide, AblationModesOfTheNativeWidePass) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        int ablate;
        bool drawn, noted;
    } cases[] = {{0, true, true}, {1, false, false}, {2, false, true}, {3, false, true}};
    for (const Case& k : cases) {
        GL_BACKEND.wide_configure(0, 0);
        GL_BACKEND.wide_configure(kW, kM);
        GL_BACKEND.wide_set_target(0);
        const GLuint fbo = kxgl::wide_active_fbo();
        gl_renderer_set_ws_ablate(k.ablate);
        tri(-20, 30, 10, 30, -20, 40, 0x001F);  // reaches into the left margin
        kxgl::flush_flat_batch_impl();
        kxgl::hiw_flush_queue();
        gl_renderer_set_ws_ablate(0);
        uint32_t px = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(kM - 15, 31, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_EQ(px == 0x000000F8u, k.drawn) << k.ablate << " " << std::hex << px;
        int got[4];
        kxgl::wst_dirty_rect(kxgl::wide_slot_of_fbo(fbo), got);
        EXPECT_EQ(got[0] < got[2], k.noted) << k.ablate;
    }
}

}  // namespace
