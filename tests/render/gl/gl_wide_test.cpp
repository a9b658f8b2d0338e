// Native-wide operations of the GL backend on real surfaces: the slots, the
// clears with their mask stencil, the readouts, feedback rectangles, the
// flat backdrop extension and the frame record of their CPU work.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/present/present_internal.h"

#include <cstring>

namespace {

using kxgl::ds;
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
        {0, 10, 1, 0xFFF80000u},       {kW - 1, 13, 1, 0xFFF80000u}, {kW - kM, 12, 0, 0x000000F8u},
        {kW - kM - 1, 12, 1, 0xFFF80000u}, {5, 12, 1, 0xFFF80000u},      {5, 14, 0, 0x00000000u},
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
    const auto green = [&](int x, int row) { return r[size_t(row) * kW + x] == 0xFF00F800u; };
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
    EXPECT_EQ(r[col], 0xFFF8F8F8u);                    // row 49: 0x0000 skipped
    EXPECT_EQ(r[size_t(kW) + col], 0xFF898989u);       // row 50: 136 x 128 / 255 x 2 = 137
    EXPECT_EQ(r[size_t(kW) + col + 20], 0xFFF8F8F8u);  // outside the rectangle
    // Same surface as source, or no source: nothing.
    GL_BACKEND.wide_feedback_rect(300, 0, 0, 300, 0, 8, 8, 0, 0, 0, 1, -1);
    GL_BACKEND.wide_feedback_rect(77, 0, 0, 300, 0, 8, 8, 0, 0, 0, 1, -1);
    EXPECT_EQ(rows(300, 0, 1)[kM], 0xFFF8F8F8u);
}

TEST_F(GlWide, PresentsWriteFrameRecordsOfTheWideWork) {
    if (!wide_up(1)) GTEST_SKIP() << "no GL context";
    kxgl::g.timing = 1;
    kxgl::g.perf_freq = 1000;
    kxgl::gl_perf_present_enter();
    kxgl::gl_perf_present_exit(0);  // closes the frame before
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(8);
    GL_BACKEND.wide_clear(0, 0, 10, 0);
    kxgl::gl_perf_present_enter();
    kxgl::gl_perf_present_exit(1);
    ASSERT_EQ(kxgl::s_frame_perf.total, 2u);
    const kxgl::FramePerfRecord& r = kxgl::s_frame_perf.rec[1];
    EXPECT_EQ(r.wide_target_sets, 2.0);
    EXPECT_EQ(r.fbo_creations, 2.0);
    EXPECT_EQ(r.wide_frame, 1);
    EXPECT_GE(r.cpu_wide_ms, 0.0);
    double agg[18];
    EXPECT_EQ(gl_renderer_perf_aggregate(1, agg), 1);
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

}  // namespace
