// What the window showed at the last swap (the back buffer read inside the
// timed swap) and its comparison with small golden pictures.
#pragma once
#include "render/gl/gl_internal.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_timer.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/png_read.h"
#include "support/png_write.h"

// The VRAM word of an 8-bit-per-channel colour, to draw what a capture is
// compared with.
inline uint16_t rgb15(int r, int g, int b) { return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)); }

// RGB rows, top row first.
struct Shown {
    int w = 0, h = 0;
    int swaps = 0;
    int delay_ms = 0;
    std::vector<uint8_t> rgb;
    uint8_t at(int x, int y, int ch) const { return rgb[(size_t(y) * w + x) * 3 + ch]; }
    // Pixel (x, y) as 0xRRGGBB.
    uint32_t pixel(int x, int y) const { return uint32_t(at(x, y, 0)) << 16 | uint32_t(at(x, y, 1)) << 8 | at(x, y, 2); }
};
inline Shown s_shown;

// Reads the window's back buffer into s_shown (the swap hook).
inline void on_swap(int W, int H) {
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

inline std::string golden_dir() { return std::string(KX_FIXTURE_DIR) + "/render/gl/"; }

// Compares the last picture with a golden PNG (each channel within 2 levels,
// what drivers may round differently); a mismatch writes what it got.
inline void check_golden(const std::string& name) {
    const std::string base = golden_dir() + name;
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(golden_dir());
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
