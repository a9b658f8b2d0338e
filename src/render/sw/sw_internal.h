// Internals of the software rasterizer shared by its files: the module state,
// the per-target record and the per-pixel rules every primitive applies.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"

// The interpolation must round after every single-precision operation, as
// the per-pixel formulas say: no fused multiply-adds. GCC in ISO mode
// already keeps them apart; clang contracts unless told not to.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

// Native-wide surfaces: up to four pictures wider than 4:3, one per display
// buffer, keyed by that buffer's VRAM x. Each is (width s) x (512 s) pixels.
struct SwWide {
  int width = 0;   // W, in VRAM pixels: the 4:3 width plus both margins
  int margin = 0;  // columns on each side of the 4:3 picture
  int key = 0;     // of the last target selection
  int view_enable = 0, view_x = 0, clip_left = 0, clip_right = 0;
  uint16_t* current = nullptr;
  int keys[4] = {-1, -1, -1, -1};
  uint16_t* surfaces[4] = {nullptr, nullptr, nullptr, nullptr};
};

struct SwState {
  uint16_t* vram = nullptr;  // row stride 1024
  int scale = 1;
  int scaled_w = 1024, scaled_h = 512;
  uint16_t* scaled = nullptr;  // exists exactly when scale > 1
  int draw_left = 0, draw_top = 0, draw_right = 1023, draw_bottom = 511;
  int check_mask = 0, set_mask = 0;
  int semi_enable = 0, semi_mode = 0;
  int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
  int mod_r = 128, mod_g = 128, mod_b = 128;  // 8-bit, 128 neutral
  int raw = 0;
  int filter_requested = 0, filter_effective = 0;
  int faithful = 0;
  int precise = 0;
  int precise_x[3] = {0, 0, 0}, precise_y[3] = {0, 0, 0};  // 16.16
  int perspective = 0;
  float persp_w[3] = {0, 0, 0};
  int persp_count = 0;
  int uv_umin = 0, uv_vmin = 0, uv_umax = 255, uv_vmax = 255;
  uint32_t change_counter = 0;
  SwWide wide;
};

extern SwState g_sw;

struct SwRasterTarget {
  uint16_t* pixels;
  int width;  // also the row stride
  int height;
  int scale;
  int skipped_parity;  // 0/1, or -1 for none
  int clip_left, clip_top, clip_right, clip_bottom;  // inclusive
  bool marks_dirty;    // only the VRAM binding marks dirty rows
};

// Texture source of one primitive: page, depth and CLUT resolved once.
struct SwTexture {
  int base_x;   // page x base in pixels
  int base_y;   // 0 or 256
  int depth;    // 0: 4-bit, 1: 8-bit, 2: 15-bit
  int clut_x, clut_y;
};

SwRasterTarget sw_target_vram();
SwRasterTarget sw_target_scaled();
// The current native-wide surface; only built while one is current.
SwRasterTarget sw_target_wide();
// Nearest integer of s * p / 65536, halves away from zero.
int sw_precise_to_target(int s, int p);

// Native-wide surfaces (sw_wide.cpp).
void sw_wide_free_all();
// The surface of a key, never created; null when there is none.
uint16_t* sw_wide_find(int key);
// Surface column of VRAM x on the current surface.
inline int64_t sw_wide_map_x(int64_t x) {
  const SwWide& w = g_sw.wide;
  return int64_t(g_sw.scale) * (x + w.margin + w.view_x - w.key);
}
// Whether the primitive being drawn is a stretched backdrop on the current
// surface; asks the widescreen policy, which counts the question, so each
// primitive asks once.
bool sw_wide_stretch_applies();
// A VRAM x moved by the backdrop stretch (before the surface mapping).
int64_t sw_wide_stretch_x(int64_t x);

// Rectangle rasterizing on one target (sw_rect_line.cpp).
void raster_flat_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h,
                      uint16_t colour);
void raster_textured_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h,
                          int u, int v, const SwTexture& tex);
void raster_textured_rect_scaled(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w,
                                 int64_t h, int u0, int v0, int u1, int v1, const SwTexture& tex,
                                 bool nearest);

inline SwTexture sw_texture(int page, int clut_x, int clut_y) {
  SwTexture t;
  t.base_x = (page & 0xF) * 64;
  t.base_y = (page & 0x10) ? 256 : 0;
  t.depth = (page & 0x100) ? 2 : ((page >> 7) & 1);
  t.clut_x = clut_x;
  t.clut_y = clut_y;
  return t;
}

// Whether interlaced drawing leaves row y out; the division only when a
// parity is set, since most targets skip none and rows are short.
inline bool sw_row_skipped(const SwRasterTarget& t, int64_t y) {
  return t.skipped_parity >= 0 && ((y / t.scale) & 1) == t.skipped_parity;
}

inline bool sw_row_allowed(const SwRasterTarget& t, int y) {
  return y >= 0 && y < t.height && y >= t.clip_top && y <= t.clip_bottom && !sw_row_skipped(t, y);
}

// Whether drawing into t marks the rows it writes dirty; it does not change
// while a primitive is drawn, so row loops may take it once.
inline bool sw_marks_rows(const SwRasterTarget& t) { return t.marks_dirty && g_psx_vram_dirty_tracking; }

inline void sw_mark_row(const SwRasterTarget& t, int y) {
  if (sw_marks_rows(t)) gpu_vram_dirty_mark_row_impl(y);
}

// Blending of source s over destination d in one mode (0 average, 1 add,
// 2 subtract, 3 add a quarter); straight-line, so span loops vectorise.
template <int Mode>
inline uint16_t sw_blend_mode(uint16_t d, uint16_t s) {
  const int dr = d & 31, dg = (d >> 5) & 31, db = (d >> 10) & 31;
  int sr = s & 31, sg = (s >> 5) & 31, sb = (s >> 10) & 31;
  int r, g, b;
  if constexpr (Mode == 0) {
    r = (dr + sr) >> 1; g = (dg + sg) >> 1; b = (db + sb) >> 1;
  } else if constexpr (Mode == 2) {
    r = dr - sr; g = dg - sg; b = db - sb;
    r = r < 0 ? 0 : r; g = g < 0 ? 0 : g; b = b < 0 ? 0 : b;
  } else {
    if constexpr (Mode == 3) {
      sr >>= 2; sg >>= 2; sb >>= 2;
    }
    r = dr + sr; g = dg + sg; b = db + sb;
    r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; b = b > 31 ? 31 : b;
  }
  return uint16_t(r | (g << 5) | (b << 10));
}

inline uint16_t sw_blend(uint16_t d, uint16_t s, int mode) {
  switch (mode) {
    case 0: return sw_blend_mode<0>(d, s);
    case 1: return sw_blend_mode<1>(d, s);
    case 2: return sw_blend_mode<2>(d, s);
    case 3: return sw_blend_mode<3>(d, s);
    default: return uint16_t(s & 0x7FFF);
  }
}

// Untextured write rule at a pixel that passed the position tests. Returns
// whether the pixel was written.
inline bool sw_put_untextured(uint16_t* p, uint16_t colour) {
  uint16_t d = *p;
  if (g_sw.check_mask && (d & 0x8000)) return false;
  uint16_t c = colour & 0x7FFF;
  if (g_sw.semi_enable) c = sw_blend(d, c, g_sw.semi_mode);
  *p = g_sw.set_mask ? uint16_t(c | 0x8000) : c;
  return true;
}

// The console's product: a 5-bit texel level times the 8-bit colour / 128.
inline uint16_t sw_modulate(uint16_t texel, int mr, int mg, int mb) {
  int r = ((texel & 31) * mr) >> 7, g = (((texel >> 5) & 31) * mg) >> 7,
      b = (((texel >> 10) & 31) * mb) >> 7;
  r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; b = b > 31 ? 31 : b;
  return uint16_t(r | (g << 5) | (b << 10));
}

// Textured write rule (texel already known non-zero is not assumed).
inline bool sw_put_textured(uint16_t* p, uint16_t texel, int mr, int mg, int mb, int raw) {
  if (texel == 0) return false;
  uint16_t d = *p;
  if (g_sw.check_mask && (d & 0x8000)) return false;
  uint16_t c = raw ? uint16_t(texel & 0x7FFF) : sw_modulate(texel, mr, mg, mb);
  if ((texel & 0x8000) && g_sw.semi_enable) c = sw_blend(d, c, g_sw.semi_mode);
  *p = g_sw.set_mask ? uint16_t(c | 0x8000) : uint16_t(c | (texel & 0x8000));
  return true;
}

// Texel lookups in one texture under the current texture window, with what
// is fixed per primitive worked out once. Reads the VRAM binding only, so
// textures stay at native resolution at every scale.
struct SwTexelSource {
  const uint16_t* vram;
  const uint16_t* clut;
  int base_x, base_y, clut_x;
  int umask, uor, vmask, vor;

  explicit SwTexelSource(const SwTexture& t) {
    vram = g_sw.vram;
    clut = vram + ((t.clut_y & 511) << 10);
    base_x = t.base_x;
    base_y = t.base_y;
    clut_x = t.clut_x;
    umask = ~(g_sw.tw_mask_x << 3);
    uor = (g_sw.tw_off_x & g_sw.tw_mask_x) << 3;
    vmask = ~(g_sw.tw_mask_y << 3);
    vor = (g_sw.tw_off_y & g_sw.tw_mask_y) << 3;
  }

  // The 16 entries of a 4-bit CLUT into out; they wrap at the end of the
  // CLUT's VRAM row only where they reach it.
  void clut16(uint16_t* out) const {
    if (clut_x + 15 <= 1023)
      std::memcpy(out, clut + clut_x, 16 * sizeof *out);
    else
      for (int k = 0; k < 16; ++k) out[k] = clut[(clut_x + k) & 1023];
  }

  // Nearest texel at u, v (0..255 expected; reduced anyway); Depth as
  // SwTexture::depth.
  template <int Depth>
  uint16_t fetch(int u, int v) const {
    return texel<Depth>(row(v), column<Depth>(u), shift<Depth>(u));
  }

  // The parts of a fetch, for callers that work out many coordinates at
  // once: the VRAM offset of texture row v, the VRAM column holding texel
  // u, and where in that halfword the texel's index sits.
  int row(int v) const { return ((((v & vmask) | vor) + base_y) & 511) << 10; }
  template <int Depth>
  int column(int u) const {
    u = (u & umask) | uor;
    return (base_x + (Depth == 2 ? u : Depth == 1 ? u >> 1 : u >> 2)) & 1023;
  }
  template <int Depth>
  int shift(int u) const {
    u = (u & umask) | uor;
    return Depth == 2 ? 0 : Depth == 1 ? (u & 1) * 8 : (u & 3) * 4;
  }
  template <int Depth>
  uint16_t texel(int row_offset, int col, int sh) const {
    const uint16_t w = vram[row_offset + col];
    if constexpr (Depth == 2) return w;
    return clut[(clut_x + ((w >> sh) & (Depth == 1 ? 0xFF : 0xF))) & 1023];
  }
  // texel<Depth>(at[i], 0, sh[i]) for i < n (sh unread at 15 bits); the
  // CLUT index wraps at the end of its row only where the CLUT reaches it.
  // Always inlined: a triangle row's chunk is a few texels, which a call
  // costs as much as.
  template <int Depth>
  [[gnu::always_inline]] void texels(const int32_t* at, const int32_t* sh, int n, uint16_t* out) const {
    if constexpr (Depth == 2) {
      for (int i = 0; i < n; ++i) out[i] = vram[at[i]];
    } else {
      constexpr int kMask = Depth == 1 ? 0xFF : 0xF;
      if (clut_x + kMask <= 1023) {
        const uint16_t* entries = clut + clut_x;
        for (int i = 0; i < n; ++i) out[i] = entries[(vram[at[i]] >> sh[i]) & kMask];
      } else {
        for (int i = 0; i < n; ++i) out[i] = texel<Depth>(at[i], 0, sh[i]);
      }
    }
  }
};

inline uint16_t sw_texel_fetch(const SwTexture& t, int u, int v) {
  const SwTexelSource src(t);
  if (t.depth == 2) return src.fetch<2>(u, v);
  if (t.depth == 1) return src.fetch<1>(u, v);
  return src.fetch<0>(u, v);
}

// Offset added to filtered coordinates for a target of the given scale.
inline float sw_filter_offset(int scale) {
  return scale < 1 ? 0.484375f : 0.5f / float(scale) - 0.015625f;
}

uint16_t sw_texel_fetch_bilinear(const SwTexture& t, float u, float v);
// The same for n points (u[i] + offset, v[i] + offset), the state read once.
void sw_texels_fetch_bilinear(const SwTexture& t, const float* u, const float* v, float offset, int n,
                              uint16_t* out);

// Clamp box of filtered sampling from a per-axis range: same 256 block keeps
// the low bytes, otherwise the whole block.
void sw_set_uv_limits(int umin, int umax, int vmin, int vmax);

// Reference mode (sw_source_texture.cpp, sw_source_draw.cpp): the console's
// texture cache and CLUT cache, which only reference drawing, the control
// operation and a snapshot read with apply change.
struct SourceTextureLine {
  uint32_t tag;  // VRAM halfword index of data[0], a multiple of 4 below 0x80000
  uint16_t data[4];
  uint32_t valid;
};

struct SwSourceTexture {
  SourceTextureLine t172_texture_lines[256];
  uint16_t clut[256];
  uint32_t clut_key;    // CLUT halfword with bit 15 clear
  uint32_t clut_count;  // 0, 16 or 256 entries loaded
  uint32_t clut_valid;
  uint32_t page;  // last page given to the control operation, & 0x19F
};

extern SwSourceTexture g_sw_source;

// Indexed by (y & 3, x & 3).
inline constexpr int8_t source_dither_offset[4][4] = {
    {-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// What every pixel of one reference primitive is written with.
struct SourcePixelContext {
  int cost;   // CLUT load, then 4 per texture-cache miss
  int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
  const SourceTextureInfo* texture;  // null: untextured
  int dither;
  // Worked out once per primitive.
  bool raw;                    // textured without modulation
  int umask, uor, vmask, vor;  // texture window
  int page_x;                  // page x base in halfwords
  int page_y;                  // 0 or 256
  int blend;                   // semi-transparency mode, -1 when off
  bool check_mask;
  uint16_t set_bit;
  const uint16_t* tint;  // kSourceToneTinted: each CLUT entry's colour, modulated
};

// The context of a primitive with its CLUT loaded (when the texture may load
// it), the load's cost counted.
SourcePixelContext source_pixel_context(const SourceTextureInfo* texture, int dither);

// The halfword of texture coordinate (u, v) (window applied) through the
// texture cache; Depth as SourcePixelContext::depth.
template <int Depth>
__attribute__((always_inline)) inline uint16_t source_cached_halfword(SourcePixelContext& ctx, int u, int v) {
  int line, column;
  if constexpr (Depth == 0) {
    line = ((v & 63) << 2) | ((u >> 4) & 3);
    column = u >> 2;
  } else if constexpr (Depth == 1) {
    line = ((v & 31) << 3) | ((u >> 3) & 7);
    column = u >> 1;
  } else {
    line = ((v & 31) << 3) | ((u >> 2) & 7);
    column = u;
  }
  const uint32_t addr = uint32_t((v + ctx.page_y) & 511) * 1024 + uint32_t((column + ctx.page_x) & 0x3FC);
  SourceTextureLine& l = g_sw_source.t172_texture_lines[line];
  // One branch for both tests: a hit is the common case.
  if ((l.tag != addr) | (l.valid == 0)) {
    __builtin_memcpy(l.data, g_sw.vram + addr, sizeof l.data);
    l.tag = addr;
    l.valid = 1;
    ctx.cost += 4;
  }
  return l.data[column & 3];
}

inline int source_dithered5(int c, int offset) {
  c += offset;
  return (c < 0 ? 0 : (c > 255 ? 255 : c)) >> 3;
}

// Blend argument of source_put_pixel_depth: the context's mode, read per
// pixel. A span loop passes the mode (-1 off, 0-3) so that it is fixed at
// compile time.
constexpr int kSourceBlendOfContext = -2;

// Tone argument of source_put_pixel_depth: how the colour is made, read
// from the context per pixel; or fixed by a span loop: the texel as it is
// (textured without modulation), modulated (or the vertex colour) without
// dither, or with dither.
constexpr int kSourceToneOfContext = -1;
constexpr int kSourceToneRaw = 0;
constexpr int kSourceTonePlain = 1;
constexpr int kSourceToneDither = 2;
// Modulated without dither by a colour fixed for the primitive, from a table
// of the CLUT's entries made so (ctx.tint); 4- and 8-bit textures only.
constexpr int kSourceToneTinted = 3;

// The tone a primitive's pixels are made with.
inline int source_tone_of(const SourcePixelContext& ctx) {
  if (ctx.texture && ctx.raw) return kSourceToneRaw;
  return ctx.dither ? kSourceToneDither : kSourceTonePlain;
}

// The reference pixel write; Depth is the texture depth, or -1 untextured.
// Returns whether the pixel was written; the caller marks the row dirty.
// InRange: the caller has made sure that 0 <= x < 1024.
template <int Depth, int Blend = kSourceBlendOfContext, int Tone = kSourceToneOfContext, bool InRange = false>
__attribute__((always_inline)) inline int source_put_pixel_depth(SourcePixelContext& ctx, int x, int y, int dither_y, int r, int g, int b, int u,
                                  int v) {
  const int64_t index = int64_t(y & 511) * 1024 + x;
  if (!InRange && (index < 0 || index >= 0x80000)) return 0;
  uint16_t texel = 0;
  [[maybe_unused]] uint32_t entry = 0;
  if constexpr (Depth >= 0) {
    u = (u & ctx.umask) | ctx.uor;
    v = (v & ctx.vmask) | ctx.vor;
    const uint16_t hw = source_cached_halfword<Depth>(ctx, u, v);
    if constexpr (Depth == 0) entry = (hw >> ((u & 3) * 4)) & 15;
    else if constexpr (Depth == 1) entry = (hw >> ((u & 1) * 8)) & 255;
    texel = Depth == 2 ? hw : g_sw_source.clut[entry];
    if (texel == 0) return 0;
  }
  uint16_t c;
  if constexpr (Tone == kSourceToneTinted && (Depth == 0 || Depth == 1)) {
    c = ctx.tint[entry];
  } else if (Depth >= 0 && (Tone == kSourceToneOfContext ? ctx.raw : Tone == kSourceToneRaw)) {
    c = uint16_t(texel & 0x7FFF);
  } else {
    if constexpr (Depth >= 0) {
      r = (r * (texel & 31)) >> 4;
      g = (g * ((texel >> 5) & 31)) >> 4;
      b = (b * ((texel >> 10) & 31)) >> 4;
    }
    const bool dither = Tone == kSourceToneOfContext ? ctx.dither != 0 : Tone == kSourceToneDither;
    const int d = dither ? source_dither_offset[dither_y & 3][x & 3] : 0;
    c = uint16_t(source_dithered5(r, d) | source_dithered5(g, d) << 5 | source_dithered5(b, d) << 10);
  }
  uint16_t* p = g_sw.vram + index;
  const uint16_t dst = *p;
  if (ctx.check_mask && (dst & 0x8000)) return 0;
  const uint16_t semi = texel & 0x8000;  // 0 when untextured
  if constexpr (Blend == kSourceBlendOfContext) {
    if (ctx.blend >= 0 && (Depth < 0 || semi)) c = sw_blend(dst, c, ctx.blend);
  } else if constexpr (Blend >= 0) {
    if (Depth < 0 || semi) c = sw_blend_mode<Blend>(dst, c);
  }
  *p = uint16_t(c | semi | ctx.set_bit);
  return 1;
}

inline int source_put_pixel(SourcePixelContext& ctx, int x, int y, int dither_y, int r, int g, int b, int u, int v) {
  if (!ctx.texture) return source_put_pixel_depth<-1>(ctx, x, y, dither_y, r, g, b, u, v);
  switch (ctx.depth) {
    case 0: return source_put_pixel_depth<0>(ctx, x, y, dither_y, r, g, b, u, v);
    case 1: return source_put_pixel_depth<1>(ctx, x, y, dither_y, r, g, b, u, v);
    default: return source_put_pixel_depth<2>(ctx, x, y, dither_y, r, g, b, u, v);
  }
}
