#include "render/sw/sw_clut4.h"
#include "render/sw/sw_internal.h"
#include "sw_test_util.h"

namespace {

using SwRect = SwTest;
using SwLine = SwTest;


struct RepeatDelta {
  uint64_t drawn, skipped;
};

RepeatDelta repeat_delta(const uint64_t before[2]) {
  uint64_t now[2];
  sw_flat_rect_repeat_stats(now);
  return {now[0] - before[0], now[1] - before[1]};
}

TEST_F(SwRect, FlatRectangleIsClippedToTheDrawArea) {
  sw_set_draw_area(2, 1, 5, 2);
  sw_draw_flat_rect(0, 0, 8, 4, W);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y) == W, x >= 2 && x <= 5 && y >= 1 && y <= 2);
  sw_set_draw_area(0, 0, 1023, 511);
  sw_draw_flat_rect(1020, 510, 8, 8, W);  // rectangles do not wrap
  EXPECT_EQ(px(1023, 511), W);
  EXPECT_EQ(px(0, 0), 0);
}

TEST_F(SwRect, RepeatCacheSkipsTheThirdIdenticalRectangle) {
  uint64_t before[2];
  sw_flat_rect_repeat_stats(before);
  gpu_vram_dirty_set_tracking(1);
  for (int i = 0; i < 3; ++i) {
    gpu_vram_dirty_clear();
    sw_draw_flat_rect(10, 20, 4, 3, W);
    for (int row = 18; row < 25; ++row) EXPECT_EQ(row_dirty(row), row >= 20 && row <= 22) << i << " " << row;
  }
  RepeatDelta d = repeat_delta(before);
  EXPECT_EQ(d.drawn, 2u);
  EXPECT_EQ(d.skipped, 1u);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  EXPECT_EQ(repeat_delta(before).skipped, 2u);
  // Any VRAM write restarts the sequence.
  sw_vram_write(500, 500, 1);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  d = repeat_delta(before);
  EXPECT_EQ(d.drawn, 4u);
  EXPECT_EQ(d.skipped, 2u);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  EXPECT_EQ(repeat_delta(before).skipped, 3u);
  // A rectangle of width 0 draws nothing and forgets the key.
  sw_draw_flat_rect(10, 20, 0, 3, W);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  sw_draw_flat_rect(10, 20, 4, 3, W);
  d = repeat_delta(before);
  EXPECT_EQ(d.drawn, 7u);
  EXPECT_EQ(d.skipped, 3u);
}

TEST_F(SwRect, RepeatCacheDrawsWhileBlendingStillChangesVram) {
  uint64_t before[2];
  sw_flat_rect_repeat_stats(before);
  sw_set_semi_transparency(1, 1);
  // Red 8 per draw: 8, 16, 24, 31, then saturated.
  int draws_until_skip = 0;
  for (int i = 0; i < 10 && repeat_delta(before).skipped == 0; ++i) {
    sw_draw_flat_rect(0, 0, 2, 2, rgb5(8, 0, 0));
    ++draws_until_skip;
  }
  EXPECT_EQ(px(0, 0), rgb5(31, 0, 0));
  // Four draws change VRAM, the fifth is drawn with a snapshot and changes
  // nothing, the sixth is skipped.
  EXPECT_EQ(draws_until_skip, 6);
  EXPECT_EQ(repeat_delta(before).drawn, 5u);
}

TEST_F(SwRect, RepeatCacheRowListLeavesOutFullyProtectedRows) {
  uint64_t before[2];
  sw_flat_rect_repeat_stats(before);
  sw_set_mask_bits(0, 1);
  for (int x = 0; x < 4; ++x) px(x, 1) = 0x8000;  // row 1 fully protected
  gpu_vram_dirty_set_tracking(1);
  sw_draw_flat_rect(0, 0, 4, 3, W);
  sw_draw_flat_rect(0, 0, 4, 3, W);
  gpu_vram_dirty_clear();
  sw_draw_flat_rect(0, 0, 4, 3, W);
  EXPECT_EQ(repeat_delta(before).skipped, 1u);
  EXPECT_TRUE(row_dirty(0));
  EXPECT_FALSE(row_dirty(1));
  EXPECT_TRUE(row_dirty(2));
}

TEST_F(SwRect, RepeatCacheComparesTheScaledCopyToo) {
  uint64_t before[2];
  sw_flat_rect_repeat_stats(before);
  sw_renderer_set_scale(2);
  sw_draw_flat_rect(0, 0, 4, 4, W);
  sw_draw_flat_rect(0, 0, 4, 4, W);
  sw_draw_flat_rect(0, 0, 4, 4, W);
  EXPECT_EQ(repeat_delta(before).skipped, 1u);
  EXPECT_EQ(g_sw.scaled[size_t(7) * g_sw.scaled_w + 7], W);
}

TEST_F(SwRect, TexturedRectangleOneTexelPerPixelWithWrap) {
  for (int u = 0; u < 256; ++u) px(64 + u, 7) = uint16_t(0x100 + u);
  px(64 + 254, 8) = 0x0042;
  sw_draw_textured_rect(0, 0, 4, 2, 254, 7, 0, 0, PAGE15);
  expect_region(0, 0, 4, 1, {0x1FE, 0x1FF, 0x100, 0x101});
  EXPECT_EQ(px(0, 1), 0x0042);  // v 8
  // At scale 2 each texel covers a 2 x 2 block of the copy.
  sw_renderer_set_scale(2);
  sw_draw_textured_rect(0, 0, 2, 1, 0, 7, 0, 0, PAGE15);
  const uint16_t* c = g_sw.scaled;
  const size_t w = g_sw.scaled_w;
  EXPECT_EQ(c[0], 0x100);
  EXPECT_EQ(c[1], 0x100);
  EXPECT_EQ(c[w + 1], 0x100);
  EXPECT_EQ(c[2], 0x101);
  EXPECT_EQ(c[w + 3], 0x101);
  EXPECT_EQ(c[4], 0);
}

// What one pixel of a textured rectangle becomes, from the texel and the
// destination before it, by the per-pixel write rule.
uint16_t rect_pixel_rule(uint16_t texel, uint16_t dest) {
  uint16_t p = dest;
  sw_put_textured(&p, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw);
  return p;
}

// Every depth with every modulation, blending mode and mask rule: 3-row
// sprites (wider than one chunk, or ending inside and at the end of a group
// of 16 texels; crossing the 256-texel wrap, from each texel of a 4-bit
// halfword) over a patterned destination, each pixel checked against the
// per-pixel rule and every other pixel of VRAM left as it was. Two stand at
// VRAM's right edge, one on its last row, where the row's end has no room
// past it.
TEST_F(SwRect, TexturedRectangleFollowsThePerPixelRule) {
  struct Case {
    int r, g, b, raw, semi, set_mask, check_mask;
  };
  const Case cases[] = {
      {128, 128, 128, 0, -1, 0, 0}, {200, 64, 128, 0, 0, 0, 0}, {90, 255, 30, 0, 1, 1, 0},
      {128, 128, 128, 1, 2, 0, 1},  {160, 96, 128, 0, 3, 1, 1}, {10, 20, 30, 1, -1, 0, 0},
      {128, 128, 128, 0, -1, 1, 1},
  };
  struct Place {
    int x, y, w;
  };
  const Place places[] = {{0, 20, 70}, {0, 20, 13}, {0, 20, 21}, {0, 20, 64}, {1011, 508, 13}, {1011, 509, 13}};
  std::vector<uint16_t> want(size_t(1024) * 512);
  for (const Place& at : places)
    for (const uint16_t page : {0x000 | 8, 0x080 | 8, 0x100 | 8})
      for (const int u0 : {220, 221, 222, 223})
        for (const Case& c : cases) {
          std::memset(vram, 0, sizeof vram);
          // Texels and CLUT entries with and without the blending bit, some zero.
          for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) px(512 + x, y) = uint16_t((x * 2654435761u + y * 40503u) >> 13);
          for (int k = 0; k < 256; ++k) px(k, 500) = k % 7 == 0 ? 0 : uint16_t(k * 977u);
          for (int y = 0; y < 5; ++y)
            for (int x = -8; x < at.w + 8; ++x) px(at.x + x, at.y + y) = uint16_t((x * 31 + y * 7) * 613u + 1);
          sw_set_color_modulation(c.r, c.g, c.b, c.raw);
          sw_set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
          sw_set_mask_bits(c.set_mask, c.check_mask);
          const SwTexture tex = sw_texture(page, 0, 500);
          std::memcpy(want.data(), vram, sizeof vram);
          for (int y = 0; y < 3 && at.y + y < 512; ++y)
            for (int x = 0; x < at.w && at.x + x < 1024; ++x)
              want[size_t(at.y + y) * 1024 + at.x + x] =
                  rect_pixel_rule(sw_texel_fetch(tex, (u0 + x) & 0xFF, 5 + y), px(at.x + x, at.y + y));
          sw_draw_textured_rect(at.x, at.y, at.w, 3, u0, 5, 0, 500, page);
          if (std::memcmp(vram, want.data(), sizeof vram) == 0) continue;
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(vram[i], want[i]) << "u " << u0 << " page " << page << " semi " << c.semi << " width " << at.w
                                        << " at " << i % 1024 << "," << i / 1024;
        }
  sw_set_color_modulation(128, 128, 128, 0);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
}

// A 4-bit sprite marks dirty just the rows it writes: not its row of
// transparent texels, not the row whose pixels all keep their mask bit,
// not the rows interlacing leaves out.
TEST_F(SwRect, SpriteMarksOnlyTheRowsItWrites) {
  struct Case {
    int parity;
    bool dirty[6];  // sprite rows 20 .. 25
  };
  const Case cases[] = {{-1, {1, 0, 1, 0, 1, 1}}, {0, {0, 0, 0, 0, 0, 1}}, {1, {1, 0, 1, 0, 1, 0}}};
  for (const Case& c : cases) {
    std::memset(vram, 0, sizeof vram);
    for (int k = 0; k < 16; ++k) px(k, 500) = uint16_t(k * 0x111);  // entry 0 is transparent
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 4; ++x) px(512 + x, y) = y == 1 ? 0 : 0x4321;
    for (int x = 40; x < 56; ++x) px(x, 23) = 0x8000;
    sw_set_mask_bits(0, 1);
    set_skipped_row(c.parity);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_draw_textured_rect(40, 20, 16, 6, 0, 0, 0, 500, 0x008);
    for (int row = 18; row < 28; ++row)
      EXPECT_EQ(row_dirty(row), row >= 20 && row <= 25 && c.dirty[row - 20]) << "parity " << c.parity << " row " << row;
  }
  sw_set_mask_bits(0, 0);
}

// Both forms of a 4-bit run give each texel its nibble's table entries,
// from every start within a halfword and for every length up to a chunk.
TEST(SwClut4, BothFormsReadEachNibbleInOrder) {
  SwClut4Tables t;
  for (int k = 0; k < 16; ++k) {
    t.tex[k] = uint16_t(k * 0x1357u + 0x8001u * (k & 1));
    t.col[k] = uint16_t((k * 0x2468u) & 0x7FFF);
  }
  sw_clut4_split(t);
  uint16_t hw[32];
  for (int k = 0; k < 32; ++k) hw[k] = uint16_t(k * 40503u + 0x9E37u);
  for (int first = 0; first < 4; ++first)
    for (int m = 1; m <= 64; ++m) {
      ASSERT_LE(sw_clut4_halfwords(m), 32);
      for (const bool shuffle : {false, true}) {
        if (shuffle && !sw_clut4_has_shuffle()) continue;
        uint16_t tex[72] = {}, col[72] = {};
        (shuffle ? sw_clut4_run_shuffle : sw_clut4_run_portable)(hw, first, m, t, tex, col);
        for (int i = 0; i < ((m + 7) & ~7); ++i) {
          const int k = first + i, nibble = (hw[k / 4] >> (4 * (k % 4))) & 0xF;
          ASSERT_EQ(tex[i], t.tex[nibble]) << "shuffle " << shuffle << " first " << first << " m " << m << " i " << i;
          ASSERT_EQ(col[i], t.col[nibble]) << "shuffle " << shuffle << " first " << first << " m " << m << " i " << i;
        }
      }
    }
}

// A sprite that draws over its own CLUT reads each entry as the pixels
// before it left it.
TEST_F(SwRect, TexturedRectangleOverItsOwnClutReadsItAsWritten) {
  // 4-bit texels 0, 1, 2, ... at page 8 (x 512); CLUT at row 0, x 1.
  for (int x = 0; x < 64; ++x) px(512 + x, 0) = 0x3210;
  for (int k = 0; k < 16; ++k) px(1 + k, 0) = uint16_t(0x100 + k);
  sw_set_color_modulation(128, 128, 128, 1);
  // Pixels 0 to 3 read entries 0 to 3; pixel 4 reads entry 0 again, at x 1,
  // which pixel 1 has since written.
  sw_draw_textured_rect(0, 0, 8, 1, 0, 0, 1, 0, 8);
  std::vector<uint16_t> want(8);
  uint16_t line[24];
  line[0] = 0;
  for (int k = 0; k < 16; ++k) line[1 + k] = uint16_t(0x100 + k);
  for (int x = 0; x < 8; ++x) {
    const uint16_t t = line[1 + (x & 3)];
    line[x] = t;
    want[x] = t;
  }
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), want[x]) << x << dump(0, 0, 8, 1);
  sw_set_color_modulation(128, 128, 128, 0);
}

TEST_F(SwRect, StretchedRectangleSpreadsTheRangeHalfOpen) {
  for (int u = 0; u < 32; ++u) px(64 + u, 0) = uint16_t(0x100 + u);
  struct Case {
    int w, u0, u1;
    std::vector<uint16_t> want;
  } cases[] = {
      {4, 0, 8, {0x100, 0x102, 0x104, 0x106}},        // doubled step, 8 never sampled
      {4, 0, 2, {0x100, 0x100, 0x101, 0x101}},        // magnified
      {4, 4, 0, {0x104, 0x103, 0x102, 0x101}},        // mirrored: 0 never sampled
  };
  for (const Case& c : cases) {
    std::memset(vram + 1024 * 10, 0, 2048);
    sw_draw_textured_rect_scaled(0, 10, c.w, 1, c.u0, 0, c.u1, 1, 0, 0, PAGE15);
    expect_region(0, 10, c.w, 1, c.want);
  }
  // u0 = 16 down to 0 over 16 pixels samples 16, 15, ..., 1.
  sw_draw_textured_rect_scaled(0, 11, 16, 1, 16, 0, 0, 1, 0, 0, PAGE15);
  for (int m = 0; m < 16; ++m) EXPECT_EQ(px(m, 11), 0x100 + 16 - m) << m;
  // The table entry unpacks CLUT and page.
  SW_BACKEND.draw_textured_rect_scaled(0, 12, 2, 1, 0, 0, 2, 1, uint64_t(PAGE15) << 32);
  expect_region(0, 12, 2, 1, {0x100, 0x101});
  // Empty sizes draw nothing.
  sw_draw_textured_rect_scaled(0, 13, 0, 1, 0, 0, 2, 1, 0, 0, PAGE15);
  sw_draw_textured_rect_scaled(0, 13, 2, -1, 0, 0, 2, 1, 0, 0, PAGE15);
  EXPECT_EQ(px(0, 13), 0);
}

TEST_F(SwLine, ConsoleWalkIncludesBothEnds) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {5, 5, 5, 5, {{5, 5}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      // Walked from the left end: the same pixels either way.
      {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      // Steep: x moves only once its share passes a whole pixel.
      {0, 0, 1, 7, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}},
      {2, 0, 0, 4, {{0, 4}, {0, 3}, {1, 2}, {1, 1}, {2, 0}}},
  };
  for (const Case& c : cases) {
    std::memset(vram, 0, 1024 * 8 * 2);
    sw_draw_line(c.x0, c.y0, c.x1, c.y1, W);
    int count = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) count += px(x, y) == W;
    EXPECT_EQ(count, int(c.points.size())) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1 << dump(0, 0, 8, 8);
    for (auto [x, y] : c.points) EXPECT_EQ(px(x, y), W) << x << "," << y;
  }
}

// GP0 40000000 001000AE 006000B6 on white: row 21 is step 5 of 80, whose x
// share (79 + 80) / 160 is still under a pixel.
TEST_F(SwLine, SteepLineStepsAsTheConsole) {
  for (int y = 0; y < 100; ++y)
    for (int x = 170; x < 186; ++x) px(x, y) = W;
  sw_draw_line(174, 16, 182, 96, 0);
  EXPECT_EQ(px(174, 21), 0);
  EXPECT_EQ(px(175, 21), W);
  EXPECT_EQ(px(175, 22), 0);
  int drawn = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 170; x < 186; ++x) drawn += px(x, y) == 0;
  EXPECT_EQ(drawn, 81);
}

TEST_F(SwLine, LinesAreClippedPerPixelAndSkipInterlacedRows) {
  sw_set_draw_area(2, 0, 1023, 511);
  sw_draw_line(-3, 0, 5, 0, W);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(px(x, 0) == W, x >= 2 && x <= 5) << x;
  set_skipped_row(0);
  sw_draw_line(2, 10, 2, 13, W);
  for (int y = 10; y < 14; ++y) EXPECT_EQ(px(2, y) == W, y % 2 == 1) << y;
}

// 8-bit colours step from the walk's first end in 12 fractional bits, half
// a unit added: 248 over 3 steps reads 0, 83, 165, 248.
TEST_F(SwLine, GouraudLineEndsOnTheLastColour) {
  sw_draw_shaded_line(0, 0, 0x00F800, 3, 0, 0x0000F8);
  expect_region(0, 0, 4, 1, {rgb5(0, 31, 0), rgb5(10, 20, 0), rgb5(20, 10, 0), rgb5(31, 0, 0)});
  // Drawn the other way, the walk still starts at the left end.
  sw_draw_shaded_line(3, 1, 0x0000F8, 0, 1, 0x00F800);
  expect_region(0, 1, 4, 1, {rgb5(0, 31, 0), rgb5(10, 20, 0), rgb5(20, 10, 0), rgb5(31, 0, 0)});
  sw_draw_shaded_line(9, 9, 0x281820, 9, 9, 0xF8F8F8);
  EXPECT_EQ(px(9, 9), rgb5(4, 3, 5));
}

TEST_F(SwLine, ScaledCopyGetsBlocks) {
  sw_renderer_set_scale(2);
  sw_set_semi_transparency(1, 1);
  sw_draw_line(3, 4, 3, 4, rgb5(2, 0, 0));
  sw_draw_line(3, 4, 3, 4, rgb5(2, 0, 0));
  EXPECT_EQ(px(3, 4), rgb5(4, 0, 0));
  for (int y = 7; y <= 10; ++y)
    for (int x = 5; x <= 8; ++x) {
      const bool inside = x >= 6 && x <= 7 && y >= 8 && y <= 9;
      EXPECT_EQ(g_sw.scaled[size_t(y) * g_sw.scaled_w + x], inside ? rgb5(4, 0, 0) : 0) << x << "," << y;
    }
}

}  // namespace
