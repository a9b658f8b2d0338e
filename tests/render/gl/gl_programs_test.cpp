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
