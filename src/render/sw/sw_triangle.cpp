// Triangles: flat, Gouraud, textured and shaded textured. One rasterizing
// routine serves every kind on any target; edges are 32.32 fixed point, the
// colour and texture interpolation single-precision floats.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"
#include "render/sw/sw_spans.h"

namespace {

using sw_spans::kChunk;
using sw_spans::Modulation;
using sw_spans::modulate8;
using sw_spans::padded;
using sw_spans::v8s;
using sw_spans::Writer;
using sw_spans::writer_now;

enum Kind { FLAT, GOURAUD, TEXTURED, SHADED_TEXTURED };

struct Vertex {
  int x, y;
  int c[3];    // 8-bit colour components
  int c5[3];   // the same in 5 bits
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

  // Inlined into the rasterizer: out of line it cost a call an edge, and
  // the wide path's call made every edge save registers.
  [[gnu::always_inline]] void setup(int xa, int ya_, int xb, int yb) {
    ya = ya_;
    base = (__int128(xa) << 32) + (__int128(1) << 32) - 2048;
    const int64_t den = int64_t(yb) - ya_;
    if (den == 0) {
      k = 0;
      return;
    }
    const int64_t dx = int64_t(xb) - xa;
    // Nearly every edge's numerator fits 64 bits, where the division is a
    // single instruction rather than a call; the quotient, below 2^63 in
    // size, takes its unit in 64 bits too.
    if (dx > -(int64_t(1) << 31) && dx < (int64_t(1) << 31)) {
      const int64_t num = int64_t(uint64_t(dx) << 32);
      int64_t q = num / den;
      if (num % den != 0) q += ((num < 0) != (den < 0)) ? -1 : 1;
      k = q;
      return;
    }
    k = wide_slope(dx, den);
  }
  // The same for a numerator past 64 bits, out of line.
  [[gnu::noinline]] static __int128 wide_slope(int64_t dx, int64_t den) {
    const __int128 num = __int128(dx) << 32;
    __int128 q = num / den;
    if (num % den != 0) q += ((num < 0) != (den < 0)) ? -1 : 1;
    return q;
  }
  // x at row y in 32.32 (the row's x is its integer part); a row's sum is
  // the last one's plus k.
  __int128 sum_at(int64_t y) const { return base + k * (y - ya); }
};

// A triangle's row of pixels: its edges' x (left, right) and the part of
// it within the clip columns.
struct Row {
  int64_t y, left, right, x_begin, x_end;
  bool lower;      // below the middle vertex: the short edge is the lower one
  bool long_left;  // the long edge is the left one
};

// The walk down a triangle's rows: the edges step by addition; rows of the
// skipped parity and rows with nothing to draw are passed over. The sums
// are kept to 64 bits, wrapping: a row reads only an edge that spans it,
// whose sum there lies between its ends' x times 2^32, which 64 bits hold
// for vertices that are narrow_enough; the bits above, which an edge's sum
// may reach on rows it does not span, are never read.
struct RowWalk {
  const Edge &e_long, &e_upper, &e_lower;
  int64_t row_begin, row_end, col_lo, col_hi;
  int y_mid;
  bool skipping;

  static bool narrow_enough(int x0, int x1, int x2) {
    constexpr int kLimit = 1 << 28;
    return std::max({std::abs(int64_t(x0)), std::abs(int64_t(x1)), std::abs(int64_t(x2))}) < kLimit;
  }

  // body(row) for each row with pixels; step() after every row. The rows
  // above the middle vertex, then those below it: each half walks the long
  // edge and one short edge, so a row neither steps nor picks the other.
  template <typename Step, typename Body>
  [[gnu::always_inline]] void run(const SwRasterTarget& t, Step step, Body body) const {
    uint64_t sum_long = uint64_t(e_long.sum_at(row_begin));
    const uint64_t k_long = uint64_t(e_long.k);
    for (int half = 0; half < 2; ++half) {
      const bool lower = half != 0;
      const int64_t begin = lower ? std::max<int64_t>(row_begin, y_mid) : row_begin;
      const int64_t end = lower ? row_end : std::min<int64_t>(row_end, y_mid);
      const Edge& e_short = lower ? e_lower : e_upper;
      uint64_t sum_short = uint64_t(e_short.sum_at(begin));
      const uint64_t k_short = uint64_t(e_short.k);
      for (int64_t y = begin; y < end; ++y, sum_long += k_long, sum_short += k_short, step()) {
        if (skipping && ((y / t.scale) & 1) == t.skipped_parity) continue;
        Row r;
        r.y = y;
        r.lower = lower;
        const int64_t xl_long = int64_t(sum_long) >> 32, x_short = int64_t(sum_short) >> 32;
        r.long_left = xl_long <= x_short;
        r.left = r.long_left ? xl_long : x_short;
        r.right = r.long_left ? x_short : xl_long;
        r.x_begin = std::max(r.left, col_lo);
        r.x_end = std::min(r.right, col_hi);
        if (r.x_begin < r.x_end) body(r);
      }
    }
  }
};

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

// Eight 32-bit values held to 0 .. top, as 16-bit lanes. Where SSE2 is
// there, a saturating pack and 16-bit bounds do it (it has no 32-bit ones).
inline v8s clamp_pack(v4i a, v4i b, int16_t top) {
#if defined(__SSE2__)
  v8s p = v8s(_mm_packs_epi32(__m128i(a), __m128i(b)));
  const v8s zero = {}, hi = zero + top;
  p = v8s(_mm_max_epi16(__m128i(p), __m128i(zero)));
  return v8s(_mm_min_epi16(__m128i(p), __m128i(hi)));
#else
  const v4i zero = {}, hi = zero + top;
  a = a < zero ? zero : (a > hi ? hi : a);
  b = b < zero ? zero : (b > hi ? hi : b);
  return __builtin_shufflevector(v8s(a), v8s(b), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
}

// Eight 32-bit values already within 0 .. 32767 as 16-bit lanes.
inline v8s pack_in_range(v4i a, v4i b) {
#if defined(__SSE2__)
  return v8s(_mm_packs_epi32(__m128i(a), __m128i(b)));
#else
  return __builtin_shufflevector(v8s(a), v8s(b), 0, 2, 4, 6, 8, 10, 12, 14);
#endif
}

// f[i] = float(first + i) / d, the per-pixel interpolation fraction, for
// i < padded(n); four lanes at a time where the numerators fit 32 bits (a
// float of an int32 is the float of the same int64). Inlined: most spans
// are a chunk of a few pixels, where a call costs as much as the work.
__attribute__((always_inline)) inline void fractions(float* f, int64_t first, int n, float d) {
  n = padded(n);
  if (first >= -(int64_t(1) << 30) && first + n < (int64_t(1) << 30)) {
    const v4i ramp = {0, 1, 2, 3};
    const int32_t base = int32_t(first);
    for (int i = 0; i < n; i += 4) {
      const v4f q = __builtin_convertvector((base + i) + ramp, v4f) / d;
      __builtin_memcpy(f + i, &q, sizeof q);
    }
    return;
  }
  for (int i = 0; i < n; ++i) f[i] = float(first + i) / d;
}

// Zeroes texels n .. n + 7 (tex has room for them): the pixels past a
// span's end up to a multiple of 8 then keep what they hold.
inline void zero_tail(uint16_t* tex, int n) { __builtin_memset(tex + n, 0, 8 * sizeof(uint16_t)); }

// What a textured span interpolates between its left and right ends.
struct TexturedSpan {
  int64_t left;
  float d;
  float ul, du, vl, dv;
  // Perspective: w and u * w, v * w at both ends.
  float wl, wr, uwl, uwr, vwl, vwr;
  // Shaded: 8-bit colour at the left end and its change across.
  float cl[3], dc[3];
  float offset;  // filtered sampling
};

// The span's texels and their colours for pixels x0 .. x0 + n - 1; texels
// past them are zero, up to padded(n).
template <int Depth, bool Shaded>
void textured_chunk(const TexturedSpan& sp, const TriParams& p, const SwTexelSource& src, const Modulation& mod,
                    int64_t x0, int n, uint16_t* tex, uint16_t* col) {
  if (n < 1) __builtin_unreachable();  // a chunk has pixels
  alignas(16) float f[kChunk], u[kChunk], v[kChunk];
  fractions(f, x0 - sp.left, n, sp.d);
  const int m = padded(n);
  for (int i = 0; i < m; ++i) {
    u[i] = sp.ul + sp.du * f[i];
    v[i] = sp.vl + sp.dv * f[i];
  }
  if (p.perspective)
    for (int i = 0; i < m; ++i) {
      const float w = sp.wl + (sp.wr - sp.wl) * f[i];
      if (double(w) > 1e-12) {
        u[i] = (sp.uwl + (sp.uwr - sp.uwl) * f[i]) / w;
        v[i] = (sp.vwl + (sp.vwr - sp.vwl) * f[i]) / w;
      }
    }
  if (p.filter) {
    sw_texels_fetch_bilinear(p.tex, u, v, sp.offset, n, tex);
  } else {
    // Addresses for the whole chunk first, where they vectorise; only the
    // reads themselves go one by one.
    alignas(16) int32_t at[kChunk], sh[kChunk];
    // Coordinates are rounded down: a pixel on the near edge may read just
    // below 0. Where none is negative, truncation is the same and cheaper;
    // without perspective they are linear across the chunk, so its ends
    // bound them.
    const bool truncate = !p.perspective && u[0] >= 0 && u[n - 1] >= 0 && v[0] >= 0 && v[n - 1] >= 0;
    if (truncate)
      for (int i = 0; i < m; ++i) {
        const int iu = int(u[i]) & 0xFF, iv = int(v[i]) & 0xFF;
        at[i] = src.row(iv) + src.column<Depth>(iu);
        if constexpr (Depth != 2) sh[i] = src.shift<Depth>(iu);
      }
    else
      for (int i = 0; i < m; ++i) {
        int iu = int(u[i]), iv = int(v[i]);
        iu -= float(iu) > u[i];
        iv -= float(iv) > v[i];
        iu &= 0xFF;
        iv &= 0xFF;
        at[i] = src.row(iv) + src.column<Depth>(iu);
        if constexpr (Depth != 2) sh[i] = src.shift<Depth>(iu);
      }
    src.texels<Depth>(at, sh, n, tex);
  }
  zero_tail(tex, n);
  if constexpr (Shaded) {
    if (p.raw) {
      for (int i = 0; i < m; ++i) col[i] = uint16_t(tex[i] & 0x7FFF);
      return;
    }
    // Eight at a time: the factors worked out in 32-bit lanes, then packed
    // to 16 bits for the products, which fit there.
    for (int i = 0; i < m; i += 8) {
      v4f f0, f1;
      __builtin_memcpy(&f0, f + i, sizeof f0);
      __builtin_memcpy(&f1, f + i + 4, sizeof f1);
      v8s k8[3];
      for (int k = 0; k < 3; ++k) {
        const v4i a = __builtin_convertvector(sp.cl[k] + sp.dc[k] * f0, v4i);
        const v4i b = __builtin_convertvector(sp.cl[k] + sp.dc[k] * f1, v4i);
        k8[k] = clamp_pack(a, b, 255);
      }
      k8[1] <<= 4;
      v8s t;
      __builtin_memcpy(&t, tex + i, sizeof t);
      const v8s c = modulate8(t, k8[0], k8[1], k8[2]);
      __builtin_memcpy(col + i, &c, sizeof c);
    }
  } else {
    mod.apply(tex, col, n);
  }
}

// Pixels x_begin .. x_end - 1 of a textured row, kChunk at a time:
// fill(x0, n, tex, col) gives a chunk's texels and colours, for the texture
// depth it is handed as a constant, and zeroes the texels past them. room:
// the row's pixels past x_end up to a multiple of 8 lie in the target, so
// a chunk is written eight pixels at a time to its end (its zero texels
// past the span keep their pixels).
template <typename Fill>
__attribute__((always_inline)) inline bool chunked_span(uint16_t* row, int64_t x_begin, int64_t x_end, int depth,
                                                        bool room, const Writer& w, Fill fill) {
  const auto run = [&](auto depth_c) {
    alignas(16) uint16_t tex[kChunk + 8], col[kChunk];
    bool wrote = false;
    for (int64_t x0 = x_begin; x0 < x_end; x0 += kChunk) {
      const int n = int(std::min<int64_t>(kChunk, x_end - x0));
      fill(depth_c, x0, n, tex, col);
      wrote |= w.textured(row + x0, tex, col, room ? padded(n) : n, w.set_bit);
    }
    return wrote;
  };
  switch (depth) {
    case 2: return run(std::integral_constant<int, 2>{});
    case 1: return run(std::integral_constant<int, 1>{});
    default: return run(std::integral_constant<int, 0>{});
  }
}

template <bool Shaded>
bool textured_span(uint16_t* row, int64_t x_begin, int64_t x_end, bool room, const TexturedSpan& sp,
                   const TriParams& p, const SwTexelSource& src, const Modulation& mod, const Writer& w) {
  const auto fill = [&](auto d, int64_t x0, int n, uint16_t* tex, uint16_t* col) {
    textured_chunk<decltype(d)::value, Shaded>(sp, p, src, mod, x0, n, tex, col);
  };
  return chunked_span(row, x_begin, x_end, p.tex.depth, room, w, fill);
}

// Gouraud colours of pixels x0 .. x0 + n - 1: the left colour plus the
// truncated share of the change across the span.
void gouraud_chunk(int64_t first, int n, float fw, const int* cl, float dr, float dg, float db, uint16_t* col) {
  alignas(16) float f[kChunk];
  fractions(f, first, n, fw);
  const int m = padded(n);
  // Eight pixels at a time; the conversions truncate as int() does.
  const v4i c0 = v4i{} + cl[0], c1 = v4i{} + cl[1], c2 = v4i{} + cl[2];
  for (int i = 0; i < m; i += 8) {
    v4f q0, q1;
    __builtin_memcpy(&q0, f + i, sizeof q0);
    __builtin_memcpy(&q1, f + i + 4, sizeof q1);
    const v8s r = clamp_pack(c0 + __builtin_convertvector(q0 * dr, v4i), c0 + __builtin_convertvector(q1 * dr, v4i), 31);
    const v8s g = clamp_pack(c1 + __builtin_convertvector(q0 * dg, v4i), c1 + __builtin_convertvector(q1 * dg, v4i), 31);
    const v8s b = clamp_pack(c2 + __builtin_convertvector(q0 * db, v4i), c2 + __builtin_convertvector(q1 * db, v4i), 31);
    const v8s packed = r | (g << 5) | (b << 10);
    __builtin_memcpy(col + i, &packed, sizeof packed);
  }
}

typedef uint32_t v4u __attribute__((vector_size(16)));

// Console-rule colour sums are kept times 4096: the byte a pixel reads,
// bits 12-19 of the plane's sum, is then its top byte, which one shift
// brings down with nothing to mask. Products and sums of 32-bit values
// wrap alike either way.
constexpr int kColourShift = 12;

// The lanes of quantities first .. end - 1 from their steps along x, d:
// the offsets of four pixels (d times 0 .. 3) in ramp and, where asked
// for, the steps over four and eight pixels (u and v, k < 2, step eight
// pixels as two steps of four).
[[gnu::always_inline]] inline void console_lanes_of(const uint32_t* d, int first, int end, v4u* ramp, v4u* step4,
                                                    v4u* step8) {
  // {0, d, 2d, 3d} as {0, d, 0, d} + {0, 0, 2d, 2d}: SSE2 has no 32-bit
  // product, which would take two and their shuffles.
  const v4u odd = {0, ~0u, 0, ~0u}, upper = {0, 0, ~0u, ~0u};
  for (int k = first; k < end; ++k) {
    const v4u dk = v4u{} + d[k];
    ramp[k] = (dk & odd) + ((dk + dk) & upper);
    if (step4) step4[k] = dk << 2;
    if (step8 && k >= 2) step8[k] = dk << 3;
  }
}

// One span's quantities at its first drawn pixel; their steps along x and
// the lanes' offsets (steps times 0 .. 3) are the triangle's, made once.
struct ConsoleSpan {
  uint32_t q[5];
  const uint32_t* d;
  const v4u* ramp;
};

// d times x in each lane, for 0 <= x < 65536 (a column of VRAM): the
// products of x with each lane's low and high halves, where SSE2 has no
// 32-bit product.
inline v4u times_column(v4u d, uint32_t x) {
#if defined(__SSE2__)
  const __m128i xs = _mm_set1_epi16(int16_t(x));
  const __m128i lo = _mm_mullo_epi16(__m128i(d), xs), hi = _mm_mulhi_epu16(__m128i(d), xs);
  return v4u(_mm_add_epi32(lo, _mm_slli_epi32(hi, 16)));
#else
  return d * x;
#endif
}

// Quantity k of pixels x0 .. x0 + 3; sums then step by addition (SSE2 has
// no 32-bit product).
inline v4u console_lanes(const ConsoleSpan& sp, int k, uint32_t x0) { return (sp.q[k] + sp.d[k] * x0) + sp.ramp[k]; }

// SwTexelSource's window and page in four lanes each, made once per
// triangle: its rows would otherwise make them again for every four pixels.
// The window's offset bits are ones its mask clears, so or-ing them is
// adding them, and so are the page's bases; a windowed row is below 256,
// so adding the page's 0 or 256 needs no wrap. The masks include the cut of
// a coordinate to 8 bits and are moved to where a sum's bits are read: the
// column's (a texel's halfword at 4 bits) and the row's, already times
// 1024. 8-bit texels are addressed by the byte of VRAM that holds their
// index instead (the host is little-endian): a row is 2048 bytes, and a
// halfword's column wrapping at 1024 is its bytes' wrapping at 2048, the
// page's x being whole halfwords.
static_assert(std::endian::native == std::endian::little, "8-bit texels are read as bytes of VRAM");
struct ConsoleAddressing {
  v4i umask, ubase, vmask, vbase, base;
  ConsoleAddressing(const SwTexelSource& src, int depth) {
    const int per_halfword = depth == 2 ? 0 : depth == 1 ? 1 : 2;  // log2 of texels a halfword
    const int unit = depth == 1 ? 11 : 10;                         // log2 of a row's addresses
    umask = v4i{} + ((src.umask & 0xFF) >> (depth == 1 ? 0 : per_halfword));
    ubase = v4i{} + (depth == 1 ? src.uor + 2 * src.base_x : (src.uor >> per_halfword) + src.base_x);
    vmask = v4i{} + ((src.vmask & 0xFF) << unit);
    vbase = v4i{} + ((src.vor + src.base_y) << unit);
    base = ubase + vbase;
  }
};

// The texel addresses of four pixels with sums u and v into at[0..3], as
// SwTexelSource's row, column and shift work them out (at 8 bits the
// index's byte, which needs no shift), and at 4 bits their shifts into
// sh[0..3]. A sum's coordinate is its bits 12-19; the window keeps a
// coordinate's low three bits, so a texel's place in its halfword is the
// sum's own.
template <int Depth>
[[gnu::always_inline]] inline void console_addresses(const ConsoleAddressing& a, v4u u, v4u v, int32_t* at,
                                                     int32_t* sh) {
  v4i a4;
  if constexpr (Depth == 0) {
    // A 4-bit texel's column is below 64 and a page's x at most 960: it
    // never wraps, and the bases are added at once.
    a4 = (v4i(v >> 2) & a.vmask) + (v4i(u >> 14) & a.umask) + a.base;
  } else if constexpr (Depth == 1) {
    const v4i rows = (v4i(v >> 1) & a.vmask) + a.vbase;
    const v4i cols = ((v4i(u >> 12) & a.umask) + a.ubase) & 2047;
    a4 = rows + cols;
  } else {
    const v4i rows = (v4i(v >> 2) & a.vmask) + a.vbase;
    const v4i cols = ((v4i(u >> 12) & a.umask) + a.ubase) & 1023;
    a4 = rows + cols;
  }
  __builtin_memcpy(at, &a4, sizeof a4);
  if constexpr (Depth == 0) {
    const v4i shifts = v4i(u >> 10) & 12;
    __builtin_memcpy(sh, &shifts, sizeof shifts);
  }
}

// The 8-bit texels of pixels whose indices lie at bytes at[0 .. n - 1] of
// VRAM; the CLUT index wraps at the end of its row only where the CLUT
// reaches it.
[[gnu::always_inline]] inline void byte_index_texels(const SwTexelSource& src, const int32_t* at, int n,
                                                     uint16_t* out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(src.vram);
  if (src.clut_x + 0xFF <= 1023) {
    const uint16_t* entries = src.clut + src.clut_x;
    for (int i = 0; i < n; ++i) out[i] = entries[bytes[at[i]]];
  } else {
    for (int i = 0; i < n; ++i) out[i] = src.clut[(src.clut_x + bytes[at[i]]) & 1023];
  }
}

// The modulation factors of eight pixels from their colour sums q (the
// top byte of each, four pixels to a vector), green's times 16 as
// modulate8 takes it.
[[gnu::always_inline]] inline void console_factors(const v4u (&q)[3][2], v8s (&k8)[3]) {
  for (int c = 0; c < 3; ++c) k8[c] = pack_in_range(v4i(q[c][0] >> 24), v4i(q[c][1] >> 24));
  k8[1] <<= 4;
}

// The 15-bit colours of eight Gouraud pixels from their colour sums, four
// pixels to a vector: the top 5 bits of each, its byte cut to 5.
[[gnu::always_inline]] inline v8s console_halfwords(v4u r0, v4u r1, v4u g0, v4u g1, v4u b0, v4u b1) {
  const v8s r = pack_in_range(v4i(r0 >> 27), v4i(r1 >> 27));
  const v8s g = pack_in_range(v4i(g0 >> 27), v4i(g1 >> 27));
  const v8s b = pack_in_range(v4i(b0 >> 27), v4i(b1 >> 27));
  return r | g << 5 | b << 10;
}

// textured_chunk by the console's rule: pixels x0 .. x0 + n - 1, x0 counted
// from the span's first drawn pixel.
template <int Depth, bool Shaded>
void console_chunk(const ConsoleSpan& sp, const TriParams& p, const SwTexelSource& src, const Modulation& mod,
                   uint32_t x0, int n, uint16_t* tex, uint16_t* col) {
  const int m = padded(n);
  alignas(16) int32_t at[kChunk], sh[kChunk];
  // Addresses four pixels at a time, as SwTexelSource's row, column and
  // shift work them out; the sums step by addition.
  v4u u = console_lanes(sp, 0, x0), v = console_lanes(sp, 1, x0);
  const uint32_t su = 4 * sp.d[0], sv = 4 * sp.d[1];
  const ConsoleAddressing addressing(src, Depth);
  for (int i = 0; i < m; i += 4) {
    console_addresses<Depth>(addressing, u, v, at + i, sh + i);
    u += su;
    v += sv;
  }
  if constexpr (Depth == 1)
    byte_index_texels(src, at, n, tex);
  else
    src.texels<Depth>(at, sh, n, tex);
  zero_tail(tex, n);
  if constexpr (Shaded) {
    if (p.raw) {
      for (int i = 0; i < m; ++i) col[i] = uint16_t(tex[i] & 0x7FFF);
      return;
    }
    // Eight pixels at a time: each colour's two groups of four sums, their
    // bytes packed to 16-bit lanes for the products.
    v4u q[3][2];
    uint32_t step[3];
    for (int c = 0; c < 3; ++c) {
      q[c][0] = console_lanes(sp, 2 + c, x0);
      q[c][1] = q[c][0] + 4 * sp.d[2 + c];
      step[c] = 8 * sp.d[2 + c];
    }
    for (int i = 0; i < m; i += 8) {
      v8s k8[3];
      console_factors(q, k8);
      for (int c = 0; c < 3; ++c) {
        q[c][0] += step[c];
        q[c][1] += step[c];
      }
      v8s t;
      __builtin_memcpy(&t, tex + i, sizeof t);
      const v8s c = modulate8(t, k8[0], k8[1], k8[2]);
      __builtin_memcpy(col + i, &c, sizeof c);
    }
  } else {
    mod.apply(tex, col, n);
  }
}

// Gouraud colours of pixels x0 .. x0 + n - 1 by the console's rule, x0
// counted from the span's first drawn pixel.
void console_gouraud_chunk(const ConsoleSpan& sp, uint32_t x0, int n, uint16_t* col) {
  const int m = padded(n);
  v4u r = console_lanes(sp, 2, x0), g = console_lanes(sp, 3, x0), b = console_lanes(sp, 4, x0);
  const uint32_t sr = 4 * sp.d[2], sg = 4 * sp.d[3], sb = 4 * sp.d[4];
  for (int i = 0; i < m; i += 8) {
    const v8s packed = console_halfwords(r, r + sr, g, g + sg, b, b + sb);
    __builtin_memcpy(col + i, &packed, sizeof packed);
    r += 2 * sr;
    g += 2 * sg;
    b += 2 * sb;
  }
}

template <bool Shaded>
bool console_span(uint16_t* row, int64_t x_begin, int64_t x_end, bool room, const ConsoleSpan& sp,
                  const TriParams& p, const SwTexelSource& src, const Modulation& mod, const Writer& w) {
  const auto fill = [&](auto d, int64_t x0, int n, uint16_t* tex, uint16_t* col) {
    console_chunk<decltype(d)::value, Shaded>(sp, p, src, mod, uint32_t(x0 - x_begin), n, tex, col);
  };
  return chunked_span(row, x_begin, x_end, p.tex.depth, room, w, fill);
}

// Eight pixels' texels with the lanes from live on cleared: a short last
// group reads all eight lanes, the dead ones too.
inline sw_spans::v8u live_texels(sw_spans::v8u t, int live) {
  if (live < 8) {
    const v8s lane = {0, 1, 2, 3, 4, 5, 6, 7};
    t &= sw_spans::v8u(lane < v8s{} + int16_t(live));
  }
  return t;
}

// The CLUT texels of eight pixels from their halfwords' addresses and the
// shifts of their indices, the lanes from live on 0. The halfwords are
// read into lanes and each index moved to the top of its lane by a product
// with 2 to the power of its distance from there (made as a float's
// exponent), then down: no shift per lane. Every lane's address lies in
// VRAM, so the dead lanes read it too. Used for 4-bit texels: 8-bit rows
// measured slower this way, though with fewer instructions.
template <int Depth>
[[gnu::always_inline]] inline sw_spans::v8u clut_texels(const SwTexelSource& src, const int32_t* at, const int32_t* sh,
                                                        int live) {
  using sw_spans::v8u;
  constexpr int kTop = Depth == 1 ? 8 : 12;  // the index's lowest bit at the lane's top
  v4i s0, s1;
  __builtin_memcpy(&s0, sh, sizeof s0);
  __builtin_memcpy(&s1, sh + 4, sizeof s1);
  const auto power = [](v4i shift) {
    const v4i bits = (127 + kTop - shift) << 23;
    v4f f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return __builtin_convertvector(f, v4i);
  };
  const v8u scale = v8u(pack_in_range(power(s0), power(s1)));
  v8u w;
  for (int k = 0; k < 8; ++k) w[k] = src.vram[at[k]];
  const v8u index = (w * scale) >> kTop;
  v8u t;
  if (src.clut_x + (Depth == 1 ? 0xFF : 0xF) <= 1023) {
    const uint16_t* entries = src.clut + src.clut_x;
    for (int k = 0; k < 8; ++k) t[k] = entries[index[k]];
  } else {
    for (int k = 0; k < 8; ++k) t[k] = src.clut[(src.clut_x + index[k]) & 1023];
  }
  return live_texels(t, live);
}

// The 15-bit texels of eight pixels from their addresses, the lanes from
// live on 0. Each address is read just before its texel goes into its
// lane, so one register holds them in turn rather than eight at once,
// which left the row loop's own values spilled around every group. Every
// lane's address lies in VRAM, so the dead lanes read it too.
[[gnu::always_inline]] inline sw_spans::v8u direct_texels(const SwTexelSource& src, const int32_t* at, int live) {
  using sw_spans::v8u;
  v8u t = {};
  for (int k = 0; k < 8; ++k) {
    t[k] = src.vram[at[k]];
    asm("" : "+x"(t), "+r"(at));
  }
  return live_texels(t, live);
}

// The 8-bit texels of eight pixels, each index's byte address read
// (volatile, so in turn) just before its CLUT entry, as direct_texels does;
// for a CLUT that does not wrap at the end of its row.
[[gnu::always_inline]] inline sw_spans::v8u byte_texels(const SwTexelSource& src, const int32_t* at) {
  using sw_spans::v8u;
  v8u t = {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(src.vram);
  const uint16_t* entries = src.clut + src.clut_x;
  for (int k = 0; k < 8; ++k) {
    const int32_t a = static_cast<const volatile int32_t*>(at)[k];
    t[k] = entries[bytes[a]];
    asm("" : "+x"(t));
  }
  return t;
}

// What a textured row writes with besides its texels, in lanes, made once
// per triangle: the set bit and, for unshaded triangles, the command
// colour's factors (green's times 16). A row reads them from memory rather
// than making them again.
struct ConsoleWriteLanes {
  v8s kr, kg16, kb;
  sw_spans::v8u set;
  ConsoleWriteLanes(const Modulation& mod, uint16_t set_bit)
      : kr(v8s{} + mod.mr), kg16(v8s{} + int16_t(mod.mg * 16)), kb(v8s{} + mod.mb), set(sw_spans::v8u{} + set_bit) {}
};

// A console-rule textured row of n pixels, its sums at the first four
// pixels in first (k as in ConsoleSpan; made in registers, where the
// fallback's ConsoleSpan is built in memory) and their steps over four and eight pixels in step4 and
// step8, by a write rule without the mask test fixed for the triangle:
// eight pixels at a time from texels to VRAM with nothing stored between.
// The last group's lanes past n get texel 0 and keep their pixels, which
// are read and written back as they were: the caller makes sure they lie
// in the target. Plain: texels keep their colour (raw, or a neutral
// modulation). Whether any pixel was written.
template <int Depth, bool Shaded, int Mode, bool Plain>
[[gnu::always_inline]] inline bool console_row_fixed(uint16_t* out, int n, const v4u (&first)[5], const v4u* step4,
                                                     const v4u* step8, const SwTexelSource& src,
                                                     const ConsoleAddressing& addressing,
                                                     const ConsoleWriteLanes& lanes) {
  using sw_spans::v8u;
  v4u u = first[0], v = first[1];
  // The colour sums of a group's first four pixels; the other four's are
  // made from them, which holds three vectors fewer across the loop.
  [[maybe_unused]] v4u q[3];
  if constexpr (Shaded)
    for (int c = 0; c < 3; ++c) q[c] = first[2 + c];
  v8u any = {};
  // Eight pixels at px, of which the first live are the row's. whole:
  // live is 8 and an 8-bit CLUT does not wrap (a wrapping one's texels are
  // read as a short group's).
  const auto group = [&](uint16_t* px, int live, bool whole) __attribute__((always_inline)) {
    alignas(16) int32_t at[8], sh[8];
    for (int h = 0; h < 8; h += 4) {
      console_addresses<Depth>(addressing, u, v, at + h, sh + h);
      u += step4[0];
      v += step4[1];
    }
    v8u t;
    if constexpr (Depth == 2) {
      asm("" : "+m"(at));
      t = direct_texels(src, at, live);
    } else if constexpr (Depth == 1) {
      // The texel reads take the addresses from memory: a load each is
      // cheaper than moving each lane out of a register. A short group
      // (or a wrapping CLUT's) goes through memory, live lanes only: at 8
      // bits a dead lane costs more than the stores.
      asm("" : "+m"(at));
      if (whole) {
        t = byte_texels(src, at);
      } else {
        // Kept in memory: built in registers, each texel took a mask and
        // a shift more.
        alignas(16) uint16_t tex[8] = {};
        asm("" : "+m"(tex));
        byte_index_texels(src, at, live, tex);
        __builtin_memcpy(&t, tex, sizeof t);
      }
    } else {
      asm("" : "+m"(at));
      t = clut_texels<Depth>(src, at, sh, live);
    }
    v8u c;
    if constexpr (Plain) {
      c = t & 0x7FFF;
    } else if constexpr (Shaded) {
      const v4u sums[3][2] = {{q[0], q[0] + step4[2]}, {q[1], q[1] + step4[3]}, {q[2], q[2] + step4[4]}};
      v8s k8[3];
      console_factors(sums, k8);
      c = v8u(modulate8(v8s(t), k8[0], k8[1], k8[2]));
    } else {
      c = v8u(modulate8(v8s(t), lanes.kr, lanes.kg16, lanes.kb));
    }
    if constexpr (Shaded)
      for (int k = 0; k < 3; ++k) q[k] += step8[2 + k];
    v8u d, keep;
    __builtin_memcpy(&d, px, sizeof d);
    const v8u res = sw_spans::textured8<Mode, false>(d, t, c, lanes.set, keep);
    __builtin_memcpy(px, &res, sizeof res);
    // Without the mask test a pixel is written where its texel is not 0,
    // which takes no all-ones lanes; the 15-bit rows' registers measured
    // worse that way.
    if constexpr (Depth == 2)
      any |= ~keep;
    else
      any |= t;
  };
  // Whole groups in a loop of their own, which tests only its count, and
  // the short last one apart: as a second loop it had its constants
  // loaded on every row.
  const bool whole = Depth != 1 || src.clut_x + 0xFF <= 1023;
  int i = 0;
  for (; n - i >= 8; i += 8) group(out + i, 8, whole);
  if (i < n) group(out + i, n - i, false);
  uint64_t halves[2];
  __builtin_memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The same for a console-rule Gouraud row, whose pixels are all written.
// The steps and the set bit are read from memory, as the textured rows
// read theirs: copied for the row, they took a register or a spill each.
template <int Mode>
[[gnu::always_inline]] inline void console_gouraud_row_fixed(uint16_t* out, int n, const v4u (&first)[5],
                                                             const v4u* step4, const v4u* step8,
                                                             const sw_spans::v8u& set) {
  using sw_spans::v8u;
  v4u r = first[2], g = first[3], b = first[4];
  // The colours of the next eight pixels over what out holds (d).
  const auto group = [&](uint16_t* at, v8u& d) __attribute__((always_inline)) {
    // Else the steps are loaded into registers before the loop, on every
    // row: the row's call to mark it leaves no vector register kept.
    asm("" : "+r"(step4), "+r"(step8));
    const v8s c = console_halfwords(r, r + step4[2], g, g + step4[3], b, b + step4[4]);
    r += step8[2];
    g += step8[3];
    b += step8[4];
    __builtin_memcpy(&d, at, sizeof d);
    // c's colours are 5 bits each: it has no top bit to clear.
    return sw_spans::untextured8<Mode, true>(d, v8u(c), set);
  };
  // Whole groups, then the short one apart: the loop then tests only its
  // count.
  int left = n;
  for (; left >= 8; left -= 8, out += 8) {
    v8u d;
    const v8u res = group(out, d);
    __builtin_memcpy(out, &res, sizeof res);
  }
  if (left > 0) {
    v8u d;
    const v8u res = group(out, d);
    const v8s lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const v8u live = v8u(lane < v8s{} + int16_t(left));
    const v8u kept = (res & live) | (d & ~live);
    __builtin_memcpy(out, &kept, sizeof kept);
  }
}

// What a row loop needs of its target, held in its own frame: read through
// the target, its fields would be loaded again after every call. Whether
// rows are marked dirty does not change while a triangle is drawn.
struct RowTarget {
  uint16_t* pixels;
  size_t width;
  bool marks;
  explicit RowTarget(const SwRasterTarget& t)
      : pixels(t.pixels), width(size_t(t.width)), marks(sw_marks_rows(t)) {}
  uint16_t* row(int64_t y) const { return pixels + size_t(y) * width; }
  void mark(int64_t y) const {
    if (marks) gpu_vram_dirty_mark_row_impl(int(y));
  }
};

// f(std::integral_constant<int, depth>) for a texture depth.
template <typename F>
[[gnu::always_inline]] inline void with_depth(int depth, F f) {
  switch (depth) {
    case 2: return f(std::integral_constant<int, 2>{});
    case 1: return f(std::integral_constant<int, 1>{});
    default: return f(std::integral_constant<int, 0>{});
  }
}

// f(std::integral_constant<int, mode>) for a Writer's rule: -1 opaque, else
// the blending mode.
template <typename F>
[[gnu::always_inline]] inline void with_mode(int rule, F f) {
  switch (rule) {
    case 1: return f(std::integral_constant<int, 0>{});
    case 2: return f(std::integral_constant<int, 1>{});
    case 3: return f(std::integral_constant<int, 2>{});
    case 4: return f(std::integral_constant<int, 3>{});
    default: return f(std::integral_constant<int, -1>{});
  }
}

// The texel source of a kind that reads none.
struct NoTexels {
  explicit NoTexels(const SwTexture&) {}
};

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

  const int64_t row_begin = std::max<int64_t>({y_top, t.clip_top, 0});
  const int64_t row_end = std::min<int64_t>({y_bot, int64_t(t.clip_bottom) + 1, t.height});
  const int64_t col_lo = std::max(t.clip_left, 0);
  const int64_t col_hi = std::min(int64_t(t.clip_right) + 1, int64_t(t.width));

  const Writer w = writer_now();
  alignas(16) uint16_t flat[kChunk];
  if constexpr (K == FLAT)
    for (int i = 0; i < kChunk; ++i) flat[i] = p.flat_colour;
  // Texture lookups and modulation are fixed for the triangle; built once.
  // Untextured kinds make no texel source.
  constexpr bool kTextured = K == TEXTURED || K == SHADED_TEXTURED;
  const std::conditional_t<kTextured, SwTexelSource, NoTexels> src(p.tex);
  const Modulation mod(K == TEXTURED);

  // At scale 1 on VRAM, without perspective or filtering, textured pixels
  // take the console's coordinates and shading. Of the plane and the lanes
  // only the quantities a kind reads are made; the rest are left unset.
  [[maybe_unused]] SwConsolePlane plane;
  [[maybe_unused]] bool console_rule = false;
  [[maybe_unused]] uint32_t console_d[5] = {};
  [[maybe_unused]] v4u console_ramp[5], console_step4[5], console_step8[5];
  // The quantities at column 0 of the current row and their step down a
  // row: the 32-bit sums of the plane's, which are what a pixel reads.
  [[maybe_unused]] uint32_t console_row[5] = {}, console_dy[5] = {};
  if constexpr (K != FLAT) {
    console_rule = t.pixels == g_sw.vram && t.scale == 1 && !p.perspective && !p.filter;
    if (console_rule) {
      // Quantities first .. end - 1: Gouraud triangles have no u and v,
      // unshaded textured ones no colours.
      constexpr int first = K == GOURAUD ? 2 : 0, end = K == TEXTURED ? 2 : 5;
      const Vertex* const vs[3] = {in0, in1, in2};
      int xs[3], ys[3], values[5][3];
      for (int i = 0; i < 3; ++i) {
        xs[i] = vs[i]->x;
        ys[i] = vs[i]->y;
        if constexpr (first == 0) {
          values[0][i] = int(vs[i]->u);
          values[1][i] = int(vs[i]->v);
        }
        if constexpr (end == 5)
          for (int c = 0; c < 3; ++c) values[2 + c][i] = vs[i]->c[c];
      }
      plane.setup(xs, ys, values, end, first);
      for (int k = first; k < end; ++k) {
        const int shift = k >= 2 ? kColourShift : 0;
        console_d[k] = uint32_t(uint64_t(plane.ddx[k])) << shift;
        console_dy[k] = uint32_t(uint64_t(plane.ddy[k])) << shift;
        console_row[k] = plane.at(k, 0, row_begin) << shift;
      }
      // The textured kinds' fast rows make their lanes themselves.
      if constexpr (K == GOURAUD) console_lanes_of(console_d, first, end, console_ramp, console_step4, console_step8);
    }
  }

  // Whether a row's pixels past x_end up to a multiple of 8 lie in the
  // target: on all but its last row they do.
  const bool rows_have_room = row_end < t.height;
  [[maybe_unused]] const auto room_after = [&](int64_t x_end) { return rows_have_room || x_end + 8 <= t.width; };

  // Rows are skipped only when a parity is set: the division is left out
  // otherwise.
  const bool skipping = t.skipped_parity >= 0;

  const RowWalk walk{e_long, e_upper, e_lower, row_begin, row_end, col_lo, col_hi, y_mid, skipping};
  const bool narrow = RowWalk::narrow_enough(in0->x, in1->x, in2->x);
  const auto next_console_row = [&] {
    // Textured triangles without shading read only u and v; Gouraud ones
    // take theirs from the plane.
    constexpr int end = K == TEXTURED ? 2 : 5;
    if constexpr (K == TEXTURED || K == SHADED_TEXTURED)
      for (int k = 0; k < end; ++k) console_row[k] += console_dy[k];
  };
  if constexpr (K == GOURAUD) {
    // The same for Gouraud rows: colours eight pixels at a time, written
    // as they are made.
    if (console_rule && !w.check && narrow) {
      // The three colours' sums in lanes, as the textured rows hold theirs.
      v4u row3 = {console_row[2], console_row[3], console_row[4], 0};
      const v4u dy3 = {console_dy[2], console_dy[3], console_dy[4], 0};
      const v4u d3 = {console_d[2], console_d[3], console_d[4], 0};
      const auto step = [&] { row3 += dy3; };
      const sw_spans::v8u set = sw_spans::v8u{} + w.set_bit;
      with_mode(w.rule, [&](auto mode_c) {
        constexpr int Mode = decltype(mode_c)::value;
        const RowTarget rt(t);
        walk.run(t, step, [&](const Row& r) __attribute__((always_inline)) {
          uint16_t* row = rt.row(r.y);
          const v4u at3 = row3 + times_column(d3, uint32_t(r.x_begin));
          if (room_after(r.x_end)) {
            v4u first[5];
            for (int k = 0; k < 3; ++k) first[2 + k] = (v4u{} + at3[k]) + console_ramp[2 + k];
            console_gouraud_row_fixed<Mode>(row + r.x_begin, int(r.x_end - r.x_begin), first, console_step4,
                                            console_step8, set);
          } else {
            ConsoleSpan sp{{0, 0, at3[0], at3[1], at3[2]}, console_d, console_ramp};
            alignas(16) uint16_t col[kChunk];
            for (int64_t x0 = r.x_begin; x0 < r.x_end; x0 += kChunk) {
              const int n = int(std::min<int64_t>(kChunk, r.x_end - x0));
              console_gouraud_chunk(sp, uint32_t(x0 - r.x_begin), n, col);
              sw_spans::put_untextured_run<Mode, false>(row + x0, col, n, w.set_bit);
            }
          }
          rt.mark(r.y);
        });
      });
      return;
    }
  }
  if constexpr (K == TEXTURED || K == SHADED_TEXTURED) {
    // Most console-rule triangles test no mask bit: their rows get the
    // write rule and texture depth as constants, so a row's few pixels go
    // from texels to VRAM with no call and no dispatch.
    if (console_rule && !w.check && narrow) {
      constexpr bool kShaded = K == SHADED_TEXTURED;
      const auto rows = [&](auto depth_c, auto mode_c) __attribute__((noinline)) {
        constexpr int Depth = decltype(depth_c)::value, Mode = decltype(mode_c)::value;
        const RowTarget rt(t);
        // What every row reads, copied into the lambda's own frame: read
        // through a reference it would be loaded again for each row, since
        // the pixel stores might have changed it.
        const SwTexelSource in = src;
        const bool all_room = rows_have_room;
        const int64_t width = t.width;
        // Made here, where the depth is a constant: so are its shifts.
        const ConsoleAddressing addressing(in, Depth);
        const ConsoleWriteLanes lanes(mod, w.set_bit);
        // The lanes are made here, in the frame the rows read them from.
        constexpr int kQuantities = kShaded ? 5 : 2;
        v4u ramp[kQuantities], step4[kQuantities], step8[kQuantities];
        console_lanes_of(console_d, 0, kQuantities, ramp, step4, step8);
        // The first four sums at column 0 of the row in lanes, the fifth
        // alone: a row steps them with two additions and makes them at its
        // first pixel with one vector product.
        v4u row4 = {console_row[0], console_row[1], console_row[2], console_row[3]};
        uint32_t row_b = console_row[4];
        const uint32_t d_b = console_d[4], dy_b = console_dy[4];
        const v4u dy4 = {console_dy[0], console_dy[1], console_dy[2], console_dy[3]};
        const v4u d4 = {console_d[0], console_d[1], console_d[2], console_d[3]};
        const auto step = [&] {
          row4 += dy4;
          if constexpr (kShaded) row_b += dy_b;
        };
        // Whether texels keep their colour (raw ones, or a neutral
        // modulation) is fixed for the triangle: the walk is made for each,
        // which leaves the test out of every group.
        const auto walk_rows = [&](auto plain_c) __attribute__((always_inline)) {
          constexpr bool Plain = decltype(plain_c)::value;
          walk.run(t, step, [&](const Row& r) __attribute__((always_inline)) {
            uint16_t* row = rt.row(r.y);
            const uint32_t x = uint32_t(r.x_begin);
            const v4u at4 = row4 + times_column(d4, x);
            const uint32_t at_b = kShaded ? row_b + d_b * x : 0;
            bool wrote;
            if (all_room || r.x_end + 8 <= width) {
              v4u first[5];
              for (int k = 0; k < (kShaded ? 4 : 2); ++k) first[k] = (v4u{} + at4[k]) + ramp[k];
              if constexpr (kShaded) first[4] = (v4u{} + at_b) + ramp[4];
              wrote = console_row_fixed<Depth, kShaded, Mode, Plain>(row + r.x_begin, int(r.x_end - r.x_begin), first,
                                                                     step4, step8, in, addressing, lanes);
            } else {
              ConsoleSpan sp{{at4[0], at4[1], at4[2], at4[3], at_b}, console_d, ramp};
              wrote = console_span<kShaded>(row, r.x_begin, r.x_end, false, sp, p, src, mod, w);
            }
            if (wrote) rt.mark(r.y);
          });
        };
        if (kShaded ? p.raw != 0 : mod.neutral)
          walk_rows(std::true_type{});
        else
          walk_rows(std::false_type{});
      };
      with_depth(p.tex.depth, [&](auto d) { with_mode(w.rule, [&](auto m) { rows(d, m); }); });
      return;
    }
  }
  // The console-rule rows below read only the lanes' offsets.
  if constexpr (kTextured)
    if (console_rule) console_lanes_of(console_d, 0, K == TEXTURED ? 2 : 5, console_ramp, nullptr, nullptr);
  // What only the float rules read, made only for the triangles that take
  // them: console-rule rows read the plane instead.
  //
  // Texture coordinates without perspective come from the triangle's plane,
  // read 1/64 of a native pixel right of and below each pixel's corner, as
  // OpenGL and Vulkan read them: gradients of u and v along x and y.
  double grad[2][2] = {};
  const double nudge = double(t.scale) / 64.0;
  [[maybe_unused]] float filter_offset = 0;
  if constexpr (K == TEXTURED || K == SHADED_TEXTURED) {
    if (!console_rule) {
      filter_offset = sw_filter_offset(t.scale);
      const double ax = double(in1->x) - in0->x, ay = double(in1->y) - in0->y;
      const double bx = double(in2->x) - in0->x, by = double(in2->y) - in0->y;
      const double area = ax * by - bx * ay;
      if (area != 0) {
        const double tu[2] = {double(in1->u) - in0->u, double(in1->v) - in0->v};
        const double tv[2] = {double(in2->u) - in0->u, double(in2->v) - in0->v};
        for (int k = 0; k < 2; ++k) {
          grad[k][0] = (tu[k] * by - tv[k] * ay) / area;
          grad[k][1] = (ax * tv[k] - bx * tu[k]) / area;
        }
      }
    }
  }
  // Colours at each edge's upper end and their change along it, as floats
  // (the same values converted once rather than on every row): long, upper,
  // lower edge.
  struct EdgeColour {
    float base[3], delta[3];
  };
  EdgeColour ec[3] = {};
  if constexpr (K == GOURAUD || K == SHADED_TEXTURED) {
    if (!console_rule) {
      // Gouraud colours are interpolated in 5 bits, shaded texels' in 8.
      const Vertex* ends[3][2] = {{top, bot}, {top, mid}, {mid, bot}};
      for (int e = 0; e < 3; ++e)
        for (int k = 0; k < 3; ++k) {
          const int a = K == GOURAUD ? ends[e][0]->c5[k] : ends[e][0]->c[k];
          const int b = K == GOURAUD ? ends[e][1]->c5[k] : ends[e][1]->c[k];
          ec[e].base[k] = float(a);
          ec[e].delta[k] = float(b - a);
        }
    }
  }
  // The edges' heights, by which the float rules' rows divide.
  const float long_h = float(int64_t(y_bot) - y_top);
  const int64_t h_up = int64_t(y_mid) - y_top, h_lo = int64_t(y_bot) - y_mid;
  const float up_h = float(h_up <= 1 ? 1 : h_up), lo_h = float(h_lo <= 1 ? 1 : h_lo);
  __int128 sum_long = e_long.sum_at(row_begin), sum_upper = e_upper.sum_at(row_begin),
           sum_lower = e_lower.sum_at(row_begin);
  for (int64_t y = row_begin; y < row_end;
       ++y, sum_long += e_long.k, sum_upper += e_upper.k, sum_lower += e_lower.k, next_console_row()) {
    if (skipping && ((y / t.scale) & 1) == t.skipped_parity) continue;
    const bool lower = y >= y_mid;
    const Vertex* s0 = lower ? mid : top;
    const Vertex* s1 = lower ? bot : mid;
    const int64_t xl_long = int64_t(sum_long >> 32), x_short = int64_t((lower ? sum_lower : sum_upper) >> 32);
    const bool long_left = xl_long <= x_short;
    const int64_t left = long_left ? xl_long : x_short;
    const int64_t right = long_left ? x_short : xl_long;
    const int64_t x_begin = std::max(left, col_lo), x_end = std::min(right, col_hi);
    if (x_begin >= x_end) continue;

    uint16_t* row = t.pixels + size_t(y) * t.width;
    bool wrote = false;
    [[maybe_unused]] const bool room = room_after(x_end);

    if constexpr (K == FLAT) {
      for (int64_t x0 = x_begin; x0 < x_end; x0 += kChunk) {
        const int n = int(std::min<int64_t>(kChunk, x_end - x0));
        wrote |= w.untextured(row + x0, flat, n, w.set_bit);
      }
    } else {
      // The edge fractions are for the float rules only: a console-rule
      // row does without its two divisions.
      float t_long = 0, t_short = 0;
      if (!console_rule) {
        t_long = float(y - y_top) / long_h;
        t_short = float(y - s0->y) / (lower ? lo_h : up_h);
      }
      const Vertex* vl0 = long_left ? top : s0;
      const Vertex* vl1 = long_left ? bot : s1;
      const Vertex* vr0 = long_left ? s0 : top;
      const Vertex* vr1 = long_left ? s1 : bot;
      const float tl = long_left ? t_long : t_short;
      const float tr = long_left ? t_short : t_long;
      const int64_t span = right - left;
      // Textured triangles without shading read none of them.
      [[maybe_unused]] const EdgeColour& short_c = ec[lower ? 2 : 1];
      [[maybe_unused]] const EdgeColour& cl_edge = long_left ? ec[0] : short_c;
      [[maybe_unused]] const EdgeColour& cr_edge = long_left ? short_c : ec[0];
      if constexpr (K == GOURAUD) {
        if (console_rule) {
          ConsoleSpan sp{{}, console_d, console_ramp};
          for (int k = 2; k < 5; ++k) sp.q[k] = plane.at(k, x_begin, y) << kColourShift;
          alignas(16) uint16_t col[kChunk];
          for (int64_t x0 = x_begin; x0 < x_end; x0 += kChunk) {
            const int n = int(std::min<int64_t>(kChunk, x_end - x0));
            console_gouraud_chunk(sp, uint32_t(x0 - x_begin), n, col);
            wrote |= w.untextured(row + x0, col, n, w.set_bit);
          }
          if (wrote) sw_mark_row(t, int(y));
          continue;
        }
        if (span == 0) continue;
        int cl[3], cr[3];
        for (int k = 0; k < 3; ++k) {
          cl[k] = vl0->c5[k] + int(tl * cl_edge.delta[k]);
          cr[k] = vr0->c5[k] + int(tr * cr_edge.delta[k]);
        }
        const float fw = float(span);
        const float dr = float(cr[0] - cl[0]), dg = float(cr[1] - cl[1]), db = float(cr[2] - cl[2]);
        alignas(16) uint16_t col[kChunk];
        for (int64_t x0 = x_begin; x0 < x_end; x0 += kChunk) {
          const int n = int(std::min<int64_t>(kChunk, x_end - x0));
          gouraud_chunk(x0 - left, n, fw, cl, dr, dg, db, col);
          wrote |= w.untextured(row + x0, col, n, w.set_bit);
        }
      } else if (console_rule) {
        ConsoleSpan sp{{}, console_d, console_ramp};
        for (int k = 0; k < (K == SHADED_TEXTURED ? 5 : 2); ++k)
          sp.q[k] = console_row[k] + console_d[k] * uint32_t(x_begin);
        wrote = console_span<K == SHADED_TEXTURED>(row, x_begin, x_end, room, sp, p, src, mod, w);
      } else {
        TexturedSpan sp{};
        sp.left = left;
        sp.d = float(span == 0 ? 1 : span);
        if (p.perspective) {
          sp.ul = vl0->u + (vl1->u - vl0->u) * tl;
          sp.vl = vl0->v + (vl1->v - vl0->v) * tl;
          const float ur = vr0->u + (vr1->u - vr0->u) * tr, vr = vr0->v + (vr1->v - vr0->v) * tr;
          sp.du = ur - sp.ul;
          sp.dv = vr - sp.vl;
          sp.wl = vl0->w + (vl1->w - vl0->w) * tl;
          sp.wr = vr0->w + (vr1->w - vr0->w) * tr;
          const float ul0 = vl0->u * vl0->w, ul1 = vl1->u * vl1->w;
          const float vl0w = vl0->v * vl0->w, vl1w = vl1->v * vl1->w;
          const float ur0 = vr0->u * vr0->w, ur1 = vr1->u * vr1->w;
          const float vr0w = vr0->v * vr0->w, vr1w = vr1->v * vr1->w;
          sp.uwl = ul0 + (ul1 - ul0) * tl;
          sp.vwl = vl0w + (vl1w - vl0w) * tl;
          sp.uwr = ur0 + (ur1 - ur0) * tr;
          sp.vwr = vr0w + (vr1w - vr0w) * tr;
        } else {
          // Without perspective the plane gives u and v.
          const double px = double(left) + nudge - in0->x, py = double(y) + nudge - in0->y;
          sp.ul = float(in0->u + grad[0][0] * px + grad[0][1] * py);
          sp.vl = float(in0->v + grad[1][0] * px + grad[1][1] * py);
          sp.du = float(grad[0][0] * sp.d);
          sp.dv = float(grad[1][0] * sp.d);
        }
        if constexpr (K == SHADED_TEXTURED) {
          for (int k = 0; k < 3; ++k) {
            sp.cl[k] = cl_edge.base[k] + cl_edge.delta[k] * tl;
            const float cr = cr_edge.base[k] + cr_edge.delta[k] * tr;
            sp.dc[k] = cr - sp.cl[k];
          }
        }
        sp.offset = filter_offset;
        wrote = textured_span<K == SHADED_TEXTURED>(row, x_begin, x_end, room, sp, p, src, mod, w);
      }
    }
    if (wrote) sw_mark_row(t, int(y));
  }
}

// Target positions far outside any target stay far outside when held to int.
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// Draws on VRAM, then on the scaled copy and the current native-wide surface,
// and consumes the per-triangle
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
  if (g_sw.wide.current) {
    const int s = g_sw.scale;
    Vertex wv[3] = {v[0], v[1], v[2]};
    if (g_sw.precise) {
      const int64_t origin = sw_wide_map_x(0);
      for (int i = 0; i < 3; ++i) {
        wv[i].x = clamp_int(origin + sw_precise_to_target(s, g_sw.precise_x[i]));
        wv[i].y = sw_precise_to_target(s, g_sw.precise_y[i]);
      }
    } else {
      const bool stretch = sw_wide_stretch_applies();
      for (int i = 0; i < 3; ++i) {
        wv[i].x = clamp_int(sw_wide_map_x(stretch ? sw_wide_stretch_x(v[i].x) : v[i].x));
        wv[i].y = clamp_int(int64_t(v[i].y) * s);
      }
    }
    const SwRasterTarget tw = sw_target_wide();
    raster_triangle<K>(tw, &wv[0], &wv[1], &wv[2], p);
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

// The 8-bit components of a 24-bit colour; with five, also cut to 5 bits,
// which only Gouraud triangles read.
void colour24(Vertex& v, uint32_t c, bool five) {
  for (int k = 0; k < 3; ++k) {
    v.c[k] = (c >> (8 * k)) & 0xFF;
    if (five) v.c5[k] = v.c[k] >> 3;
  }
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

// Inlined: each of its two callers then calls only its own kind's fan-out.
[[gnu::always_inline]] inline void textured_common(Vertex v[3], TriParams& p, bool shaded) {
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

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2) {
  Vertex v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  colour24(v[0], c0, true);
  colour24(v[1], c1, true);
  colour24(v[2], c2, true);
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
  colour24(v[0], c0, false);
  colour24(v[1], c1, false);
  colour24(v[2], c2, false);
  TriParams p{};
  p.tex = sw_texture(page, clut_x, clut_y);
  p.raw = raw;
  textured_common(v, p, true);
}
