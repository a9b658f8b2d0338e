// Reference-mode primitives: triangles, fills, VRAM copies, rectangles and
// line segments by the console's rasterization rules, every pixel through
// the reference pixel write so that the texture and CLUT caches and the cost
// follow the console. VRAM at scale 1 only. Emulation thread only.
#include <algorithm>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

namespace {

// Enhancements change what a pixel means; reference drawing has no answer
// for them.
bool refused() { return !g_sw.vram || g_sw.scaled || g_sw.wide.current || g_sw.precise || g_sw.perspective; }

inline int64_t sext11(int64_t v) { return int32_t(uint32_t(v) << 21) >> 21; }

inline void mark_row(int64_t y) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(int(y & 511));
}

inline bool row_skipped(int skip_active, int parity, int64_t y) { return skip_active && (y & 1) == parity; }

// Red, green, blue, u, v in 12 fractional bits.
constexpr int kQuantities = 5;

struct Triangle {
  int64_t x[3], y[3];
  int r;  // the vertex the quantities are measured from
  int64_t base[kQuantities], ddx[kQuantities], ddy[kQuantities];
  int skip_active, parity;
  int64_t left, top, right, bottom;  // draw area
};

// A pixel reads only bits 12-19 of a quantity, which 32-bit sums give as
// the 64-bit ones do; the narrower steps leave the loop room in registers.
// Flat: the colour does not change along the row.
template <int Depth, int Blend, int Tone, bool InRange, bool Flat>
bool triangle_span_mode(SourcePixelContext& ctx, int64_t y, int64_t x_begin, int64_t x_end, const int64_t* q,
                        const int64_t* ddx) {
  // A local copy: the context's fields stay in registers while the row's
  // VRAM stores could otherwise be the fields' own halfwords.
  SourcePixelContext c = ctx;
  uint32_t r = uint32_t(q[0]), g = uint32_t(q[1]), b = uint32_t(q[2]), u = uint32_t(q[3]), v = uint32_t(q[4]);
  const uint32_t dr = uint32_t(ddx[0]), dg = uint32_t(ddx[1]), db = uint32_t(ddx[2]), du = uint32_t(ddx[3]),
                 dv = uint32_t(ddx[4]);
  bool wrote = false;
  const int yy = int(y);
  for (int x = int(x_begin), end = int(x_end); x < end; ++x) {
    wrote |= source_put_pixel_depth<Depth, Blend, Tone, InRange>(c, x, yy, yy, int((r >> 12) & 0xFF),
                                                                 int((g >> 12) & 0xFF), int((b >> 12) & 0xFF),
                                                                 int((u >> 12) & 0xFF), int((v >> 12) & 0xFF)) != 0;
    if constexpr (!Flat) {
      r += dr;
      g += dg;
      b += db;
    }
    u += du;
    v += dv;
  }
  ctx.cost = c.cost;
  return wrote;
}

template <int Depth, int Blend, int Tone, bool InRange>
bool triangle_span_shade(SourcePixelContext& ctx, int64_t y, int64_t x_begin, int64_t x_end, const int64_t* q,
                         const int64_t* ddx) {
  if (uint32_t(ddx[0]) == 0 && uint32_t(ddx[1]) == 0 && uint32_t(ddx[2]) == 0)
    return triangle_span_mode<Depth, Blend, Tone, InRange, true>(ctx, y, x_begin, x_end, q, ddx);
  return triangle_span_mode<Depth, Blend, Tone, InRange, false>(ctx, y, x_begin, x_end, q, ddx);
}

template <int Depth, int Blend>
bool triangle_span_blend(SourcePixelContext& ctx, int64_t y, int64_t x_begin, int64_t x_end, const int64_t* q,
                         const int64_t* ddx) {
  // The draw area keeps x inside a row; the checked form is for any other caller.
  if (x_begin < 0 || x_end > 1024)
    return triangle_span_mode<Depth, Blend, kSourceToneOfContext, false, false>(ctx, y, x_begin, x_end, q, ddx);
  switch (source_tone_of(ctx)) {
    case kSourceToneRaw:
      if constexpr (Depth >= 0) return triangle_span_shade<Depth, Blend, kSourceToneRaw, true>(ctx, y, x_begin, x_end, q, ddx);
      [[fallthrough]];
    case kSourceTonePlain: return triangle_span_shade<Depth, Blend, kSourceTonePlain, true>(ctx, y, x_begin, x_end, q, ddx);
    default: return triangle_span_shade<Depth, Blend, kSourceToneDither, true>(ctx, y, x_begin, x_end, q, ddx);
  }
}

template <int Depth>
bool triangle_span(SourcePixelContext& ctx, int64_t y, int64_t x_begin, int64_t x_end, const int64_t* q,
                   const int64_t* ddx) {
  switch (ctx.blend) {
    case 0: return triangle_span_blend<Depth, 0>(ctx, y, x_begin, x_end, q, ddx);
    case 1: return triangle_span_blend<Depth, 1>(ctx, y, x_begin, x_end, q, ddx);
    case 2: return triangle_span_blend<Depth, 2>(ctx, y, x_begin, x_end, q, ddx);
    case 3: return triangle_span_blend<Depth, 3>(ctx, y, x_begin, x_end, q, ddx);
    default: return triangle_span_blend<Depth, -1>(ctx, y, x_begin, x_end, q, ddx);
  }
}

// Row y (before the 11-bit reduction) of the triangle; e holds the three
// edges' x at this row.
template <int Depth>
void triangle_row(SourcePixelContext& ctx, const Triangle& t, int64_t y, const SourceEdgeWalk* e) {
  const int64_t row = sext11(y);
  if (row < t.top || row > t.bottom || row_skipped(t.skip_active, t.parity, y)) return;
  int64_t xs[3];
  int hits = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t ya = t.y[kSourceTriangleEdges[k][0]], yb = t.y[kSourceTriangleEdges[k][1]];
    if (y < std::min(ya, yb) || y >= std::max(ya, yb)) continue;
    xs[hits++] = e[k].x;
  }
  if (hits != 2) return;
  const int64_t left = std::min(xs[0], xs[1]), right = std::max(xs[0], xs[1]);
  const int64_t shift = sext11(left) - left;
  const int64_t x_begin = std::max(left + shift, t.left), x_end = std::min(right + shift, t.right + 1);
  if (x_begin >= x_end) return;
  // Quantities at the column the pixel had before the reduction.
  int64_t q[kQuantities];
  for (int k = 0; k < kQuantities; ++k)
    q[k] = t.base[k] + t.ddx[k] * (x_begin - shift - t.x[t.r]) + t.ddy[k] * (y - t.y[t.r]);
  if (triangle_span<Depth>(ctx, y, x_begin, x_end, q, t.ddx)) mark_row(y);
}

// Rows from y0 while the row stays before `end` (in the direction dir) and
// inside the draw area; e holds the edges at row y0, stepping dir.
template <int Depth>
void triangle_rows(SourcePixelContext& ctx, const Triangle& t, int64_t y0, int64_t end, int64_t dir,
                   SourceEdgeWalk (&e)[3]) {
  for (int64_t y = y0; dir > 0 ? (y < end && sext11(y) <= t.bottom) : (y >= end && sext11(y) >= t.top); y += dir) {
    triangle_row<Depth>(ctx, t, y, e);
    for (SourceEdgeWalk& w : e) w.next();
  }
}

// Rows from the start vertex's down to the bottom, then from above it up to
// the top, as the console walks them.
template <int Depth>
void triangle_walk(SourcePixelContext& ctx, const Triangle& t) {
  const int64_t min_y = std::min({t.y[0], t.y[1], t.y[2]}), max_y = std::max({t.y[0], t.y[1], t.y[2]});
  const int s = t.x[2] < t.x[0] && t.x[2] <= t.x[1] ? 2 : t.x[1] <= t.x[0] ? 1 : 0;
  SourceEdgeWalk down[3], up[3];
  source_edges_start(down, up, t.x, t.y, t.y[s]);
  triangle_rows<Depth>(ctx, t, t.y[s], max_y, 1, down);
  triangle_rows<Depth>(ctx, t, t.y[s] - 1, min_y, -1, up);
}

void store_cost(uint32_t* cost, const SourcePixelContext& ctx) {
  if (cost) *cost = uint32_t(ctx.cost);
}

// ---- blocks ----

void vram_copy(const uint32_t* w) {
  constexpr int kChunk = 128;
  const int sx = int(w[1] & 0x3FF), sy = int((w[1] >> 16) & 0x1FF);
  const int dx = int(w[2] & 0x3FF), dy = int((w[2] >> 16) & 0x1FF);
  const int width = int(((w[3] & 0x3FF) + 0x3FF) & 0x3FF) + 1;
  const int height = int((((w[3] >> 16) & 0x1FF) + 0x1FF) & 0x1FF) + 1;
  const uint16_t set_bit = g_sw.set_mask ? 0x8000 : 0;
  const bool check = g_sw.check_mask != 0;
  uint16_t chunk[kChunk];
  for (int i = 0; i < height; ++i) {
    const uint16_t* src = g_sw.vram + (((sy + i) & 511) << 10);
    uint16_t* dst = g_sw.vram + (((dy + i) & 511) << 10);
    // The console copies through a 128-pixel buffer: a chunk is read whole
    // before any of it is written.
    for (int k0 = 0; k0 < width; k0 += kChunk) {
      const int n = std::min(kChunk, width - k0);
      for (int k = 0; k < n; ++k) chunk[k] = src[(sx + k0 + k) & 1023];
      for (int k = 0; k < n; ++k) {
        uint16_t& p = dst[(dx + k0 + k) & 1023];
        if (check && (p & 0x8000)) continue;
        p = uint16_t(chunk[k] | set_bit);
      }
    }
    mark_row(dy + i);
  }
}

void vram_fill(const SourceBlockRequest& rq) {
  const uint32_t* w = rq.words;
  const uint16_t colour =
      uint16_t(((w[0] & 0xFF) >> 3) | (((w[0] >> 8) & 0xFF) >> 3) << 5 | (((w[0] >> 16) & 0xFF) >> 3) << 10);
  const int x = int(w[1] & 0x3F0), y = int(w[1] >> 16);
  const int width = int(((w[2] & 0x3FF) + 15) & 0x7F0), height = int((w[2] >> 16) & 0x1FF);
  if (width == 0) return;
  for (int i = 0; i < height; ++i) {
    if (row_skipped(rq.skip_active, rq.skipped_parity, y + i)) continue;
    uint16_t* row = g_sw.vram + (((y + i) & 511) << 10);
    // x and width are multiples of 16 below 1024 and 2048: the row's part
    // up to its right end, then what wraps to its left.
    const int first = std::min(width, 1024 - x);
    std::fill_n(row + x, first, colour);
    for (int k = first; k < width; k += 1024) std::fill_n(row, std::min(width - k, 1024), colour);
    mark_row(y + i);
  }
}

struct Rect {
  int64_t x, y, left, top, right, bottom;
  int u0, v0, r, g, b;
  bool flip_x, flip_y;
};

template <int Depth, int Tone, bool InRange, int Blend = kSourceBlendOfContext>
void rect_rows(SourcePixelContext& ctx, const Rect& rc, const SourceBlockRequest& rq) {
  for (int64_t row = rc.top; row <= rc.bottom; ++row) {
    if (row_skipped(rq.skip_active, rq.skipped_parity, row)) continue;
    const int v = int(((rc.flip_y ? rc.y - row : row - rc.y) + rc.v0) & 0xFF);
    bool wrote = false;
    for (int64_t col = rc.left; col <= rc.right; ++col) {
      const int u = int((rc.flip_x ? (rc.u0 | 1) - (col - rc.x) : rc.u0 + (col - rc.x)) & 0xFF);
      wrote |= source_put_pixel_depth<Depth, Blend, Tone, InRange>(ctx, int(col), int(row), int(row), rc.r, rc.g, rc.b,
                                                                 u, v) != 0;
    }
    if (wrote) mark_row(row);
  }
}

// The rows with the tone fixed at compile time (never dithered), and the
// in-row test left out where the draw area keeps x inside a row. A modulated
// CLUT texture takes each entry's colour from a table made once for the
// rectangle, where it has more pixels than the table has entries.
template <int Depth>
void rect_walk(SourcePixelContext& ctx, const Rect& rc, const SourceBlockRequest& rq) {
  if (rc.left < 0 || rc.right > 1023) return rect_rows<Depth, kSourceToneOfContext, false>(ctx, rc, rq);
  if constexpr (Depth >= 0)
    if (ctx.raw) return rect_rows<Depth, kSourceToneRaw, true>(ctx, rc, rq);
  if constexpr (Depth == 0 || Depth == 1) {
    constexpr int kEntries = Depth == 0 ? 16 : 256;
    if ((rc.right - rc.left + 1) * (rc.bottom - rc.top + 1) > kEntries) {
      uint16_t tint[kEntries];
      for (int i = 0; i < kEntries; ++i) {
        const int t = g_sw_source.clut[i];
        tint[i] = uint16_t(source_dithered5((rc.r * (t & 31)) >> 4, 0) |
                           source_dithered5((rc.g * ((t >> 5) & 31)) >> 4, 0) << 5 |
                           source_dithered5((rc.b * ((t >> 10) & 31)) >> 4, 0) << 10);
      }
      ctx.tint = tint;
      switch (ctx.blend) {
        case 0: rect_rows<Depth, kSourceToneTinted, true, 0>(ctx, rc, rq); break;
        case 1: rect_rows<Depth, kSourceToneTinted, true, 1>(ctx, rc, rq); break;
        case 2: rect_rows<Depth, kSourceToneTinted, true, 2>(ctx, rc, rq); break;
        case 3: rect_rows<Depth, kSourceToneTinted, true, 3>(ctx, rc, rq); break;
        default: rect_rows<Depth, kSourceToneTinted, true, -1>(ctx, rc, rq); break;
      }
      ctx.tint = nullptr;
      return;
    }
  }
  rect_rows<Depth, kSourceTonePlain, true>(ctx, rc, rq);
}

int rectangle(const SourceBlockRequest& rq) {
  const uint32_t* w = rq.words;
  const bool textured = (w[0] >> 26) & 1;
  int64_t width, height;
  source_gpu_rect_size(w, &width, &height);
  SourceTextureInfo tex{};
  tex.uv[0] = uint16_t(w[2] & 0xFFFF);
  tex.texture_window = rq.texture_window;
  tex.page = uint16_t(rq.draw_mode & 0x1FF);
  tex.clut = uint16_t(w[2] >> 16);
  tex.raw = int((w[0] >> 24) & 1);
  tex.clut_load = 1;
  // Rectangles are never dithered.
  SourcePixelContext ctx = source_pixel_context(textured ? &tex : nullptr, 0);
  Rect rc;
  rc.x = rq.x;
  rc.y = rq.y;
  rc.left = std::max<int64_t>(rq.x, rq.draw_left);
  rc.top = std::max<int64_t>(rq.y, rq.draw_top);
  rc.right = std::min<int64_t>(rq.draw_right, rq.x + width - 1);
  rc.bottom = std::min<int64_t>(rq.draw_bottom, rq.y + height - 1);
  rc.u0 = w[2] & 0xFF;
  rc.v0 = (w[2] >> 8) & 0xFF;
  rc.r = int(w[0] & 0xFF);
  rc.g = int((w[0] >> 8) & 0xFF);
  rc.b = int((w[0] >> 16) & 0xFF);
  rc.flip_x = (rq.draw_mode >> 12) & 1;
  rc.flip_y = (rq.draw_mode >> 13) & 1;
  if (rc.right >= rc.left && rc.bottom >= rc.top) {
    if (!textured) rect_walk<-1>(ctx, rc, rq);
    else if (ctx.depth == 0) rect_walk<0>(ctx, rc, rq);
    else if (ctx.depth == 1) rect_walk<1>(ctx, rc, rq);
    else rect_walk<2>(ctx, rc, rq);
  }
  return ctx.cost;
}

void line(const SourceBlockRequest& rq) {
  const uint32_t* w = rq.words;
  const bool shaded = (w[0] >> 28) & 1;
  const uint32_t v0 = w[1], v1 = shaded ? w[3] : w[2];
  uint32_t c0 = w[0] & 0xFFFFFF, c1 = shaded ? w[2] & 0xFFFFFF : c0;
  const int64_t dx = sext11(v1) - sext11(v0), dy = sext11(v1 >> 16) - sext11(v0 >> 16);
  if (std::abs(dx) > 1023 || std::abs(dy) > 511) return;
  SwLineWalk walk(rq.x, rq.y, rq.x + dx, rq.y + dy);
  const int64_t n = walk.n;
  if (walk.reversed) std::swap(c0, c1);
  SourcePixelContext ctx = source_pixel_context(nullptr, int((rq.draw_mode >> 9) & 1));
  int64_t acc[3], step[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t a = (c0 >> (8 * k)) & 0xFF, b = (c1 >> (8 * k)) & 0xFF;
    acc[k] = a * 4096 + 2048;
    step[k] = n ? ((b - a) * 4096) / n : 0;
  }
  for (int64_t k = 0; k <= n; ++k, walk.next()) {
    const int64_t px = walk.x & 0x7FF, py = walk.y & 0x7FF;
    if (px >= rq.draw_left && px <= rq.draw_right && py >= rq.draw_top && py <= rq.draw_bottom &&
        !row_skipped(rq.skip_active, rq.skipped_parity, py) &&
        source_put_pixel_depth<-1>(ctx, int(px), int(py), int(py), int((acc[0] >> 12) & 0xFF),
                                   int((acc[1] >> 12) & 0xFF), int((acc[2] >> 12) & 0xFF), 0, 0))
      mark_row(py);
    for (int j = 0; j < 3; ++j) acc[j] += step[j];
  }
}

}  // namespace

int sw_draw_source_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0, uint32_t c1,
                            uint32_t c2, int gouraud, int dither, int skip_active, int skipped_parity,
                            const SourceTextureInfo* texture, uint32_t* cost) {
  if (cost) *cost = 0;
  if (refused()) return 0;
  ++g_sw.change_counter;
  SourcePixelContext ctx = source_pixel_context(texture, (texture || gouraud) && dither);
  Triangle t;
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; ++i) {
    t.x[i] = xs[i];
    t.y[i] = ys[i];
  }
  const int64_t min_x = std::min({t.x[0], t.x[1], t.x[2]}), max_x = std::max({t.x[0], t.x[1], t.x[2]});
  const int64_t min_y = std::min({t.y[0], t.y[1], t.y[2]}), max_y = std::max({t.y[0], t.y[1], t.y[2]});
  // Tested before the area so that the products below stay small.
  if (max_x - min_x > 1023 || max_y - min_y > 511) {
    store_cost(cost, ctx);
    return 1;
  }
  const int64_t ex1 = t.x[1] - t.x[0], ey1 = t.y[1] - t.y[0], ex2 = t.x[2] - t.x[0], ey2 = t.y[2] - t.y[0];
  const int64_t area = ex1 * ey2 - ex2 * ey1;
  if (area == 0) {
    store_cost(cost, ctx);
    return 1;
  }
  t.r = t.x[0] < t.x[1] ? 0 : 1;
  if (t.x[2] < t.x[t.r] || (t.x[2] == t.x[t.r] && t.x[0] >= t.x[1])) t.r = 2;
  const uint32_t colours[3] = {c0, c1, c2};
  for (int k = 0; k < kQuantities; ++k) {
    int64_t c[3];
    for (int i = 0; i < 3; ++i) {
      if (k < 3) c[i] = (colours[i] >> (8 * k)) & 0xFF;
      else c[i] = texture ? (texture->uv[i] >> (8 * (k - 3))) & 0xFF : 0;
    }
    t.base[k] = c[t.r] * 4096 + 2048;
    if (k < 3 && !gouraud) {
      t.ddx[k] = t.ddy[k] = 0;
      continue;
    }
    const int64_t d1 = c[1] - c[0], d2 = c[2] - c[0];
    t.ddx[k] = ((d1 * ey2 - d2 * ey1) * 4096) / area;
    t.ddy[k] = ((d2 * ex1 - d1 * ex2) * 4096) / area;
  }
  t.skip_active = skip_active;
  t.parity = skipped_parity & 1;
  t.left = g_sw.draw_left;
  t.top = g_sw.draw_top;
  t.right = g_sw.draw_right;
  t.bottom = g_sw.draw_bottom;
  if (!texture) triangle_walk<-1>(ctx, t);
  else if (ctx.depth == 0) triangle_walk<0>(ctx, t);
  else if (ctx.depth == 1) triangle_walk<1>(ctx, t);
  else triangle_walk<2>(ctx, t);
  store_cost(cost, ctx);
  return 1;
}

int sw_draw_source_block(const SourceBlockRequest* request, uint32_t* cost) {
  if (cost) *cost = 0;
  if (!request || !request->words || refused()) return 0;
  const SourceBlockRequest& rq = *request;
  const uint32_t op = rq.words[0] >> 24;
  int spent = 0;
  if (op == 0x80) vram_copy(rq.words);
  else if (op == 0x02) vram_fill(rq);
  else if (op >= 0x60 && op <= 0x7F) spent = rectangle(rq);
  else if (op >= 0x40 && op <= 0x5F) line(rq);
  else return 0;
  ++g_sw.change_counter;
  if (cost) *cost = uint32_t(spent);
  return 1;
}
