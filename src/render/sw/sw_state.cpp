// Rasterizer state, its setters and the draw targets.
#include <cstdlib>

#include "gpu/gpu.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

SwState g_sw;

uint16_t* sw_renderer_init(uint16_t* vram) {
  g_sw.vram = vram;
  ++g_sw.change_counter;
  g_sw.draw_left = 0;
  g_sw.draw_top = 0;
  g_sw.draw_right = 1023;
  g_sw.draw_bottom = 511;
  g_sw.check_mask = g_sw.set_mask = 0;
  g_sw.semi_enable = g_sw.semi_mode = 0;
  g_sw.raw = 0;
  g_sw.filter_requested = g_sw.filter_effective = 0;
  g_sw.tw_mask_x = g_sw.tw_mask_y = g_sw.tw_off_x = g_sw.tw_off_y = 0;
  g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = 128;
  // A triangle's precise or perspective vertices set for a draw that never
  // reached this rasterizer (another renderer drew it) must not carry over.
  g_sw.precise = g_sw.perspective = 0;
  return vram;
}

uint16_t* sw_renderer_rebind_vram(uint16_t* vram) {
  g_sw.vram = vram;
  ++g_sw.change_counter;
  return vram;
}

int sw_renderer_set_scale(int scale) {
  ++g_sw.change_counter;
  std::free(g_sw.scaled);
  g_sw.scaled = nullptr;
  sw_wide_free_all();
  int s = scale < 2 ? 1 : (scale > 4 ? 4 : scale);
  g_sw.scale = s;
  g_sw.scaled_w = 1024;
  g_sw.scaled_h = 512;
  if (s >= 2) {
    auto* copy = static_cast<uint16_t*>(std::calloc(size_t(1024 * s) * size_t(512 * s), sizeof(uint16_t)));
    if (copy) {
      g_sw.scaled = copy;
      g_sw.scaled_w = 1024 * s;
      g_sw.scaled_h = 512 * s;
    } else {
      g_sw.scale = 1;
    }
  }
  return g_sw.scale;
}

int sw_renderer_scale() { return g_sw.scale; }

void sw_set_texture_filter(int on) {
  g_sw.filter_requested = on != 0;
  g_sw.filter_effective = g_sw.filter_requested && !g_sw.faithful;
}

int sw_texture_filter() { return g_sw.filter_effective; }

void sw_set_semi_transparency(int enable, int mode) {
  g_sw.semi_enable = enable;
  g_sw.semi_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
  g_sw.set_mask = set_mask;
  g_sw.check_mask = check_mask;
}

void sw_set_texture_window(uint32_t value) {
  g_sw.tw_mask_x = int(value & 31);
  g_sw.tw_mask_y = int((value >> 5) & 31);
  g_sw.tw_off_x = int((value >> 10) & 31);
  g_sw.tw_off_y = int((value >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_sw.mod_r = r & 0xFF;
  g_sw.mod_g = g & 0xFF;
  g_sw.mod_b = b & 0xFF;
  g_sw.raw = raw;
}

void sw_set_precise_triangle(int enable, int x0, int y0, int x1, int y1, int x2, int y2) {
  g_sw.precise_x[0] = x0;
  g_sw.precise_x[1] = x1;
  g_sw.precise_x[2] = x2;
  g_sw.precise_y[0] = y0;
  g_sw.precise_y[1] = y1;
  g_sw.precise_y[2] = y2;
  g_sw.precise = enable != 0 && !g_sw.faithful;
}

void sw_set_perspective_triangle(int enable, float w0, float w1, float w2) {
  // Written so that a NaN weight fails the test.
  bool valid = enable != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
  g_sw.perspective = valid && !g_sw.faithful;
  g_sw.persp_w[0] = w0;
  g_sw.persp_w[1] = w1;
  g_sw.persp_w[2] = w2;
  if (valid) ++g_sw.persp_count;
}

int sw_perspective_triangle_count() { return g_sw.persp_count; }

void sw_set_faithful_authority(int on) {
  g_sw.faithful = on != 0;
  g_sw.filter_effective = g_sw.faithful ? 0 : g_sw.filter_requested;
  if (g_sw.faithful) {
    g_sw.precise = 0;
    g_sw.perspective = 0;
  }
}

int sw_faithful_authority() { return g_sw.faithful; }

void sw_set_draw_area(int left, int top, int right, int bottom) {
  auto clampv = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  g_sw.draw_left = clampv(left, 1023);
  g_sw.draw_top = clampv(top, 511);
  g_sw.draw_right = clampv(right, 1023);
  g_sw.draw_bottom = clampv(bottom, 511);
}

void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_sw.draw_left;
  if (top) *top = g_sw.draw_top;
  if (right) *right = g_sw.draw_right;
  if (bottom) *bottom = g_sw.draw_bottom;
}

// The front end adds the drawing offset to every vertex itself.
void sw_set_draw_offset(int, int) {}

SwRasterTarget sw_target_vram() {
  SwRasterTarget t;
  t.pixels = g_sw.vram;
  t.width = 1024;
  t.height = 512;
  t.scale = 1;
  t.skipped_parity = gpu_raster_skipped_row();
  t.clip_left = g_sw.draw_left;
  t.clip_top = g_sw.draw_top;
  t.clip_right = g_sw.draw_right;
  t.clip_bottom = g_sw.draw_bottom;
  t.marks_dirty = true;
  return t;
}

SwRasterTarget sw_target_scaled() {
  const int s = g_sw.scale;
  SwRasterTarget t;
  t.pixels = g_sw.scaled;
  t.width = g_sw.scaled_w;
  t.height = g_sw.scaled_h;
  t.scale = s;
  t.skipped_parity = gpu_raster_skipped_row();
  t.clip_left = s * g_sw.draw_left;
  t.clip_top = s * g_sw.draw_top;
  t.clip_right = s * g_sw.draw_right + s - 1;
  t.clip_bottom = s * g_sw.draw_bottom + s - 1;
  t.marks_dirty = false;
  return t;
}

int sw_precise_to_target(int s, int p) {
  int64_t n = int64_t(s) * p;
  return n >= 0 ? int((n + 32768) >> 16) : -int((32768 - n) >> 16);
}

void sw_set_uv_limits(int umin, int umax, int vmin, int vmax) {
  if ((umin ^ umax) < 256) {
    g_sw.uv_umin = umin & 0xFF;
    g_sw.uv_umax = umax & 0xFF;
  } else {
    g_sw.uv_umin = 0;
    g_sw.uv_umax = 255;
  }
  if ((vmin ^ vmax) < 256) {
    g_sw.uv_vmin = vmin & 0xFF;
    g_sw.uv_vmax = vmax & 0xFF;
  } else {
    g_sw.uv_vmin = 0;
    g_sw.uv_vmax = 255;
  }
}

namespace {

// std::floor without a library call where the float has a fraction at all.
inline float floor_of(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return std::floor(x);
  const float t = float(int(x));
  return t > x ? t - 1.0f : t;
}

// What filtered sampling reads from the state, fixed per primitive. Without
// clamping the bounds are the whole tile, which holds every coordinate.
struct BilinearCtx {
  SwTexelSource src;
  int umin, umax, vmin, vmax;
  // The 8-bit CLUT's first entry, and whether an index can run past the
  // end of its VRAM row (then the index wraps and each tap masks it).
  const uint16_t* clut_at;
  bool clut_wraps;
  explicit BilinearCtx(const SwTexture& t) : src(t) {
    const int first = src.clut_x & 1023;
    clut_at = src.clut + first;
    clut_wraps = first + 0xFF > 1023;
    const bool clamp = g_sw.tw_mask_x == 0 && g_sw.tw_mask_y == 0;
    umin = clamp ? g_sw.uv_umin : 0;
    umax = clamp ? g_sw.uv_umax : 255;
    vmin = clamp ? g_sw.uv_vmin : 0;
    vmax = clamp ? g_sw.uv_vmax : 255;
  }
};

// The two texel coordinates along one axis and the far one's weight, from
// the coordinate x and its floor fl. The bounds are bytes, so only the
// offset within the 256-texel tile matters.
__attribute__((always_inline)) inline void bilinear_axis(float x, float fl, int lo, int hi, int& c0, int& c1,
                                                         int& w) {
  const int i = int(fl);
  const int f = int((x - fl) * 256.0f);
  const int d = f < 128 ? -1 : 1;
  w = f < 128 ? 128 - f : f - 128;
  const int a = i & 0xFF, b = (i + d) & 0xFF;
  c0 = a < lo ? lo : (a > hi ? hi : a);
  c1 = b < lo ? lo : (b > hi ? hi : b);
}

// A texel's components spread into the 21-bit fields the blend sums in.
__attribute__((always_inline)) inline uint64_t spread_rgb(uint64_t t) {
  return (t & 31) | ((t >> 5) & 31) << 21 | ((t >> 10) & 31) << 42;
}

// A 4-bit CLUT read once per run (indices wrapped in its row), its entries
// spread as well.
struct SpreadClut {
  uint64_t rgb[16];
  uint16_t texel[16];
};

// One tap: the texel (CLUT entry) at a VRAM row offset, column and index
// shift, and its spread components.
template <int Depth, bool Wraps>
__attribute__((always_inline)) inline uint16_t tap(const BilinearCtx& c, const SpreadClut* pal, int row_offset,
                                                   int col, int sh, uint64_t& rgb) {
  if constexpr (Depth == 0) {
    const int i = (c.src.vram[row_offset + col] >> sh) & 0xF;
    rgb = pal->rgb[i];
    return pal->texel[i];
  } else {
    uint16_t t;
    if constexpr (Depth == 2 || Wraps)
      t = c.src.texel<Depth>(row_offset, col, sh);
    else
      t = c.clut_at[(c.src.vram[row_offset + col] >> sh) & 0xFF];
    rgb = spread_rgb(t);
    return t;
  }
}

// The filtered texel from its four taps: rows r0 (near) and r1, columns
// c0 (near) and c1 with their index shifts s0 and s1, and the far taps'
// weights wu and wv out of 256.
template <int Depth, bool Wraps>
__attribute__((always_inline)) inline uint16_t bilinear_blend(const BilinearCtx& c, const SpreadClut* pal, int r0,
                                                              int r1, int c0, int c1, int s0, int s1, int wu,
                                                              int wv) {
  uint64_t spread[4];
  const uint16_t t00 = tap<Depth, Wraps>(c, pal, r0, c0, s0, spread[0]);
  if (t00 == 0) return 0;
  const uint16_t t10 = tap<Depth, Wraps>(c, pal, r0, c1, s1, spread[1]);
  const uint16_t t01 = tap<Depth, Wraps>(c, pal, r1, c0, s0, spread[2]);
  const uint16_t t11 = tap<Depth, Wraps>(c, pal, r1, c1, s1, spread[3]);
  const uint16_t tex[4] = {t00, t10, t01, t11};
  // Weights are at most 2^16 and sums of weight times component under
  // 2^21: 32 bits hold them, and a double quotient of such integers
  // truncates to the integer quotient exactly.
  int32_t a[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  for (int k = 1; k < 4; ++k)
    if (tex[k] == 0) a[k] = 0;
  const int32_t sum = a[0] + a[1] + a[2] + a[3];
  // The three sums side by side in 21-bit fields of one word: no field
  // carries into the next.
  uint64_t rgb = 0;
  int32_t m = 0;
  for (int k = 0; k < 4; ++k) {
    rgb += uint64_t(a[k]) * spread[k];
    m += a[k] & -int32_t(tex[k] >> 15);
  }
  const int32_t r = int32_t(rgb & 0x1FFFFF), g = int32_t((rgb >> 21) & 0x1FFFFF), b = int32_t(rgb >> 42);
  // a00 is never 0 (wu, wv <= 128), so the sum is positive. With all four
  // texels in, the weights sum to 256 * 256 and the quotient is a shift.
  uint16_t out;
  if (sum == 65536) {
    out = uint16_t((r >> 16) | ((g >> 16) << 5) | ((b >> 16) << 10));
  } else {
    const double ds = double(sum);
    out = uint16_t(int(double(r) / ds) | (int(double(g) / ds) << 5) | (int(double(b) / ds) << 10));
  }
  if (2 * m >= sum) out |= 0x8000;
  return out;
}

// Points come in groups: the coordinates of a group are worked out in one
// loop the compiler turns into vector code, then each point is blended.
constexpr int kBilinearGroup = 64;

template <int Depth, bool Wraps>
void bilinear_run(const BilinearCtx& c, const float* u, const float* v, float offset, int n, uint16_t* out) {
  SpreadClut pal;
  if constexpr (Depth == 0) {
    c.src.clut16(pal.texel);
    for (int k = 0; k < 16; ++k) pal.rgb[k] = spread_rgb(pal.texel[k]);
  }
  alignas(16) float x[kBilinearGroup], y[kBilinearGroup];
  alignas(16) int u0[kBilinearGroup], u1[kBilinearGroup], v0[kBilinearGroup], v1[kBilinearGroup];
  alignas(16) int wu[kBilinearGroup], wv[kBilinearGroup], s0[kBilinearGroup], s1[kBilinearGroup];
  for (int base = 0; base < n; base += kBilinearGroup) {
    const int m = n - base < kBilinearGroup ? n - base : kBilinearGroup;
    int small = 1;
    for (int i = 0; i < m; ++i) {
      x[i] = u[base + i] + offset;
      y[i] = v[base + i] + offset;
      small &= int(std::fabs(x[i]) < 8388608.0f) & int(std::fabs(y[i]) < 8388608.0f);
    }
    if (small) {
      // floor_of without its far branch: every coordinate is in range.
      for (int i = 0; i < m; ++i) {
        const float tx = float(int(x[i])), ty = float(int(y[i]));
        bilinear_axis(x[i], tx > x[i] ? tx - 1.0f : tx, c.umin, c.umax, u0[i], u1[i], wu[i]);
        bilinear_axis(y[i], ty > y[i] ? ty - 1.0f : ty, c.vmin, c.vmax, v0[i], v1[i], wv[i]);
      }
    } else {
      for (int i = 0; i < m; ++i) {
        bilinear_axis(x[i], floor_of(x[i]), c.umin, c.umax, u0[i], u1[i], wu[i]);
        bilinear_axis(y[i], floor_of(y[i]), c.vmin, c.vmax, v0[i], v1[i], wv[i]);
      }
    }
    // Texel coordinates to VRAM places, again in vector code.
    for (int i = 0; i < m; ++i) {
      v0[i] = c.src.row(v0[i]);
      v1[i] = c.src.row(v1[i]);
    }
    for (int i = 0; i < m; ++i) {
      const int a = u0[i], b = u1[i];
      u0[i] = c.src.column<Depth>(a);
      u1[i] = c.src.column<Depth>(b);
      s0[i] = c.src.shift<Depth>(a);
      s1[i] = c.src.shift<Depth>(b);
    }
    for (int i = 0; i < m; ++i)
      out[base + i] = bilinear_blend<Depth, Wraps>(c, &pal, v0[i], v1[i], u0[i], u1[i], s0[i], s1[i], wu[i], wv[i]);
  }
}

}  // namespace

uint16_t sw_texel_fetch_bilinear(const SwTexture& t, float u, float v) {
  uint16_t out;
  sw_texels_fetch_bilinear(t, &u, &v, 0.0f, 1, &out);
  return out;
}

void sw_texels_fetch_bilinear(const SwTexture& t, const float* u, const float* v, float offset, int n,
                              uint16_t* out) {
  const BilinearCtx c(t);
  switch (t.depth) {
    case 2: bilinear_run<2, false>(c, u, v, offset, n, out); break;
    case 1:
      if (c.clut_wraps)
        bilinear_run<1, true>(c, u, v, offset, n, out);
      else
        bilinear_run<1, false>(c, u, v, offset, n, out);
      break;
    default: bilinear_run<0, false>(c, u, v, offset, n, out); break;
  }
}
