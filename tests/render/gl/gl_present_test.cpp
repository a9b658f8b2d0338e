// The OpenGL present on llvmpipe in a small window: geometry, the present
// program's effects against small golden pictures, the skip of unchanged
// presents, CPU images, blank and hold-last, on-screen images, the swap guard
// and present screenshots. The back buffer is read at the swap.
#include "render/gl/gl_fixture.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "core/gpu_timeline.h"
#include "core/present_stats.h"
#include "host/present_shot.h"
#include "render/gl/present/present_internal.h"
#include "support/png_read.h"
#include "support/png_write.h"

namespace fs = std::filesystem;
using kxgl::ps;
using kxgl::PictureRect;

namespace {

// What the last swap showed: RGB rows, top row first.
struct Shown {
    int w = 0, h = 0;
    int swaps = 0;
    int delay_ms = 0;
    std::vector<uint8_t> rgb;
    uint8_t at(int x, int y, int ch) const { return rgb[(size_t(y) * w + x) * 3 + ch]; }
};
Shown s_shown;

void on_swap(int W, int H) {
    s_shown.w = W;
    s_shown.h = H;
    ++s_shown.swaps;
    std::vector<uint8_t> up(size_t(W) * H * 3);
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    s_shown.rgb.resize(up.size());
    for (int y = 0; y < H; ++y)
        std::memcpy(&s_shown.rgb[size_t(y) * W * 3], &up[size_t(H - 1 - y) * W * 3], size_t(W) * 3);
    if (s_shown.delay_ms > 0) SDL_Delay(uint32_t(s_shown.delay_ms));
}

uint16_t rgb15(int r, int g, int b) { return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)); }

class GlPresentTest : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (!window_) return;
        ps.pic = kxgl::PictureSettings{};
        ps.held = kxgl::HeldImage{};
        s_shown = Shown{};
        kxgl::set_swap_hook(on_swap);
        kxgl::swap_state_reset();
        present_shot_reset_for_test();
        resize(64, 48);
    }
    void TearDown() override {
        if (window_) {
            kxgl::set_swap_hook(nullptr);
            kxgl::swap_state_reset();
            kxgl::hiw_ensure_set_backend_for_test(nullptr, nullptr);
            unsetenv("PSX_PRESENT_SHOT_BURST");
            unsetenv("PSX_PRESENT_TIMING");
            g_present_vsync_disabled = 0;
            g_present_slow_count = 0;
            resize(640, 480);
        }
        GlFixture::TearDown();
    }
    void resize(int w, int h) {
        SDL_SetWindowSize(window_, w, h);
        SDL_SyncWindow(window_);
        int pw = 0, ph = 0;
        for (int i = 0; i < 100; ++i) {
            SDL_PumpEvents();
            SDL_GetWindowSizeInPixels(window_, &pw, &ph);
            if (pw == w && ph == h) break;
            SDL_Delay(5);
        }
    }
    // Fills a VRAM rectangle of the CPU copy and sends it to GL.
    void fill(int x, int y, int w, int h, uint16_t v) {
        for (int r = y; r < y + h; ++r)
            for (int col = x; col < x + w; ++col) cpu_[size_t(r) * 1024 + col] = v;
        kxgl::up_add(x, y, x + w - 1, y + h - 1);
    }
    // Pixel (x, y) of the last picture as 0xRRGGBB.
    static uint32_t pixel(int x, int y) {
        return uint32_t(s_shown.at(x, y, 0)) << 16 | uint32_t(s_shown.at(x, y, 1)) << 8 | s_shown.at(x, y, 2);
    }
};

std::string golden_dir() { return std::string(KX_FIXTURE_DIR) + "/render/gl/"; }

// Compares the last picture with a golden PNG (each channel within 2 levels,
// what drivers may round differently); a mismatch writes what it got.
void check_golden(const std::string& name) {
    const std::string base = golden_dir() + name;
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        fs::create_directories(golden_dir());
        ASSERT_TRUE(test_write_png_rgb(base + ".png", s_shown.w, s_shown.h, s_shown.rgb));
    }
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    bool same = test_read_png_rgb(base + ".png", w, h, want) && w == s_shown.w && h == s_shown.h &&
                want.size() == s_shown.rgb.size();
    size_t bad = 0;
    for (size_t i = 0; same && i < want.size(); ++i)
        if (std::abs(int(want[i]) - int(s_shown.rgb[i])) > 2) ++bad;
    if (!same || bad) {
        test_write_png_rgb(base + ".got.png", s_shown.w, s_shown.h, s_shown.rgb);
        ADD_FAILURE() << name << ": " << (same ? std::to_string(bad) + " channels differ" : "no matching golden")
                      << "; wrote " << base << ".got.png";
    }
}

}  // namespace

// Fit of a picture into the window, as every present makes it.
TEST(GlDisplayGeometry, AspectFitAndClear) {
    struct Case {
        int W, H, aw, ah;
        PictureRect want;
        bool covers;
    };
    const Case cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}, false},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}, true},
        {1000, 1000, 4, 3, {0, 125, 1000, 750}, false},
        {640, 480, 0, 3, {0, 0, 640, 480}, true},  // a non-positive aspect is 4:3
        {64, 48, 4, 3, {0, 0, 64, 48}, true},
    };
    for (const Case& k : cases) {
        const PictureRect r = kxgl::fit_aspect(k.W, k.H, k.aw, k.ah);
        EXPECT_EQ(r.x, k.want.x) << k.W << "x" << k.H << " " << k.aw << ":" << k.ah;
        EXPECT_EQ(r.y, k.want.y) << k.W << "x" << k.H;
        EXPECT_EQ(r.w, k.want.w) << k.W << "x" << k.H;
        EXPECT_EQ(r.h, k.want.h) << k.W << "x" << k.H;
        EXPECT_EQ(kxgl::covers_window(r, k.W, k.H), k.covers) << k.W << "x" << k.H;
    }
}

// A short CPU image fills its share of 240 lines, centred; a narrower
// visible width narrows the picture from the left.
TEST(GlDisplayGeometry, CpuImageRectangle) {
    struct Case {
        int w, h, visible;
        PictureRect want;
    };
    const Case cases[] = {
        {320, 191, 0, {0, 5, 64, 38}},  // 191 x 48 / 240 lines, centred
        {320, 192, 0, {0, 0, 64, 48}},
        {320, 240, 256, {0, 0, 51, 48}},
        {320, 240, 320, {0, 0, 64, 48}},
        {320, 1, 0, {0, 23, 64, 1}},
    };
    ps.pic = kxgl::PictureSettings{};
    for (const Case& k : cases) {
        const PictureRect want = k.want;
        const PictureRect r = kxgl::cpu_image_rect(64, 48, k.w, k.h, 1, k.visible);
        EXPECT_EQ(r.x, want.x) << k.h << " " << k.visible;
        EXPECT_EQ(r.y, want.y) << k.h << " " << k.visible;
        EXPECT_EQ(r.w, want.w) << k.h << " " << k.visible;
        EXPECT_EQ(r.h, want.h) << k.h << " " << k.visible;
    }
}

TEST(GlDisplayGeometry, OnScreenScaleAndMargin) {
    struct Case {
        int H, scale, margin;
    };
    for (const Case& k : {Case{479, 1, 8}, Case{480, 1, 8}, Case{960, 2, 16}, Case{4319, 8, 64}, Case{9000, 8, 64},
                          Case{10, 1, 8}}) {
        int o = 0, m = 0;
        kxgl::osd_scale_margin(k.H, &o, &m);
        EXPECT_EQ(o, k.scale) << k.H;
        EXPECT_EQ(m, k.margin) << k.H;
    }
    // A volume image wider than the window minus the margin sits at the margin.
    EXPECT_EQ(kxgl::osd_right_x(640, 8, 100), 532);
    EXPECT_EQ(kxgl::osd_right_x(100, 8, 92), 8);
    EXPECT_EQ(kxgl::osd_right_x(100, 8, 91), 1);
}

TEST(GlDisplayGeometry, AreaResolveOnlyWhenMinifyingAtScaleTwoOrMore) {
    EXPECT_FALSE(kxgl::area_resolve_chosen(1, 320, 240, 64, 48));
    EXPECT_TRUE(kxgl::area_resolve_chosen(2, 320, 240, 64, 48));
    EXPECT_FALSE(kxgl::area_resolve_chosen(2, 320, 240, 512, 384));   // r = 1.25 exactly
    EXPECT_TRUE(kxgl::area_resolve_chosen(2, 320, 240, 511, 384));
    EXPECT_FALSE(kxgl::area_resolve_chosen(4, 320, 240, 0, 48));
}

TEST(GlDisplayGeometry, SwapGapsOf63MsOrMoreLandInTheLastBucket) {
    kxgl::swap_state_reset();
    for (double ms : {0.4, 16.7, 62.9, 63.0, 500.0}) kxgl::swap_gap_note_ms(ms);
    EXPECT_EQ(kxgl::swap_gap_bucket(0), 1u);
    EXPECT_EQ(kxgl::swap_gap_bucket(16), 1u);
    EXPECT_EQ(kxgl::swap_gap_bucket(62), 1u);
    EXPECT_EQ(kxgl::swap_gap_bucket(63), 2u);
    kxgl::swap_state_reset();
}

TEST_F(GlPresentTest, VramPresentShowsTheDisplayArea) {
    ASSERT_TRUE(up(1));
    gl_renderer_present_blank();
    s_shown.swaps = 0;
    fill(0, 0, 320, 240, rgb15(0, 0, 64));
    fill(0, 0, 160, 120, rgb15(248, 0, 0));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(s_shown.swaps, 1);
    EXPECT_EQ(pixel(2, 2), 0xF80000u);
    EXPECT_EQ(pixel(60, 40), 0x000040u);
}
