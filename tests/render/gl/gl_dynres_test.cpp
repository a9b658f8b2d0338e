// Live internal-scale changes on llvmpipe: what the surface holds after a
// step, the clamps of requests and live changes, postponed and refused
// steps, and steps carried by the render thread's ring.
#include "render/gl/gl_draw_fixture.h"

#include <string>
#include <vector>

#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/present/present_internal.h"
#include "support/scoped_env.h"

using namespace kxgl;

namespace {

class GlDynres : public GlDraw {
protected:
    void TearDown() override {
        if (window_) {
            gl_renderer_render_thread_stop();
            dyn_test_set_pass_active(0);
            dyn_test_fail_alloc(0);
            gl_renderer_set_dynamic_resolution(0);
            dyn_test_reread_env();
        }
        GlDraw::TearDown();
    }
    // The renderer at scale with dynamic resolution on (ceiling = scale).
    bool up_dyn(int scale) {
        gl_renderer_set_dynamic_resolution(1);
        if (!up(scale)) return false;
        flush_cpu_upload();
        return gl_renderer_dynamic_resolution_ceiling() == scale;
    }
    static DynresStats stats() {
        DynresStats s{};
        gl_renderer_dynres_stats(&s);
        return s;
    }
    // The high-resolution surface as RGBA words, bottom (VRAM row 0) first.
    static std::vector<uint32_t> surface() {
        const int s = g.surface_scale;
        std::vector<uint32_t> px(size_t(kVramW) * s * kVramH * s);
        glBindTexture(GL_TEXTURE_2D, g.hr_tex);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }
    // Every surface pixel different from its neighbours.
    static uint32_t pattern(int x, int y) { return (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) | 0xFF000000u; }
    static void fill_pattern() {
        const int s = g.surface_scale, w = kVramW * s, h = kVramH * s;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = pattern(x, y);
        glBindTexture(GL_TEXTURE_2D, g.hr_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
};

// 2x to 4x: the display area and the drawing area outside it keep every
// 2x pixel (each now 2 x 2); the rest of VRAM comes back from its 1x copy.
TEST_F(GlDynres, StepKeepsDisplayAndDrawingAreasAtFullDetail) {
    ASSERT_TRUE(up_dyn(4));
    ASSERT_EQ(dyn_apply(2, nullptr), 1);
    fill_pattern();
    ds.left = 600, ds.top = 300, ds.right = 699, ds.bottom = 379;
    const int32_t display[5] = {0, 16, 8, 320, 240};
    ASSERT_EQ(dyn_apply(4, display), 1);
    EXPECT_EQ(g.surface_scale, 4);
    EXPECT_EQ(g.effective_scale, 4);
    const std::vector<uint32_t> got = surface();
    const auto in = [](int x, int y, int x0, int y0, int w, int h) {
        return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
    };
    size_t bad = 0;
    for (int Y = 0; Y < kVramH * 4; Y += 3)
        for (int X = 0; X < kVramW * 4; X += 3) {
            const int vx = X / 4, vy = Y / 4;
            const bool kept = in(vx, vy, 16, 8, 320, 240) || in(vx, vy, 600, 300, 100, 80);
            const uint32_t want = kept ? pattern(2 * vx + (X % 4) / 2, 2 * vy + (Y % 4) / 2) : pattern(2 * vx, 2 * vy);
            if (got[size_t(Y) * kVramW * 4 + X] != want && bad++ < 3)
                ADD_FAILURE() << "at " << X << "," << Y << (kept ? " (kept)" : "");
        }
    EXPECT_EQ(bad, 0u);
    const DynresStats s = stats();
    EXPECT_EQ(s.last_from, 2u);
    EXPECT_EQ(s.last_to, 4u);
    EXPECT_EQ(s.rects_kept, 2u);
    EXPECT_EQ(s.steps, 2u);
    EXPECT_EQ(s.surface_reallocs, 2u);
}

TEST_F(GlDynres, RequestsAreClampedAndRepeatsCostNothing) {
    ASSERT_TRUE(up_dyn(3));
    struct Case {
        int request, scale;
    };
    for (const Case c : {Case{0, 1}, Case{2, 2}, Case{1, 1}, Case{9, 3}, Case{-4, 1}}) {
        EXPECT_EQ(gl_renderer_step_internal_scale_now(c.request), 1) << c.request;
        EXPECT_EQ(g.surface_scale, c.scale) << c.request;
    }
    const uint64_t steps = stats().steps;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(stats().steps, steps);
    // A request waits for the next present.
    EXPECT_EQ(gl_renderer_request_internal_scale(7), 1);
    EXPECT_EQ(stats().pending, 3u);
    EXPECT_EQ(g.surface_scale, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(g.surface_scale, 3);
    EXPECT_EQ(stats().pending, 0u);
}

TEST_F(GlDynres, SwitchOnNeedsAScaledSurfaceOfItsOwn) {
    // 1x: no ceiling.
    ASSERT_FALSE(up_dyn(1));
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    gl_renderer_shutdown();
    // Dual rasterisation: no ceiling and no live changes.
    gl_renderer_set_dynamic_resolution(0);
    ASSERT_TRUE(up(2));
    gl_renderer_set_cpu_auth_dual(1);
    gl_renderer_set_dynamic_resolution(1);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(4), 0u);
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
}

// A live change to 16 stops at 8 under an 8192 texture limit or a 256 MiB
// budget (8 x 8 x 4 MiB fits, 9 x 9 x 4 MiB does not).
TEST_F(GlDynres, LiveChangeStaysWithinTheLimits) {
    gl_renderer_set_dynamic_resolution(0);
    ASSERT_TRUE(up(1));
    struct Case {
        int limit;
        uint64_t budget;
    };
    for (const Case c : {Case{8192, 0}, Case{0, 256ull << 20}}) {
        g.gpu_limit = c.limit, g.budget = c.budget;
        EXPECT_EQ(gl_renderer_set_internal_scale_live(16), 8) << c.limit;
        EXPECT_EQ(g.surface_scale, 8);
        EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
    }
}

TEST_F(GlDynres, StepDuringARenderPassWaitsForThePresent) {
    ASSERT_TRUE(up_dyn(2));
    dyn_test_set_pass_active(1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    EXPECT_EQ(g.surface_scale, 2);
    EXPECT_EQ(stats().deferred, 1u);
    EXPECT_EQ(stats().pending, 1u);
    dyn_test_set_pass_active(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(g.surface_scale, 1);
}

TEST_F(GlDynres, SwitchingOffAtALowerLevelReturnsToTheCeiling) {
    ASSERT_TRUE(up_dyn(2));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    gl_renderer_set_dynamic_resolution(0);
    EXPECT_EQ(stats().pending, 2u);
    EXPECT_EQ(stats().ceiling, 0u);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(g.surface_scale, 2);
}

TEST_F(GlDynres, GrowthWithoutASurfaceIsRefused) {
    ASSERT_TRUE(up_dyn(2));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    dyn_test_fail_alloc(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: dynamic resolution 1x -> 2x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(g.surface_scale, 1);
    EXPECT_EQ(stats().refused, 1u);
    // A shrink keeps the larger surface and uses its top-left part.
    dyn_test_fail_alloc(0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    dyn_test_fail_alloc(1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(g.surface_scale, 1);
    EXPECT_EQ(g.allocated_scale, 2);
}

TEST_F(GlDynres, TimingSwitchPrintsTheStages) {
    kxtest::ScopedEnv env("PSX_DYNRES_TIMING", "1");
    dyn_test_reread_env();
    ASSERT_TRUE(up_dyn(2));
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("kestrix: dynamic resolution 2x -> 1x in ", 0), 0u) << out;
    EXPECT_NE(out.find("(drain "), std::string::npos) << out;
    EXPECT_NE(out.find(", wide "), std::string::npos) << out;
}

// With the render thread a step is recorded and takes effect in ring order.
TEST_F(GlDynres, RenderThreadCarriesTheStepInItsRing) {
    gr_set_backend(1);
    ASSERT_TRUE(up_dyn(2));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(stats().scale, 1u);  // what the emulation thread recorded
    // A repeat of the recorded scale is not recorded again.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(g.surface_scale, 1);
    EXPECT_EQ(stats().steps, 1u);
    gl_renderer_render_thread_stop();
    gr_set_backend(0);
}

// Native-wide surfaces are made again at the new scale (or, without memory
// for a new one, rescaled in place), the active one stays the wide target,
// and their pixels come across rescaled.
TEST_F(GlDynres, WideSurfacesFollowTheStep) {
    for (const int fail : {0, 1}) {
        ASSERT_TRUE(up_dyn(2));
        gl_renderer_set_wide_fast(0);
        GL_BACKEND.wide_configure(400, 40);
        GL_BACKEND.wide_set_target(0);
        WideSurface ws{};
        ASSERT_TRUE(wide_surface_get(0, &ws));
        const GLuint old_tex = ws.tex;
        const int w2 = 400 * 2, h2 = 512 * 2;
        std::vector<uint32_t> px(size_t(w2) * h2);
        for (int y = 0; y < h2; ++y)
            for (int x = 0; x < w2; ++x) px[size_t(y) * w2 + x] = pattern(x, y);
        glBindTexture(GL_TEXTURE_2D, ws.tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w2, h2, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        dyn_test_fail_alloc(fail);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
        dyn_test_fail_alloc(0);
        ASSERT_TRUE(wide_surface_get(0, &ws));
        EXPECT_EQ(ws.level, 1);
        EXPECT_EQ(wide_active_fbo(), ws.fbo);
        EXPECT_EQ(ws.tex == old_tex, fail == 1);
        EXPECT_EQ(stats().wide_reallocs, fail ? 0u : 1u);
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, ws.tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint32_t> got(size_t(tw) * th);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        size_t bad = 0;
        for (int y = 0; y < 512; y += 7)
            for (int x = 0; x < 400; x += 5) bad += got[size_t(y) * tw + x] != pattern(2 * x, 2 * y);
        EXPECT_EQ(bad, 0u) << "fail " << fail;
        GL_BACKEND.wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gl_renderer_shutdown();
    }
}

// A native-wide surface is refused when it would not fit at the ceiling the
// scale may step back up to, even while the current scale is lower.
TEST_F(GlDynres, NativeWideSurfaceMustFitAtTheCeiling) {
    ASSERT_TRUE(up_dyn(2));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    ASSERT_EQ(g.effective_scale, 1);
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_configure(400, 40);
    const int limit = g.gpu_limit;
    g.gpu_limit = 600;
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(0);
    const std::string text = testing::internal::GetCapturedStdout();
    g.gpu_limit = limit;
    EXPECT_EQ(wide_active_fbo(), 0u);
    EXPECT_EQ(text, "kestrix: GL native-wide surface 800x1024 at 2x exceeds the GPU limit 600; presenting 4:3\n");
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
}

// While dynamic resolution is on, swaps and render-pass costs are added to the
// host ledger; while it is off nothing is.
TEST_F(GlDynres, SwapsAndPassCostsFeedTheHostLedger) {
    ASSERT_TRUE(up_dyn(2));
    uint64_t before[6], after[6];
    gl_renderer_host_ledger(before);
    gl_swap_now();
    gl_swap_now();
    gl_renderer_pass_note_cost(gl_renderer_perf_frequency() / 1000);  // 1 ms
    gl_renderer_host_ledger(after);
    EXPECT_EQ(after[5] - before[5], 2u);
    EXPECT_GE(after[3], before[3]);
    EXPECT_NEAR(double(after[1] - before[1]), 1e6, 1e3);
    gl_renderer_set_dynamic_resolution(0);
    gl_renderer_host_ledger(before);
    gl_swap_now();
    gl_renderer_pass_note_cost(1000);
    gl_renderer_host_ledger(after);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

}  // namespace
