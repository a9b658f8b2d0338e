// Span writing shared by the software rasterizer's primitives: a span is
// drawn a chunk at a time, texels and their modulated colours first, then
// one write loop picked per primitive. Emulation thread only.
#pragma once
#include <cstdint>

#include "render/sw/sw_internal.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sw_spans {

// Spans are drawn a chunk of pixels at a time: first what each pixel gets
// (colour, or texel and its modulated colour) into small arrays, then one
// write loop chosen per primitive for its blending mode and mask test.
constexpr int kChunk = 64;

template <int Mode, bool Check>
bool put_untextured_run(uint16_t* out, const uint16_t* col, int n, uint16_t set_bit) {
  bool wrote = false;
  for (int i = 0; i < n; ++i) {
    const uint16_t d = out[i];
    const bool keep = Check && (d & 0x8000);
    uint16_t c = uint16_t(col[i] & 0x7FFF);
    if constexpr (Mode >= 0) c = sw_blend_mode<Mode>(d, c);
    out[i] = keep ? d : uint16_t(c | set_bit);
    wrote |= !keep;
  }
  return wrote;
}

typedef uint16_t v8u __attribute__((vector_size(16)));
typedef int16_t v8s __attribute__((vector_size(16)));

// sw_blend_mode on eight pixels, the three channels of a pixel worked in
// its halfword at once (which no channel's carry or borrow leaves). A
// channel's top bit in the halves' average (b & s) + ((b ^ s) >> 1) says
// whether the channels' sum reaches 32; masking each channel's low bit
// before the shift keeps a channel's bit out of the one below.
// Fifteen: s has no top bit set, so it needs no clearing.
template <int Mode, bool Fifteen = false>
inline v8u blend8(v8u d, v8u s) {
  constexpr uint16_t kLow = 0x7BDE;   // each channel without its lowest bit
  constexpr uint16_t kTop = 0x4210;   // each channel's top bit
  // Modes 0 and 2 never carry d's top bit into the result, so a 15-bit s
  // leaves it; the other callers keep the mask, whose rows measured faster.
  if constexpr (!Fifteen || Mode == 1 || Mode == 3) d &= 0x7FFF;
  if constexpr (Mode == 3)
    s = (s >> 2) & 0x1CE7;  // each channel's low three bits
  else if constexpr (!Fifteen)
    s &= 0x7FFF;
  if constexpr (Mode == 0) {
    return (d & s) + (((d ^ s) & kLow) >> 1);
  } else if constexpr (Mode == 2) {
    // d's channel is at least s's where d + (31 - s) reaches 31: the
    // rounded-up average of d and ~s reaches 16. Elsewhere the result is 0.
    const v8u ns = s ^ 0x7FFF;
    const v8u top = ((d | ns) - (((d ^ ns) & kLow) >> 1)) & kTop;
    const v8u keep = (top << 1) - (top >> 4);  // 31 in each such channel
    return (d - (s & keep)) & keep;
  } else {
    // The sum, less each overflowing channel's carry, and 31 there.
    const v8u top = ((d & s) + (((d ^ s) & kLow) >> 1)) & kTop;
    const v8u carry = top << 1;
    return ((d + s) - carry) | (carry - (top >> 4));
  }
}

// The textured write rule on eight pixels: d what they hold, t their
// texels, c the texels' modulated (or raw) colours; a zero texel keeps its
// pixel. keep gets the lanes not written. set_bit: a halfword, or already
// in lanes.
template <int Mode, bool Check, typename Bit>
[[gnu::always_inline]] inline v8u textured8(v8u d, v8u t, v8u c, Bit set_bit, v8u& keep) {
  const v8u semi_bit = t & 0x8000;
  if constexpr (Mode >= 0) {
    const v8u blended = v8u(semi_bit != 0);  // all ones where the texel blends
    c = (blend8<Mode>(d, c) & blended) | (c & ~blended);
  }
  keep = v8u(t == 0);
  if constexpr (Check) keep |= v8u((d & 0x8000) != 0);
  return (d & keep) | ((c | semi_bit | set_bit) & ~keep);
}

// The untextured rule with no mask test on eight pixels: d what they hold,
// c their colours (Fifteen: with no top bit set). set_bit: a halfword, or
// already in lanes.
template <int Mode, bool Fifteen = false, typename Bit>
[[gnu::always_inline]] inline v8u untextured8(v8u d, v8u c, Bit set_bit) {
  if constexpr (!Fifteen) c &= 0x7FFF;
  if constexpr (Mode >= 0) c = blend8<Mode, true>(d, c);
  return c | set_bit;
}

// col holds the modulated (or raw) 15-bit colour of each texel. Eight
// pixels at a time, the rest one by one, with the same rule. Inlined where
// it is called by name: a sprite's row loop then keeps its state in
// registers.
template <int Mode, bool Check>
[[gnu::always_inline]] inline bool put_textured_run(uint16_t* out, const uint16_t* tex, const uint16_t* col, int n,
                                                    uint16_t set_bit) {
  v8u any = {};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    v8u t, d, c;
    __builtin_memcpy(&t, tex + i, sizeof t);
    __builtin_memcpy(&d, out + i, sizeof d);
    __builtin_memcpy(&c, col + i, sizeof c);
    v8u keep;
    const v8u res = textured8<Mode, Check>(d, t, c, set_bit, keep);
    __builtin_memcpy(out + i, &res, sizeof res);
    any |= ~keep;
  }
  uint64_t any_halves[2];
  __builtin_memcpy(any_halves, &any, sizeof any_halves);
  bool wrote = (any_halves[0] | any_halves[1]) != 0;
  for (; i < n; ++i) {
    const uint16_t t = tex[i], d = out[i];
    if (t == 0 || (Check && (d & 0x8000))) continue;
    uint16_t c = col[i];
    if constexpr (Mode >= 0) c = (t & 0x8000) ? sw_blend_mode<Mode>(d, c) : c;
    out[i] = uint16_t(c | (t & 0x8000) | set_bit);
    wrote = true;
  }
  return wrote;
}

using UntexturedRun = bool (*)(uint16_t*, const uint16_t*, int, uint16_t);
using TexturedRun = bool (*)(uint16_t*, const uint16_t*, const uint16_t*, int, uint16_t);

template <bool Check>
inline constexpr UntexturedRun kUntexturedRuns[5] = {put_untextured_run<-1, Check>, put_untextured_run<0, Check>,
                                              put_untextured_run<1, Check>, put_untextured_run<2, Check>,
                                              put_untextured_run<3, Check>};
template <bool Check>
inline constexpr TexturedRun kTexturedRuns[5] = {put_textured_run<-1, Check>, put_textured_run<0, Check>,
                                          put_textured_run<1, Check>, put_textured_run<2, Check>,
                                          put_textured_run<3, Check>};

// The write rule of the primitive being drawn, fixed for all its pixels.
struct Writer {
  UntexturedRun untextured;
  TexturedRun textured;
  uint16_t set_bit;
  int rule;    // the runs' index: 0 opaque, 1 + the blending mode
  bool check;  // the runs test the mask bit
};

inline Writer writer_now() {
  // A mode outside 0-3 blends to the source colour: the opaque rule.
  const int m = g_sw.semi_enable && g_sw.semi_mode >= 0 && g_sw.semi_mode <= 3 ? g_sw.semi_mode + 1 : 0;
  Writer w;
  w.untextured = g_sw.check_mask ? kUntexturedRuns<true>[m] : kUntexturedRuns<false>[m];
  w.textured = g_sw.check_mask ? kTexturedRuns<true>[m] : kTexturedRuns<false>[m];
  w.set_bit = g_sw.set_mask ? 0x8000 : 0;
  w.rule = m;
  w.check = g_sw.check_mask != 0;
  return w;
}

// Per-pixel loops run to n rounded up to a multiple of 8 so that short
// spans need no scalar remainder; the extra lanes stay within the chunk
// arrays and are never written out.
inline int padded(int n) { return (n + 7) & ~7; }

// The high halves of eight unsigned 16-bit products.
inline v8u mulhi8(v8u a, v8u b) {
#if defined(__SSE2__)
  return v8u(_mm_mulhi_epu16(__m128i(a), __m128i(b)));
#else
  typedef uint32_t v8w __attribute__((vector_size(32)));
  return __builtin_convertvector((__builtin_convertvector(a, v8w) * __builtin_convertvector(b, v8w)) >> 16, v8u);
#endif
}

// Eight texels times per-channel 8-bit factors over 128, each channel
// clamped to 31; the blending bit is dropped. kg16 is the green factor
// times 16. Green and blue are taken where a product's high half is the
// 5-bit level times the factor over 128 (the level times 512): green where
// it lies in the texel, times the factor's 16; blue a bit lower.
inline v8s modulate8(v8s t, v8s kr, v8s kg16, v8s kb) {
  const v8s top = v8s{} + 31;
  const v8u tu = v8u(t);
  v8s r = ((t & 31) * kr) >> 7;
  v8s g = v8s(mulhi8(tu & 0x3E0, v8u(kg16)));
  v8s b = v8s(mulhi8((tu >> 1) & 0x3E00, v8u(kb)));
  r = r > top ? top : r;
  g = g > top ? top : g;
  b = b > top ? top : b;
  return r | (g << 5) | (b << 10);
}

// Modulation of texels by the primitive's colour, or none when it cannot
// change a texel.
struct Modulation {
  bool neutral;
  int16_t mr, mg, mb;

  // Built only for primitives that modulate by the command colour.
  explicit Modulation(bool build) {
    neutral = true;
    mr = mg = mb = 128;
    if (!build) return;
    mr = int16_t(g_sw.mod_r);
    mg = int16_t(g_sw.mod_g);
    mb = int16_t(g_sw.mod_b);
    neutral = g_sw.raw || (mr == 128 && mg == 128 && mb == 128);
  }

  // col[i] = tex[i] modulated for i < padded(n), eight at a time in 16-bit
  // lanes (a 5-bit component times an 8-bit factor fits). Always inlined:
  // out of line, its call costs a short span as much as its work.
  [[gnu::always_inline]] void apply(const uint16_t* tex, uint16_t* col, int n) const {
    n = padded(n);
    if (neutral) {
      for (int i = 0; i < n; ++i) col[i] = uint16_t(tex[i] & 0x7FFF);
      return;
    }
    const v8s kr = v8s{} + mr, kg16 = v8s{} + int16_t(mg * 16), kb = v8s{} + mb;
    for (int i = 0; i < n; i += 8) {
      v8s t;
      __builtin_memcpy(&t, tex + i, sizeof t);
      const v8s c = modulate8(t, kr, kg16, kb);
      __builtin_memcpy(col + i, &c, sizeof c);
    }
  }
};

}  // namespace sw_spans
