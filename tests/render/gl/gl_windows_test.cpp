// High-resolution windows on real surfaces: tile allocation with its
// messages and starting content, the deferred pass queue into the tiles, the
// lines of a batch at 1x, tile clears and mask checks inside tiles.
#include "render/gl/gl_draw_fixture.h"

#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"

namespace {

using kxgl::ds;
using kxgl::g;
using kxgl::GL_BACKEND;
using kxgl::glBindFramebuffer;

class GlWindows : public GlDraw {
protected:
    void TearDown() override {
        if (window_) gr_set_backend(0);
        GlDraw::TearDown();
    }
    // VRAM at 1x with the displayed area at 4x.
    bool window_up(int scale = 4) {
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        if (!up(scale)) return false;
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        return g.window_mode == 1 && g.effective_scale == scale && g.surface_scale == 1;
    }
    static int tile(int x0, int x1, uint32_t replace = 0, std::string* out = nullptr) {
        testing::internal::CaptureStdout();
        const int i = kxgl::hiw_alloc_tile(x0, x1, replace);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return i;
    }
    static uint32_t read(GLuint fbo, int x, int y) {
        uint32_t v = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &v);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return v;
    }
    static kxgl::HiwTile tile_at(int i) {
        kxgl::HiwTile t[kxgl::kHiwMaxTiles];
        EXPECT_GT(kxgl::hiw_tiles(t), i);
        return t[i];
    }
    // A VRAM pixel's top-left sample in tile i.
    static uint32_t tile_px(int i, int x, int y) {
        const kxgl::HiwTile t = tile_at(i);
        return read(t.fbo, (x - t.start) * g.effective_scale, y * g.effective_scale);
    }
    static uint32_t hr_px(int x, int y) { return read(g.hr_fbo, x, y); }
    static void clear_fbo(GLuint fbo, int x, int y, int w, int h, float r, float gr, float b, float a) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
        glClearColor(r, gr, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

constexpr uint32_t kRed = 0x000000F8u;  // RGBA8 of 0x001F, alpha 0

TEST_F(GlWindows, ATileStartsFromTheSurfaceAndFromTilesItOverlaps) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    GL_BACKEND.fill_rect(0, 0, 16, 16, 0x001F);
    std::string text;
    ASSERT_EQ(tile(0, 320, 0, &text), 0);
    EXPECT_EQ(text, "kestrix: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n");
    EXPECT_EQ(tile_px(0, 5, 5), kRed);
    EXPECT_EQ(tile_px(0, 20, 5), 0u);
    // Sub-pixel detail drawn only in the tile survives into a tile replacing it.
    const GLuint first = tile_at(0).fbo;
    clear_fbo(first, 100 * 4 + 1, 0, 1, 1, 0, 1, 0, 1);
    ASSERT_EQ(tile(64, 384, 1u, &text), 0);
    EXPECT_EQ(text, "kestrix: GL high-resolution window x=[64,384) at 4x: 1280x2048 (20 MiB; 1 tile)\n");
    const kxgl::HiwTile t = tile_at(0);
    EXPECT_EQ(t.start, 64);
    EXPECT_EQ(read(t.fbo, (100 - 64) * 4 + 1, 0), 0xFF00FF00u);
    EXPECT_EQ(read(t.fbo, (100 - 64) * 4, 0), 0u);
    EXPECT_EQ(kxgl::hiw_window_count(), 1);
}

TEST_F(GlWindows, AFifthTileIsRefusedWithoutAMessage) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    std::string text;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tile(i * 64, i * 64 + 64), i);
    EXPECT_EQ(tile(256, 320, 0, &text), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(tile(256, 320, 1u, &text), 3);
    EXPECT_EQ(text, "kestrix: GL high-resolution window x=[256,320) at 4x: 256x2048 (4 MiB; 4 tiles)\n");
    // Beyond the GPU limit: refused quietly too.
    const int limit = g.gpu_limit;
    g.gpu_limit = 1024;
    EXPECT_EQ(tile(0, 64, 0xF, &text), -1);
    g.gpu_limit = limit;
    EXPECT_EQ(text, "");
}

TEST_F(GlWindows, AnAllocationFailureIsToldOnce) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    const int limit = g.gpu_limit, scale = g.effective_scale;
    const uint64_t budget = g.budget;
    g.gpu_limit = 0, g.budget = 0, g.effective_scale = 32;  // wider than any driver takes
    std::string first, second;
    EXPECT_EQ(tile(0, 1024, 0, &first), -1);
    EXPECT_EQ(tile(0, 1024, 0, &second), -1);
    g.gpu_limit = limit, g.budget = budget, g.effective_scale = scale;
    EXPECT_EQ(first, "kestrix: GL high-resolution window 32768x16384 failed to allocate; that display presents at 1x\n");
    EXPECT_EQ(second, "");
    EXPECT_EQ(kxgl::hiw_window_count(), 0);
    // A renderer restart frees every window and tells the next failure again.
    kxgl::hiw_free_all();
    g.gpu_limit = 0, g.budget = 0, g.effective_scale = 32;
    std::string after_restart;
    EXPECT_EQ(tile(0, 1024, 0, &after_restart), -1);
    g.gpu_limit = limit, g.budget = budget, g.effective_scale = scale;
    EXPECT_EQ(after_restart, first);
}

TEST_F(GlWindows, QueuedBatchesReachEveryTileTheyOverlap) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    ASSERT_EQ(tile(0, 64), 0);
    ASSERT_EQ(tile(64, 128), 1);
    flat_rect(60, 20, 8, 4, 0x001F);
    flush_all();
    EXPECT_EQ(kxgl::hiw_queue_size(), 1);
    EXPECT_EQ(tile_px(0, 61, 21), 0u);  // not drawn until the queue drains
    // A clear of no width neither clears nor drains.
    kxgl::hiw_clear_rect(60, 20, 0, 4, 0, 1, 0);
    EXPECT_EQ(kxgl::hiw_queue_size(), 1);
    kxgl::hiw_flush_queue();
    EXPECT_EQ(kxgl::hiw_queue_size(), 0);
    EXPECT_EQ(tile_px(0, 60, 20), kRed);
    EXPECT_EQ(tile_px(0, 63, 23), kRed);
    EXPECT_EQ(tile_px(1, 64, 20), kRed);
    EXPECT_EQ(tile_px(1, 67, 23), kRed);
    EXPECT_EQ(tile_px(1, 68, 20), 0u);
    EXPECT_EQ(tile_px(0, 61, 24), 0u);
    EXPECT_EQ(hr_px(60, 20), kRed);
    // A fill clears the tiles as well.
    GL_BACKEND.fill_rect(62, 20, 4, 4, 0x7C00);
    EXPECT_EQ(tile_px(0, 62, 21), 0x00F80000u);
    EXPECT_EQ(tile_px(1, 65, 21), 0x00F80000u);
    EXPECT_EQ(tile_px(0, 61, 21), kRed);
}

TEST_F(GlWindows, LinesStayOnePixelAtOneXAndAreQuadsInTheTiles) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    ASSERT_EQ(tile(0, 64), 0);
    const int xs[2] = {10, 30}, ys[2] = {10, 10};
    const uint16_t cs[2] = {0x001F, 0x001F};
    kxgl::gpu_geometry(GL_LINES, xs, ys, cs, 2, -1);
    tri(40, 40, 50, 40, 40, 50, 0x03E0);
    EXPECT_EQ(kxgl::s_fb.line_count, 1);
    flush_all();
    kxgl::hiw_flush_queue();
    EXPECT_EQ(hr_px(20, 10), kRed);
    EXPECT_EQ(hr_px(20, 11), 0u);
    EXPECT_EQ(hr_px(20, 9), 0u);
    EXPECT_EQ(hr_px(41, 41), 0x0000F800u);
    const GLuint fbo = tile_at(0).fbo;
    for (int sub = 0; sub < 4; ++sub) EXPECT_EQ(read(fbo, 20 * 4 + 1, 10 * 4 + sub), kRed) << sub;
    EXPECT_EQ(read(fbo, 20 * 4 + 1, 11 * 4 + 1), 0u);
    EXPECT_EQ(tile_px(0, 41, 41), 0x0000F800u);
}

TEST_F(GlWindows, MaskChecksInTilesRefuseExactlyTheMaskedPixels) {
    if (!window_up()) GTEST_SKIP() << "no GL context or no window mode";
    ASSERT_EQ(tile(0, 64), 0);
    GL_BACKEND.set_mask_bits(1, 0);
    flat_rect(8, 8, 8, 8, 0x001F);  // red with the mask bit
    GL_BACKEND.set_mask_bits(0, 0);
    flat_rect(16, 8, 8, 8, 0x001F);  // red without it
    flush_all();
    kxgl::hiw_flush_queue();
    // The stencil is rebuilt from colour alpha when mask check turns on.
    kxgl::c.mask_stencil_in_step = 0;
    GL_BACKEND.set_mask_bits(0, 1);
    flat_rect(4, 8, 24, 8, 0x03E0);
    flush_all();
    kxgl::hiw_flush_queue();
    GL_BACKEND.set_mask_bits(0, 0);
    EXPECT_EQ(tile_px(0, 10, 10), 0xFF0000F8u);
    EXPECT_EQ(tile_px(0, 18, 10), 0x0000F800u);
    EXPECT_EQ(tile_px(0, 5, 10), 0x0000F800u);
    EXPECT_EQ(hr_px(10, 10), 0xFF0000F8u);
    EXPECT_EQ(hr_px(18, 10), 0x0000F800u);
}

// GP0 words through the router with OpenGL in window mode: the 1x surface
// keeps what the software rasterizer draws, and every tile block starts with
// its 1x pixel for flat primitives and sprites.
TEST_F(GlWindows, OneXStaysExactAndTileBlocksMatchIt) {
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    std::vector<uint32_t> words = {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u,
                                   0xE6000000u};
    const std::vector<uint32_t> prims = {
        0x20FF0000u, 10u << 16 | 10u,  20u << 16 | 200u, 150u << 16 | 40u, 0x6000FF00u, 60u << 16 | 60u,
        80u << 16 | 90u, 0x600000FFu, 300u << 16 | 100u, 8u << 16 | 8u, 0x22FFFFFFu, 100u << 16 | 30u,
        140u << 16 | 70u, 120u << 16 | 150u, 0xA0000000u, 0u << 16 | 768u, 2u << 16 | 4u, 0x80017C1Fu, 0x03E0801Fu,
        0x801F7C00u, 0x83E0001Fu, 0xE100010Cu, 0x64808080u, 200u << 16 | 200u, 0u, 2u << 16 | 4u};
    words.insert(words.end(), prims.begin(), prims.end());
    gr_set_backend(0);
    gpu_reset_state(1);
    for (uint32_t w : words) gpu_write_gp0(w);
    const std::vector<uint16_t> want(vram, vram + 1024 * 512);

    gr_set_backend(1);
    gpu_reset_state(1);
    gr_set_scale(4);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window_);
    testing::internal::GetCapturedStdout();
    if (ok != 1 || !g.window_mode) GTEST_SKIP() << "no GL context or no window mode";
    ASSERT_EQ(tile(0, 320), 0);
    for (uint32_t w : words) gpu_write_gp0(w);
    flush_all();
    kxgl::hiw_flush_queue();
    EXPECT_EQ(vram_diff(want, peek_all()), "");
    std::vector<uint32_t> one(320 * 240), big(1280 * 960);
    const GLuint fbo = tile_at(0).fbo;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
    glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, one.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, 1280, 960, GL_RGBA, GL_UNSIGNED_BYTE, big.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int bad = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (one[size_t(y) * 320 + x] != big[size_t(y) * 4 * 1280 + x * 4] && bad++ < 3)
                ADD_FAILURE() << "block " << x << "," << y << ": 1x " << std::hex << one[size_t(y) * 320 + x]
                              << " tile " << big[size_t(y) * 4 * 1280 + x * 4];
    EXPECT_EQ(bad, 0);
}

}  // namespace
