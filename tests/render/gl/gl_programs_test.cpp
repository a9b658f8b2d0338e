// The drawing programs against the software rasterizer: hand-built vertex
// buffers drawn at scale 1 must leave the same VRAM words as the software
// rasterizer's sprites; and the textured batch policy.
#include "render/gl/gl_fixture.h"

#include "render/sw/sw_raster.h"

namespace {

struct TexVertex {
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4], hd_mode,
        filter;
};
static_assert(sizeof(TexVertex) == 108);

struct FlatVertex {
    float pos[2], col[4];
};
static_assert(sizeof(FlatVertex) == 24);

struct Sprite {
    const char* name;
    int x, y, w, h, u, v;
    int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    int page_x, page_y, clut_x, clut_y;
    int raw;
    uint32_t window;  // texture window bits 0-19
    int skip_field;
};

uint16_t page_word(const Sprite& s) { return uint16_t((s.page_x / 64) | ((s.page_y / 256) << 4) | (s.depth << 7)); }

// Two triangles over the sprite; limits are the sprite's texel range, which a
// texture window must not clamp.
std::vector<TexVertex> sprite_vertices(const Sprite& s) {
    const float m = s.raw ? 1.0f : 128.0f / 255.0f;
    TexVertex base{};
    base.col[0] = base.col[1] = base.col[2] = m;
    base.col[3] = 1.0f;
    base.tpage[0] = float(s.page_x);
    base.tpage[1] = float(s.page_y);
    base.clut[0] = float(s.clut_x);
    base.clut[1] = float(s.clut_y);
    base.depth = float(s.depth);
    base.raw = float(s.raw);
    base.limits[0] = float(s.u);
    base.limits[1] = float(s.v);
    base.limits[2] = float(s.u + s.w - 1);
    base.limits[3] = float(s.v + s.h - 1);
    base.twin = float(s.window);
    std::vector<TexVertex> out;
    const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& k : corners) {
        TexVertex v = base;
        v.pos[0] = float(s.x + k[0] * s.w);
        v.pos[1] = float(s.y + k[1] * s.h);
        v.uv[0] = float(s.u + k[0] * s.w);
        v.uv[1] = float(s.v + k[1] * s.h);
        out.push_back(v);
    }
    return out;
}

void begin_draw(GLuint program, int skip_index, int skip_field) {
    using namespace kxgl;
    glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    glViewport(0, 0, 1024 * g.surface_scale, 512 * g.surface_scale);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    kxgl::glUseProgram(program);
    kxgl::glUniform1i(g.u.skip[skip_index], skip_field);
}

void end_draw(const void* data, size_t bytes, GLuint vao, GLuint vbo, int count) {
    using namespace kxgl;
    kxgl::glBindVertexArray(vao);
    kxgl::glBindBuffer(GL_ARRAY_BUFFER, vbo);
    kxgl::glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, count);
    kxgl::glBindVertexArray(0);
    kxgl::glUseProgram(0);
    kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    kxgl::mark_gl_write(0, 0, 1023, 511);
}

void draw_textured(const std::vector<TexVertex>& v, int skip_field) {
    using namespace kxgl;
    begin_draw(g.prog.tex, 1, skip_field);
    kxgl::glUniform1i(g.u.semipass, 0);
    kxgl::glUniform1i(g.u.semimode, 0);
    kxgl::glUniform1i(g.u.maskset, 0);
    for (int unit = 0; unit < 3; ++unit) {
        kxgl::glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, unit < 2 ? g.vram16_tex : g.native_tex);
    }
    end_draw(v.data(), v.size() * sizeof(TexVertex), g.vao_tex, g.vbo_tex, int(v.size()));
    for (int unit = 2; unit >= 0; --unit) {
        kxgl::glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

class GlProgramsTest : public GlFixture {
protected:
    // Textures: a 4-bit page at (640,0), an 8-bit page at (768,0), a 15-bit
    // page at (512,256) holding raw 0 and 0x8000, and two CLUTs at row 480.
    void fill_textures() {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 64; ++x) {
                cpu_[size_t(y) * 1024 + 640 + x] = uint16_t((x * 0x1357 + y * 0x2468) ^ (y << 9));
                cpu_[size_t(y) * 1024 + 768 + x] = uint16_t(x * 0x0101 + y * 0x0203);
                cpu_[size_t(y) * 1024 + 832 + x] = uint16_t(((x + 64) * 0x0101 + y * 0x0203) | 0x0100);
            }
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                uint16_t w = uint16_t((x * 37 + y * 11) & 0x7FFF);
                if ((x + y) % 7 == 0) w = 0;
                if ((x + y) % 11 == 0) w = 0x8000;
                if ((x * y) % 13 == 1) w |= 0x8000;
                cpu_[size_t(256 + y) * 1024 + 512 + x] = w;
            }
        for (int i = 0; i < 256; ++i) {
            uint16_t w = uint16_t((i * 0x0421 + 3) & 0x7FFF);
            if (i % 9 == 0) w = 0;
            if (i % 17 == 0) w |= 0x8000;
            cpu_[480 * 1024 + i] = w;
            cpu_[481 * 1024 + 256 + i] = uint16_t(w ^ 0x1234);
        }
    }
    // What the software rasterizer makes of the same sprite on a copy of the
    // CPU VRAM.
    std::vector<uint16_t> software(const Sprite& s) {
        std::vector<uint16_t> vram = cpu_;
        sw_renderer_init(vram.data());
        sw_renderer_set_scale(1);
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_draw_offset(0, 0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_set_texture_window(s.window);
        sw_set_color_modulation(128, 128, 128, s.raw);
        sw_draw_textured_rect(s.x, s.y, s.w, s.h, s.u, s.v, s.clut_x, s.clut_y, page_word(s));
        sw_renderer_init(cpu_.data());
        if (s.skip_field >= 0)
            for (int y = s.y; y < s.y + s.h; ++y)
                if ((y & 1) == s.skip_field)
                    std::copy_n(cpu_.begin() + y * 1024 + s.x, s.w, vram.begin() + y * 1024 + s.x);
        return vram;
    }
};

TEST_F(GlProgramsTest, TexturedSpritesMatchTheSoftwareRasterizer) {
    const Sprite sprites[] = {
        {"4-bit through a CLUT", 10, 10, 64, 40, 0, 0, 0, 640, 0, 0, 480, 1, 0, -1},
        {"8-bit through a CLUT", 100, 20, 48, 30, 16, 5, 1, 768, 0, 256, 481, 1, 0, -1},
        {"8-bit u = 255 reads the high byte at page x + 127", 200, 60, 16, 8, 240, 40, 1, 768, 0, 0, 480, 1, 0,
         -1},
        {"15-bit: raw 0 never draws, 0x8000 does", 300, 300, 128, 100, 20, 30, 2, 512, 256, 0, 0, 1, 0, -1},
        {"texture window replaces the limits", 20, 200, 96, 64, 0, 0, 0, 640, 0, 0, 480, 1,
         0x3 | (0x3 << 5) | (0x1 << 10) | (0x2 << 15), -1},
        {"15-bit window", 450, 100, 80, 80, 8, 8, 2, 512, 256, 0, 0, 1, 0x7 | (0x4 << 5) | (0x5 << 10), -1},
        {"neutral modulation", 600, 300, 40, 40, 3, 3, 1, 768, 0, 0, 480, 0, 0, -1},
        {"skip even rows", 700, 100, 32, 32, 0, 0, 0, 640, 0, 0, 480, 1, 0, 0},
        {"skip odd rows", 760, 100, 32, 33, 0, 0, 2, 512, 256, 0, 0, 1, 0, 1},
    };
    for (const Sprite& s : sprites) {
        cpu_.assign(1024 * 512, 0);
        fill_textures();
        ASSERT_TRUE(up(1)) << s.name;
        gl_renderer_flush_cpu_uploads();
        draw_textured(sprite_vertices(s), s.skip_field);
        EXPECT_EQ(vram_diff(software(s), peek_all()), "") << s.name;
        gl_renderer_shutdown();
    }
}

// Filter modes on a 15-bit page at (512,256): a sprite showing tw x th texels
// from (0,0) over w x h pixels at (x,y), modulation neutral.
std::vector<TexVertex> filtered_vertices(int x, int y, int w, int h, int tw, int th, int filter) {
    Sprite s{"", x, y, w, h, 0, 0, 2, 512, 256, 0, 0, 1, 0, -1};
    std::vector<TexVertex> v = sprite_vertices(s);
    for (TexVertex& t : v) {
        t.uv[0] = t.pos[0] == float(x) ? 0.0f : float(tw);
        t.uv[1] = t.pos[1] == float(y) ? 0.0f : float(th);
        t.limits[2] = float(tw - 1);
        t.limits[3] = float(th - 1);
        t.filter = float(filter);
    }
    return v;
}

uint16_t red(uint16_t w) { return w & 31; }
uint16_t blue(uint16_t w) { return (w >> 10) & 31; }

TEST_F(GlProgramsTest, FilterModesSmoothWhatNearestSamplingLeavesHard) {
    constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00, kBack = 0x0421;
    auto texture = [&](auto pick) {
        cpu_.assign(1024 * 512, kBack);
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u) cpu_[size_t(256 + v) * 1024 + 512 + u] = pick(u, v);
    };
    auto checker = [](uint16_t a, uint16_t b) { return [=](int u, int v) { return ((u + v) & 1) ? b : a; }; };
    auto draw = [&](const std::vector<TexVertex>& v, int aniso) {
        EXPECT_TRUE(up(1));
        gl_renderer_flush_cpu_uploads();
        kxgl::glUseProgram(kxgl::g.prog.tex);
        kxgl::glUniform1i(kxgl::g.u.aniso, aniso);
        draw_textured(v, -1);
        std::vector<uint16_t> got = peek_all();
        gl_renderer_shutdown();
        return got;
    };
    auto at = [](const std::vector<uint16_t>& vram, int x, int y) { return vram[size_t(y) * 1024 + x]; };

    // Minified 4:1 over a red/blue checker: nearest keeps pure texels, the
    // stable filter and footprint filtering average both colours.
    texture(checker(kRed, kBlue));
    for (int filter : {0, 2, 16}) {
        const std::vector<uint16_t> got = draw(filtered_vertices(100, 100, 16, 16, 64, 64, filter), 16);
        int mixed = 0;
        for (int y = 102; y < 114; ++y)
            for (int x = 102; x < 114; ++x) {
                const uint16_t w = at(got, x, y);
                if (red(w) >= 8 && red(w) <= 23 && blue(w) >= 8 && blue(w) <= 23) ++mixed;
                if (filter == 0) { EXPECT_TRUE(w == kRed || w == kBlue) << x << "," << y << " " << w; }
            }
        if (filter == 0)
            EXPECT_EQ(mixed, 0);
        else
            EXPECT_EQ(mixed, 144) << "filter " << filter;
    }

    // Transparent texels never count: over a red/transparent checker every
    // drawn pixel stays pure red, and the pixels over a transparent base keep
    // what was there.
    texture(checker(kRed, 0));
    for (int filter : {2, 16}) {
        const std::vector<uint16_t> got = draw(filtered_vertices(100, 100, 16, 16, 64, 64, filter), 16);
        int red_pixels = 0;
        for (int y = 100; y < 116; ++y)
            for (int x = 100; x < 116; ++x) {
                const uint16_t w = at(got, x, y);
                EXPECT_TRUE(w == kRed || w == kBack) << "filter " << filter << " at " << x << "," << y << " " << w;
                red_pixels += w == kRed;
            }
        EXPECT_GT(red_pixels, 0) << "filter " << filter;
    }

    // Magnified 8x over a diagonal edge: edge-directed filtering blends along
    // the staircase but keeps flat areas exact; nearest blends nothing.
    texture([&](int u, int v) { return u > v ? kRed : kBlue; });
    for (int filter : {0, 3}) {
        const std::vector<uint16_t> got = draw(filtered_vertices(200, 200, 64, 64, 8, 8, filter), 16);
        int blended = 0;
        for (int y = 200; y < 264; ++y)
            for (int x = 200; x < 264; ++x) {
                const uint16_t w = at(got, x, y);
                blended += w != kRed && w != kBlue;
            }
        EXPECT_EQ(at(got, 200 + 6 * 8 + 4, 200 + 1 * 8 + 4), kRed) << "filter " << filter;
        EXPECT_EQ(at(got, 200 + 1 * 8 + 4, 200 + 6 * 8 + 4), kBlue) << "filter " << filter;
        if (filter == 0)
            EXPECT_EQ(blended, 0);
        else
            EXPECT_GT(blended, 0);
    }

    // At one texel a pixel every filter draws what nearest sampling draws.
    texture([](int u, int v) { return uint16_t(((u * 37 + v * 11) & 0x7FFF) | 1); });
    const std::vector<uint16_t> nearest = draw(filtered_vertices(300, 50, 40, 40, 40, 40, 0), 16);
    for (int filter : {2, 3, 16})
        EXPECT_EQ(vram_diff(nearest, draw(filtered_vertices(300, 50, 40, 40, 40, 40, filter), 16)), "")
            << "filter " << filter;
}

TEST_F(GlProgramsTest, FlatRectanglesMatchTheSoftwareRasterizer) {
    struct Case {
        const char* name;
        int x, y, w, h;
        uint16_t colour;
        int skip_field;
    };
    const Case cases[] = {{"plain", 5, 7, 30, 20, 0x7C1F, -1},
                          {"white at the VRAM edge", 1000, 500, 24, 12, 0x7FFF, -1},
                          {"skip odd rows", 64, 64, 16, 15, 0x03E0, 1}};
    for (const Case& k : cases) {
        cpu_.assign(1024 * 512, 0x1111);
        ASSERT_TRUE(up(1)) << k.name;
        gl_renderer_flush_cpu_uploads();
        std::vector<FlatVertex> v;
        const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}};
        for (const auto& c : corners)
            v.push_back({{float(k.x + c[0] * k.w), float(k.y + c[1] * k.h)},
                         {float(k.colour & 31) * 8 / 255, float((k.colour >> 5) & 31) * 8 / 255,
                          float((k.colour >> 10) & 31) * 8 / 255, 0.0f}});
        begin_draw(kxgl::g.prog.flat, 0, k.skip_field);
        end_draw(v.data(), v.size() * sizeof(FlatVertex), kxgl::g.vao_flat, kxgl::g.vbo_flat, 6);

        std::vector<uint16_t> want = cpu_;
        sw_renderer_init(want.data());
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_draw_offset(0, 0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_draw_flat_rect(k.x, k.y, k.w, k.h, k.colour);
        sw_renderer_init(cpu_.data());
        if (k.skip_field >= 0)
            for (int y = k.y; y < k.y + k.h; ++y)
                if ((y & 1) == k.skip_field) std::fill_n(want.begin() + y * 1024 + k.x, k.w, 0x1111);
        EXPECT_EQ(vram_diff(want, peek_all()), "") << k.name;
        gl_renderer_shutdown();
    }
}

TEST(GlBatchPolicy, ClassAndSoloOfEachPolicy) {
    struct Case {
        int k, b, c;
        int hle_class, hle_solo, lle_class, lle_solo;
    };
    const Case cases[] = {
        {-1, 0, 1, 4, 0, -1, 0}, {2, 0, 0, 2, 1, 2, 1},  {1, 1, 1, 1, 0, 1, 0}, {0, 0, 0, 4, 0, 4, 1},
        {3, 0, 1, 4, 0, 4, 0},   {-1, 1, 0, -1, 0, -1, 0}, {0, 1, 0, 0, 1, 0, 1},
    };
    for (const Case& k : cases) {
        const kxgl::BatchPolicy hle = kxgl::gl_batch_classify(k.k, k.b, k.c);
        const kxgl::BatchPolicy lle = kxgl::gl_batch_policy_lle(k.k, k.b, k.c);
        EXPECT_EQ(hle.blend_class, k.hle_class) << k.k << k.b << k.c;
        EXPECT_EQ(hle.solo, k.hle_solo) << k.k << k.b << k.c;
        EXPECT_EQ(lle.blend_class, k.lle_class) << k.k << k.b << k.c;
        EXPECT_EQ(lle.solo, k.lle_solo) << k.k << k.b << k.c;
    }
    EXPECT_STREQ(kxgl::gl_batch_policy_name(), "HLE");
}

}  // namespace
