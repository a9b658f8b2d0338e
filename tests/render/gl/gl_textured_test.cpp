// Textured draws: texture coordinates and limits, thin-triangle completion,
// the textured batch key and its break reasons, the mask-check stencil pass,
// packing before sampling, the HD replacement cache and the sampler units.
#include "render/gl/gl_draw_fixture.h"

#include <cstring>

namespace {

using kxgl::bs;
using kxgl::c;
using kxgl::ds;
using kxgl::s_tb;

constexpr int kTexF = kxgl::kTexFloats;

float tv(int vertex, int field) { return s_tb.v[vertex * kTexF + field]; }

TEST_F(GlDraw, SpriteCoordinatesAndLimits) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* name;
        int ua, ub;
        float u0, u1;  // u of the first and second vertex of the first triangle
        int lo, hi;
    };
    const Case cases[] = {
        {"mirrored", 10, 0, 11, 1, 1, 10},
        {"forward", 0, 10, 0, 10, 0, 9},
        {"range crosses a page", 200, 300, 200, 300, 0, 255},
        {"one texel", 5, 5, 5, 5, 5, 5},
    };
    for (const Case& k : cases) {
        kxgl::flush_tex_batch_impl();
        kxgl::gpu_textured_rect(100, 100, 10, 4, k.ua, 0, k.ub, 4, packed(0x10C, 0, 480), -1);
        ASSERT_EQ(s_tb.count, 6) << k.name;
        EXPECT_EQ(tv(0, 2), k.u0) << k.name;
        EXPECT_EQ(tv(1, 2), k.u1) << k.name;
        EXPECT_EQ(tv(0, 14), float(k.lo)) << k.name;
        EXPECT_EQ(tv(0, 16), float(k.hi)) << k.name;
        EXPECT_EQ(tv(0, 15), 0.0f) << k.name;
        EXPECT_EQ(tv(0, 17), 3.0f) << k.name;
    }
}

TEST_F(GlDraw, AffineTrianglesMirrorAlongOneScreenAxis) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* name;
        int xs[3], ys[3], us[3];
        float u[3];
        int lo, hi;
    };
    const Case cases[] = {
        {"u follows x", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 10, 0}, 0, 9},
        {"u mirrored along x", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {11, 1, 11}, 1, 10},
        {"u follows y", {0, 10, 0}, {0, 0, 10}, {0, 0, 10}, {0, 0, 10}, 0, 9},
        {"u along both axes", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 10}, 0, 10},
        {"other winding", {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, {0, 0, 10}, 0, 9},
        {"other winding mirrored", {0, 0, 10}, {0, 10, 0}, {10, 10, 0}, {11, 11, 1}, 1, 10},
        {"collinear", {0, 5, 10}, {0, 0, 0}, {0, 5, 10}, {0, 5, 10}, 0, 10},
        {"page-crossing range", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {250, 260, 250}, 0, 255},
    };
    for (const Case& k : cases) {
        kxgl::flush_tex_batch_impl();
        const int vs[3] = {0, 0, 0};
        ttri(k.xs, k.ys, k.us, vs, 0x10C);
        ASSERT_EQ(s_tb.count, 3) << k.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tv(i, 2), k.u[i]) << k.name << " vertex " << i;
        EXPECT_EQ(tv(0, 14), float(k.lo)) << k.name;
        EXPECT_EQ(tv(0, 16), float(k.hi)) << k.name;
    }
}

TEST(GlThinTriangles, OnePixelSliversBecomeAStrip) {
    struct Case {
        const char* name;
        int xs[3], ys[3];
        int match;
        int out_u[3];           // u of the completed triangle (u = 10 x vertex + 1)
        int xs2[3], ys2[3], u2[3];
    };
    const Case cases[] = {
        {"vertical sliver", {0, 0, 10}, {0, 1, 0}, 1, {1, 1, 21}, {0, 10, 10}, {1, 0, 1}, {1, 21, 21}},
        {"unit L takes the vertex after the corner", {0, 1, 1}, {0, 0, 1}, 1, {1, 11, 11}, {1, 0, 0}, {1, 0, 1},
         {11, 1, 1}},
        {"horizontal sliver", {5, 6, 5}, {0, 0, 9}, 1, {1, 1, 21}, {6, 5, 6}, {0, 9, 9}, {1, 21, 21}},
        {"no right angle", {0, 10, 3}, {0, 0, 7}, 0, {}, {}, {}, {}},
        {"collinear", {0, 0, 0}, {0, 1, 5}, 0, {}, {}, {}, {}},
    };
    for (const Case& k : cases) {
        const int us[3] = {1, 11, 21}, vs[3] = {2, 12, 22};
        const uint32_t cols[3] = {0x10, 0x20, 0x30};
        int ou[3] = {-1, -1, -1}, ov[3] = {-1, -1, -1}, x2[3] = {}, y2[3] = {}, u2[3] = {}, v2[3] = {};
        uint32_t oc[3] = {}, c2[3] = {};
        ASSERT_EQ(kxgl::psx_thin_tri_strip(k.xs, k.ys, us, vs, cols, ou, ov, oc, x2, y2, u2, v2, c2), k.match)
            << k.name;
        if (!k.match) {
            EXPECT_EQ(ou[0], -1) << k.name;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ou[i], k.out_u[i]) << k.name << " " << i;
            EXPECT_EQ(ov[i], k.out_u[i] + 1) << k.name << " " << i;
            EXPECT_EQ(oc[i], uint32_t(0x10 * ((k.out_u[i] - 1) / 10 + 1))) << k.name << " " << i;
            EXPECT_EQ(x2[i], k.xs2[i]) << k.name << " " << i;
            EXPECT_EQ(y2[i], k.ys2[i]) << k.name << " " << i;
            EXPECT_EQ(u2[i], k.u2[i]) << k.name << " " << i;
            EXPECT_EQ(c2[i], uint32_t(0x10 * ((k.u2[i] - 1) / 10 + 1))) << k.name << " " << i;
        }
    }
}

TEST_F(GlDraw, TexturedBatchBreaksAreCountedByReason) {
    ASSERT_TRUE(up(1));
    const auto breaks = [] {
        std::vector<uint64_t> v(bs.tex_breaks, bs.tex_breaks + 8);
        return v;
    };
    // A mode-2 triangle is drawn alone at once, even into an empty batch.
    kxgl::flush_tex_batch_impl();
    uint64_t flushes = bs.tex_flushes;
    ttri_at(0, 0, 0x10C, 2);
    EXPECT_EQ(s_tb.count, 0);
    EXPECT_EQ(bs.tex_flushes, flushes + 1);

    // Opaque and modes 0, 1 and 3 share the dual-source class, side by side
    // (a blend over the batch's blends would end it).
    int x = 0;
    for (int semi : {-1, 0, 1, 3}) ttri_at(x += 8, 0, 0x10C, semi);
    EXPECT_EQ(s_tb.count, 12);

    struct Case {
        const char* name;
        int window_batching, check;
        bool split;
    };
    const Case cases[] = {
        {"window batching shares", 1, 0, false},
        {"mask check splits", 1, 1, true},
        {"no window batching splits", 0, 0, true},
    };
    for (const Case& k : cases) {
        kxgl::flush_tex_batch_impl();
        gl_renderer_set_texture_window_batching(k.window_batching);
        ds.mask_check = k.check;
        ds.texture_window = 0x00021;
        ttri_at(0, 0);
        ds.texture_window = 0x00042;
        const std::vector<uint64_t> before = breaks();
        flushes = bs.tex_flushes;
        ttri_at(0, 0);
        std::vector<uint64_t> want = before;
        if (k.split) ++want[kxgl::kBreakWindow];
        EXPECT_EQ(breaks(), want) << k.name;
        EXPECT_EQ(s_tb.count, k.split ? 3 : 6) << k.name;
        EXPECT_EQ(bs.tex_flushes - flushes, k.split ? 1u : 0u) << k.name;
    }
    ds.mask_check = 0;
    ds.texture_window = 0;

    // Mask set and the blend class.
    kxgl::flush_tex_batch_impl();
    ttri_at(0, 0);
    ds.mask_set = 1;
    std::vector<uint64_t> want = breaks();
    ++want[kxgl::kBreakMaskSet];
    ttri_at(0, 0);
    EXPECT_EQ(breaks(), want);
    ds.mask_check = 1;
    ++want[kxgl::kBreakClass];
    ttri_at(0, 0);  // opaque under mask check: its own class
    ++want[kxgl::kBreakSource];
    ttri_at(0, 0, 0x10C, 0);  // solo
    EXPECT_EQ(breaks(), want);
    EXPECT_EQ(s_tb.count, 0);
}

// Under mask check texel mask bits reach the stencil after the batch's
// colour pass, so an opaque sprite over another of its batch ends it, at
// every scale; a sprite's halves and sprites side by side share one.
TEST_F(GlDraw, UnderMaskCheckAnOverlappingSpriteEndsTheBatch) {
    struct Case {
        const char* name;
        int scale, check, set, second_x;
        bool ends;
    };
    const Case cases[] = {
        {"side by side", 1, 1, 0, 16, false},    {"overlapping", 1, 1, 0, 8, true},
        {"overlapping at 2x", 2, 1, 0, 8, true}, {"overlapping, mask set", 1, 1, 1, 8, false},
        {"no mask check", 1, 0, 0, 8, false},
    };
    for (const Case& k : cases) {
        gl_renderer_shutdown();
        ASSERT_TRUE(up(k.scale)) << k.name;
        ds.mask_check = k.check;
        ds.mask_set = k.set;
        ds.sprite = 1;
        const uint64_t flushes = bs.tex_flushes;
        for (int x : {0, k.second_x}) kxgl::gpu_textured_rect(x, 0, 16, 16, 0, 0, 16, 16, packed(0x10C, 0, 480), -1);
        EXPECT_EQ(bs.tex_flushes - flushes, k.ends ? 1u : 0u) << k.name;
        EXPECT_EQ(s_tb.count, k.ends ? 6 : 12) << k.name;
        kxgl::flush_tex_batch_impl();
    }
}

TEST_F(GlDraw, TexturedDitherEligibilityAndSemiCode) {
    ASSERT_TRUE(up(1));
    kxgl::g.dither_mode = 1;
    ds.dither = 1;
    struct Case {
        int raw, sprite, semi;
        float code;
    };
    const Case cases[] = {{0, 0, -1, 8}, {1, 0, -1, 0}, {0, 1, -1, 0}, {0, 0, 1, 10}, {1, 0, 3, 4}};
    for (const Case& k : cases) {
        kxgl::flush_tex_batch_impl();
        ds.sprite = k.sprite;
        const int xs[3] = {0, 8, 0}, ys[3] = {0, 0, 8}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
        ttri(xs, ys, us, vs, 0x10C, k.semi, k.raw);
        // 16: at 1x a plain triangle is textured by the console's rule.
        EXPECT_EQ(tv(0, 18), k.code + 16) << k.raw << k.sprite << k.semi;
    }
}

// Where an opaque texel with its mask bit set was drawn under mask check,
// a later checked draw leaves the pixel alone.
TEST_F(GlDraw, MaskCheckMarksStpTexelsInTheStencil) {
    ASSERT_TRUE(up(1));
    for (int x = 0; x < 16; ++x) cpu_[768 + x] = x < 8 ? 0x8000 | 0x001F : 0x03E0;
    gl_renderer_restage_vram_after_savestate();
    ds.mask_check = 1;
    kxgl::gpu_textured_rect(0, 0, 16, 1, 0, 0, 16, 1, packed(0x10C, 0, 480), -1);
    flush_all();
    tri(0, 0, 16, 0, 0, 4, 0x7C00);
    tri(16, 0, 0, 4, 16, 4, 0x7C00);
    flush_all();
    uint16_t row[16];
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 16, 1, row), 1);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(row[x], x < 8 ? 0x801F : 0x7C00) << x;
}

int packs_since(uint64_t n) {
    int packs = 0;
    uint8_t rec[16];
    for (; n < c.coh_total; ++n)
        if (kxgl::coh_record(n, rec) && rec[4] == kxgl::kCohPack) ++packs;
    return packs;
}

TEST_F(GlDraw, SamplingWhatGlDrewPacksFirst) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* name;
        int tpage, clut_y;
        int packs;
    };
    const Case cases[] = {
        {"CLUT row drawn", 0x000 | 8, 100, 1},   // 4-bit page at x 512, CLUT at (0, 100)
        {"page drawn", 0x000, 300, 1},            // page at x 0 overlaps the drawing
        {"neither drawn", 0x000 | 8, 300, 0},
    };
    for (const Case& k : cases) {
        flush_all();
        gl_renderer_fbo_peek(0, 0, 1, 1, cpu_.data());
        tri(0, 90, 40, 90, 0, 120, 0x7FFF);
        const uint64_t n = c.coh_total;
        const int xs[3] = {600, 608, 600}, ys[3] = {400, 400, 408}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
        const float w[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        kxgl::gpu_textured_triangle(xs, ys, us, vs, w, k.tpage, 0, k.clut_y, uint64_t(0xFFFFFFFFu) << 32 | 1, nullptr);
        EXPECT_EQ(packs_since(n), k.packs) << k.name;
    }
}

TEST(GlHdCacheBudget, MibSettingIsClamped) {
    struct Case {
        const char* text;
        uint64_t mib;
    };
    const Case cases[] = {{nullptr, 2048}, {"10", 64}, {"20000", 16384}, {"512", 512}, {"abc", 64}, {"", 64}};
    for (const Case& k : cases)
        EXPECT_EQ(kxgl::parse_hd_cache_mib(k.text), k.mib << 20) << (k.text ? k.text : "unset");
}

TEST_F(GlDraw, HdCacheEvictsTheOldestImageWithinTheBudget) {
    setenv("PSX_HD_GL_CACHE_MIB", "64", 1);
    kxgl::s_hd_gl_cache.budget = 0;
    ASSERT_TRUE(up(1));
    ASSERT_EQ(kxgl::hd_gl_cache_budget(), 64u << 20);
    gl_renderer_set_hd_texture_mode(1);
    ds.raw = 1;
    // 48 MiB each: 4096 x 3072 RGBA8, one colour.
    std::vector<uint32_t> red(4096 * 3072, 0xFF0000FFu), green(4096 * 3072, 0xFF00FF00u);
    HdImage a{reinterpret_cast<const uint8_t*>(red.data()), 4096, 3072, 4096 * 4, 1, 2, 0, 0, 256, 256, 1, nullptr};
    HdImage b = a;
    b.pixels = reinterpret_cast<const uint8_t*>(green.data());
    b.key_a = 3;
    // An opaque VRAM texel under the images keeps mode 1 from discarding.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cpu_[y * 1024 + 768 + x] = 0x0421;
    gl_renderer_restage_vram_after_savestate();

    uint64_t applied0, inserted0, evicted0;
    gpu_hd_textures_test_counts(&applied0, &inserted0, &evicted0);
    gpu_hd_textures_test_offer(&a);
    kxgl::gpu_textured_rect(0, 0, 8, 8, 0, 0, 8, 8, packed(0x10C, 0, 480), -1);
    ASSERT_EQ(s_tb.count, 6);
    EXPECT_EQ(tv(0, 25), 1.0f);
    gpu_hd_textures_test_offer(&b);
    kxgl::gpu_textured_rect(20, 0, 8, 8, 0, 0, 8, 8, packed(0x10C, 0, 480), -1);
    uint64_t applied, inserted, evicted;
    gpu_hd_textures_test_counts(&applied, &inserted, &evicted);
    EXPECT_EQ(inserted - inserted0, 2u);
    EXPECT_EQ(evicted - evicted0, 1u);
    EXPECT_EQ(applied - applied0, 4u);
    EXPECT_EQ(kxgl::s_hd_gl_cache.bytes, 48u << 20);

    // An image breaking a size rule is not used: the draw samples VRAM.
    HdImage bad = b;
    bad.key_a = 4;
    bad.pitch = 4096 * 4 + 4;
    gpu_hd_textures_test_offer(&bad);
    kxgl::gpu_textured_rect(40, 0, 8, 8, 0, 0, 8, 8, packed(0x10C, 0, 480), -1);
    EXPECT_EQ(tv(s_tb.count - 1, 25), 0.0f);
    flush_all();

    // The first sprite was drawn before its texture went.
    std::vector<uint32_t> argb(64 * 8);
    ASSERT_EQ(kxgl::gl_read_display_argb(0, 0, 64, 8, argb.data(), 64 * 4, int64_t(argb.size()), nullptr, nullptr),
              64 * 8);
    EXPECT_EQ(argb[2 * 64 + 2] & 0xFFFFFF, 0xFF0000u);  // red, read back as ARGB
    EXPECT_EQ(argb[2 * 64 + 22] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(argb[2 * 64 + 42] & 0xFFFFFF, 0x080808u);
}

TEST_F(GlDraw, SamplerUnitsAreSetOnceUnlessExactlyZero) {
    struct Case {
        const char* value;
        int once;
    };
    const Case cases[] = {{nullptr, 1}, {"0", 0}, {"00", 1}, {"1", 1}};
    for (const Case& k : cases) {
        if (k.value)
            setenv("PSX_GL_SAMPLER_UNITS_ONCE", k.value, 1);
        else
            unsetenv("PSX_GL_SAMPLER_UNITS_ONCE");
        ASSERT_TRUE(up(1));
        EXPECT_EQ(kxgl::g.sampler_units_once, k.once) << (k.value ? k.value : "unset");
        gl_renderer_shutdown();
    }
}

}  // namespace
