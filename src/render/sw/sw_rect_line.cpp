// Rectangles (flat with a repeat cache, textured, stretched) and lines, on
// VRAM, the scaled copy and the current native-wide surface.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "render/sw/sw_clut4.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"
#include "render/sw/sw_spans.h"

namespace {

// Identity of a flat rectangle and of everything that decides its effect;
// compared byte for byte, so it has no padding.
struct RepeatKey {
  int32_t x, y, w, h, colour;
  int32_t draw_left, draw_top, draw_right, draw_bottom;
  int32_t semi_enable, semi_mode, set_mask, check_mask, skipped_parity, scale;
  int32_t clip_left, clip_top, clip_width, clip_height, tracking;
  const uint16_t* vram;
  const uint16_t* scaled;
};
static_assert(sizeof(RepeatKey) == 96);

struct RepeatCache {
  RepeatKey key;
  bool key_valid = false;
  uint32_t counter = 0;
  bool changed_nothing = false;
  uint16_t* snap = nullptr;
  size_t snap_cap = 0;
  uint16_t* snap_scaled = nullptr;
  size_t snap_scaled_cap = 0;
  uint16_t rows[512];
  int row_count = 0;
  uint64_t drawn = 0, skipped = 0;
};

RepeatCache s_repeat;

bool grow(uint16_t*& buf, size_t& cap, size_t need) {
  if (cap >= need) return true;
  auto* p = static_cast<uint16_t*>(std::realloc(buf, need * sizeof(uint16_t)));
  if (!p) return false;
  buf = p;
  cap = need;
  return true;
}

// Snapshot compare of the clipped rectangle (VRAM) and its scaled block.
bool vram_equals_snapshot(int left, int top, int cw, int ch) {
  for (int r = 0; r < ch; ++r)
    if (std::memcmp(g_sw.vram + ((top + r) << 10) + left, s_repeat.snap + size_t(r) * cw,
                    size_t(cw) * sizeof(uint16_t)) != 0)
      return false;
  return true;
}

bool scaled_equals_snapshot(int left, int top, int cw, int ch) {
  const int s = g_sw.scale;
  const size_t sw = size_t(cw) * s;
  for (int r = 0; r < ch * s; ++r)
    if (std::memcmp(g_sw.scaled + size_t(s * top + r) * g_sw.scaled_w + size_t(s) * left,
                    s_repeat.snap_scaled + r * sw, sw * sizeof(uint16_t)) != 0)
      return false;
  return true;
}

bool take_snapshot(int left, int top, int cw, int ch) {
  if (!grow(s_repeat.snap, s_repeat.snap_cap, size_t(cw) * ch)) return false;
  for (int r = 0; r < ch; ++r)
    std::memcpy(s_repeat.snap + size_t(r) * cw, g_sw.vram + ((top + r) << 10) + left,
                size_t(cw) * sizeof(uint16_t));
  if (g_sw.scaled) {
    const int s = g_sw.scale;
    const size_t sw = size_t(cw) * s;
    if (!grow(s_repeat.snap_scaled, s_repeat.snap_scaled_cap, sw * ch * s)) return false;
    for (int r = 0; r < ch * s; ++r)
      std::memcpy(s_repeat.snap_scaled + r * sw,
                  g_sw.scaled + size_t(s * top + r) * g_sw.scaled_w + size_t(s) * left,
                  sw * sizeof(uint16_t));
  }
  return true;
}

// Texel offset of pixel k of n along a side whose texture range spans d: the
// half-open spread, or the position of the native pixel rounded to the nearest
// (halves up) as polygons read it.
int64_t stretched_texel(int64_t d, int64_t k, int64_t n, int64_t scale, bool nearest) {
  if (!nearest) return d * k / n;
  const int64_t num = 2 * d * (k / scale) + n / scale, den = 2 * (n / scale);
  return num >= 0 ? num / den : -((den - 1 - num) / den);
}

// Clamp box of a filtered rectangle along one axis.
void rect_axis_limits(int t0, int t1, int size_sign, int& mn, int& mx) {
  mn = std::min(t0, t1);
  mx = std::max(t0, t1);
  if (size_sign > 0 && mn < mx) --mx;
  if (size_sign < 0 && mn < mx) ++mn;
}

// One line pixel as an s x s block at target pixel (x, y), each pixel tested.
void put_block_opaque(const SwRasterTarget& t, int64_t x, int64_t y, uint16_t colour) {
  const int s = t.scale;
  for (int r = 0; r < s; ++r) {
    const int64_t yy = y + r;
    if (!(yy >= t.clip_top && yy <= t.clip_bottom && yy >= 0 && yy < t.height)) continue;
    if (sw_row_skipped(t, yy)) continue;
    for (int c = 0; c < s; ++c) {
      const int64_t xx = x + c;
      if (xx < t.clip_left || xx > t.clip_right || xx < 0 || xx >= t.width) continue;
      sw_put_untextured(t.pixels + size_t(yy) * t.width + xx, colour);
    }
  }
}

void hr_put_block_opaque(int x, int y, uint16_t colour) {
  const int64_t s = g_sw.scale;
  put_block_opaque(sw_target_scaled(), s * x, s * y, colour);
}

// Lines are never backdrop-stretched.
void wide_put_block_opaque(int64_t x, int64_t y, uint16_t colour) {
  put_block_opaque(sw_target_wide(), sw_wide_map_x(x), g_sw.scale * y, colour);
}

// The console's walk with both ends; colour_at(j, n, reversed) gives the
// colour of step j of n of the walk, reversed when it starts at (x1, y1).
template <typename ColourAt>
void walk_line(int x0, int y0, int x1, int y1, ColourAt colour_at) {
  const int parity = sw_target_vram().skipped_parity;
  SwLineWalk walk(x0, y0, x1, y1);
  ++g_sw.change_counter;
  for (int64_t j = 0; j <= walk.n; ++j, walk.next()) {
    const int64_t x = walk.x, y = walk.y;
    const uint16_t colour = colour_at(j, walk.n, walk.reversed);
    if ((y & 1) != parity && x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= g_sw.draw_left &&
        x <= g_sw.draw_right && y >= g_sw.draw_top && y <= g_sw.draw_bottom) {
      if (sw_put_untextured(g_sw.vram + (y << 10) + x, colour) && g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(int(y));
    }
    if (g_sw.scaled) {
      ++g_sw.change_counter;
      hr_put_block_opaque(int(x), int(y), colour);
    }
    if (g_sw.wide.current) {
      ++g_sw.change_counter;
      wide_put_block_opaque(x, y, colour);
    }
  }
}

}  // namespace

void raster_flat_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h,
                      uint16_t colour) {
  const int64_t x0 = std::max<int64_t>({x, t.clip_left, 0});
  const int64_t x1 = std::min<int64_t>({x + w - 1, t.clip_right, t.width - 1});
  if (x0 > x1) return;
  for (int64_t i = 0; i < h; ++i) {
    const int64_t yy = y + i;
    if (yy < 0 || yy >= t.height || yy < t.clip_top || yy > t.clip_bottom) continue;
    if (sw_row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + size_t(yy) * t.width;
    bool wrote = false;
    for (int64_t xx = x0; xx <= x1; ++xx) wrote |= sw_put_untextured(row + xx, colour);
    if (wrote) sw_mark_row(t, int(yy));
  }
}

namespace {

// Whether circular ranges [a, a + an) and [b, b + bn) modulo size meet.
bool spans_meet(int a, int an, int b, int bn, int size) {
  return ((b - a) & (size - 1)) < an || ((a - b) & (size - 1)) < bn;
}

// Whether a rectangle drawn on VRAM over columns c0..c1 and rows r0..r1 can
// write a texel or CLUT entry it reads: then each pixel must read after the
// ones before it were written, as the per-pixel loop does.
bool rect_reads_own_writes(const SwRasterTarget& t, int64_t c0, int64_t c1, int64_t r0, int64_t r1,
                           const SwTexture& tex) {
  if (t.pixels != g_sw.vram) return false;
  const int cols = int(c1 - c0 + 1), rows = int(r1 - r0 + 1);
  const int page_cols = 64 << tex.depth;
  if (spans_meet(tex.base_x, page_cols, int(c0), cols, 1024) && spans_meet(tex.base_y, 256, int(r0), rows, 512))
    return true;
  if (tex.depth == 2) return false;
  const int clut_row = tex.clut_y & 511;
  return clut_row >= r0 && clut_row <= r1 && spans_meet(tex.clut_x & 1023, tex.depth ? 256 : 16, int(c0), cols, 1024);
}

// Texels of one rectangle row for pixels j0 .. j0 + m - 1: texture column
// (u + j / scale) & 0xFF, with u already reduced to a byte. The addresses
// are worked out for the whole run first, where they vectorise; a 4-bit
// texel goes through the primitive's 16 CLUT entries, read once.
template <int Depth>
void rect_texels(const SwTexelSource& src, const uint16_t* clut16, int row_off, int u, int64_t j0, int m, int scale,
                 uint16_t* tex) {
  alignas(16) int32_t at[sw_spans::kChunk], sh[sw_spans::kChunk];
  if (scale == 1) {
    const int first = int((u + j0) & 0xFF);
    for (int i = 0; i < m; ++i) {
      const int iu = (first + i) & 0xFF;
      at[i] = row_off + src.column<Depth>(iu);
      sh[i] = src.shift<Depth>(iu);
    }
  } else {
    for (int i = 0; i < m; ++i) {
      const int iu = int((u + (j0 + i) / scale) & 0xFF);
      at[i] = row_off + src.column<Depth>(iu);
      sh[i] = src.shift<Depth>(iu);
    }
  }
  if constexpr (Depth == 0) {
    for (int i = 0; i < m; ++i) tex[i] = clut16[(src.vram[at[i]] >> sh[i]) & 0xF];
  } else {
    src.texels<Depth>(at, sh, m, tex);
  }
}

// Rows i0 .. i1 of a 4-bit rectangle at scale 1 without a texture window,
// whose texels lie in order along each texture row: each halfword is read
// once and its texels and their colours come from the sprite's tables. The
// write rule is fixed at compile time, so no call per row but the lookup.
template <int Mode, bool Check>
void clut4_rows(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0, int64_t j1,
                int u, int v, const SwTexelSource& src, const SwClut4Tables& tables, uint16_t set_bit) {
  const bool shuffle = sw_clut4_has_shuffle();
  alignas(16) uint16_t texels[sw_spans::kChunk + 8], col[sw_spans::kChunk + 8];
  for (int64_t i = i0; i <= i1; ++i) {
    const int64_t yy = y + i;
    if (sw_row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + size_t(yy) * t.width + x;
    const uint16_t* vrow = src.vram + src.row(int(((v & 0xFF) + i) & 0xFF));
    bool wrote = false;
    for (int64_t c0 = j0; c0 <= j1; c0 += sw_spans::kChunk) {
      const int n = int(std::min<int64_t>(sw_spans::kChunk, j1 + 1 - c0));
      // The halfwords straight from the row unless the run wraps at the
      // page's 256th texel (or may read past it).
      const int iu = int((u + c0) & 0xFF), h0 = iu >> 2, first = iu & 3;
      const int need = sw_clut4_halfwords(n);
      alignas(16) uint16_t gathered[32];
      const uint16_t* hw = vrow + ((src.base_x + h0) & 1023);
      if (h0 + need > 64) {
        for (int k = 0; k < need; ++k) gathered[k] = vrow[(src.base_x + ((h0 + k) & 63)) & 1023];
        hw = gathered;
      }
      if (shuffle)
        sw_clut4_run_shuffle(hw, first, n, tables, texels, col);
      else
        sw_clut4_run_portable(hw, first, n, tables, texels, col);
      wrote |= sw_spans::put_textured_run<Mode, Check>(row + c0, texels, col, n, set_bit);
    }
    if (wrote) sw_mark_row(t, int(yy));
  }
}

using Clut4Rows = void (*)(const SwRasterTarget&, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int, int,
                           const SwTexelSource&, const SwClut4Tables&, uint16_t);
template <bool Check>
constexpr Clut4Rows kClut4Rows[5] = {clut4_rows<-1, Check>, clut4_rows<0, Check>, clut4_rows<1, Check>,
                                     clut4_rows<2, Check>, clut4_rows<3, Check>};

// Unfiltered rows i0 .. i1 of the rectangle (those inside the target and
// its clip) a chunk at a time: texels, their modulated colours, then the
// primitive's write rule over the chunk. Scaled is false at scale 1, where
// the per-row divisions fold away (a "scale == 1 ?" test inside the loop
// is folded back into the division).
template <int Depth, bool Scaled>
void textured_rect_rows(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0,
                        int64_t j1, int u, int v, const SwTexture& tex) {
  const int scale = Scaled ? t.scale : 1;
  const SwTexelSource src(tex);
  const sw_spans::Modulation mod(true);
  const sw_spans::Writer w = sw_spans::writer_now();
  alignas(16) uint16_t clut16[16] = {};
  if constexpr (Depth == 0) {
    src.clut16(clut16);
    if (!Scaled && src.umask == -1 && src.uor == 0) {
      // A 4-bit texel has 16 values, so its modulated colour has too.
      SwClut4Tables tables;
      std::memcpy(tables.tex, clut16, sizeof clut16);
      mod.apply(tables.tex, tables.col, 16);
      sw_clut4_split(tables);
      const Clut4Rows rows = w.check ? kClut4Rows<true>[w.rule] : kClut4Rows<false>[w.rule];
      return rows(t, x, y, i0, i1, j0, j1, u, v, src, tables, w.set_bit);
    }
  }
  alignas(16) uint16_t texels[sw_spans::kChunk + 4], col[sw_spans::kChunk];
  for (int64_t i = i0; i <= i1; ++i) {
    const int64_t yy = y + i;
    if (sw_row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + size_t(yy) * t.width + x;
    const int row_off = src.row(int(((v & 0xFF) + i / scale) & 0xFF));
    bool wrote = false;
    for (int64_t c0 = j0; c0 <= j1; c0 += sw_spans::kChunk) {
      const int n = int(std::min<int64_t>(sw_spans::kChunk, j1 + 1 - c0));
      rect_texels<Depth>(src, clut16, row_off, u & 0xFF, c0, sw_spans::padded(n), scale, texels);
      mod.apply(texels, col, n);
      wrote |= w.textured(row + c0, texels, col, n, w.set_bit);
    }
    if (wrote) sw_mark_row(t, int(yy));
  }
}

// The unfiltered rows of any depth and scale, a chunk at a time. Out of
// line, as is the per-pixel walk: the sprites that go straight to the
// direct rows then pay for neither's frame.
[[gnu::noinline]] void textured_rect_chunks(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0, int64_t i1,
                                            int64_t j0, int64_t j1, int u, int v, const SwTexture& tex) {
  const auto rows = [&](auto depth) {
    constexpr int D = decltype(depth)::value;
    if (t.scale != 1) return textured_rect_rows<D, true>(t, x, y, i0, i1, j0, j1, u, v, tex);
    return textured_rect_rows<D, false>(t, x, y, i0, i1, j0, j1, u, v, tex);
  };
  switch (tex.depth) {
    case 2: return rows(std::integral_constant<int, 2>{});
    case 1: return rows(std::integral_constant<int, 1>{});
    default: return rows(std::integral_constant<int, 0>{});
  }
}

// Filtered rectangles, and those that read what they write, pixel by pixel
// in order.
[[gnu::noinline]] void textured_rect_pixels(const SwRasterTarget& t, int64_t x, int64_t y, int64_t h, int64_t j0,
                                            int64_t j1, int u, int v, const SwTexture& tex, bool filter) {
  const float offset = sw_filter_offset(t.scale);
  for (int64_t i = 0; i < h; ++i) {
    const int64_t yy = y + i;
    if (yy < 0 || yy >= t.height || yy < t.clip_top || yy > t.clip_bottom) continue;
    if (sw_row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + size_t(yy) * t.width;
    bool wrote = false;
    const int tv = int(((v & 0xFF) + i / t.scale) & 0xFF);
    for (int64_t j = j0; j <= j1; ++j) {
      uint16_t texel;
      if (filter)
        texel = sw_texel_fetch_bilinear(tex, float(u) + float(j) / float(t.scale) + offset,
                                        float(v) + float(i) / float(t.scale) + offset);
      else
        texel = sw_texel_fetch(tex, int(((u & 0xFF) + j / t.scale) & 0xFF), tv);
      wrote |= sw_put_textured(row + x + j, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw);
    }
    if (wrote) sw_mark_row(t, int(yy));
  }
}

}  // namespace

// Textured rectangle on one target: one texel per native pixel.
void raster_textured_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h,
                          int u, int v, const SwTexture& tex) {
  const bool filter = g_sw.filter_effective != 0;
  const int64_t j0 = std::max<int64_t>({0, int64_t(t.clip_left) - x, -x});
  const int64_t j1 = std::min<int64_t>({w - 1, int64_t(t.clip_right) - x, int64_t(t.width) - 1 - x});
  if (j0 > j1) return;
  const int64_t r0 = std::max<int64_t>({y, t.clip_top, 0});
  const int64_t r1 = std::min<int64_t>({y + h - 1, t.clip_bottom, t.height - 1});
  if (filter || (r0 <= r1 && rect_reads_own_writes(t, x + j0, x + j1, r0, r1, tex)))
    return textured_rect_pixels(t, x, y, h, j0, j1, u, v, tex, filter);
  const int64_t i0 = r0 - y, i1 = r1 - y;
  // Most sprites are 4-bit at scale 1 without a texture window, whose
  // rows go straight from the 16 texels to the target; the direct rows
  // write up to 7 pixels past each row's end, which must lie in the
  // target: on its last row they may not.
  if (tex.depth != 1 && tex.depth != 2 && t.scale == 1 && g_sw.tw_mask_x == 0 && sw_clut4_has_shuffle() &&
      j1 - j0 < sw_spans::kChunk && (y + i1 < t.height - 1 || x + j1 + 8 <= t.width))
    return sw_clut4_rows_direct(t, x, y, i0, i1, j0, j1, u, v, tex);
  textured_rect_chunks(t, x, y, i0, i1, j0, j1, u, v, tex);
}

// Stretched rectangle on one target: the texture range is spread over the
// target-sized rectangle, half-open (a reversed range mirrors), or read at the
// nearest texel.
void raster_textured_rect_scaled(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w,
                                 int64_t h, int u0, int v0, int u1, int v1, const SwTexture& tex,
                                 bool nearest) {
  const bool filter = g_sw.filter_effective != 0;
  const float offset = sw_filter_offset(t.scale);
  const int64_t m0 = std::max<int64_t>({0, int64_t(t.clip_left) - x, -x});
  const int64_t m1 = std::min<int64_t>({w - 1, int64_t(t.clip_right) - x, int64_t(t.width) - 1 - x});
  if (m0 > m1) return;
  for (int64_t i = 0; i < h; ++i) {
    const int64_t yy = y + i;
    if (yy < 0 || yy >= t.height || yy < t.clip_top || yy > t.clip_bottom) continue;
    if (sw_row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + size_t(yy) * t.width;
    bool wrote = false;
    const int tv = int(((v0 & 0xFF) + stretched_texel(v1 - v0, i, h, t.scale, nearest)) & 0xFF);
    for (int64_t m = m0; m <= m1; ++m) {
      uint16_t texel;
      if (filter)
        texel = sw_texel_fetch_bilinear(tex, float(u1 - u0) * float(m) / float(w) + float(u0) + offset,
                                        float(v1 - v0) * float(i) / float(h) + float(v0) + offset);
      else
        texel = sw_texel_fetch(
            tex, int(((u0 & 0xFF) + stretched_texel(u1 - u0, m, w, t.scale, nearest)) & 0xFF), tv);
      wrote |= sw_put_textured(row + x + m, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw);
    }
    if (wrote) sw_mark_row(t, int(yy));
  }
}

namespace {

// Left edge and width of a rectangle on the current surface: under the
// backdrop stretch both edges move, otherwise only the mapping applies.
struct WideSpan {
  int64_t x, w;
  bool stretched;
};

WideSpan wide_span(int64_t x, int64_t w) {
  const int64_t s = g_sw.scale;
  if (sw_wide_stretch_applies()) {
    const int64_t a = sw_wide_stretch_x(x), b = sw_wide_stretch_x(x + w);
    return {sw_wide_map_x(a), (b - a) * s, true};
  }
  return {sw_wide_map_x(x), w * s, false};
}

// A flat rectangle over the whole 4:3 area spans the full surface, so the
// margins get the same backdrop colour.
void wide_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  const SwWide& nw = g_sw.wide;
  const int64_t s = g_sw.scale, n = int64_t(nw.width) - 2 * int64_t(nw.margin);
  WideSpan span;
  if (n > 0 && x <= nw.key && int64_t(x) + w - nw.key >= n)
    span = {0, s * nw.width, false};
  else
    span = wide_span(x, w);
  raster_flat_rect(sw_target_wide(), span.x, s * y, span.w, s * h, colour);
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  const int parity = sw_target_vram().skipped_parity;
  bool applied = false, snapshot = false;
  int cl = 0, ct = 0, cw = 0, ch = 0;
  RepeatKey key;
  std::memset(&key, 0, sizeof key);
  if (g_sw.vram && !g_sw.wide.current && w > 0 && h > 0) {
    const int64_t l = std::max<int64_t>({x, g_sw.draw_left, 0});
    const int64_t tp = std::max<int64_t>({y, g_sw.draw_top, 0});
    const int64_t r = std::min<int64_t>({int64_t(x) + w - 1, g_sw.draw_right, 1023});
    const int64_t b = std::min<int64_t>({int64_t(y) + h - 1, g_sw.draw_bottom, 511});
    if (l <= r && tp <= b) {
      applied = true;
      cl = int(l);
      ct = int(tp);
      cw = int(r - l + 1);
      ch = int(b - tp + 1);
      key.x = x;
      key.y = y;
      key.w = w;
      key.h = h;
      key.colour = colour;
      key.draw_left = g_sw.draw_left;
      key.draw_top = g_sw.draw_top;
      key.draw_right = g_sw.draw_right;
      key.draw_bottom = g_sw.draw_bottom;
      key.semi_enable = g_sw.semi_enable;
      key.semi_mode = g_sw.semi_mode;
      key.set_mask = g_sw.set_mask;
      key.check_mask = g_sw.check_mask;
      key.skipped_parity = parity;
      key.scale = g_sw.scaled ? g_sw.scale : 1;
      key.clip_left = cl;
      key.clip_top = ct;
      key.clip_width = cw;
      key.clip_height = ch;
      key.tracking = g_psx_vram_dirty_tracking != 0;
      key.vram = g_sw.vram;
      key.scaled = g_sw.scaled;
      if (s_repeat.key_valid && s_repeat.counter == g_sw.change_counter &&
          std::memcmp(&key, &s_repeat.key, sizeof key) == 0) {
        if (s_repeat.changed_nothing && vram_equals_snapshot(cl, ct, cw, ch)) {
          if (g_psx_vram_dirty_tracking)
            for (int i = 0; i < s_repeat.row_count; ++i) gpu_vram_dirty_mark_row_impl(s_repeat.rows[i]);
          ++s_repeat.skipped;
          return;
        }
        snapshot = take_snapshot(cl, ct, cw, ch);
      }
    }
  }

  if (w > 0 && h > 0) {
    raster_flat_rect(sw_target_vram(), x, y, w, h, colour);
    ++g_sw.change_counter;
    if (g_sw.scaled) {
      const int s = g_sw.scale;
      raster_flat_rect(sw_target_scaled(), int64_t(x) * s, int64_t(y) * s, int64_t(w) * s,
                       int64_t(h) * s, colour);
      ++g_sw.change_counter;
    }
    if (g_sw.wide.current) {
      wide_flat_rect(x, y, w, h, colour);
      ++g_sw.change_counter;
    }
  }
  ++s_repeat.drawn;

  s_repeat.changed_nothing = false;
  if (snapshot && vram_equals_snapshot(cl, ct, cw, ch) &&
      (!g_sw.scaled || scaled_equals_snapshot(cl, ct, cw, ch))) {
    s_repeat.changed_nothing = true;
    if (g_psx_vram_dirty_tracking) {
      s_repeat.row_count = 0;
      for (int r = ct; r < ct + ch; ++r) {
        if ((r & 1) == parity) continue;
        if (g_sw.check_mask) {
          const uint16_t* row = g_sw.vram + (r << 10) + cl;
          bool any_clear = false;
          for (int j = 0; j < cw && !any_clear; ++j) any_clear = !(row[j] & 0x8000);
          if (!any_clear) continue;
        }
        s_repeat.rows[s_repeat.row_count++] = uint16_t(r);
      }
    }
  }
  s_repeat.key = key;
  s_repeat.key_valid = applied;
  s_repeat.counter = g_sw.change_counter;
}

void sw_flat_rect_repeat_stats(uint64_t* out) {
  if (!out) return;
  out[0] = s_repeat.drawn;
  out[1] = s_repeat.skipped;
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t page) {
  if (g_sw.filter_effective) {
    int umin, umax, vmin, vmax;
    rect_axis_limits(u, u + w, w > 0 ? 1 : (w < 0 ? -1 : 0), umin, umax);
    rect_axis_limits(v, v + h, h > 0 ? 1 : (h < 0 ? -1 : 0), vmin, vmax);
    sw_set_uv_limits(umin, umax, vmin, vmax);
  }
  const SwTexture tex = sw_texture(page, clut_x, clut_y);
  raster_textured_rect(sw_target_vram(), x, y, w, h, u, v, tex);
  ++g_sw.change_counter;
  if (g_sw.scaled) {
    const int64_t s = g_sw.scale;
    raster_textured_rect(sw_target_scaled(), x * s, y * s, w * s, h * s, u, v, tex);
    ++g_sw.change_counter;
  }
  if (g_sw.wide.current) {
    // Under the stretch the texels spread over the stretched width.
    const int64_t s = g_sw.scale;
    const WideSpan span = wide_span(x, w);
    if (span.stretched)
      raster_textured_rect_scaled(sw_target_wide(), span.x, y * s, span.w, h * s, u, v, u + w, v + h, tex, false);
    else
      raster_textured_rect(sw_target_wide(), span.x, y * s, span.w, h * s, u, v, tex);
    ++g_sw.change_counter;
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t page, bool nearest) {
  if (w <= 0 || h <= 0) return;
  if (g_sw.filter_effective) {
    int umin, umax, vmin, vmax;
    rect_axis_limits(u0, u1, u1 > u0 ? 1 : (u1 < u0 ? -1 : 0), umin, umax);
    rect_axis_limits(v0, v1, v1 > v0 ? 1 : (v1 < v0 ? -1 : 0), vmin, vmax);
    sw_set_uv_limits(umin, umax, vmin, vmax);
  }
  const SwTexture tex = sw_texture(page, clut_x, clut_y);
  raster_textured_rect_scaled(sw_target_vram(), x, y, w, h, u0, v0, u1, v1, tex, nearest);
  ++g_sw.change_counter;
  if (g_sw.scaled) {
    const int64_t s = g_sw.scale;
    raster_textured_rect_scaled(sw_target_scaled(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, tex,
                                nearest);
    ++g_sw.change_counter;
  }
  if (g_sw.wide.current) {
    const WideSpan span = wide_span(x, w);
    raster_textured_rect_scaled(sw_target_wide(), span.x, int64_t(y) * g_sw.scale, span.w,
                                int64_t(h) * g_sw.scale, u0, v0, u1, v1, tex, nearest);
    ++g_sw.change_counter;
  }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  walk_line(x0, y0, x1, y1, [colour](int64_t, int64_t, bool) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  walk_line(x0, y0, x1, y1,
            [=](int64_t j, int64_t n, bool reversed) { return sw_line_colour(c0, c1, j, n, reversed); });
}
