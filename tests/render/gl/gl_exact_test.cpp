// GL drawing against the software rasterizer: the same primitives under the
// same state, drawn at scale 1 with accurate blending, must leave the same
// 16-bit words; at higher scales the packed words must not change.
#include "render/gl/gl_draw_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>

namespace {

using kxgl::ds;

enum Kind { kFlatTri, kFlatRect, kSprite4, kSprite8, kSprite15 };

// Texture pages at x 512 (4-bit), 640 (8-bit), 768 (15-bit); CLUTs on rows
// 500 (16 entries) and 501 (256 entries). Drawing stays in 0..255 x 0..255.
constexpr int kClutX = 0, kClut4Y = 500, kClut8Y = 501;

std::vector<uint16_t> scene() {
    std::vector<uint16_t> v(1024 * 512, 0);
    std::mt19937 rng(12345);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint16_t w = uint16_t(rng() & 0x7FFF);
            if (((x >> 3) + (y >> 3)) % 3 == 0) w |= 0x8000;  // mask-bit blocks
            v[y * 1024 + x] = w;
        }
    for (int y = 0; y < 256; ++y)
        for (int x = 512; x < 1024; ++x) v[y * 1024 + x] = uint16_t(rng());
    // Some 15-bit texels transparent (0) and some black with STP (0x8000).
    for (int y = 0; y < 256; y += 5)
        for (int x = 768; x < 1024; x += 7) v[y * 1024 + x] = (x + y) % 2 ? 0 : 0x8000;
    for (int i = 0; i < 256; ++i) {
        uint16_t w = uint16_t(rng());
        if (i % 11 == 0) w = 0;
        v[kClut8Y * 1024 + kClutX + i] = w;
        if (i < 16) v[kClut4Y * 1024 + kClutX + i] = i == 3 ? 0 : uint16_t(rng());
    }
    return v;
}

int tpage_of(Kind k, int semi) {
    const int mode = std::max(semi, 0) << 5;
    if (k == kSprite4) return 8 | mode;
    if (k == kSprite8) return 10 | mode | 0x80;
    return 12 | mode | 0x100;
}

// The primitives of a kind, through GL (gl true) or the software rasterizer.
void draw(Kind k, int semi, bool gl) {
    const uint16_t colours[3] = {0x1234, 0x7C1F, 0x03FF};
    if (k == kFlatTri) {
        const int t[3][6] = {{20, 20, 120, 30, 40, 150}, {130, 140, 60, 60, 200, 90}, {10, 200, 250, 180, 120, 250}};
        for (int i = 0; i < 3; ++i) {
            if (gl) {
                const int xs[3] = {t[i][0], t[i][2], t[i][4]}, ys[3] = {t[i][1], t[i][3], t[i][5]};
                const uint16_t cs[3] = {colours[i], colours[i], colours[i]};
                kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, semi);
            } else {
                sw_draw_flat_triangle(t[i][0], t[i][1], t[i][2], t[i][3], t[i][4], t[i][5], colours[i]);
            }
        }
        return;
    }
    if (k == kFlatRect) {
        const int r[2][4] = {{30, 40, 100, 50}, {150, 10, 40, 120}};
        for (int i = 0; i < 2; ++i) {
            const int x = r[i][0], y = r[i][1], w = r[i][2], h = r[i][3];
            if (gl) {
                const uint16_t cs[3] = {colours[i], colours[i], colours[i]};
                const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
                const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
                kxgl::gpu_geometry(GL_TRIANGLES, xa, ya, cs, 3, semi);
                kxgl::gpu_geometry(GL_TRIANGLES, xb, yb, cs, 3, semi);
            } else {
                sw_draw_flat_rect(x, y, w, h, colours[i]);
            }
        }
        return;
    }
    const int tpage = tpage_of(k, semi);
    const int clut_y = k == kSprite4 ? kClut4Y : kClut8Y;
    const int s[3][4] = {{20, 20, 64, 48}, {60, 50, 100, 70}, {150, 120, 90, 100}};
    const int uv[3][2] = {{3, 5}, {17, 1}, {100, 30}};
    for (int i = 0; i < 3; ++i) {
        const int x = s[i][0], y = s[i][1], w = s[i][2], h = s[i][3], u = uv[i][0], v = uv[i][1];
        if (gl) {
            ds.sprite = 1;
            const uint64_t word = uint64_t(tpage) << 32 | uint64_t(clut_y) << 16 | kClutX;
            kxgl::gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, word, semi);
            ds.sprite = 0;
        } else {
            sw_draw_textured_rect(x, y, w, h, u, v, kClutX, clut_y, uint16_t(tpage));
        }
    }
}

struct ExactCase {
    const char* name;
    Kind kind;
    int semi;  // -1 opaque
    int set, check;
};

std::vector<ExactCase> exact_cases() {
    std::vector<ExactCase> out;
    const std::pair<Kind, const char*> kinds[] = {{kFlatTri, "flat triangles"},
                                                  {kFlatRect, "flat rectangles"},
                                                  {kSprite4, "4-bit sprites"},
                                                  {kSprite8, "8-bit sprites"},
                                                  {kSprite15, "15-bit sprites"}};
    for (const auto& [kind, label] : kinds) {
        for (int semi = -1; semi < 4; ++semi) out.push_back({label, kind, semi, 0, 0});
        out.push_back({label, kind, -1, 1, 0});
        out.push_back({label, kind, -1, 0, 1});
        out.push_back({label, kind, -1, 1, 1});
        out.push_back({label, kind, 1, 0, 1});
        out.push_back({label, kind, 1, 1, 1});
    }
    return out;
}

struct Measure {
    int max_diff = 0;
    int mask_mismatches = 0;
    int words = 0;
    char first[64] = "";
};

Measure compare(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
    Measure m;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint16_t a = want[y * 1024 + x], b = got[y * 256 + x];
            if (a == b) continue;
            if (m.words++ == 0) std::snprintf(m.first, sizeof m.first, "first at (%d,%d): sw %04X gl %04X", x, y, a, b);
            if ((a ^ b) & 0x8000) ++m.mask_mismatches;
            for (int sh = 0; sh < 15; sh += 5)
                m.max_diff = std::max(m.max_diff, std::abs(int((a >> sh) & 31) - int((b >> sh) & 31)));
        }
    return m;
}

class GlExact : public GlDraw {
protected:
    // Draws one case through GL and returns the 256 x 256 corner as GL has it.
    std::vector<uint16_t> gl_words(const ExactCase& k) {
        const std::vector<uint16_t> base = scene();
        std::copy(base.begin(), base.end(), cpu_.begin());
        gl_renderer_restage_vram_after_savestate();
        ds = kxgl::DrawState{};
        ds.mask_set = k.set;
        ds.mask_check = k.check;
        draw(k.kind, k.semi, true);
        flush_all();
        std::vector<uint16_t> got(256 * 256);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 256, 256, got.data()), 1);
        return got;
    }
    // The same through the software rasterizer, on the CPU VRAM.
    std::vector<uint16_t> sw_words(const ExactCase& k) {
        const std::vector<uint16_t> base = scene();
        std::copy(base.begin(), base.end(), cpu_.begin());
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_draw_offset(0, 0);
        sw_set_texture_window(0);
        sw_set_color_modulation(128, 128, 128, 0);
        sw_set_semi_transparency(k.semi >= 0, std::max(k.semi, 0));
        sw_set_mask_bits(k.set, k.check);
        draw(k.kind, k.semi, false);
        sw_set_mask_bits(0, 0);
        sw_set_semi_transparency(0, 0);
        return cpu_;
    }
};

TEST_F(GlExact, ScaleOneMatchesTheSoftwareRasterizer) {
    ASSERT_TRUE(up(1));
    ASSERT_EQ(kxgl::g.accurate, 1);
    for (const ExactCase& k : exact_cases()) {
        const std::vector<uint16_t> got = gl_words(k);
        const std::vector<uint16_t> want = sw_words(k);
        const Measure m = compare(want, got);
        EXPECT_EQ(m.words, 0) << k.name << " semi " << k.semi << " set " << k.set << " check " << k.check << ": "
                              << m.first << ", largest difference " << m.max_diff << ", " << m.mask_mismatches
                              << " mask bits differ";
    }
}

TEST_F(GlExact, HigherScalesPackTheSameWords) {
    std::vector<ExactCase> cases;
    for (const ExactCase& k : exact_cases())
        if (k.semi < 1) cases.push_back(k);
    std::vector<std::vector<uint16_t>> at_one;
    ASSERT_TRUE(up(1));
    for (const ExactCase& k : cases) at_one.push_back(gl_words(k));
    for (int scale : {2, 4}) {
        gl_renderer_shutdown();
        ASSERT_TRUE(up(scale));
        ASSERT_EQ(kxgl::g.surface_scale, scale);
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::vector<uint16_t> got = gl_words(cases[i]);
            int differ = 0;
            for (size_t j = 0; j < got.size(); ++j) differ += got[j] != at_one[i][j];
            EXPECT_EQ(differ, 0) << cases[i].name << " semi " << cases[i].semi << " set " << cases[i].set
                                 << " at scale " << scale;
        }
    }
}

}  // namespace

namespace {

// Shaded triangles and lines of every slope and size, random vertices and
// colours: at 1x GL steps their colours and end pixels as the software
// rasterizer does.
TEST_F(GlExact, ShadedTrianglesAndLinesMatchAtScaleOne) {
    ASSERT_TRUE(up(1));
    std::mt19937 rng(777);
    const auto coord = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    const auto colour = [&] { return uint16_t(rng() & 0x7FFF); };
    for (int round = 0; round < 2; ++round) {
        const bool lines = round == 1;
        const std::vector<uint16_t> base = scene();
        std::copy(base.begin(), base.end(), cpu_.begin());
        gl_renderer_restage_vram_after_savestate();
        ds = kxgl::DrawState{};
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_draw_offset(0, 0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        ds.shaded = 1;
        for (int i = 0; i < 300; ++i) {
            const int xs[3] = {coord(0, 255), coord(0, 255), coord(0, 255)};
            const int ys[3] = {coord(0, 255), coord(0, 255), coord(0, 255)};
            const uint16_t cs[3] = {colour(), colour(), colour()};
            kxgl::gpu_geometry(lines ? GL_LINES : GL_TRIANGLES, xs, ys, cs, lines ? 2 : 3, -1);
            const uint32_t c24[3] = {gpu_color24_of15(cs[0]), gpu_color24_of15(cs[1]), gpu_color24_of15(cs[2])};
            if (lines)
                sw_draw_shaded_line(xs[0], ys[0], c24[0], xs[1], ys[1], c24[1]);
            else
                sw_draw_gouraud_triangle(xs[0], ys[0], c24[0], xs[1], ys[1], c24[1], xs[2], ys[2], c24[2]);
        }
        ds.shaded = 0;
        flush_all();
        std::vector<uint16_t> got(256 * 256);
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 256, 256, got.data()), 1);
        const Measure m = compare(cpu_, got);
        EXPECT_EQ(m.words, 0) << (lines ? "lines: " : "triangles: ") << m.first;
    }
}

}  // namespace

namespace {

// Where OpenGL shades Gouraud triangles by the console's rule, as the
// software rasterizer does at scale 1: on whole pixels of the 1x surface.
// Dithering, a higher internal scale and precise vertices interpolate the
// colours in floating point instead, which leaves other words in places.
TEST_F(GlExact, GouraudTrianglesTakeTheConsolesRuleOnlyWithoutEnhancements) {
    struct Case {
        const char* name;
        int scale;
        bool dither, precise;
        bool console_rule;
    };
    const Case cases[] = {{"plain 1x", 1, false, false, true},
                          {"dithered", 1, true, false, false},
                          {"internal scale 2", 2, false, false, false},
                          {"precise vertices", 1, false, true, false}};
    for (const Case& k : cases) {
        gl_renderer_shutdown();
        ASSERT_TRUE(up(k.scale)) << k.name;
        std::mt19937 rng(778);
        const std::vector<uint16_t> base = scene();
        std::copy(base.begin(), base.end(), cpu_.begin());
        gl_renderer_restage_vram_after_savestate();
        ds = kxgl::DrawState{};
        kxgl::g.dither_mode = k.dither ? 1 : 0;
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_draw_offset(0, 0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        for (int i = 0; i < 200; ++i) {
            int xs[3], ys[3];
            uint16_t cs[3];
            uint32_t c24[3];
            for (int v = 0; v < 3; ++v) {
                xs[v] = int(rng() % 256);
                ys[v] = int(rng() % 256);
                cs[v] = uint16_t(rng() & 0x7FFF);
                c24[v] = gpu_color24_of15(cs[v]);
            }
            ds.shaded = 1;
            ds.dither = k.dither;
            ds.precise = k.precise;
            for (int v = 0; v < 3; ++v) ds.px[v] = float(xs[v]), ds.py[v] = float(ys[v]);
            kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, -1);
            sw_draw_gouraud_triangle(xs[0], ys[0], c24[0], xs[1], ys[1], c24[1], xs[2], ys[2], c24[2]);
        }
        ds = kxgl::DrawState{};
        kxgl::g.dither_mode = 0;
        flush_all();
        std::vector<uint16_t> got(256 * 256);
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 256, 256, got.data()), 1);
        const Measure m = compare(cpu_, got);
        EXPECT_EQ(m.words == 0, k.console_rule) << k.name << ": " << m.words << " words differ, " << m.first;
    }
}

}  // namespace
