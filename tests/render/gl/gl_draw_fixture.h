// Drawing tests on llvmpipe: the renderer up with a clean drawing state, and
// short ways to hand it primitives.
#pragma once
#include "render/gl/gl_fixture.h"
#include "render/gl/gl_route_up.h"
#include "render/gl/gl_title_config.h"

#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "hdtex/hd_textures.h"
#include "render/sw/sw_raster.h"

class GlDraw : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (IsSkipped()) return;
        kxgl::ds = kxgl::DrawState{};
        // Drawing tests dither only when they ask for it.
        kxgl::g.dither_mode = 0;
    }
    void TearDown() override {
        if (window_) {
            kxgl::ds = kxgl::DrawState{};
            kxgl::g.dither_mode = 0;
            gl_renderer_set_texture_window_batching(0);
            gpu_hd_textures_test_offer(nullptr);
            unsetenv("PSX_HD_GL_CACHE_MIB");
            kxgl::s_hd_gl_cache.budget = 0;
        }
        GlFixture::TearDown();
    }
    // A peek reads what GL drew: pending batches are drawn first.
    static void flush_all() {
        kxgl::flush_flat_batch_impl();
        kxgl::flush_tex_batch_impl();
    }
    static void tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour, int blend = -1) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {colour, colour, colour};
        kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, blend);
    }
    // A flat rectangle as the two triangles its operation hands on.
    static void flat_rect(int x, int y, int w, int h, uint16_t colour, int blend = -1) {
        tri(x, y, x + w, y, x, y + h, colour, blend);
        tri(x + w, y, x, y + h, x + w, y + h, colour, blend);
    }
    // A textured triangle with neutral modulation.
    static void ttri(const int xs[3], const int ys[3], const int us[3], const int vs[3], int tpage, int semi = -1,
                     int raw = 0, const int* limits = nullptr) {
        const float k = 128.0f / 255.0f;
        const float cs[9] = {k, k, k, k, k, k, k, k, k};
        kxgl::gpu_textured_triangle(xs, ys, us, vs, cs, tpage, 0, 480, uint64_t(uint32_t(semi)) << 32 | uint32_t(raw),
                                    limits);
    }
    static void ttri_at(int x, int y, int tpage = 0x10C, int semi = -1) {
        const int xs[3] = {x, x + 8, x}, ys[3] = {y, y, y + 8}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
        ttri(xs, ys, us, vs, tpage, semi);
    }
    static uint64_t packed(int tpage, int clut_x, int clut_y) {
        return uint64_t(tpage) << 32 | uint64_t(clut_y) << 16 | uint64_t(clut_x);
    }
};

// GP0 scripts through the router with OpenGL selected at 1x, against the
// software rasterizer's run of the same words.
class GlRouted : public GlDraw {
protected:
    void TearDown() override {
        if (window_) gr_set_backend(0);
        GlDraw::TearDown();
    }
    bool up_routed() { return gl_test_route_up(window_, 1); }
    static void run(const std::vector<uint32_t>& words) {
        for (uint32_t w : {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u})
            gpu_write_gp0(w);
        for (uint32_t w : words) gpu_write_gp0(w);
    }
};
