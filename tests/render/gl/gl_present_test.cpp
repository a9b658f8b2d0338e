// The OpenGL present on llvmpipe in a small window: geometry, the present
// program's effects against small golden pictures, the skip of unchanged
// presents, CPU images, blank and hold-last, on-screen images, the swap guard
// and present screenshots. The back buffer is read at the swap.
#include "render/gl/gl_fixture.h"
#include "render/gl/gl_window_capture.h"

#include <SDL3/SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/png_write.h"
#include "core/gpu_timeline.h"
#include "core/present_stats.h"
#include "host/host_osd.h"
#include "host/present_shot.h"
#include "render/gl/present/present_internal.h"
#include "support/png_read.h"
#include "support/png_write.h"

namespace fs = std::filesystem;
using kxgl::ps;
using kxgl::PictureRect;

namespace {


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
        gl_test_window_resize(window_, w, h);
        if (kxgl::g.context) SDL_GL_SwapWindow(window_);
    }
    // Fills a VRAM rectangle of the CPU copy and sends it to GL.
    void fill(int x, int y, int w, int h, uint16_t v) {
        for (int r = y; r < y + h; ++r)
            for (int col = x; col < x + w; ++col) cpu_[size_t(r) * 1024 + col] = v;
        kxgl::up_add(x, y, x + w - 1, y + h - 1);
    }
    // Pixel (x, y) of the last picture as 0xRRGGBB.
    static uint32_t pixel(int x, int y) { return s_shown.pixel(x, y); }
};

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

// The last timeline note of a kind, or a zero entry.
GpuTimelineEntry last_note(uint8_t kind) {
    GpuTimelineEntry e{};
    for (uint64_t i = gpu_timeline_total(); i-- > 0;) {
        if (!gpu_timeline_get(i, &e)) break;
        if (e.kind == kind) return e;
    }
    return GpuTimelineEntry{};
}

TEST_F(GlPresentTest, UnchangedPresentsAreSkippedUntilSomethingChanges) {
    ASSERT_TRUE(up(1));
    fill(0, 0, 320, 240, rgb15(0, 0, 64));
    fill(0, 0, 160, 120, rgb15(248, 0, 0));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(s_shown.swaps, 1);
    // Levels show as the software renderer shows them: 31 as 255, 8 as 66.
    EXPECT_EQ(pixel(2, 2), 0xFF0000u);
    EXPECT_EQ(pixel(60, 40), 0x000042u);
    // The first presents after bring-up are forced; let them pass.
    for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const uint64_t skipped = ps.skipped;
    const int swaps = s_shown.swaps;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps);
    EXPECT_EQ(ps.skipped, skipped + 1);
    const GpuTimelineEntry note = last_note(kxgl::kNotePresentSkip);
    EXPECT_EQ(note.a, 2u);
    EXPECT_EQ(note.b, 0);
    // A one-pixel move in x draws although no cell changed.
    gl_renderer_present_vram(1, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps + 1);
    EXPECT_EQ(last_note(kxgl::kNotePresent).b, 1);
    gl_renderer_present_vram(1, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps + 1);
    // A change inside the rectangle draws; one outside it does not.
    fill(400, 300, 4, 4, 0x7FFF);
    gl_renderer_present_vram(1, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps + 1);
    fill(100, 100, 4, 4, 0x7FFF);
    gl_renderer_present_vram(1, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps + 2);
    // After invalidation the next eight draw, then skips resume.
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(1, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_shown.swaps, swaps + 10);
    // No native-wide surface holds any display here.
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
    EXPECT_EQ(s_shown.swaps, swaps + 10);
}

TEST_F(GlPresentTest, NothingIsDrawnWithoutThePipeline) {
    std::vector<uint32_t> img(16 * 16, 0xFFFFFFFFu);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present(img.data(), 16, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    gl_renderer_present_blank();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
    EXPECT_EQ(s_shown.swaps, 0);
}

TEST_F(GlPresentTest, CpuImagesFillTheirShareOfTheFittedHeight) {
    ASSERT_TRUE(up(1));
    struct Case {
        int lines, visible;
        int top, bottom;  // first and last white row of the 48
        int right;        // last white column of the 64
    };
    const Case cases[] = {{191, 0, 5, 42, 63}, {192, 0, 0, 47, 63}, {240, 160, 0, 47, 31}, {240, 0, 0, 47, 63}};
    for (const Case& k : cases) {
        std::vector<uint32_t> img(size_t(320) * k.lines, 0xFFFFFFFFu);
        gl_renderer_present(img.data(), 320, k.lines, 0, 1, k.visible, 0, 0, 0, 0, 0, 0, 0);
        int top = -1, bottom = -1, right = -1;
        for (int y = 0; y < 48; ++y)
            if (pixel(2, y) == 0xFFFFFF) bottom = y, top = top < 0 ? y : top;
        for (int x = 0; x < 64; ++x)
            if (pixel(x, 24) == 0xFFFFFF) right = x;
        EXPECT_EQ(top, k.top) << k.lines << " " << k.visible;
        EXPECT_EQ(bottom, k.bottom) << k.lines << " " << k.visible;
        EXPECT_EQ(right, k.right) << k.lines << " " << k.visible;
        EXPECT_EQ(ps.last_kind, kxgl::kPresentCpu);
    }
}

// A blend between two levels is the console's 15-bit level on screen and in
// captures: half of red 15 and red 16 is level 15, shown as 123, where the
// surface holds 124.
TEST_F(GlPresentTest, BlendsShowAsTheConsolesLevel) {
    ASSERT_TRUE(up(1));
    fill(0, 0, 320, 240, 15);
    kxgl::GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    kxgl::GL_BACKEND.set_semi_transparency(1, 0);
    kxgl::GL_BACKEND.draw_flat_rect(0, 0, 320, 240, 16);
    kxgl::GL_BACKEND.set_semi_transparency(0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(pixel(30, 20), 0x7B0000u);
    uint32_t argb = 0;
    ASSERT_EQ(kxgl::gl_read_display_argb(100, 100, 1, 1, &argb, 4, 1, nullptr, nullptr), 1);
    EXPECT_EQ(argb, 0xFF7B0000u);
}

TEST_F(GlPresentTest, HoldLastShowsTheHeldWindowAgain) {
    ASSERT_TRUE(up(1));
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    std::vector<uint32_t> img(size_t(320) * 240, 0xFF20C040u);
    gl_renderer_present(img.data(), 320, 240, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(30, 20), 0x20C040u);
    gl_renderer_present_blank();
    EXPECT_EQ(pixel(30, 20), 0u);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(30, 20), 0u);
    EXPECT_EQ(ps.last_kind, kxgl::kPresentBlank);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

// The present program's effects, each against a small golden picture.
TEST_F(GlPresentTest, PictureEffectsMatchTheirGoldens) {
    ASSERT_TRUE(up(2));
    // Stripes one VRAM pixel wide: only area resolve keeps their average.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) cpu_[size_t(y) * 1024 + x] = ((x + y / 8) & 1) ? rgb15(248, 248, 248) : rgb15(0, 0, 128);
    kxgl::up_add(0, 0, 319, 239);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    check_golden("area_resolve");
    // A 16 x 192 image of 16 x 16 blocks, four times wider on screen, under
    // each movie filter.
    std::vector<uint32_t> img(16 * 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 16; ++x)
            img[size_t(y) * 16 + x] =
                0xFF000000u | uint32_t((x * 17) << 16) | (((x ^ (y >> 4)) & 1) ? 0xFF00u : 0) | uint32_t((y >> 4) * 21);
    const char* filters[] = {"movie_nearest", "movie_bilinear", "movie_sharp_bilinear", "movie_bicubic"};
    for (int f = 0; f < 4; ++f) {
        gl_renderer_set_fmv_filter(f);
        gl_renderer_present(img.data(), 16, 192, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        check_golden(filters[f]);
    }
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_fmv_chroma_smoothing(1);
    gl_renderer_note_present_depth24(1);
    const auto chroma_before = ps.chroma_frames;  // counted for the whole process
    gl_renderer_present(img.data(), 16, 192, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    check_golden("chroma_smoothing");
    EXPECT_EQ(ps.chroma_frames, chroma_before + 1);
    gl_renderer_note_present_depth24(0);
    gl_renderer_set_fmv_chroma_smoothing(0);
    ps.pic.gamma = 2.2f;
    gl_renderer_present(img.data(), 16, 192, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    check_golden("gamma");
    ps.pic.gamma = 1.0f;
}

// A 24-bit display holds bytes: FF 00 00 00 FF 00 are a red and a green
// pixel, on screen and in a capture at the drawing scale, not 15-bit words.
TEST_F(GlPresentTest, TwentyFourBitDisplayShowsItsBytes) {
    ASSERT_TRUE(up(2));
    gpu_write_gp1(0x05000000u);  // display origin (0, 0)
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.depth24, 1);
    cpu_[0] = 0x00FF;  // bytes FF 00
    cpu_[1] = 0x0000;  // 00 00
    cpu_[2] = 0x00FF;  // FF 00
    kxgl::up_add(0, 0, 2, 0);
    uint32_t shot[4 * 2] = {};
    ASSERT_EQ(gl_renderer_capture_display_hires(shot, 4 * 4, 0, 0, 2, 1), 8);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(shot[row * 4 + 0] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(shot[row * 4 + 1] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(shot[row * 4 + 2] & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(shot[row * 4 + 3] & 0xFFFFFF, 0x00FF00u);
    }
    gl_renderer_present_vram(0, 0, 2, 1, 0, 0);
    ASSERT_GT(s_shown.w, 0);
    EXPECT_EQ(pixel(s_shown.w / 4, s_shown.h / 2), 0xFF0000u);
    EXPECT_EQ(pixel(3 * s_shown.w / 4, s_shown.h / 2), 0x00FF00u);
    gpu_write_gp1(0x08000001u);
}

// Scanlines do nothing at one window pixel per source line and darken
// between lines at two.
TEST_F(GlPresentTest, ScanlinesStartAtTwoPixelsPerLine) {
    ASSERT_TRUE(up(1));
    fill(0, 0, 64, 48, rgb15(200, 200, 200));
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    const std::vector<uint8_t> plain = s_shown.rgb;
    gl_renderer_set_scanlines(1, 1.0f);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    EXPECT_EQ(s_shown.rgb, plain);
    gl_renderer_present_vram(0, 0, 32, 24, 0, 1);
    check_golden("scanlines");
    // Both window rows of a line lie off its centre: each is darkened.
    for (int y : {0, 1}) {
        EXPECT_LT(s_shown.at(10, y, 0), 160) << y;
        EXPECT_GT(s_shown.at(10, y, 0), 100) << y;
    }
    gl_renderer_set_scanlines(0, 0.5f);
}

TEST_F(GlPresentTest, BezelShowsOnlyInAMargin) {
    ASSERT_TRUE(up(1));
    std::vector<uint32_t> bezel(4 * 4, 0xFF0000FFu);  // red in RGBA byte order
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    fill(0, 0, 320, 240, rgb15(0, 248, 0));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(pixel(0, 0), 0x00FF00u);
    gl_renderer_set_display_aspect(1, 1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(pixel(0, 24), 0xFF0000u);
    EXPECT_EQ(pixel(32, 24), 0x00FF00u);
    gl_renderer_set_display_aspect(4, 3);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

TEST_F(GlPresentTest, WideAspectKeepsWithinTheTextureLimit) {
    ASSERT_TRUE(up(1));
    struct Case {
        int scale, limit, display, aw, ah;
        int result, want_w, want_h;
    };
    const Case cases[] = {
        {8, 8192, 320, 21, 9, 0, 21, 9},    // 560 columns fit in 1024
        {16, 8192, 512, 21, 9, 1, 4, 3},    // 512 is not below 511
        {16, 8192, 320, 21, 9, 1, 511 * 4 / 4, 320 * 3 / 4},  // (511 x 4) : (320 x 3), reduced
        {8, 8192, 320, 4, 3, 0, 4, 3},
    };
    for (const Case& k : cases) {
        kxgl::g.effective_scale = k.scale;
        kxgl::g.gpu_limit = k.limit;
        int aw = k.aw, ah = k.ah;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(k.display, &aw, &ah), k.result) << k.scale << " " << k.display;
        if (k.scale == 16 && k.display == 320) {
            EXPECT_EQ(aw, 511);
            EXPECT_EQ(ah, 240);
        } else {
            EXPECT_EQ(aw, k.want_w) << k.scale << " " << k.display;
            EXPECT_EQ(ah, k.want_h) << k.scale << " " << k.display;
        }
    }
    kxgl::g.effective_scale = 1;
}

namespace {

std::vector<kxgl::HiwTile> s_tiles;
std::vector<std::string> s_allocs;
int s_alloc_budget = 0;

int fake_tiles(kxgl::HiwTile* out) {
    for (size_t i = 0; i < s_tiles.size(); ++i) out[i] = s_tiles[i];
    return int(s_tiles.size());
}

int fake_alloc(int start, int end, uint32_t replace) {
    s_allocs.push_back(std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(replace));
    if (s_alloc_budget-- <= 0) return -1;
    std::vector<kxgl::HiwTile> kept;
    for (const auto& t : s_tiles)
        if (!(replace & (1u << t.index))) kept.push_back(t);
    int index = 0;
    while (std::any_of(kept.begin(), kept.end(), [&](const kxgl::HiwTile& t) { return t.index == index; })) ++index;
    kept.push_back(kxgl::HiwTile{index, start, end, 0, 0, 0});
    s_tiles = kept;
    return index;
}

}  // namespace

TEST_F(GlPresentTest, WindowTilesSpanWholeBlocksAndMerge) {
    ASSERT_TRUE(up(1));
    kxgl::g.window_mode = 1;
    kxgl::hiw_ensure_set_backend_for_test(fake_tiles, fake_alloc);
    s_tiles.clear();
    s_allocs.clear();
    s_alloc_budget = 10;
    EXPECT_EQ(kxgl::hiw_ensure(10, 330), 0);
    EXPECT_EQ(kxgl::hiw_ensure(64, 300), 0);  // covered: no allocation
    EXPECT_EQ(kxgl::hiw_ensure(600, 700), 0);  // one tile over the union replaces tile 0
    ASSERT_EQ(s_allocs.size(), 2u);
    EXPECT_EQ(s_allocs[0], "0-384/0");
    EXPECT_EQ(s_allocs[1], "0-704/1");
    EXPECT_EQ(kxgl::hiw_ensure(-5, 2000), 0);
    EXPECT_EQ(s_allocs.back(), "0-1024/1");
    // Nothing fits: the line comes once and the display shows at 1x.
    s_alloc_budget = 0;
    s_tiles = {kxgl::HiwTile{0, 0, 128, 0, 0, 0}, kxgl::HiwTile{1, 512, 640, 0, 0, 0}};
    s_allocs.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kxgl::hiw_ensure(100, 200), -1);
    EXPECT_EQ(kxgl::hiw_ensure(100, 200), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_allocs.size(), 6u);
    EXPECT_EQ(s_allocs[0], "0-640/3");
    EXPECT_EQ(s_allocs[1], "0-256/1");  // the request with the overlapping tile
    EXPECT_EQ(s_allocs[2], "64-256/0");
    EXPECT_EQ(out,
              "kestrix: GL high-resolution window [64,256) at 1x does not fit beside 2 tiles (GPU limit " +
                  std::to_string(kxgl::g.gpu_limit) + ", " + std::to_string(kxgl::g.budget / (1024 * 1024)) +
                  " MiB budget); that display presents at 1x\n");
    EXPECT_EQ(kxgl::hiw_ensure(5, 5), -1);  // an empty range
    kxgl::g.window_mode = 0;
}

TEST_F(GlPresentTest, OnScreenImagesAreSqueezedNotCropped) {
    ASSERT_TRUE(up(1));
    kxgl::bind_window_for_picture(64, 48, true);
    // A 2 x 1 image (white, red) asked 40 wide at x 40 ends at the window edge.
    const uint32_t img[2] = {0xFFFFFFFFu, 0xFFFF0000u};
    kxgl::gl_draw_osd_image(img, 2, 1, 40, 10, 40, 4, 64, 48);
    kxgl::gl_swap_with_osd();
    EXPECT_EQ(pixel(40, 4), 0xFFFFFFu);
    EXPECT_EQ(pixel(51, 13), 0xFFFFFFu);
    EXPECT_EQ(pixel(52, 4), 0xFF0000u);
    EXPECT_EQ(pixel(63, 13), 0xFF0000u);
    EXPECT_EQ(pixel(39, 4), 0u);
    EXPECT_EQ(pixel(40, 14), 0u);
}

namespace {
std::vector<int> s_intervals;
bool s_interval_ok = true;
bool record_interval(int v) {
    s_intervals.push_back(v);
    return s_interval_ok;
}
}  // namespace

TEST_F(GlPresentTest, ThirdBlockedSwapTurnsDriverVsyncOff) {
    ASSERT_TRUE(up(1));
    kxgl::set_swap_interval_setter_for_test(record_interval);
    for (bool driver_agrees : {false, true}) {
        g_present_vsync_disabled = 0;
        g_present_slow_count = 0;
        s_intervals.clear();
        s_interval_ok = driver_agrees;
        gl_renderer_set_swap_interval(1);
        s_shown.delay_ms = 260;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) gl_renderer_present_blank();
        EXPECT_TRUE(s_intervals.empty());
        for (int i = 0; i < 2; ++i) gl_renderer_present_blank();
        const std::string err = testing::internal::GetCapturedStderr();
        s_shown.delay_ms = 0;
        if (driver_agrees) {
            // Once off, later slow swaps are not counted.
            EXPECT_EQ(s_intervals, std::vector<int>{0});
            EXPECT_EQ(g_present_vsync_disabled, 1);
            EXPECT_EQ(g_present_slow_count, 3u);
            EXPECT_EQ(err, "kestrix: OpenGL swap blocked repeatedly; disabled driver vsync\n");
        } else {
            // A driver that refuses is asked again; nothing is claimed.
            EXPECT_EQ(s_intervals, (std::vector<int>{0, 0}));
            EXPECT_EQ(g_present_vsync_disabled, 0);
            EXPECT_EQ(g_present_slow_count, 4u);
            EXPECT_EQ(err, "");
        }
    }
    // Without vsync requested a slow swap is not the driver's doing.
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
    gl_renderer_set_swap_interval(0);
    s_shown.delay_ms = 260;
    gl_renderer_present_blank();
    s_shown.delay_ms = 0;
    EXPECT_EQ(g_present_slow_count, 0u);
    kxgl::set_swap_interval_setter_for_test(nullptr);
}

// The host's volume bar sits at the right edge, centred, at the window's
// on-screen scale.
TEST_F(GlPresentTest, HostImagesAreDrawnOverThePicture) {
    ASSERT_TRUE(up(1));
    resize(640, 480);
    host_osd_show_volume(100, 5000);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    gl_renderer_present_blank();
    host_osd_reset();
    const int x = 640 - 8 - w, y = (480 - h) / 2;
    int lit = 0, outside = 0;
    for (int yy = 0; yy < 480; ++yy)
        for (int xx = 0; xx < 640; ++xx) {
            const bool in = xx >= x && xx < x + w && yy >= y && yy < y + h;
            const bool on = pixel(xx, yy) != 0;
            lit += in && on;
            outside += !in && on;
        }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(outside, 0);
}

TEST_F(GlPresentTest, TimedSwapsFillTheGapHistogram) {
    setenv("PSX_PRESENT_TIMING", "1", 1);
    kxgl::swap_state_reset();
    ASSERT_TRUE(up(1));
    gl_renderer_present_blank();
    s_shown.delay_ms = 70;
    gl_renderer_present_blank();
    s_shown.delay_ms = 0;
    uint64_t total = 0;
    for (int k = 0; k < 64; ++k) total += kxgl::swap_gap_bucket(k);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(kxgl::swap_gap_bucket(63), 1u);
}

namespace {

struct Recorded {
    int op;
    std::vector<int32_t> values;
};
std::vector<Recorded> s_recorded;
bool s_ring_takes = true;
int record_mode_on() { return 1; }
bool record(int op, int count, const int32_t* values) {
    if (!s_ring_takes) return false;
    s_recorded.push_back(Recorded{op, std::vector<int32_t>(values, values + count)});
    return true;
}

}  // namespace

// While the render thread records, presents become ring operations; one the
// ring cannot take is presented at once.
TEST_F(GlPresentTest, RecordModeRecordsPresentsForTheRenderThread) {
    ASSERT_TRUE(up(1));
    s_recorded.clear();
    s_ring_takes = true;
    kxgl::present_set_recorder_for_test(record_mode_on, record);
    gl_renderer_present_vram(8, 16, 320, 240, 1, 0);
    // The wide present records only for a display a native-wide surface holds.
    EXPECT_EQ(gl_renderer_present_wide_fbo(8, 16, 240, 1), 0);
    ASSERT_EQ(s_recorded.size(), 1u);
    EXPECT_EQ(s_recorded[0].op, 31);
    EXPECT_EQ(s_recorded[0].values, (std::vector<int32_t>{8, 16, 320, 240, 1, 0}));
    EXPECT_EQ(s_shown.swaps, 0);
    s_ring_takes = false;
    gl_renderer_present_vram(8, 16, 320, 240, 1, 0);
    EXPECT_EQ(s_shown.swaps, 1);
    kxgl::present_set_recorder_for_test(nullptr, nullptr);
}

// The run presents from the emulation thread: the context goes there and
// comes back, and what that thread presents is in the window.
TEST_F(GlPresentTest, AnotherThreadPresentsOnceItTakesTheContext) {
    ASSERT_TRUE(up(1));
    fill(0, 0, 320, 240, rgb15(0, 248, 0));
    gl_renderer_context_to_thread(0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    std::thread run([] {
        gl_renderer_context_to_thread(1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_context_to_thread(0);
    });
    run.join();
    gl_renderer_context_to_thread(1);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), kxgl::g.context);
    ASSERT_EQ(s_shown.swaps, 1);
    EXPECT_EQ(pixel(32, 24), 0x00FF00u);
}

class GlPresentShotTest : public GlPresentTest {
protected:
    void SetUp() override {
        GlPresentTest::SetUp();
        dir_ = fs::temp_directory_path() / ("kx_gl_shot_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        GlPresentTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(GlPresentShotTest, ScreenshotDecodesToTheWindow) {
    ASSERT_TRUE(up(1));
    std::vector<uint32_t> img(size_t(32) * 24);
    for (size_t i = 0; i < img.size(); ++i) img[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    const std::string path = (dir_ / "shot.png").string();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    const uint32_t seq = present_shot_seq();
    gl_renderer_present(img.data(), 32, 24, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(path, w, h, rgb));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_TRUE(rgb == s_shown.rgb);
    // A file that cannot be opened reports failure and leaves nothing.
    const std::string bad = (dir_ / "no" / "shot.png").string();
    ASSERT_EQ(present_shot_request(bad.c_str()), 1);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(GlPresentShotTest, BurstWritesNumberedFilesAndAResizeEndsIt) {
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    kxgl::swap_state_reset();
    ASSERT_TRUE(up(1));
    const std::string base = (dir_ / "b").string();
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    const uint32_t seq = present_shot_seq();
    for (int i = 0; i < 3; ++i) gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("b_00_r_f", 0), 0u) << names[0];
    EXPECT_EQ(names[2].rfind("b_02_r_f", 0), 0u) << names[2];
    for (const auto& n : names) fs::remove(dir_ / n);
    // A resize after the first capture writes that one and reports failure.
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    gl_renderer_present_blank();
    resize(48, 32);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
    names.clear();
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("b_00_r_f", 0), 0u) << names[0];
}
