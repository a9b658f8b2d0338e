// 4-bit CLUT texel runs, portable and by byte shuffles.
#include "render/sw/sw_clut4.h"

#include <algorithm>
#include <cstring>

#include "render/sw/sw_spans.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_CLUT4_SHUFFLE 1
#endif

void sw_clut4_split(SwClut4Tables& t) {
  for (int k = 0; k < 16; ++k) {
    t.tex_lo[k] = uint8_t(t.tex[k]);
    t.tex_hi[k] = uint8_t(t.tex[k] >> 8);
    t.col_lo[k] = uint8_t(t.col[k]);
    t.col_hi[k] = uint8_t(t.col[k] >> 8);
  }
}

void sw_clut4_run_portable(const uint16_t* hw, int first, int m, const SwClut4Tables& t, uint16_t* tex,
                           uint16_t* col) {
  m = (m + 7) & ~7;
  int i = 0;
  // A leading part of a halfword, then whole halfwords, four texels in
  // one store each (the last may fill up to three past m).
  if (first) {
    const uint32_t w = *hw++;
    for (int k = first; k < 4; ++k, ++i) {
      tex[i] = t.tex[(w >> (4 * k)) & 0xF];
      col[i] = t.col[(w >> (4 * k)) & 0xF];
    }
  }
  for (; i < m; i += 4) {
    const uint32_t w = *hw++;
    const uint32_t a = w & 0xF, b = (w >> 4) & 0xF, c = (w >> 8) & 0xF, d = w >> 12;
    const uint64_t tx = uint64_t(t.tex[a]) | uint64_t(t.tex[b]) << 16 | uint64_t(t.tex[c]) << 32 |
                        uint64_t(t.tex[d]) << 48;
    const uint64_t cx = uint64_t(t.col[a]) | uint64_t(t.col[b]) << 16 | uint64_t(t.col[c]) << 32 |
                        uint64_t(t.col[d]) << 48;
    std::memcpy(tex + i, &tx, sizeof tx);
    std::memcpy(col + i, &cx, sizeof cx);
  }
}

#if defined(KX_CLUT4_SHUFFLE)

namespace {

// Texels first .. of 16-texel groups from nibble bytes in order, each
// table's two byte halves looked up and interleaved back into halfwords;
// a start inside a halfword shifts the bytes across two vectors.
template <int First>
[[gnu::target("ssse3"), gnu::always_inline]] inline void shuffle_groups(const __m128i* nib, int groups,
                                                                     const SwClut4Tables& t, uint16_t* tex,
                                                                     uint16_t* col) {
  const __m128i tl = _mm_load_si128(reinterpret_cast<const __m128i*>(t.tex_lo));
  const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(t.tex_hi));
  const __m128i cl = _mm_load_si128(reinterpret_cast<const __m128i*>(t.col_lo));
  const __m128i ch = _mm_load_si128(reinterpret_cast<const __m128i*>(t.col_hi));
  for (int g = 0; g < groups; ++g, tex += 16, col += 16) {
    __m128i ix = nib[g];
    if constexpr (First != 0) ix = _mm_alignr_epi8(nib[g + 1], nib[g], First);
    const __m128i a = _mm_shuffle_epi8(tl, ix), b = _mm_shuffle_epi8(th, ix);
    const __m128i c = _mm_shuffle_epi8(cl, ix), d = _mm_shuffle_epi8(ch, ix);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tex), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tex + 8), _mm_unpackhi_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col), _mm_unpacklo_epi8(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + 8), _mm_unpackhi_epi8(c, d));
  }
}

}  // namespace

// Eight halfwords become 32 nibble bytes in texel order.
[[gnu::target("ssse3")]] void sw_clut4_run_shuffle(const uint16_t* hw, int first, int m, const SwClut4Tables& t,
                                                   uint16_t* tex, uint16_t* col) {
  const int groups = (((m + 7) & ~7) + 15) / 16;
  __m128i nib[6];
  const __m128i low = _mm_set1_epi8(0x0F);
  for (int k = 0; 2 * k <= groups; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hw + 8 * k));
    const __m128i lo = _mm_and_si128(v, low), hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
    nib[2 * k] = _mm_unpacklo_epi8(lo, hi);
    nib[2 * k + 1] = _mm_unpackhi_epi8(lo, hi);
  }
  switch (first) {
    case 0: return shuffle_groups<0>(nib, groups, t, tex, col);
    case 1: return shuffle_groups<1>(nib, groups, t, tex, col);
    case 2: return shuffle_groups<2>(nib, groups, t, tex, col);
    default: return shuffle_groups<3>(nib, groups, t, tex, col);
  }
}

namespace {

// Byte shuffles that move nibble bytes first .. 15 of one vector and 0 ..
// first - 1 of the next into place; 0x80 gives zero.
struct AlignControls {
  alignas(16) uint8_t lo[4][16], hi[4][16];
  constexpr AlignControls() : lo{}, hi{} {
    for (int f = 0; f < 4; ++f)
      for (int i = 0; i < 16; ++i) {
        lo[f][i] = uint8_t(i + f < 16 ? i + f : 0x80);
        hi[f][i] = uint8_t(i + f >= 16 ? i + f - 16 : 0x80);
      }
  }
};
constexpr AlignControls kAlign;

// Loaded at kTail + 16 - r: 0 in the first r lanes, 0x80 after, where a
// table shuffle gives texel 0, which keeps its pixel.
alignas(16) constexpr uint8_t kTail[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

template <int Mode, bool Check>
[[gnu::target("ssse3"), gnu::always_inline]] inline void put8(uint16_t* out, __m128i t, __m128i c, uint16_t set_bit,
                                                              sw_spans::v8u& any) {
  sw_spans::v8u d;
  __builtin_memcpy(&d, out, sizeof d);
  sw_spans::v8u keep;
  const sw_spans::v8u res =
      sw_spans::textured8<Mode, Check>(d, sw_spans::v8u(t), sw_spans::v8u(c), set_bit, keep);
  __builtin_memcpy(out, &res, sizeof res);
  any |= ~keep;
}

// What every row of one rectangle shares: the tables' byte halves, the
// shuffles that start at its first texel, the mask of its last group of 16
// texels and where its texels start in a texture row.
struct DirectSetup {
  __m128i tl, th, cl, ch, ctl_lo, ctl_hi, tail;
  int n;         // pixels a row, 1 to 64
  int h0, need;  // first halfword within the page, halfwords read
  bool wrap;     // the row's halfwords wrap at the page's end
};

// Rows of G groups of 16 texels, the groups unrolled so that the nibble
// vectors and tables stay in registers; no store between the texels'
// lookup and their pixels' write.
template <int Mode, bool Check, int G>
[[gnu::target("ssse3")]] void direct_rows(const SwRasterTarget& t, uint16_t* row, int64_t y, int64_t i0, int64_t i1,
                                          int v, const SwTexelSource& src, const DirectSetup& s, uint16_t set_bit) {
  constexpr int K = G / 2 + 1;  // vectors of eight halfwords
  const __m128i tl = s.tl, th = s.th, cl = s.cl, ch = s.ch, ctl_lo = s.ctl_lo, ctl_hi = s.ctl_hi, tail = s.tail;
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const bool last_pair = s.n - 16 * (G - 1) > 8;  // the last group fills both halves
  const int col0 = (src.base_x + s.h0) & 1023;
  for (int64_t i = i0; i <= i1; ++i, row += t.width) {
    const int64_t yy = y + i;
    if (sw_row_skipped(t, yy)) continue;
    const uint16_t* vrow = src.vram + src.row(int(((v & 0xFF) + i) & 0xFF));
    alignas(16) uint16_t gathered[8 * K];
    const uint16_t* hw = vrow + col0;
    if (s.wrap) {
      for (int k = 0; k < s.need; ++k) gathered[k] = vrow[(src.base_x + ((s.h0 + k) & 63)) & 1023];
      hw = gathered;
    }
    // Eight halfwords become 32 nibble bytes in texel order.
    __m128i nib[2 * K];
    for (int k = 0; k < K; ++k) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hw + 8 * k));
      const __m128i lo = _mm_and_si128(w, low4), hi = _mm_and_si128(_mm_srli_epi16(w, 4), low4);
      nib[2 * k] = _mm_unpacklo_epi8(lo, hi);
      nib[2 * k + 1] = _mm_unpackhi_epi8(lo, hi);
    }
    sw_spans::v8u any = {};
    uint16_t* out = row;
    for (int g = 0; g < G; ++g, out += 16) {
      __m128i ix = _mm_or_si128(_mm_shuffle_epi8(nib[g], ctl_lo), _mm_shuffle_epi8(nib[g + 1], ctl_hi));
      if (g == G - 1) ix = _mm_or_si128(ix, tail);
      const __m128i a = _mm_shuffle_epi8(tl, ix), b = _mm_shuffle_epi8(th, ix);
      const __m128i c = _mm_shuffle_epi8(cl, ix), d = _mm_shuffle_epi8(ch, ix);
      put8<Mode, Check>(out, _mm_unpacklo_epi8(a, b), _mm_unpacklo_epi8(c, d), set_bit, any);
      if (g < G - 1 || last_pair)
        put8<Mode, Check>(out + 8, _mm_unpackhi_epi8(a, b), _mm_unpackhi_epi8(c, d), set_bit, any);
    }
    uint64_t any_halves[2];
    __builtin_memcpy(any_halves, &any, sizeof any_halves);
    if (any_halves[0] | any_halves[1]) sw_mark_row(t, int(yy));
  }
}

using DirectRows = void (*)(const SwRasterTarget&, uint16_t*, int64_t, int64_t, int64_t, int, const SwTexelSource&,
                            const DirectSetup&, uint16_t);
template <int Mode, bool Check>
constexpr DirectRows kDirectGroups[4] = {direct_rows<Mode, Check, 1>, direct_rows<Mode, Check, 2>,
                                         direct_rows<Mode, Check, 3>, direct_rows<Mode, Check, 4>};
template <bool Check>
constexpr const DirectRows* kDirectRows[5] = {kDirectGroups<-1, Check>, kDirectGroups<0, Check>,
                                              kDirectGroups<1, Check>, kDirectGroups<2, Check>,
                                              kDirectGroups<3, Check>};

[[gnu::target("ssse3")]] void direct_setup(DirectSetup& s, int u, int64_t j0, int64_t j1, const uint16_t* tex16,
                                           const uint16_t* col16) {
  const __m128i low8 = _mm_set1_epi16(0xFF);
  const auto halves = [&](const uint16_t* e, __m128i& lo, __m128i& hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 8));
    lo = _mm_packus_epi16(_mm_and_si128(a, low8), _mm_and_si128(b, low8));
    hi = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  };
  halves(tex16, s.tl, s.th);
  halves(col16, s.cl, s.ch);
  const int iu = int((u + j0) & 0xFF), first = iu & 3;
  s.ctl_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.lo[first]));
  s.ctl_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.hi[first]));
  s.n = int(j1 - j0 + 1);
  const int rem = s.n - 16 * ((s.n - 1) / 16);
  s.tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + 16 - rem));
  s.h0 = iu >> 2;
  s.need = sw_clut4_halfwords(s.n);
  s.wrap = s.h0 + s.need > 64;
}

}  // namespace

void sw_clut4_rows_direct(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0,
                          int64_t j1, int u, int v, const SwTexelSource& src, const uint16_t* tex16,
                          const uint16_t* col16, int rule, bool check, uint16_t set_bit) {
  DirectSetup s;
  direct_setup(s, u, j0, j1, tex16, col16);
  const DirectRows rows = (check ? kDirectRows<true>[rule] : kDirectRows<false>[rule])[(s.n - 1) / 16];
  rows(t, t.pixels + size_t(y + i0) * t.width + x + j0, y, i0, i1, v, src, s, set_bit);
}

namespace {
// Initialised before libgcc's own constructor may have run.
const bool s_have_ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
}  // namespace

bool sw_clut4_has_shuffle() { return s_have_ssse3; }

#else

void sw_clut4_run_shuffle(const uint16_t* hw, int first, int m, const SwClut4Tables& t, uint16_t* tex,
                          uint16_t* col) {
  sw_clut4_run_portable(hw, first, m, t, tex, col);
}

bool sw_clut4_has_shuffle() { return false; }

void sw_clut4_rows_direct(const SwRasterTarget&, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int, int,
                          const SwTexelSource&, const uint16_t*, const uint16_t*, int, bool, uint16_t) {}

#endif
