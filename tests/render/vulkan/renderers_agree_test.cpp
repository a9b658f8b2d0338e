// The same GP0 lists through the GPU front end into the software rasterizer,
// OpenGL (llvmpipe) and Vulkan (lavapipe) at 1x: where the console's rule
// decides a pixel the three renderers must leave the same VRAM words.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cctype>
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
#include "render/gl/gl_backend.h"
#include "render/gl/gl_test_window.h"
#include "render/gl/gl_internal.h"
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan/vk_test_window.h"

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

TEST_P(RenderersAgreeOn, SameWordsAtScaleOne) {
    const Gp0List& l = GetParam();
    const std::vector<uint16_t> sw = draw(0, l.words);
    EXPECT_EQ(differences(sw, draw(1, l.words)), "") << "OpenGL against software";
    for (const auto& [at, word] : l.console) EXPECT_EQ(sw[size_t(at)], word) << "at " << at % 1024 << "," << at / 1024;
    if (!vk_) GTEST_SKIP() << "Vulkan not compared: " << vk_missing_;
    EXPECT_EQ(differences(sw, draw(2, l.words)), "") << "Vulkan against software";
}

INSTANTIATE_TEST_SUITE_P(Lists, RenderersAgreeOn, ::testing::ValuesIn(lists()),
                         [](const ::testing::TestParamInfo<Gp0List>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c) n += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return n;
                         });

}  // namespace
