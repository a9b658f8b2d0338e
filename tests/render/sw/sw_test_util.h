// Shared fixture of the software rasterizer tests: a clean VRAM and state
// before every test, and a readable dump of a VRAM region for failures.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_vram.h"
#include "gpu/gpu_ws.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

// White, and a page of 15-bit texels at VRAM x 64, as most cases draw them.
inline constexpr uint16_t W = 0x7FFF;
inline constexpr uint16_t PAGE15 = 0x100 | 1;

// Sets the row parity that drawing skips the way a game does: a 480-line
// interlaced display (GP1(08)) whose VRAM origin row (GP1(05)) has that
// parity; -1 returns to a progressive display.
inline void set_skipped_row(int parity) {
  if (parity < 0) {
    gpu_write_gp1(0x08000000u);
  } else {
    gpu_write_gp1(0x05000000u | uint32_t(parity & 1) << 10);
    gpu_write_gp1(0x08000024u);
  }
}

class SwTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::memset(vram, 0, sizeof vram);
    set_skipped_row(-1);
    gpu_vram_dirty_set_tracking(0);
    sw_set_faithful_authority(0);
    sw_renderer_set_scale(1);
    sw_renderer_init(vram);
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
  }
  void TearDown() override {
    sw_renderer_set_scale(1);
    set_skipped_row(-1);
    gpu_vram_dirty_set_tracking(0);
  }

  static uint16_t& px(int x, int y) { return vram[(y & 511) * 1024 + (x & 1023)]; }

  // Hex grid of a VRAM region, for failure messages.
  static std::string dump(int x, int y, int w, int h) {
    std::string s = "\n";
    char buf[8];
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        std::snprintf(buf, sizeof buf, "%04x ", px(x + i, y + j));
        s += buf;
      }
      s += "\n";
    }
    return s;
  }

  // Expects the region to hold `want` (row-major w x h).
  static void expect_region(int x, int y, int w, int h, const std::vector<uint16_t>& want) {
    std::string exp = "\n";
    bool same = true;
    char buf[8];
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        std::snprintf(buf, sizeof buf, "%04x ", want[j * w + i]);
        exp += buf;
        same = same && px(x + i, y + j) == want[j * w + i];
      }
      exp += "\n";
    }
    EXPECT_TRUE(same) << "expected:" << exp << "got:" << dump(x, y, w, h);
  }

  static bool row_dirty(int row) { return (gpu_vram_dirty_mask()[row >> 6] >> (row & 63)) & 1; }
};

constexpr uint16_t rgb5(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }
constexpr uint16_t m15(uint16_t c) { return uint16_t(0x8000 | c); }

// Bounding box of the nonzero pixels of an image, right and bottom exclusive;
// all zero when every pixel is zero.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PixelBox& b) {
  return os << "[" << b.x0 << ", " << b.y0 << ") .. [" << b.x1 << ", " << b.y1 << ")";
}

inline PixelBox pixel_box(const uint16_t* px, int stride, int x0, int y0, int w, int h) {
  PixelBox b;
  bool any = false;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      if (!px[size_t(y) * stride + x]) continue;
      if (!any) b = {x, y, x + 1, y + 1};
      any = true;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x + 1);
      b.y1 = std::max(b.y1, y + 1);
    }
  return b;
}

// Native-wide surfaces off, no view, no backdrop, stretch settings at their
// start values, before and after every test.
class SwWideTest : public SwTest {
 public:
  void SetUp() override {
    SwTest::SetUp();
    reset_wide();
  }
  void TearDown() override {
    reset_wide();
    SwTest::TearDown();
  }
  static void reset_wide() {
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    sw_wide_set_target(0);
    gpu_ws_backdrop_answer_for_test(0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
  }

  // Columns and rows of every surface at the present width and scale.
  static int cols() { return g_sw.wide.width * g_sw.scale; }
  static int rows() { return 512 * g_sw.scale; }
  static uint16_t& spx(int key, int col, int row) {
    return sw_wide_find(key)[size_t(row) * cols() + col];
  }
  static PixelBox surface_box(int key) { return pixel_box(sw_wide_find(key), cols(), 0, 0, cols(), rows()); }
  static bool all_zero(const uint16_t* surf) {
    for (size_t i = 0; i < size_t(cols()) * rows(); ++i)
      if (surf[i]) return false;
    return true;
  }
};
