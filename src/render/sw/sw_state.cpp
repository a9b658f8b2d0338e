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
  g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = 16;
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
  g_sw.mod_r = (r & 0xFF) >> 3;
  g_sw.mod_g = (g & 0xFF) >> 3;
  g_sw.mod_b = (b & 0xFF) >> 3;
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

// The depth is fixed per instance, so each of the four fetches is one
// straight lookup.
template <int Depth>
uint16_t bilinear_depth(const SwTexture& t, float u, float v) {
  const SwTexelSource src(t);
  const float fu_floor = floor_of(u), fv_floor = floor_of(v);
  const int iu = int(fu_floor), iv = int(fv_floor);
  const int fu = int((u - fu_floor) * 256.0f), fv = int((v - fv_floor) * 256.0f);
  const int du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
  const int wu = fu < 128 ? 128 - fu : fu - 128;
  const int wv = fv < 128 ? 128 - fv : fv - 128;
  const bool clamp = g_sw.tw_mask_x == 0 && g_sw.tw_mask_y == 0;
  auto cu = [&](int c) {
    if (clamp) {
      int b = c & ~0xFF;
      if (c < b + g_sw.uv_umin) c = b + g_sw.uv_umin;
      else if (c > b + g_sw.uv_umax) c = b + g_sw.uv_umax;
    }
    return c & 0xFF;
  };
  auto cv = [&](int c) {
    if (clamp) {
      int b = c & ~0xFF;
      if (c < b + g_sw.uv_vmin) c = b + g_sw.uv_vmin;
      else if (c > b + g_sw.uv_vmax) c = b + g_sw.uv_vmax;
    }
    return c & 0xFF;
  };
  const uint16_t t00 = src.fetch<Depth>(cu(iu), cv(iv));
  if (t00 == 0) return 0;
  const uint16_t t10 = src.fetch<Depth>(cu(iu + du), cv(iv));
  const uint16_t t01 = src.fetch<Depth>(cu(iu), cv(iv + dv));
  const uint16_t t11 = src.fetch<Depth>(cu(iu + du), cv(iv + dv));
  const uint16_t tex[4] = {t00, t10, t01, t11};
  // Weights are at most 2^16 and sums of weight times component under
  // 2^21: 32 bits hold them, and a double quotient of such integers
  // truncates to the integer quotient exactly.
  int32_t a[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  for (int k = 1; k < 4; ++k)
    if (tex[k] == 0) a[k] = 0;
  const int32_t sum = a[0] + a[1] + a[2] + a[3];
  int32_t r = 0, g = 0, b = 0, m = 0;
  for (int k = 0; k < 4; ++k) {
    r += a[k] * (tex[k] & 31);
    g += a[k] * ((tex[k] >> 5) & 31);
    b += a[k] * ((tex[k] >> 10) & 31);
    if (tex[k] & 0x8000) m += a[k];
  }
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

}  // namespace

uint16_t sw_texel_fetch_bilinear(const SwTexture& t, float u, float v) {
  switch (t.depth) {
    case 2: return bilinear_depth<2>(t, u, v);
    case 1: return bilinear_depth<1>(t, u, v);
    default: return bilinear_depth<0>(t, u, v);
  }
}
