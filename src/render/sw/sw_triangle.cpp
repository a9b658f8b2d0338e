// Triangles: flat, Gouraud, textured and shaded textured. One rasterizing
// routine serves every kind on any target; edges are 32.32 fixed point, the
// colour and texture interpolation single-precision floats.
#include <algorithm>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

namespace {

enum Kind { FLAT, GOURAUD, TEXTURED, SHADED_TEXTURED };

struct Vertex {
  int x, y;
  int c[3];    // 5-bit colour components
  float u, v;  // texture coordinates
  float w;     // perspective weight
};

// What one triangle draws with, apart from its vertices.
struct TriParams {
  uint16_t flat_colour;
  SwTexture tex;
  int raw;
  bool perspective;
  bool filter;
};

// One edge: x at integer row y, rounded upward, from a 32.32 slope that is
// truncated and then moved one unit away from zero when inexact.
struct Edge {
  __int128 base;  // xa * 2^32 + 2^32 - 2048
  __int128 k;
  int64_t ya;

  void setup(int xa, int ya_, int xb, int yb) {
    ya = ya_;
    base = (__int128(xa) << 32) + (__int128(1) << 32) - 2048;
    const int64_t den = int64_t(yb) - ya_;
    if (den == 0) {
      k = 0;
      return;
    }
    const __int128 num = __int128(int64_t(xb) - xa) << 32;
    k = num / den;
    if (num % den != 0) k += ((num < 0) != (den < 0)) ? -1 : 1;
  }
  int64_t x_at(int64_t y) const { return int64_t((base + k * (y - ya)) >> 32); }
};

inline int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }

inline uint16_t pack5(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

// Writes the pixels x_begin..x_end-1 of one affine, unfiltered textured span.
// The coordinates use the per-pixel formula u = ul + du * ((x - left) / d),
// four lanes at a time (identical results: each lane is the same IEEE
// single-precision operation sequence, and x - left is exact in a float).
template <int Depth>
bool textured_span_depth(uint16_t* row, int64_t x_begin, int64_t x_end, int64_t left, float d,
                         float ul, float du, float vl, float dv, const SwTexture& tex) {
  constexpr int CHUNK = 64;
  alignas(16) int32_t iu[CHUNK], iv[CHUNK];
  const v4f ramp = {0.0f, 1.0f, 2.0f, 3.0f};
  // The textured write rule with the state hoisted; modulation through
  // per-component tables, skipped when it cannot change a texel.
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  const bool neutral = g_sw.raw || (mr == 16 && mg == 16 && mb == 16);
  const bool check = g_sw.check_mask != 0, semi = g_sw.semi_enable != 0;
  const int mode = g_sw.semi_mode;
  const uint16_t set_bit = g_sw.set_mask ? 0x8000 : 0;
  uint16_t lut[3][32];
  if (!neutral)
    for (int c = 0; c < 32; ++c) {
      lut[0][c] = uint16_t(std::min((c * mr) >> 4, 31));
      lut[1][c] = uint16_t(std::min((c * mg) >> 4, 31) << 5);
      lut[2][c] = uint16_t(std::min((c * mb) >> 4, 31) << 10);
    }
  const uint16_t* vr = g_sw.vram;
  const int umask = ~(g_sw.tw_mask_x << 3), uor = (g_sw.tw_off_x & g_sw.tw_mask_x) << 3;
  const int vmask = ~(g_sw.tw_mask_y << 3), vor = (g_sw.tw_off_y & g_sw.tw_mask_y) << 3;
  const uint16_t* clut = vr + ((tex.clut_y & 511) << 10);
  bool wrote = false;
  for (int64_t x0 = x_begin; x0 < x_end; x0 += CHUNK) {
    const int n = int(std::min<int64_t>(CHUNK, x_end - x0));
    const float n0 = float(x0 - left);
    for (int i = 0; i < n; i += 4) {
      const v4f f = ((n0 + float(i)) + ramp) / d;
      const v4f u = ul + du * f, v = vl + dv * f;
      const v4i a = __builtin_convertvector(u, v4i) & 0xFF, b = __builtin_convertvector(v, v4i) & 0xFF;
      __builtin_memcpy(iu + i, &a, sizeof a);
      __builtin_memcpy(iv + i, &b, sizeof b);
    }
    uint16_t* out = row + x0;
    for (int i = 0; i < n; ++i) {
      const int u = (iu[i] & umask) | uor, v = (iv[i] & vmask) | vor;
      const uint16_t* trow = vr + (((v + tex.base_y) & 511) << 10);
      uint16_t texel;
      if constexpr (Depth == 2) {
        texel = trow[(tex.base_x + u) & 1023];
      } else if constexpr (Depth == 1) {
        texel = clut[(tex.clut_x + ((trow[(tex.base_x + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 0xFF)) & 1023];
      } else {
        texel = clut[(tex.clut_x + ((trow[(tex.base_x + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 0xF)) & 1023];
      }
      if (texel == 0) continue;
      const uint16_t dst = out[i];
      if (check && (dst & 0x8000)) continue;
      uint16_t c = neutral ? uint16_t(texel & 0x7FFF)
                           : uint16_t(lut[0][texel & 31] | lut[1][(texel >> 5) & 31] | lut[2][(texel >> 10) & 31]);
      if (semi && (texel & 0x8000)) c = sw_blend(dst, c, mode);
      out[i] = uint16_t(c | (texel & 0x8000) | set_bit);
      wrote = true;
    }
  }
  return wrote;
}

bool textured_span(uint16_t* row, int64_t x_begin, int64_t x_end, int64_t left, float d, float ul,
                   float du, float vl, float dv, const SwTexture& tex) {
  switch (tex.depth) {
    case 2: return textured_span_depth<2>(row, x_begin, x_end, left, d, ul, du, vl, dv, tex);
    case 1: return textured_span_depth<1>(row, x_begin, x_end, left, d, ul, du, vl, dv, tex);
    default: return textured_span_depth<0>(row, x_begin, x_end, left, d, ul, du, vl, dv, tex);
  }
}

template <Kind K>
void raster_triangle(const SwRasterTarget& t, const Vertex* in0, const Vertex* in1,
                     const Vertex* in2, const TriParams& p) {
  // Sort by y: a, b are vertex 0 and 1 in y order; the top is vertex 2 when
  // it is above a; the bottom is the lower of b and the other one.
  const Vertex* a = in0;
  const Vertex* b = in1;
  if (in1->y < in0->y) std::swap(a, b);
  const Vertex* top = in2->y < a->y ? in2 : a;
  const Vertex* c = top == a ? in2 : a;
  const Vertex* bot = c;
  const Vertex* mid = b;
  if (b->y > c->y) {
    bot = b;
    mid = c;
  }
  const int y_top = top->y, y_mid = mid->y, y_bot = bot->y;
  if (y_top >= y_bot) return;

  Edge e_long, e_upper, e_lower;
  e_long.setup(top->x, top->y, bot->x, bot->y);
  e_upper.setup(top->x, top->y, mid->x, mid->y);
  e_lower.setup(mid->x, mid->y, bot->x, bot->y);

  const float long_h = float(int64_t(y_bot) - y_top);
  const int64_t h_up = int64_t(y_mid) - y_top, h_lo = int64_t(y_bot) - y_mid;
  const float up_h = float(h_up <= 1 ? 1 : h_up), lo_h = float(h_lo <= 1 ? 1 : h_lo);

  const int64_t row_begin = std::max<int64_t>({y_top, t.clip_top, 0});
  const int64_t row_end = std::min<int64_t>({y_bot, int64_t(t.clip_bottom) + 1, t.height});
  const int64_t col_lo = std::max(t.clip_left, 0);
  const int64_t col_hi = std::min(int64_t(t.clip_right) + 1, int64_t(t.width));

  for (int64_t y = row_begin; y < row_end; ++y) {
    if (((y / t.scale) & 1) == t.skipped_parity) continue;
    const bool lower = y >= y_mid;
    const Edge& es = lower ? e_lower : e_upper;
    const Vertex* s0 = lower ? mid : top;
    const Vertex* s1 = lower ? bot : mid;
    const int64_t xl_long = e_long.x_at(y), x_short = es.x_at(y);
    const bool long_left = xl_long <= x_short;
    const int64_t left = long_left ? xl_long : x_short;
    const int64_t right = long_left ? x_short : xl_long;
    const int64_t x_begin = std::max(left, col_lo), x_end = std::min(right, col_hi);
    if (x_begin >= x_end) continue;

    uint16_t* row = t.pixels + size_t(y) * t.width;
    bool wrote = false;

    if constexpr (K == FLAT) {
      for (int64_t x = x_begin; x < x_end; ++x) wrote |= sw_put_untextured(row + x, p.flat_colour);
    } else {
      const float t_long = float(y - y_top) / long_h;
      const float t_short = float(y - s0->y) / (lower ? lo_h : up_h);
      const Vertex* vl0 = long_left ? top : s0;
      const Vertex* vl1 = long_left ? bot : s1;
      const Vertex* vr0 = long_left ? s0 : top;
      const Vertex* vr1 = long_left ? s1 : bot;
      const float tl = long_left ? t_long : t_short;
      const float tr = long_left ? t_short : t_long;
      const int64_t span = right - left;
      if constexpr (K == GOURAUD) {
        if (span == 0) continue;
        int cl[3], cr[3];
        for (int k = 0; k < 3; ++k) {
          cl[k] = vl0->c[k] + int(tl * float(vl1->c[k] - vl0->c[k]));
          cr[k] = vr0->c[k] + int(tr * float(vr1->c[k] - vr0->c[k]));
        }
        const float fw = float(span);
        const float dr = float(cr[0] - cl[0]), dg = float(cr[1] - cl[1]), db = float(cr[2] - cl[2]);
        for (int64_t x = x_begin; x < x_end; ++x) {
          const float f = float(x - left) / fw;
          const uint16_t col = pack5(clamp31(cl[0] + int(f * dr)), clamp31(cl[1] + int(f * dg)),
                                     clamp31(cl[2] + int(f * db)));
          wrote |= sw_put_untextured(row + x, col);
        }
      } else {
        const float ul = vl0->u + (vl1->u - vl0->u) * tl, vl = vl0->v + (vl1->v - vl0->v) * tl;
        const float ur = vr0->u + (vr1->u - vr0->u) * tr, vr = vr0->v + (vr1->v - vr0->v) * tr;
        float wl = 0, wr = 0, uwl = 0, uwr = 0, vwl = 0, vwr = 0;
        if (p.perspective) {
          wl = vl0->w + (vl1->w - vl0->w) * tl;
          wr = vr0->w + (vr1->w - vr0->w) * tr;
          const float ul0 = vl0->u * vl0->w, ul1 = vl1->u * vl1->w;
          const float vl0w = vl0->v * vl0->w, vl1w = vl1->v * vl1->w;
          const float ur0 = vr0->u * vr0->w, ur1 = vr1->u * vr1->w;
          const float vr0w = vr0->v * vr0->w, vr1w = vr1->v * vr1->w;
          uwl = ul0 + (ul1 - ul0) * tl;
          vwl = vl0w + (vl1w - vl0w) * tl;
          uwr = ur0 + (ur1 - ur0) * tr;
          vwr = vr0w + (vr1w - vr0w) * tr;
        }
        float cl[3] = {0, 0, 0}, cr[3] = {0, 0, 0};
        if constexpr (K == SHADED_TEXTURED) {
          for (int k = 0; k < 3; ++k) {
            cl[k] = float(vl0->c[k]) + float(vl1->c[k] - vl0->c[k]) * tl;
            cr[k] = float(vr0->c[k]) + float(vr1->c[k] - vr0->c[k]) * tr;
          }
        }
        const float d = float(span == 0 ? 1 : span);
        const float du = ur - ul, dv = vr - vl;
        const float offset = sw_filter_offset(t.scale);
        if constexpr (K == TEXTURED) {
          // Affine, unfiltered: the common case, done in chunks.
          if (!p.perspective && !p.filter && x_end - left < (int64_t(1) << 24)) {
            wrote |= textured_span(row, x_begin, x_end, left, d, ul, du, vl, dv, p.tex);
            if (wrote) sw_mark_row(t, int(y));
            continue;
          }
        }
        for (int64_t x = x_begin; x < x_end; ++x) {
          const float f = float(x - left) / d;
          float u = ul + du * f, v = vl + dv * f;
          if (p.perspective) {
            const float w = wl + (wr - wl) * f;
            if (double(w) > 1e-12) {
              u = (uwl + (uwr - uwl) * f) / w;
              v = (vwl + (vwr - vwl) * f) / w;
            }
          }
          uint16_t texel;
          if (p.filter)
            texel = sw_texel_fetch_bilinear(p.tex, u + offset, v + offset);
          else
            texel = sw_texel_fetch(p.tex, int(u) & 0xFF, int(v) & 0xFF);
          if constexpr (K == SHADED_TEXTURED) {
            const int mr = clamp31(int(cl[0] + (cr[0] - cl[0]) * f));
            const int mg = clamp31(int(cl[1] + (cr[1] - cl[1]) * f));
            const int mb = clamp31(int(cl[2] + (cr[2] - cl[2]) * f));
            wrote |= sw_put_textured(row + x, texel, mr, mg, mb, p.raw);
          } else {
            wrote |= sw_put_textured(row + x, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw);
          }
        }
      }
    }
    if (wrote) sw_mark_row(t, int(y));
  }
}

// Draws on VRAM and then on the scaled copy, and consumes the per-triangle
// precise and perspective flags.
template <Kind K>
void fan_out(Vertex v[3], const TriParams& p) {
  const SwRasterTarget tv = sw_target_vram();
  raster_triangle<K>(tv, &v[0], &v[1], &v[2], p);
  ++g_sw.change_counter;
  if (g_sw.scaled) {
    const int s = g_sw.scale;
    Vertex sv[3] = {v[0], v[1], v[2]};
    for (int i = 0; i < 3; ++i) {
      if (g_sw.precise) {
        sv[i].x = sw_precise_to_target(s, g_sw.precise_x[i]);
        sv[i].y = sw_precise_to_target(s, g_sw.precise_y[i]);
      } else {
        sv[i].x = v[i].x * s;
        sv[i].y = v[i].y * s;
      }
    }
    const SwRasterTarget ts = sw_target_scaled();
    raster_triangle<K>(ts, &sv[0], &sv[1], &sv[2], p);
    ++g_sw.change_counter;
  }
  g_sw.precise = 0;
  g_sw.perspective = 0;
}

Vertex vtx(int x, int y) {
  Vertex v{};
  v.x = x;
  v.y = y;
  return v;
}

void colour15(Vertex& v, uint16_t c) {
  v.c[0] = c & 31;
  v.c[1] = (c >> 5) & 31;
  v.c[2] = (c >> 10) & 31;
}

void colour24(Vertex& v, uint32_t c) {
  v.c[0] = (c & 0xFF) >> 3;
  v.c[1] = ((c >> 8) & 0xFF) >> 3;
  v.c[2] = ((c >> 16) & 0xFF) >> 3;
}

// Clamp box of filtered sampling for a textured triangle: a coordinate that
// varies along one screen axis only loses its far value.
void sw_tri_uv_limits(const Vertex v[3]) {
  int lim[2][2];
  for (int axis = 0; axis < 2; ++axis) {
    const int64_t t0 = int64_t(axis ? v[0].v : v[0].u), t1 = int64_t(axis ? v[1].v : v[1].u),
                  t2 = int64_t(axis ? v[2].v : v[2].u);
    int64_t mn = std::min({t0, t1, t2}), mx = std::max({t0, t1, t2});
    if (!g_sw.perspective) {
      const int64_t x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
      const int64_t area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
      const int64_t gx = t0 * (y1 - y2) + t1 * (y2 - y0) + t2 * (y0 - y1);
      const int64_t gy = t0 * (x2 - x1) + t1 * (x0 - x2) + t2 * (x1 - x0);
      int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
      if (area < 0) g = -g;
      if (area == 0) g = 0;
      if (mn < mx && g > 0) --mx;
      if (mn < mx && g < 0) ++mn;
    }
    lim[axis][0] = int(mn);
    lim[axis][1] = int(mx);
  }
  sw_set_uv_limits(lim[0][0], lim[0][1], lim[1][0], lim[1][1]);
}

bool zero_area(const Vertex v[3]) {
  const int64_t area = (int64_t(v[1].x) - v[0].x) * (int64_t(v[2].y) - v[0].y) -
                       (int64_t(v[2].x) - v[0].x) * (int64_t(v[1].y) - v[0].y);
  return area == 0;
}

void textured_common(Vertex v[3], TriParams& p, bool shaded) {
  if (zero_area(v)) {
    g_sw.precise = 0;
    g_sw.perspective = 0;
    return;
  }
  p.perspective = g_sw.perspective != 0;
  p.filter = g_sw.filter_effective != 0;
  if (p.perspective)
    for (int i = 0; i < 3; ++i) v[i].w = g_sw.persp_w[i];
  if (p.filter) sw_tri_uv_limits(v);
  if (shaded)
    fan_out<SHADED_TEXTURED>(v, p);
  else
    fan_out<TEXTURED>(v, p);
}

}  // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  Vertex v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  TriParams p{};
  p.flat_colour = colour;
  fan_out<FLAT>(v, p);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  Vertex v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  colour15(v[0], c0);
  colour15(v[1], c1);
  colour15(v[2], c2);
  TriParams p{};
  fan_out<GOURAUD>(v, p);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page) {
  Vertex v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  const int uv[3][2] = {{u0, v0}, {u1, v1}, {u2, v2}};
  for (int i = 0; i < 3; ++i) {
    v[i].u = float(uv[i][0]);
    v[i].v = float(uv[i][1]);
  }
  TriParams p{};
  p.tex = sw_texture(page, clut_x, clut_y);
  textured_common(v, p, false);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t page, int raw) {
  Vertex v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  const int uv[3][2] = {{u0, v0}, {u1, v1}, {u2, v2}};
  for (int i = 0; i < 3; ++i) {
    v[i].u = float(uv[i][0]);
    v[i].v = float(uv[i][1]);
  }
  colour24(v[0], c0);
  colour24(v[1], c1);
  colour24(v[2], c2);
  TriParams p{};
  p.tex = sw_texture(page, clut_x, clut_y);
  p.raw = raw;
  textured_common(v, p, true);
}
