// The fast path at scale 1 against reference drawing, which follows the
// console: random Gouraud, textured and shaded textured triangles, shaded
// lines and copies, each from the same VRAM, must leave the same words.
// Dithering is off (the fast path has none).
#include <random>

#include "sw_test_util.h"

namespace {

using SwConsoleRule = SwTest;

// Texture pages at VRAM x 512, CLUT at (0, 480); drawing stays in
// 0..255 x 0..255, or in VRAM's bottom right 256 x 256 pixels. The last
// page's row of 8- and 15-bit texels wraps past VRAM's right edge to x 0,
// in rows 256..511, so only primitives drawn in the top rows read it.
constexpr int kClutY = 480;
constexpr uint16_t kPages[] = {8, 8 | 0x80, 8 | 0x100};
constexpr uint16_t kWrappingPage = 15 | 0x10;

std::vector<uint16_t> random_vram(std::mt19937& rng) {
  std::vector<uint16_t> v(1024 * 512);
  for (uint16_t& w : v) w = uint16_t(rng());
  // Some transparent texels and CLUT entries.
  for (size_t i = 0; i < v.size(); i += 13) v[i] = 0;
  return v;
}

struct Drawn {
  int mismatches = 0;
  int first = -1;
};

// Over the drawing region, 256 x 256 pixels from (x0, y0).
Drawn compare(const std::vector<uint16_t>& fast, int x0, int y0) {
  Drawn d;
  for (int y = y0; y < y0 + 256; ++y)
    for (int x = x0; x < x0 + 256; ++x) {
      const int i = y * 1024 + x;
      if (vram[i] == fast[size_t(i)]) continue;
      if (d.first < 0) d.first = i;
      ++d.mismatches;
    }
  return d;
}

enum Kind { kGouraud, kTextured, kShadedTextured, kShadedLine, kKinds };
const char* const kKindNames[] = {"Gouraud triangles", "textured triangles", "shaded textured triangles",
                                  "shaded lines"};

// Where primitives go: the top left, and across VRAM's bottom right
// corner, where triangle rows end at its last row and column (those rows
// have no pixels past their end to spare). Lines there are left out: the
// reference reads their ends from command words, where a coordinate past
// 1023 is an 11-bit negative one, while the direct call takes it as given.
// The last placement draws in the top left through a drawing area whose
// edges cut most triangles, often between their middle vertex and an end.
struct Placement {
  const char* name;
  int x0, y0, range;
  int kinds;
  int area[4];  // drawing area: left, top, right, bottom
  bool wrapping_page;  // may read kWrappingPage
};
constexpr Placement kPlacements[] = {{"top left", 0, 0, 256, kKinds, {0, 0, 1023, 511}, true},
                                     {"bottom right corner", 768, 256, 320, kShadedLine, {0, 0, 1023, 511}, false},
                                     {"drawing area", 0, 0, 256, kShadedLine, {40, 96, 215, 159}, true}};

TEST_F(SwConsoleRule, FastPathEqualsReferenceDrawingAtScaleOne) {
  std::mt19937 rng(2024);
  const auto colour = [&] { return uint32_t(rng() & 0xFFFFFF); };
  const auto texel = [&] { return int(rng() % 256); };
  const std::vector<uint16_t> before = random_vram(rng);
  std::vector<uint16_t> fast(before.size());
  for (const Placement& place : kPlacements)
    for (int kind = 0; kind < place.kinds; ++kind)
      for (int blend = -1; blend < 4; ++blend)
        for (int round = 0; round < 40; ++round) {
          // Every write rule with each mask setting: rows without the mask
          // test take their rule fixed per triangle, the others the general
          // writer.
          const int set_mask = round & 1, check_mask = (round >> 1) & 1;
          SCOPED_TRACE(testing::Message() << place.name << ", " << kKindNames[kind] << ", blend " << blend
                                          << ", set mask " << set_mask << ", check mask " << check_mask << ", round "
                                          << round);
          const auto cx = [&] { return place.x0 + int(rng() % unsigned(place.range)); };
          const auto cy = [&] { return place.y0 + int(rng() % unsigned(place.range)); };
          const int x[3] = {cx(), cx(), cx()}, y[3] = {cy(), cy(), cy()};
          const uint32_t c[3] = {colour(), colour(), colour()};
          int uv[3][2];
          for (auto& t : uv) t[0] = texel(), t[1] = texel();
          const uint16_t depth_bits = kPages[rng() % 3] & 0x180;
          const uint16_t page = uint16_t((place.wrapping_page && rng() % 2 ? kWrappingPage : 8) | depth_bits);
          // Half the triangles read through a texture window: masks and
          // offsets of every width, offsets with bits outside their mask.
          const uint32_t window = rng() % 2 ? uint32_t(rng() & 0xFFFFF) : 0;
          const int raw = kind == kShadedTextured && rng() % 4 == 0;
          sw_set_semi_transparency(blend >= 0, blend >= 0 ? blend : 0);
          sw_set_mask_bits(set_mask, check_mask);
          sw_set_color_modulation(int(c[0] & 0xFF), int((c[0] >> 8) & 0xFF), int(c[0] >> 16), 0);
          sw_set_draw_area(place.area[0], place.area[1], place.area[2], place.area[3]);
          sw_set_texture_window(window);

          std::copy(before.begin(), before.end(), vram);
          switch (kind) {
            case kGouraud: sw_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]); break;
            case kTextured:
              sw_draw_textured_triangle(x[0], y[0], uv[0][0], uv[0][1], x[1], y[1], uv[1][0], uv[1][1], x[2], y[2],
                                        uv[2][0], uv[2][1], 0, kClutY, page);
              break;
            case kShadedTextured:
              sw_draw_shaded_textured_triangle(x[0], y[0], uv[0][0], uv[0][1], c[0], x[1], y[1], uv[1][0], uv[1][1],
                                               c[1], x[2], y[2], uv[2][0], uv[2][1], c[2], 0, kClutY, page, raw);
              break;
            default: sw_draw_shaded_line(x[0], y[0], c[0], x[1], y[1], c[1]); break;
          }
          std::copy(vram, vram + fast.size(), fast.begin());

          std::copy(before.begin(), before.end(), vram);
          sw_source_texture_control(1, 0);
          uint32_t cost = 0;
          if (kind == kShadedLine) {
            const uint32_t words[4] = {0x50000000u | c[0], uint32_t(x[0] | y[0] << 16), c[1],
                                       uint32_t(x[1] | y[1] << 16)};
            SourceBlockRequest rq{};
            rq.words = words;
            rq.x = x[0];
            rq.y = y[0];
            rq.draw_right = 1023;
            rq.draw_bottom = 511;
            ASSERT_EQ(sw_draw_source_block(&rq, &cost), 1);
          } else {
            SourceTextureInfo tex{};
            for (int i = 0; i < 3; ++i) tex.uv[i] = uint16_t(uv[i][0] | uv[i][1] << 8);
            tex.page = page;
            tex.clut = uint16_t(kClutY << 6);
            tex.raw = raw;
            tex.clut_load = 1;
            tex.texture_window = window;
            const bool textured = kind != kGouraud;
            const bool gouraud = kind != kTextured;
            const uint32_t c1 = gouraud ? c[1] : c[0], c2 = gouraud ? c[2] : c[0];
            ASSERT_EQ(sw_draw_source_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c[0], c1, c2, gouraud, 0, 0, 0,
                                              textured ? &tex : nullptr, &cost),
                      1);
          }
          const Drawn d = compare(fast, place.x0, place.y0);
          EXPECT_EQ(d.mismatches, 0) << "page " << std::hex << page << ", window " << window << std::dec << ", first at " << d.first % 1024 << ", " << d.first / 1024 << ": reference "
                                     << std::hex << (d.first >= 0 ? vram[d.first] : 0) << ", fast path "
                                     << (d.first >= 0 ? fast[size_t(d.first)] : 0);
        }
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_set_color_modulation(128, 128, 128, 0);
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_texture_window(0);
}

// The plane's gradients against the formula worked in 128 bits: areas of 1
// and near 2^41, quotients above 32 bits, a zero area, negative values,
// wide edges, and random wide triangles and slivers.
TEST(SwConsolePlaneSetup, GradientsAreTheTruncatedQuotients) {
  struct Case {
    int xs[3], ys[3], values[3];
  };
  constexpr int M = (1 << 20) - 1, F = 1 << 20;
  std::vector<Case> cases = {
      {{0, 10, 3}, {0, 4, 9}, {0, 255, 17}},
      {{0, 1, 0}, {0, 0, 1}, {0, 255, 255}},            // area 1
      {{0, 1, 0}, {0, 1, 2}, {0, 255, 0}},              // area 2, odd quotient
      {{0, 5, 10}, {0, 5, 10}, {3, 200, 9}},            // area 0
      {{0, M, 0}, {0, 0, M}, {0, M, M}},                // wide edges and values
      {{M, 0, -1}, {-1, M, 0}, {M, 0, 1}},              // near-degenerate, large gradients
      {{0, M, 1}, {0, 1, M}, {M, 0, M}},                // quotient above 32 bits
      {{0, -F, 0}, {0, 0, -F}, {0, M, 3}},              // edges of -2^20
      {{0, F, 0}, {0, 0, 1}, {0, 255, 7}},
      {{0, 3, 1}, {0, 1, 3}, {0, F, 5}},
      {{0, 3, 1}, {0, 1, 3}, {-1, 200, 5}},             // a negative value
      {{0, 3, 1}, {0, 1, 3}, {5, 7, -300}},             // another
      {{-500000, 600000, 3}, {7, -400000, 524287}, {1048575, 1, 524288}},
  };
  std::mt19937 rng(77);
  for (int i = 0; i < 2000; ++i) {
    const auto edge = [&] { return int(rng() % (2u * F)) - F; };
    const auto value = [&] { return int(rng() % unsigned(F)); };
    Case c{{0, edge(), edge()}, {0, edge(), edge()}, {value(), value(), value()}};
    if (i % 2) c.xs[2] = c.xs[1] + int(rng() % 3), c.ys[2] = c.ys[1] + int(rng() % 3);  // slivers
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.xs[0] << " " << c.xs[1] << " " << c.xs[2] << ", y " << c.ys[0]
                                    << " " << c.ys[1] << " " << c.ys[2] << ", values " << c.values[0] << " "
                                    << c.values[1] << " " << c.values[2]);
    const int values[2][3] = {{c.values[0], c.values[1], c.values[2]}, {c.values[2], c.values[0], 11}};
    SwConsolePlane plane;
    plane.setup(c.xs, c.ys, values, 2);
    const __int128 ex1 = c.xs[1] - c.xs[0], ey1 = c.ys[1] - c.ys[0], ex2 = c.xs[2] - c.xs[0],
                   ey2 = c.ys[2] - c.ys[0];
    const __int128 area = ex1 * ey2 - ex2 * ey1;
    for (int k = 0; k < 2; ++k) {
      const __int128 d1 = values[k][1] - values[k][0], d2 = values[k][2] - values[k][0];
      const __int128 ddx = area ? (d1 * ey2 - d2 * ey1) * 4096 / area : 0;
      const __int128 ddy = area ? (d2 * ex1 - d1 * ex2) * 4096 / area : 0;
      EXPECT_EQ(plane.ddx[k], int64_t(ddx)) << "quantity " << k;
      EXPECT_EQ(plane.ddy[k], int64_t(ddy)) << "quantity " << k;
    }
  }
}

}  // namespace

namespace {

// Copies, overlapping their source in every direction, and wider than the
// console's 128-pixel buffer.
TEST_F(SwConsoleRule, CopiesEqualReferenceCopies) {
  std::mt19937 rng(99);
  const std::vector<uint16_t> before = random_vram(rng);
  std::vector<uint16_t> fast(before.size());
  for (int round = 0; round < 200; ++round) {
    const int sx = 200 + int(rng() % 64), sy = 100 + int(rng() % 64);
    const int dx = sx + int(rng() % 81) - 40, dy = sy + int(rng() % 9) - 4;
    const int w = 1 + int(rng() % 300), h = 1 + int(rng() % 40);
    SCOPED_TRACE(testing::Message() << sx << "," << sy << " -> " << dx << "," << dy << " " << w << "x" << h);
    std::copy(before.begin(), before.end(), vram);
    sw_copy_rect(sx, sy, dx, dy, w, h);
    std::copy(vram, vram + fast.size(), fast.begin());
    std::copy(before.begin(), before.end(), vram);
    const uint32_t words[4] = {0x80000000u, uint32_t(sx | sy << 16), uint32_t(dx | dy << 16), uint32_t(w | h << 16)};
    SourceBlockRequest rq{};
    rq.words = words;
    rq.draw_right = 1023;
    rq.draw_bottom = 511;
    uint32_t cost = 0;
    ASSERT_EQ(sw_draw_source_block(&rq, &cost), 1);
    int mismatches = 0;
    for (size_t i = 0; i < fast.size(); ++i) mismatches += vram[i] != fast[i];
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
