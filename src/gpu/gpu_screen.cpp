// Screen colour model: displayed VRAM pixels as 8-bit RGB, optionally through
// a table that imitates a television's colour rendition.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_vram.h"
#include "base/env_switches.h"

namespace {

constexpr size_t kLutBytes = 98305;
constexpr size_t kFlagOffset = 98304;

int s_kind = 0;
bool s_table_valid = false;
uint8_t* s_table = nullptr;

uint8_t expand5(uint32_t c) { return uint8_t(gpu_level8(c)); }

struct Xy {
  double x, y;
};

void invert3(const double a[9], double inv[9]) {
  double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
  inv[0] = (a[4] * a[8] - a[5] * a[7]) / det;
  inv[1] = (a[2] * a[7] - a[1] * a[8]) / det;
  inv[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  inv[3] = (a[5] * a[6] - a[3] * a[8]) / det;
  inv[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  inv[5] = (a[2] * a[3] - a[0] * a[5]) / det;
  inv[6] = (a[3] * a[7] - a[4] * a[6]) / det;
  inv[7] = (a[1] * a[6] - a[0] * a[7]) / det;
  inv[8] = (a[0] * a[4] - a[1] * a[3]) / det;
}

// RGB-to-XYZ matrix of three primaries, scaled so that RGB (1, 1, 1) maps
// to the white point.
void rgb_to_xyz(const Xy p[3], Xy white, double m[9]) {
  double cols[3][3];
  for (int i = 0; i < 3; ++i) {
    cols[i][0] = p[i].x / p[i].y;
    cols[i][1] = 1.0;
    cols[i][2] = (1.0 - p[i].x - p[i].y) / p[i].y;
  }
  double w[3] = {white.x / white.y, 1.0, (1.0 - white.x - white.y) / white.y};
  // Solve P * s = w for the channel scales s (P has the columns above).
  double a[9] = {cols[0][0], cols[1][0], cols[2][0], cols[0][1], cols[1][1],
                 cols[2][1], cols[0][2], cols[1][2], cols[2][2]};
  double inv[9];
  invert3(a, inv);
  double sc[3];
  for (int i = 0; i < 3; ++i) sc[i] = inv[3 * i] * w[0] + inv[3 * i + 1] * w[1] + inv[3 * i + 2] * w[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[3 * r + c] = a[3 * r + c] * sc[c];
}

double srgb_encode(double v) {
  double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return e < 0 ? 0 : (e > 1 ? 1 : e);
}

void rebuild_table() {
  color_lut_destroy(s_table);
  s_table = nullptr;
  int kind = s_kind;
  int from_env = 0;
  if (screen_kind_from_name(base_env("PSX_SCREEN"), &from_env)) kind = from_env;
  if (kind != 0) {
    ColorLutParams p{kind, -1.0, 0};
    s_table = color_lut_create(&p);
    if (s_table && color_lut_is_passthrough(s_table)) {
      color_lut_destroy(s_table);
      s_table = nullptr;
    }
  }
  s_table_valid = true;
}

}  // namespace

void gpu_set_screen_kind(int kind) {
  if (kind < 0 || kind > 3) kind = 0;
  if (kind != s_kind) {
    s_kind = kind;
    s_table_valid = false;
  }
}

int screen_kind_from_name(const char* name, int* kind_out) {
  if (!name || !kind_out) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kNames[i]) == 0) {
      *kind_out = i;
      return 1;
    }
  return 0;
}

uint8_t* color_lut_create(const ColorLutParams* params) {
  uint8_t* t = new (std::nothrow) uint8_t[kLutBytes]();
  if (!t) return nullptr;
  if (!params || params->kind == 0 || params->kind < 0 || params->kind > 3) {
    for (uint32_t c = 0; c < 32768; ++c) {
      t[3 * c] = expand5(c & 31);
      t[3 * c + 1] = expand5((c >> 5) & 31);
      t[3 * c + 2] = expand5((c >> 10) & 31);
    }
    t[kFlagOffset] = 1;
    return t;
  }
  const int kind = params->kind;
  double a = params->gamma_adjust;
  if (a < 0) a = kind == 2 ? 0.25 : 0.0;
  double gamma, gain, black;
  Xy src[3] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
  if (kind == 3) {
    src[0] = {0.625, 0.34};
    src[1] = {0.28, 0.595};
    gamma = 2.35;
    gain = 0.95;
    black = 0.002;
  } else {
    gamma = 2.4 + 0.4 * (a < 1 ? a : 1);
    gain = kind == 2 ? 0.9 : 0.92;
    black = kind == 2 ? 0.012 : 0.004;
  }
  const Xy d65{0.3127, 0.3290};
  Xy dst[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  if (params->target_gamut == 1) dst[0] = {0.68, 0.32}, dst[1] = {0.265, 0.69};
  double m_src[9], m_dst[9], m_dst_inv[9], m[9];
  rgb_to_xyz(src, d65, m_src);
  rgb_to_xyz(dst, d65, m_dst);
  invert3(m_dst, m_dst_inv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[3 * r + c] = m_dst_inv[3 * r] * m_src[c] + m_dst_inv[3 * r + 1] * m_src[3 + c] +
                     m_dst_inv[3 * r + 2] * m_src[6 + c];
  double lin[32];
  for (int n = 0; n < 32; ++n) {
    double v = gain * std::pow(n / 31.0, gamma);
    lin[n] = v < 1 ? v : 1;
  }
  for (uint32_t c = 0; c < 32768; ++c) {
    double in[3] = {lin[c & 31], lin[(c >> 5) & 31], lin[(c >> 10) & 31]};
    for (int ch = 0; ch < 3; ++ch) {
      double v = m[3 * ch] * in[0] + m[3 * ch + 1] * in[1] + m[3 * ch + 2] * in[2];
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      v = black + v * (1 - black);
      t[3 * c + ch] = uint8_t(srgb_encode(v) * 255.0 + 0.5);
    }
  }
  return t;
}

void color_lut_destroy(uint8_t* table) { delete[] table; }

int color_lut_is_passthrough(const uint8_t* table) { return table ? table[kFlagOffset] & 1 : 0; }

void color_lut_map555(const uint8_t* table, uint32_t c, uint8_t* r, uint8_t* g, uint8_t* b) {
  c &= 0x7FFF;
  *r = table[3 * c];
  *g = table[3 * c + 1];
  *b = table[3 * c + 2];
}

void gpu_display_pixel_rgb_in(const uint16_t* vr, const GpuDisplayInfo* info, uint32_t x,
                              uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
  if (info->depth24) {
    uint64_t d = uint64_t(uint32_t(info->display_x) & 1023) * 2 + 3 * uint64_t(x);
    if (d <= 2045) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(
          vr + ((uint32_t(info->display_y) + y) & 511) * GPU_VRAM_WIDTH);
      *r = row[d];
      *g = row[d + 1];
      *b = row[d + 2];
    } else {
      *r = *g = *b = 0;
    }
    return;
  }
  uint16_t v = vr[((uint32_t(info->display_y) + y) & 511) * GPU_VRAM_WIDTH +
                  ((uint32_t(info->display_x) + x) & 1023)];
  if (!s_table_valid) rebuild_table();
  if (s_table) {
    color_lut_map555(s_table, v, r, g, b);
    return;
  }
  *r = expand5(v & 31);
  *g = expand5((v >> 5) & 31);
  *b = expand5((v >> 10) & 31);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                           uint8_t* g, uint8_t* b) {
  gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb_in(vram, info, x, y, &r, &g, &b);
    out[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  }
}
