// The OpenGL backend table: what each slot keeps, where it mirrors on the
// CPU, and the fills, copies, transfers and rectangles the router sends.
#include "render/gl/gl_draw_fixture.h"

#include "core/gpu_services.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"

#include <cstring>

namespace {

using kxgl::c;
using kxgl::ds;
using kxgl::GL_BACKEND;

class GlBackendOps : public GlDraw {
protected:
    std::vector<uint16_t> gl_vram() {
        flush_all();
        return peek_all();
    }
    static uint16_t at(const std::vector<uint16_t>& v, int x, int y) { return v[size_t(y) * 1024 + x]; }
    // Whether the last n coherency records hold one of kind with the box.
    static bool logged(uint8_t kind, int x0, int y0, int x1, int y1, int n = 8) {
        for (uint64_t i = c.coh_total; i > 0 && n-- > 0; --i) {
            uint8_t r[16];
            if (!kxgl::coh_record(i - 1, r) || r[4] != kind) continue;
            uint16_t v[4];
            std::memcpy(v, r + 6, 8);
            if (v[0] == x0 && v[1] == y0 && v[2] == x1 && v[3] == y1) return true;
        }
        return false;
    }
    static bool cell(int x, int y) { return (c.cells[y >> 4] >> (x >> 4)) & 1; }
};

TEST_F(GlBackendOps, TableIsNamedAndFilledButForTheRecordingSlots) {
    EXPECT_STREQ(GL_BACKEND.name, "opengl");
    EXPECT_NE(GL_BACKEND.draw_flat_rect, nullptr);
    EXPECT_NE(GL_BACKEND.set_depth_triangle, nullptr);
    EXPECT_NE(GL_BACKEND.wide_feedback_rect, nullptr);
    EXPECT_NE(GL_BACKEND.display_mode_changed, nullptr);
    EXPECT_EQ(GL_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(GL_BACKEND.vram_upload_open, nullptr);
}

TEST_F(GlBackendOps, StoredState) {
    GL_BACKEND.set_skip_field(5);
    EXPECT_EQ(kxgl::g.skip_field, 1);
    GL_BACKEND.set_skip_field(-7);
    EXPECT_EQ(kxgl::g.skip_field, -1);
    EXPECT_EQ(GL_BACKEND.set_scale(0), 1);
    EXPECT_EQ(GL_BACKEND.set_scale(99), 32);
    GL_BACKEND.set_texture_filter(7);
    EXPECT_EQ(GL_BACKEND.texture_filter(), 0);
    GL_BACKEND.set_texture_filter(3);
    EXPECT_EQ(GL_BACKEND.texture_filter(), 3);
    GL_BACKEND.set_texture_filter(0);
    GL_BACKEND.set_semi_transparency(1, 6);
    EXPECT_EQ(ds.semi_mode, 2);
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(ds.persp, 0);
    GL_BACKEND.set_precise_triangle(1, 65536 * 3, 32768, 0, 0, 0, 0);
    EXPECT_EQ(ds.precise, 1);
    EXPECT_FLOAT_EQ(ds.px[0], 3.0f);
    EXPECT_FLOAT_EQ(ds.py[0], 0.5f);
    GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

TEST_F(GlBackendOps, FillWrapsIntoFourSegments) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    kxgl::flush_cpu_upload();  // the start-up upload marks every cell
    std::memset(c.cells, 0, sizeof c.cells);
    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x001F);
    bool cells[5] = {cell(1000, 500), cell(1023, 511), cell(0, 500), cell(1000, 0), cell(0, 0)};
    const auto v = gl_vram();
    struct Case {
        int x, y;
        uint16_t want;
    } cases[] = {{1000, 500, 0x1F}, {1023, 511, 0x1F}, {0, 500, 0x1F},  {75, 511, 0x1F},  {1000, 0, 0x1F},
                 {1023, 7, 0x1F},   {0, 0, 0x1F},      {75, 7, 0x1F},    {76, 0, 0},       {999, 500, 0},
                 {1000, 8, 0},      {0, 8, 0},         {76, 500, 0},     {1000, 499, 0}};
    for (const Case& k : cases) EXPECT_EQ(at(v, k.x, k.y), k.want) << k.x << "," << k.y;
    EXPECT_TRUE(logged(kxgl::kCohFill, 1000, 500, 1099, 519));
    EXPECT_TRUE(cells[0]);
    EXPECT_TRUE(cells[1]);
    EXPECT_FALSE(cells[2]);
    EXPECT_FALSE(cells[3]);
    EXPECT_FALSE(cells[4]);
}

TEST_F(GlBackendOps, FillOverwritesMaskedPixelsAndClearsTheBit) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    std::vector<uint16_t> words(16 * 16, 0xFFFF);
    GL_BACKEND.vram_transfer_in(10, 10, 16, 16, words.data());
    GL_BACKEND.set_mask_bits(1, 1);
    GL_BACKEND.fill_rect(10, 10, 16, 16, 0x8000 | 0x03E0);
    GL_BACKEND.set_mask_bits(0, 0);
    const auto v = gl_vram();
    EXPECT_EQ(at(v, 10, 10), 0x03E0);
    EXPECT_EQ(at(v, 25, 25), 0x03E0);
}

TEST_F(GlBackendOps, CopiesClipWithoutWrappingAndHonourMaskBits) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    std::vector<uint16_t> src(100 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(0x100 + i);
    GL_BACKEND.vram_transfer_in(924, 0, 100, 4, src.data());
    GL_BACKEND.copy_rect(1000, 0, 0, 100, 100, 4);
    auto v = gl_vram();
    EXPECT_EQ(at(v, 0, 100), 0x100 + 76);
    EXPECT_EQ(at(v, 23, 103), 0x100 + 3 * 100 + 99);
    EXPECT_EQ(at(v, 24, 100), 0);

    // Set-mask marks every copied pixel; check-mask keeps protected ones.
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.copy_rect(924, 0, 200, 200, 8, 1);
    GL_BACKEND.set_mask_bits(0, 0);
    const uint16_t guard = 0x8000 | 0x1111;
    GL_BACKEND.vram_write(301, 300, guard);
    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.copy_rect(924, 0, 300, 300, 8, 1);
    GL_BACKEND.set_mask_bits(0, 0);
    v = gl_vram();
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(v, 200 + x, 200), 0x8000 | (0x100 + x)) << x;
    EXPECT_EQ(at(v, 300, 300), 0x100);
    EXPECT_EQ(at(v, 301, 300), guard);
    EXPECT_EQ(at(v, 302, 300), 0x102);
}

TEST_F(GlBackendOps, WideCopiesGrowTheScratchWhichNeverShrinks) {
    if (!up(3) || kxgl::g.surface_scale != 3) GTEST_SKIP() << "no GL context at scale 3";
    const int start = kxgl::g.scratch_w;
    ASSERT_EQ(start, 2048);
    GL_BACKEND.copy_rect(0, 0, 0, 256, 682, 8);
    EXPECT_EQ(kxgl::g.scratch_w, start);
    GL_BACKEND.copy_rect(0, 0, 0, 256, 683, 8);
    EXPECT_EQ(kxgl::g.scratch_w, 683 * 3);
    GL_BACKEND.copy_rect(0, 0, 0, 256, 10, 8);
    EXPECT_EQ(kxgl::g.scratch_w, 683 * 3);
}

// An overlapping copy reads its whole source before writing.
TEST_F(GlBackendOps, OverlappingCopyReadsTheSourceFirst) {
    if (!up(2)) GTEST_SKIP() << "no GL context";
    std::vector<uint16_t> row(64);
    for (int i = 0; i < 64; ++i) row[i] = uint16_t(0x200 + i);
    GL_BACKEND.vram_transfer_in(0, 50, 64, 1, row.data());
    GL_BACKEND.copy_rect(0, 50, 8, 50, 64, 1);
    const auto v = gl_vram();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(at(v, 8 + i, 50), 0x200 + i) << i;
}

TEST_F(GlBackendOps, SmallOpaqueRectanglesAwayFromGlTakeTheCpuPath) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const uint64_t before = c.cpu_flat_rects;
    GL_BACKEND.draw_flat_rect(100, 100, 16, 16, 0x7C00);
    EXPECT_EQ(c.cpu_flat_rects, before + 1);
    EXPECT_EQ(cpu_[100 * 1024 + 100], 0x7C00);
    GL_BACKEND.draw_flat_rect(200, 100, 17, 16, 0x001F);
    EXPECT_EQ(c.cpu_flat_rects, before + 1);
    EXPECT_EQ(cpu_[100 * 1024 + 200], 0);
    const auto v = gl_vram();
    EXPECT_EQ(at(v, 115, 115), 0x7C00);
    EXPECT_EQ(at(v, 216, 115), 0x001F);
    // Now GL has drawn there: a small rectangle over it goes to GL.
    GL_BACKEND.draw_flat_rect(205, 105, 4, 4, 0x03E0);
    EXPECT_EQ(c.cpu_flat_rects, before + 1);
}

TEST_F(GlBackendOps, ReadsReadBackOnlyWhereGlDrew) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x7FFF);
    flush_all();
    const uint64_t before = c.readbacks;
    uint16_t out[4];
    EXPECT_EQ(GL_BACKEND.vram_read(500, 300), 0);
    GL_BACKEND.vram_transfer_out(600, 300, 2, 2, out);
    EXPECT_EQ(c.readbacks, before);
    EXPECT_EQ(GL_BACKEND.vram_read(5, 5), 0x7FFF);
    EXPECT_EQ(c.readbacks, before + 1);
}

TEST_F(GlBackendOps, CheckMaskTurningOnRebuildsTheStencilFromAlpha) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    std::vector<uint16_t> words(32 * 32, 0x8000 | 0x0421);
    GL_BACKEND.vram_transfer_in(64, 64, 32, 32, words.data());
    c.mask_stencil_in_step = 0;
    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.draw_flat_rect(60, 60, 40, 40, 0x001F);
    GL_BACKEND.set_mask_bits(0, 0);
    const auto v = gl_vram();
    EXPECT_EQ(at(v, 70, 70), 0x8421);
    EXPECT_EQ(at(v, 61, 61), 0x001F);
}

// The CPU VRAM shows a 24-bit picture: whole frames into its band need not
// reach GL, but a transfer of all of VRAM does.
TEST_F(GlBackendOps, FrameShapedTransfersIntoTheTwentyFourBitBandAreNotQueued) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.depth24, 1);
    kxgl::flush_cpu_upload();
    const int bw = (info.width * 3 + 1) >> 1, bh = info.height;
    std::vector<uint16_t> frame(size_t(bw) * bh, 0x1234);
    GL_BACKEND.vram_transfer_in(info.display_x, info.display_y, bw, bh, frame.data());
    EXPECT_EQ(c.upload_count, 0);
    EXPECT_EQ(cpu_[size_t(info.display_y) * 1024 + info.display_x], 0x1234);
    std::vector<uint16_t> all(1024 * 512, 0x0101);
    GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_EQ(c.upload_count, 1);
    gpu_write_gp1(0x08000001u);
}

TEST_F(GlBackendOps, VramWriteQueuesThePixelForGl) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.vram_write(1024 + 3, 512 + 4, 0x1234);
    EXPECT_EQ(cpu_[4 * 1024 + 3], 0x1234);
    EXPECT_EQ(at(gl_vram(), 3, 4), 0x1234);
}

TEST_F(GlBackendOps, TrianglesClearThePerPrimitiveState) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    GL_BACKEND.set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    GL_BACKEND.set_perspective_triangle(1, 1, 1, 1);
    GL_BACKEND.set_depth_triangle(1, 1, 1, 1);
    GL_BACKEND.draw_flat_triangle(0, 0, 1, 0, 0, 1, 0);
    EXPECT_EQ(ds.precise + ds.persp + ds.depth, 0);
}

// With dual CPU authority every drawing slot also runs on the CPU, so the CPU
// copy and GL must agree word for word at scale 1 (for the primitives GL
// draws exactly).
TEST_F(GlBackendOps, DualAuthorityKeepsTheCpuCopyEqualToGl) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    gl_renderer_set_cpu_auth_dual(1);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 2654435761u >> 16);
    GL_BACKEND.vram_transfer_in(768, 0, 64, 64, tex.data());
    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x2222);
    GL_BACKEND.draw_flat_rect(10, 10, 100, 50, 0x001F);
    GL_BACKEND.draw_flat_triangle(20, 20, 120, 30, 40, 150, 0x03E0);
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_flat_rect(30, 30, 50, 50, 0x4210);
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    GL_BACKEND.draw_textured_rect(300, 100, 32, 32, 0, 0, 0, 480, 0x10C);
    GL_BACKEND.copy_rect(0, 0, 400, 300, 64, 64);
    const auto v = gl_vram();
    EXPECT_EQ(vram_diff(cpu_, v), "");
}

}  // namespace

namespace {

struct Script {
    const char* name;
    std::vector<uint32_t> words;
};

std::vector<uint32_t> upload(int x, int y, int w, int h, uint16_t seed, bool mask) {
    std::vector<uint32_t> v = {0xA0000000u, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)};
    for (int i = 0; i < w * h; i += 2) {
        const uint32_t a = uint16_t(seed + i * 37) | (mask && i % 3 == 0 ? 0x8000 : 0);
        const uint32_t b = uint16_t(seed + i * 53) & 0x7FFF;
        v.push_back(a | b << 16);
    }
    return v;
}

std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

const Script kScripts[] = {
    {"fill", {0x02FF8040u, 100u << 16 | 32u, 40u << 16 | 64u}},
    {"wrapped fill", {0x0200FF00u, 500u << 16 | 992u, 20u << 16 | 96u}},
    {"copy with mask bits",
     cat({upload(512, 0, 64, 16, 7, true), {0xE6000001u, 0x80000000u, 512u, 200u << 16 | 100u, 16u << 16 | 64u},
          {0xE6000002u, 0x80000000u, 512u, 204u << 16 | 120u, 16u << 16 | 64u}})},
    {"copy clipped at the edge", cat({upload(960, 0, 64, 8, 3, false), {0x80000000u, 960u, 300u << 16, 8u << 16 | 64u}})},
    {"transfer in", upload(30, 30, 40, 20, 11, true)},
    {"flat primitives",
     {0x20FF0000u, 10u << 16 | 10u, 20u << 16 | 200u, 150u << 16 | 40u, 0x6000FF00u, 60u << 16 | 60u,
      80u << 16 | 90u, 0x600000FFu, 300u << 16 | 300u, 8u << 16 | 8u}},
    {"lines",
     {0x4000FF00u, 20u << 16 | 500u, 23u << 16 | 600u, 0x40FF00FFu, 30u << 16 | 600u, 90u << 16 | 520u,
      0x40FFFFFFu, 40u << 16 | 700u, 40u << 16 | 700u, 0x4020A0F0u, 100u << 16 | 560u, 140u << 16 | 561u,
      0x50FF0000u, 150u << 16 | 500u, 0x000000FFu, 190u << 16 | 620u, 0x50102030u, 200u << 16 | 700u,
      0x00E0F0A0u, 170u << 16 | 650u}},
    {"gouraud triangles",
     {0x30FF0000u, 12u << 16 | 410u, 0x0000FF00u, 60u << 16 | 600u, 0x000000FFu, 230u << 16 | 470u,
      0x30102030u, 250u << 16 | 620u, 0x00F0E0D0u, 300u << 16 | 700u, 0x00406080u, 380u << 16 | 640u,
      0x38FF00FFu, 100u << 16 | 800u, 0x0000FFFFu, 100u << 16 | 900u, 0x00FFFF00u, 180u << 16 | 810u,
      0x0080FF20u, 200u << 16 | 930u}},
    // The console's pixel of row 21 is step 5 of 80, still at x 174.
    {"steep line on white", {0x02FFFFFFu, 160u, 128u << 16 | 32u, 0x40000000u, 0x001000AEu, 0x006000B6u}},
    // Row 202 copies the row 201 the copy has just written.
    {"overlapping copy downward",
     {0xA0000000u, 200u << 16, 2u << 16 | 16u, 0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0x000A0009u,
      0x000C000Bu, 0x000E000Du, 0x0010000Fu, 0x01000100u, 0x01000100u, 0x01000100u, 0x01000100u, 0x01000100u,
      0x01000100u, 0x01000100u, 0x01000100u, 0x80000000u, 0x00C80001u, 0x00C90000u, 0x00020010u}},
    // Through the console's 128-pixel buffer along the same row.
    {"overlapping copy along a row", cat({upload(0, 210, 256, 1, 9, false), {0x80000000u, 210u << 16, 210u << 16 | 64u, 1u << 16 | 256u}})},
    {"sprite", cat({upload(768, 0, 64, 64, 5, true),
                    {0xE100010Cu, 0x64808080u, 100u << 16 | 400u, 0u, 64u << 16 | 64u}})},
};

TEST_F(GlRouted, DualAuthorityScriptsLeaveGlEqualToTheCpuCopy) {
    if (!up_routed()) GTEST_SKIP() << "no GL context";
    gl_renderer_set_cpu_auth_dual(1);
    for (const Script& s : kScripts) {
        run(s.words);
        int count = -1;
        int32_t bounds[4], at[16];
        uint16_t words[16];
        EXPECT_GE(gl_renderer_vram_diff(&count, bounds, at, words), 1) << s.name;
        EXPECT_EQ(count, 0) << s.name << " first at " << at[0] << "," << at[1] << ": GL " << words[0] << " CPU "
                            << words[1];
    }
}

TEST_F(GlRouted, CpuCopyAfterDisplayEqualsTheSoftwareRun) {
    if (!up_routed()) GTEST_SKIP() << "no GL context";
    std::vector<uint32_t> words;
    for (const Script& s : kScripts) words.insert(words.end(), s.words.begin(), s.words.end());
    gr_set_backend(0);
    gpu_reset_state(1);
    run(words);
    const std::vector<uint16_t> want(vram, vram + 1024 * 512);
    gr_set_backend(1);
    gpu_reset_state(1);
    run(words);
    std::vector<uint32_t> out(320 * 240);
    gr_render_display(out.data(), 320 * 4, 0, 0, 320, 240);
    EXPECT_EQ(vram_diff(want, std::vector<uint16_t>(vram, vram + 1024 * 512)), "");
}

}  // namespace

namespace {

// Copies repeated in a high-resolution window tile: the tile is made here, so
// that its content can be set up exactly.
class GlWindowCopy : public GlDraw {
protected:
    static constexpr int kS = 2, kEnd = 128;
    GLuint tex_ = 0, rb_ = 0, fbo_ = 0;
    void TearDown() override {
        if (window_) {
            kxgl::hiw_tiles_set_for_test(nullptr, 0);
            kxgl::g.window_mode = 0;
            if (fbo_) kxgl::glDeleteFramebuffers(1, &fbo_);
            if (rb_) kxgl::glDeleteRenderbuffers(1, &rb_);
            if (tex_) glDeleteTextures(1, &tex_);
        }
        GlDraw::TearDown();
    }
    bool tile_up() {
        if (!up(1)) return false;
        using namespace kxgl;
        g.window_mode = 1;
        g.effective_scale = kS;
        g.hr_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        g.hr_scratch_w = g.hr_scratch_h = 64;
        make_fbo(&g.hr_scratch_fbo, g.hr_scratch_tex, 0);
        tex_ = make_tex(GL_RGBA8, kEnd * kS, 512 * kS, GL_RGBA, GL_UNSIGNED_BYTE);
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kEnd * kS, 512 * kS);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        if (!make_fbo(&fbo_, tex_, rb_)) return false;
        const HiwTile t{0, 0, kEnd, tex_, fbo_, 0};
        hiw_tiles_set_for_test(&t, 1);
        clear(0, 0, kEnd, 512, 0xFF0000FFu);  // red everywhere
        return true;
    }
    // Clears tile pixels of VRAM columns x..x + w, rows y..y + h to an RGBA word.
    void clear(int x, int y, int w, int h, uint32_t rgba) {
        kxgl::glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x * kS, y * kS, w * kS, h * kS);
        glClearColor(float(rgba & 0xFF) / 255, float((rgba >> 8) & 0xFF) / 255, float((rgba >> 16) & 0xFF) / 255,
                     float(rgba >> 24) / 255);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    uint32_t at(int x, int y) {
        uint32_t v = 0;
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(x * kS + 1, y * kS + 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &v);
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return v;
    }
};

TEST_F(GlWindowCopy, TileColumnsComeAtTheirResolutionOthersFromTheSurface) {
    if (!tile_up()) GTEST_SKIP() << "no GL context";
    clear(10, 5, 10, 5, 0xFF00FF00u);  // green with the mask bit, in the tile
    GL_BACKEND.copy_rect(10, 5, 50, 30, 10, 5);
    GL_BACKEND.copy_rect(200, 0, 60, 100, 8, 4);  // source outside any tile: black
    EXPECT_EQ(at(50, 30), 0xFF00FF00u);
    EXPECT_EQ(at(59, 34), 0xFF00FF00u);
    EXPECT_EQ(at(60, 30), 0xFF0000FFu);
    EXPECT_EQ(at(60, 100), 0x00000000u);
    EXPECT_EQ(at(67, 103), 0x00000000u);
    EXPECT_EQ(at(68, 103), 0xFF0000FFu);
    // Check-mask keeps the protected (green, mask bit) destination.
    kxgl::ds.mask_check = 1;
    GL_BACKEND.copy_rect(200, 0, 50, 30, 4, 2);
    kxgl::ds.mask_check = 0;
    EXPECT_EQ(at(50, 30), 0xFF00FF00u);
}

TEST_F(GlWindowCopy, OverlappingCopiesReadTheirSourceFirstInBothDirections) {
    if (!tile_up()) GTEST_SKIP() << "no GL context";
    const int limit = kxgl::g.gpu_limit;
    kxgl::g.gpu_limit = 8;  // chunks of 4 columns
    struct Case {
        int sx, dx;
    } cases[] = {{20, 24}, {24, 20}};
    for (const Case& k : cases) {
        for (int x = 0; x < 40; ++x) clear(20 + x, 200, 1, 2, 0xFF000000u | uint32_t(x * 6));
        GL_BACKEND.copy_rect(k.sx, 200, k.dx, 200, 32, 2);
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(at(k.dx + x, 201), 0xFF000000u | uint32_t((k.sx - 20 + x) * 6))
                << k.sx << "->" << k.dx << " " << x;
    }
    kxgl::g.gpu_limit = limit;
}

}  // namespace
