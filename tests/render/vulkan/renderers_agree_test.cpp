// The same GP0 lists through reference mode (the reference-timed service
// into reference drawing, which follows the console) and through the GPU
// front end into the software rasterizer, OpenGL (llvmpipe) and Vulkan
// (lavapipe) at 1x: where the console's rule decides a pixel the three
// renderers must leave reference mode's VRAM words, with no tolerance. What
// may differ is left out: higher internal scales, texture filtering and
// precise or perspective vertices (enhancements), and dithering, which the
// fast path does not do (lists here never dither).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <random>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"
#include "net/netplay_services.h"
#include "gpu/source_gpu.h"
#include "gpu/source_gpu_test_util.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/gl_internal.h"
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_test_window.h"
#include "render/sw/sw_raster.h"

namespace {

struct Gp0List {
    const char* name;
    std::vector<uint32_t> words;
    // Words the console leaves, by VRAM index (x + 1024 y).
    std::vector<std::pair<int, uint16_t>> console = {};
};

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A CPU-to-VRAM transfer of w x h halfwords, pixel (i, j) = f(i, j).
template <typename F>
std::vector<uint32_t> upload(int x, int y, int w, int h, F f) {
    std::vector<uint32_t> v = {0xA0000000u, xy(x, y), xy(w, h)};
    std::vector<uint16_t> px;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) px.push_back(uint16_t(f(i, j)));
    if (px.size() & 1) px.push_back(0);
    for (size_t i = 0; i < px.size(); i += 2) v.push_back(px[i] | uint32_t(px[i + 1]) << 16);
    return v;
}

// A 64 x 64 15-bit texture at (512, 0): every colour level along rows and
// columns, the mask bit on a checkerboard, one transparent texel in 37.
std::vector<uint32_t> texture() {
    return upload(512, 0, 64, 64, [](int i, int j) {
        if ((i * 7 + j * 11) % 37 == 0) return 0;
        return (i & 31) | (j & 31) << 5 | ((i + j) & 31) << 10 | (((i >> 3) + (j >> 3)) & 1) << 15;
    });
}

// A background of every level, so that blends show their arithmetic.
std::vector<uint32_t> background() {
    return upload(0, 0, 256, 128, [](int i, int j) { return (i & 31) | ((i >> 3) & 31) << 5 | (j & 31) << 10; });
}

// Random texels at (512, 0), 256 x 256 halfwords (a 4-bit, an 8-bit and a
// 15-bit page side by side read them), and a 256-entry CLUT at (0, 480),
// with transparent and masked entries.
std::vector<uint32_t> random_pages() {
    std::mt19937 rng(31);
    std::vector<uint32_t> v = upload(512, 0, 256, 256, [&](int, int) { return rng() % 9 ? uint16_t(rng()) : 0; });
    const std::vector<uint32_t> clut =
        upload(0, 480, 256, 1, [&](int i, int) { return i % 7 == 3 ? 0 : uint16_t(rng()); });
    v.insert(v.end(), clut.begin(), clut.end());
    return v;
}

// Random vertices in 0..299 x 0..259, except for a blended primitive: it
// takes the next 50 x 50 cell of its own, so that no blend lands on another
// (see "blend over a blend").
// A blended quad's corners k = 0..3 lie near the cell's corners in the
// quad's vertex order, so that its two triangles do not overlap either.
struct RandomPlace {
    std::mt19937 rng;
    int cell = 0;
    uint32_t vertex(bool own_cell, int k = -1) {
        if (!own_cell) return xy(int(rng() % 300), int(rng() % 260));
        const int x = cell % 6 * 50, y = cell / 6 * 50;
        if (k < 0) return xy(x + int(rng() % 50), y + int(rng() % 50));
        return xy(x + (k & 1) * 35 + int(rng() % 15), y + (k >> 1) * 35 + int(rng() % 15));
    }
};

// Random polygons: each a triangle or a quad, flat-shaded or Gouraud,
// textured from a page of random depth under a random window or not, raw
// or modulated, opaque or in a random blend mode.
std::vector<uint32_t> random_polygons(uint32_t seed, bool textured) {
    RandomPlace at{std::mt19937(seed)};
    std::mt19937& rng = at.rng;
    std::vector<uint32_t> v = cat({background(), textured ? random_pages() : std::vector<uint32_t>{}});
    for (int i = 0; i < 48; ++i) {
        const bool quad = rng() % 3 == 0, gouraud = rng() % 4 != 0, semi = rng() % 3 == 0;
        const uint32_t mode = rng() % 4, page = 8 | mode << 5 | (rng() % 3) << 7;
        if (textured) v.push_back(0xE2000000u | (rng() % 2 ? rng() & 0xFFFFFu : 0));
        v.push_back(0xE1000400u | page);
        const uint32_t op = 0x20u | gouraud << 4 | quad << 3 | textured << 2 | semi << 1 | (textured && rng() % 4 == 0);
        for (int k = 0; k < (quad ? 4 : 3); ++k) {
            if (k == 0 || gouraud) v.push_back((k == 0 ? op << 24 : 0) | (rng() & 0xFFFFFF));
            v.push_back(at.vertex(semi, quad ? k : -1));
            if (textured) v.push_back((rng() & 0xFFFFu) | (k == 0 ? 480u << 22 : k == 1 ? page << 16 : 0));
        }
        at.cell += semi;
    }
    return v;
}

// Random sprites of every size command and depth, flipped either way or
// not, under a random window or not, raw or modulated; a blended one stays
// in a cell of its own.
std::vector<uint32_t> random_sprites() {
    RandomPlace at{std::mt19937(23)};
    std::mt19937& rng = at.rng;
    std::vector<uint32_t> v = cat({background(), random_pages()});
    for (int i = 0; i < 60; ++i) {
        const uint32_t size = rng() % 4, semi = rng() % 3 == 0, raw = rng() % 4 == 0;
        v.push_back(0xE2000000u | (rng() % 2 ? rng() & 0xFFFFFu : 0));
        v.push_back(0xE1000400u | 8 | (rng() % 4) << 5 | (rng() % 3) << 7 | (rng() % 4) << 12);
        v.push_back((0x64u | size << 3 | semi << 1 | raw) << 24 | (rng() & 0xFFFFFF));
        const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
        v.push_back(semi ? xy(at.cell % 6 * 50 + int(rng() % 10), at.cell / 6 * 50 + int(rng() % 10))
                         : at.vertex(false));
        v.push_back((rng() & 0xFFFFu) | 480u << 22);
        if (size == 0) v.push_back(xy(w, h));
        at.cell += semi;
    }
    return v;
}

// Lines of random ends, flat and Gouraud, opaque and blended, then a
// Gouraud poly-line through random vertices.
std::vector<uint32_t> random_lines() {
    RandomPlace at{std::mt19937(5)};
    std::mt19937& rng = at.rng;
    std::vector<uint32_t> v = background();
    for (int i = 0; i < 80; ++i) {
        const bool gouraud = rng() % 2, semi = rng() % 4 == 0;
        if (semi) v.push_back(0xE1000400u | (rng() % 4) << 5);
        v.push_back((0x40u | gouraud << 4 | semi << 1) << 24 | (rng() & 0xFFFFFF));
        v.push_back(at.vertex(semi));
        if (gouraud) v.push_back(rng() & 0xFFFFFF);
        v.push_back(at.vertex(semi));
        at.cell += semi;
    }
    v.push_back(0x58000000u | (rng() & 0xFFFFFF));
    v.push_back(at.vertex(false));
    for (int k = 0; k < 9; ++k) {
        v.push_back(rng() & 0xFFFFFF);
        v.push_back(at.vertex(false));
    }
    v.push_back(0x55555555u);
    return v;
}

const std::vector<Gp0List>& lists() {
    static const std::vector<Gp0List> v = {
        // An x-flipped row starts at the odd texel of u0's pair.
        {"flipped sprites",
         cat({texture(),
              {0xE1001508u, 0x65808080u, xy(0, 0), 0x00000002u, xy(4, 1), 0x65808080u, xy(0, 2), 0x00000000u,
               xy(4, 1), 0x6D808080u, xy(8, 0), 0x00000005u, 0xE1003508u, 0x6D808080u, xy(16, 0), 0x00000504u,
               0x7D808080u, xy(32, 0), 0x00000A0Au, 0xE1002508u, 0x65808080u, xy(64, 0), 0x00002010u,
               xy(20, 12)}}),
         // From u 2: texels 3, 2, 1, then the transparent texel 0.
         {{0, 0x0C03}, {1, 0x0802}, {2, 0x0401}, {3, 0}}},
        // A red-8 texel under white is red 15: eight times 255 over 128,
        // truncated.
        {"red 8 texel under white",
         {0xA0000000u, 0x00000200u, 0x00010001u, 0x00000008u, 0xE1000508u, 0x64FFFFFFu, 0x00000000u,
          0x00000000u, 0x00010001u},
         {{0, 0x000F}}},
        // Modulated texels keep the console's 5-bit products.
        {"texel levels",
         cat({texture(),
              {0xE1000508u, 0x64FFFFFFu, xy(0, 0), 0x00000000u, xy(64, 8), 0x64808080u, xy(0, 10), 0x00000800u,
               xy(64, 8), 0x64FF4020u, xy(0, 20), 0x00001000u, xy(64, 8), 0x647F9FC1u, xy(0, 30), 0x00001800u,
               xy(64, 8), 0x650102FEu, xy(0, 40), 0x00002000u, xy(64, 8)}})},
        // Every blend mode, flat and textured, over every background level.
        {"semi-transparency",
         cat({background(), texture(),
              {0xE1000508u, 0x62FFFFFFu, xy(0, 0), xy(64, 16), 0x62000000u, xy(64, 0), xy(64, 16), 0xE1000528u,
               0x6280C0FFu, xy(128, 0), xy(64, 16), 0xE1000548u, 0x62102030u, xy(192, 0), xy(64, 16),
               0xE1000568u, 0x62FF8040u, xy(0, 16), xy(64, 16), 0xE1000508u, 0x66808080u, xy(0, 40), 0x00000000u,
               xy(64, 16), 0xE1000528u, 0x66808080u, xy(64, 40), 0x00000000u, xy(64, 16), 0xE1000548u,
               0x66808080u, xy(128, 40), 0x00000000u, xy(64, 16), 0xE1000568u, 0x66808080u, xy(192, 40),
               0x00000000u, xy(64, 16), 0xE1000508u, 0x2240C0FFu, xy(10, 70), xy(120, 75), xy(40, 120),
               0x26808080u, xy(130, 70), 0x01000000u, xy(250, 80), 0x01080030u, xy(160, 125), 0x00003020u}})},
        // Textured triangles and quads of every slope, edges through texel
        // boundaries and through transparent texels.
        {"textured polygons",
         cat({texture(),
              {0xE1000508u, 0x24808080u, xy(3, 2), 0x01000000u, xy(70, 9), 0x01080030u, xy(20, 80),
               0x00003F05u, 0x2C808080u, xy(100, 5), 0x01000102u, xy(160, 12), 0x0108003Eu, xy(96, 60),
               0x00003A01u, xy(170, 70), 0x00003F3Cu, 0x24808080u, xy(200, 100), 0x01000000u, xy(180, 30),
               0x01080000u, xy(250, 40), 0x00000010u, 0x2C808080u, xy(10, 100), 0x01000000u, xy(73, 100),
               0x0108003Fu, xy(10, 163), 0x00003F00u, xy(73, 163), 0x00003F3Fu, 0x25808080u, xy(90, 140),
               0x01000808u, xy(140, 200), 0x01082020u, xy(100, 230), 0x00003010u}})},
        // Lines of every slope and direction, and single points.
        {"sloped lines",
         {0x40FFFFFFu, xy(0, 0),   xy(100, 37),  0x4000FF00u, xy(100, 40), xy(0, 50),   0x40FF00FFu, xy(5, 60),
          xy(17, 140), 0x400080FFu, xy(30, 140), xy(20, 60), 0x40FFFF00u, xy(40, 60),  xy(120, 140),
          0x40808080u, xy(140, 60), xy(60, 140), 0x4000FFFFu, xy(150, 10), xy(150, 10), 0x40F0F0F0u,
          xy(160, 10), xy(255, 11), 0x400F0FF0u, xy(160, 20), xy(161, 120), 0x42FFFFFFu, xy(170, 30),
          xy(250, 90)}},
        // The console's pixel of row 21 is step 5 of 80, still at x 174.
        {"steep line on white",
         {0x02FFFFFFu, xy(160, 0), xy(32, 128), 0x40000000u, 0x001000AEu, 0x006000B6u},
         {{174 + 21 * 1024, 0x0000}, {175 + 21 * 1024, 0x7FFF}, {175 + 22 * 1024, 0x0000}}},
        // Gouraud triangles and a quad of every slope, a sliver and a
        // blended one: colours by the console's 12-bit plane from the
        // leftmost vertex.
        {"Gouraud triangles",
         cat({background(),
              {0x30FF0000u, xy(0, 0),    0x0000FF00u, xy(120, 13), 0x000000FFu, xy(17, 150), 0x30102030u,
               xy(130, 5),  0x00F0E0D0u, xy(250, 40), 0x00808080u, xy(140, 120), 0x38FF00FFu, xy(10, 160),
               0x0000FFFFu, xy(200, 170), 0x00FFFF00u, xy(5, 250), 0x00000000u, xy(230, 240), 0x30FFFFFFu,
               xy(250, 0),  0x00000000u, xy(255, 200), 0x00808080u, xy(251, 201), 0xE1000528u, 0x3240C0FFu,
               xy(60, 60),  0x00FF4010u, xy(180, 80), 0x0010FF40u, xy(90, 140)}})},
        // Texture coordinates and shaded texels by the same plane:
        // stretched, shrunk and mirrored mappings, raw and blended texels.
        {"shaded textured polygons",
         cat({background(), texture(),
              {0xE1000508u, 0x34FF8040u, xy(3, 2),    0x01000000u, 0x0040FF80u, xy(120, 20), 0x01080030u,
               0x00FFFFFFu, xy(30, 150), 0x00003F05u, 0x3C808080u, xy(130, 10), 0x01000102u, 0x00FF0000u,
               xy(250, 30), 0x0108003Eu, 0x0000FF00u, xy(140, 120), 0x00003A01u, 0x000000FFu, xy(240, 140),
               0x00003F3Cu, 0x35FF0000u, xy(10, 160), 0x01000808u, 0x000000FFu, xy(120, 250), 0x01082020u,
               0x0000FF00u, xy(200, 170), 0x00003010u, 0xE1000528u, 0x36C0C0C0u, xy(130, 150), 0x01003F3Fu,
               0x00402010u, xy(250, 250), 0x01080000u, 0x0010FFFFu, xy(140, 250), 0x0000003Fu, 0x24808080u,
               xy(200, 200), 0x01003F00u, xy(250, 160), 0x01080000u, xy(255, 255), 0x00003F3Fu}})},
        // A copy downward onto itself reads the rows it has written; one to
        // the right along a row reads the 128-pixel chunks before it.
        {"overlapping copies",
         cat({upload(0, 200, 16, 2, [](int i, int j) { return j == 0 ? i + 1 : 8 << 5; }),
              upload(0, 300, 200, 1, [](int i, int) { return i | (i >> 5) << 10; }),
              {0x80000000u, 0x00C80001u, 0x00C90000u, 0x00020010u, 0x80000000u, xy(0, 300), xy(100, 300),
               xy(200, 1)}}),
         // Row 202 is row 201 as the copy left it, one on: red 3..16, 0, 0.
         {{0 + 202 * 1024, 3}, {13 + 202 * 1024, 16}, {14 + 202 * 1024, 0}, {15 + 202 * 1024, 0},
          {228 + 300 * 1024, 28 | 0 << 10}, {299 + 300 * 1024, 99 | 3 << 10}}},
        {"random Gouraud polygons", random_polygons(11, false)},
        {"random textured polygons", random_polygons(12, true)},
        {"random sprites", random_sprites()},
        {"random lines", random_lines()},
        // A Gouraud poly-line shades from the 24-bit colours it was given:
        // blue 255 to 0 over 90 steps is still level 31 at step 2.
        {"Gouraud poly-line",
         {0x58FF0000u, xy(10, 10), 0x0000FF00u, xy(100, 20), 0x000000FFu, xy(50, 80), 0x55555555u},
         {{12 + 10 * 1024, 0x7C00}}},
        // Half of red 15 and red 16 is level 15; a quarter of red 2 added to
        // it leaves level 15.
        {"blend over a blend",
         {0x02000078u, xy(0, 0), xy(16, 4), 0xE1000400u, 0x62000080u, xy(0, 0), xy(16, 4), 0xE1000460u,
          0x62000010u, xy(0, 0), xy(16, 4)},
         {{0, 15}, {15 + 3 * 1024, 15}}},
        // A quarter of red 2 added twice to red 15, by rectangles of one
        // batch and by lines, leaves level 15.
        {"blends over blends in one batch",
         {0x02000078u, xy(0, 0), xy(16, 16), 0xE1000460u, 0x62000010u, xy(0, 0), xy(16, 4), 0x62000010u, xy(0, 0),
          xy(16, 4), 0x42000010u, xy(0, 8), xy(15, 8), 0x42000010u, xy(0, 8), xy(15, 8)},
         {{0, 15}, {15 + 3 * 1024, 15}, {8 * 1024, 15}, {15 + 8 * 1024, 15}}},
        // Under mask check a texel's mask bit guards its pixel at once: a
        // later sprite or triangle of the same batch keeps off the earlier
        // one's STP texels and covers the rest; blended ones too.
        {"overlaps under mask check",
         cat({background(), texture(),
              {0xE6000002u, 0xE1000508u, 0x65808080u, xy(0, 0),    0x00000000u, xy(32, 32), 0x65808080u,
               xy(4, 4),    0x00000000u, xy(32, 32), 0x25808080u, xy(100, 0), 0x00000000u, xy(160, 0),
               0x0108003Cu, xy(100, 60), 0x00003C00u, 0x25808080u, xy(108, 8), 0x00000000u, xy(168, 8),
               0x0108003Cu, xy(108, 68), 0x00003C00u, 0xE1000528u, 0x67808080u, xy(0, 64), 0x00000000u,
               xy(32, 32),  0x67808080u, xy(4, 68), 0x00000000u, xy(32, 32)}}),
         // Texel (12, 4) has the mask bit; texel (1, 0) of the second
         // sprite lands on (5, 4), whose first texel has none.
         {{12 + 4 * 1024, 0xC08C}, {5 + 4 * 1024, 0x0401}}},
        // Flat triangles and rectangles, for the edge rule.
        {"flat primitives",
         {0x20FF0000u, xy(0, 0), xy(100, 7), xy(13, 90), 0x2000FF00u, xy(100, 10), xy(30, 100), xy(160, 120),
          0x280000FFu, xy(170, 0), xy(250, 3), xy(175, 60), xy(240, 70), 0x60F0F0F0u, xy(10, 130), xy(50, 20),
          0x22808080u, xy(60, 130), xy(200, 140), xy(120, 200)}},
    };
    return v;
}

class RenderersAgree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        gl_ = gl_test_window(&why);
        if (!gl_) GTEST_SKIP() << why;
        // Without Vulkan, OpenGL is still held to the software words.
        vk_ = vk_test_window(&vk_missing_);
        if (vk_) vk_test_take_validation_log();
        netplay_test_set_active(0);
    }
    void TearDown() override {
        if (!gl_) return;
        gr_set_backend(0);
        gpu_reset_state(1);
        if (vk_) {
            EXPECT_EQ(vk_test_take_validation_log(), "");
        }
    }

    // The list drawn by one renderer (0 software, 1 OpenGL, 2 Vulkan); the
    // whole VRAM as that renderer holds it.
    std::vector<uint16_t> draw(int renderer, const std::vector<uint32_t>& words) {
        testing::internal::CaptureStdout();
        gr_set_backend(renderer);
        gpu_reset_state(1);
        gr_set_scale(1);
        bool up = true;
        if (renderer == 1) {
            kxgl::g.dither_mode = 0;
            up = gl_renderer_init_context(gl_) == 1;
        } else if (renderer == 2) {
            up = vk_renderer_init_context(vk_) == 1;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(up) << "renderer " << renderer;
        std::vector<uint16_t> out(1024 * 512, 0xDEAD);
        if (!up) return out;
        for (uint32_t w : {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u})
            gpu_write_gp0(w);
        for (uint32_t w : words) gpu_write_gp0(w);
        gr_current_table()->vram_transfer_out(0, 0, 1024, 512, out.data());
        if (renderer == 1) gl_renderer_shutdown();
        if (renderer == 2) vk_renderer_shutdown();
        return out;
    }

    // The list drawn by reference mode, through the reference-timed GPU
    // service, in a child process (the service starts once per process).
    std::vector<uint16_t> reference(const std::vector<uint32_t>& words) {
        const std::string path = testing::TempDir() + "kx_reference_vram_" + std::to_string(::getpid());
        kxtest::in_service_process([&] {
            gr_install_table_for_test(&SW_BACKEND, 0);
            gpu_init();
            sw_renderer_set_scale(1);
            sw_renderer_init(gpu_get_vram());
            std::memset(gpu_get_vram(), 0, gpu_get_vram_bytes());
            for (uint32_t w : {0xE1000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u})
                gpu_write_gp0(w);
            for (uint32_t w : words) gpu_write_gp0(w);
            for (int i = 1; i <= 4096 && !source_gpu_service_queue_empty(); ++i) {
                kxtest::set_cycle(psx_cycle_count + 4096);
                source_gpu_runtime_advance();
            }
            EXPECT_TRUE(source_gpu_service_queue_empty());
            EXPECT_EQ(kxtest::state().error, 0u);
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(gpu_get_vram(), 2, 1024 * 512, f);
            std::fclose(f);
        });
        std::vector<uint16_t> out(1024 * 512, 0xDEAD);
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            EXPECT_EQ(std::fread(out.data(), 2, out.size(), f), out.size());
            std::fclose(f);
            std::remove(path.c_str());
        }
        return out;
    }

    SDL_Window* gl_ = nullptr;
    SDL_Window* vk_ = nullptr;
    std::string vk_missing_;
};

// Words that differ, with the first few for the message.
std::string differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    int n = 0;
    std::string first;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (n++ < 6) {
            char t[64];
            std::snprintf(t, sizeof t, " (%zu,%zu) %04X/%04X", i % 1024, i / 1024, a[i], b[i]);
            first += t;
        }
    }
    return n ? std::to_string(n) + " words differ:" + first : "";
}

void PrintTo(const Gp0List& l, std::ostream* os) { *os << l.name; }

class RenderersAgreeOn : public RenderersAgree, public ::testing::WithParamInterface<Gp0List> {};

// Reference mode is the truth; it runs first, before the hardware
// renderers start threads of their own.
TEST_P(RenderersAgreeOn, SameWordsAtScaleOne) {
    const Gp0List& l = GetParam();
    const std::vector<uint16_t> truth = reference(l.words);
    for (const auto& [at, word] : l.console)
        EXPECT_EQ(truth[size_t(at)], word) << "reference mode at " << at % 1024 << "," << at / 1024;
    EXPECT_EQ(differences(truth, draw(0, l.words)), "") << "software against reference mode";
    EXPECT_EQ(differences(truth, draw(1, l.words)), "") << "OpenGL against reference mode";
    if (!vk_) GTEST_SKIP() << "Vulkan not compared: " << vk_missing_;
    EXPECT_EQ(differences(truth, draw(2, l.words)), "") << "Vulkan against reference mode";
}

INSTANTIATE_TEST_SUITE_P(Lists, RenderersAgreeOn, ::testing::ValuesIn(lists()),
                         [](const ::testing::TestParamInfo<Gp0List>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c) n += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return n;
                         });

}  // namespace
