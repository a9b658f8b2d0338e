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
// table shuffle gives 0: the lane does not write, so it keeps its pixel.
alignas(16) constexpr uint8_t kTail[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// What every row of one rectangle shares: the byte halves of what each of
// the 16 texels writes (its colour, blending bit and the mask bit to set),
// a byte each saying whether the texel writes (it is not 0) and whether it
// blends, the shuffles that start at its first texel, the mask of its last
// group of 16 texels and where its texels start in a texture row.
struct DirectSetup {
  __m128i ol, oh, writes, blends, ctl_lo, ctl_hi, tail;
  int n;         // pixels a row, 1 to 64
  int h0, need;  // first halfword within the page, halfwords read
  bool wrap;     // the row's halfwords wrap at the page's end
};

// Eight pixels out of what their texels write (o) and the lanes that write
// (wr) and blend (bl): sw_spans::textured8's rule with the texel's parts
// looked up rather than worked out. The lanes written join any.
template <int Mode, bool Check>
[[gnu::target("ssse3"), gnu::always_inline]] inline void put8(uint16_t* out, __m128i o, __m128i wr, __m128i bl,
                                                              __m128i& any) {
  using sw_spans::v8u;
  v8u d;
  __builtin_memcpy(&d, out, sizeof d);
  v8u c = v8u(o), w = v8u(wr);
  if constexpr (Mode >= 0) {
    // A blending texel has its bit 15 set, which the blend drops.
    const v8u blended = (sw_spans::blend8<Mode>(d, c) | 0x8000) & v8u(bl);
    c = blended | (c & ~v8u(bl));
  } else {
    (void)bl;
  }
  if constexpr (Check) w &= ~v8u(sw_spans::v8s(d) >> 15);  // a set mask bit keeps its pixel
  const v8u res = (c & w) | (d & ~w);
  __builtin_memcpy(out, &res, sizeof res);
  if constexpr (Check) any = _mm_or_si128(any, __m128i(w));
}

// Rows of G groups of 16 texels, the groups unrolled so that the nibble
// vectors and tables stay in registers; no store between the texels'
// lookup and their pixels' write. Aligned: the first texel starts a
// halfword, so the nibbles need no moving.
template <int Mode, bool Check, int G, bool Aligned>
[[gnu::target("ssse3")]] void direct_rows(const SwRasterTarget& t, uint16_t* row, int64_t y, int64_t i0, int64_t i1,
                                          int v, const SwTexelSource& src, const DirectSetup& s) {
  constexpr int K = G / 2 + 1;  // vectors of eight halfwords
  const __m128i ol = s.ol, oh = s.oh, writes = s.writes, blends = s.blends, ctl_lo = s.ctl_lo,
                ctl_hi = s.ctl_hi, tail = s.tail;
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const bool last_pair = s.n - 16 * (G - 1) > 8;  // the last group fills both halves
  const int col0 = (src.base_x + s.h0) & 1023;
  // Held in locals, as the pixel stores could otherwise change them.
  const SwTexelSource in = src;
  const size_t width = size_t(t.width);
  const bool skips = t.skipped_parity >= 0, wrap = s.wrap;
  const bool marks = sw_marks_rows(t);
  for (int64_t i = i0; i <= i1; ++i, row += width) {
    const int64_t yy = y + i;
    if (skips && sw_row_skipped(t, yy)) continue;
    const uint16_t* vrow = in.vram + in.row(int(((v & 0xFF) + i) & 0xFF));
    alignas(16) uint16_t gathered[8 * K];
    const uint16_t* hw = vrow + col0;
    if (wrap) [[unlikely]] {
      for (int k = 0; k < s.need; ++k) gathered[k] = vrow[(in.base_x + ((s.h0 + k) & 63)) & 1023];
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
    // The lanes written; without the mask test, the texels that write.
    __m128i any = _mm_setzero_si128();
    uint16_t* out = row;
    for (int g = 0; g < G; ++g, out += 16) {
      __m128i ix = nib[g];
      if constexpr (!Aligned) ix = _mm_or_si128(_mm_shuffle_epi8(ix, ctl_lo), _mm_shuffle_epi8(nib[g + 1], ctl_hi));
      if (g == G - 1) ix = _mm_or_si128(ix, tail);
      const __m128i a = _mm_shuffle_epi8(ol, ix), b = _mm_shuffle_epi8(oh, ix);
      const __m128i wr = _mm_shuffle_epi8(writes, ix);
      const __m128i bl = Mode >= 0 ? _mm_shuffle_epi8(blends, ix) : wr;
      if constexpr (!Check) any = _mm_or_si128(any, wr);
      put8<Mode, Check>(out, _mm_unpacklo_epi8(a, b), _mm_unpacklo_epi8(wr, wr), _mm_unpacklo_epi8(bl, bl), any);
      if (g < G - 1 || last_pair)
        put8<Mode, Check>(out + 8, _mm_unpackhi_epi8(a, b), _mm_unpackhi_epi8(wr, wr), _mm_unpackhi_epi8(bl, bl),
                          any);
    }
    if (marks && _mm_movemask_epi8(any)) gpu_vram_dirty_mark_row_impl(int(yy));
  }
}

using DirectRows = void (*)(const SwRasterTarget&, uint16_t*, int64_t, int64_t, int64_t, int, const SwTexelSource&,
                            const DirectSetup&);
template <int Mode, bool Check, bool Aligned>
constexpr DirectRows kDirectGroups[4] = {direct_rows<Mode, Check, 1, Aligned>, direct_rows<Mode, Check, 2, Aligned>,
                                         direct_rows<Mode, Check, 3, Aligned>, direct_rows<Mode, Check, 4, Aligned>};
template <bool Check, bool Aligned>
constexpr const DirectRows* kDirectRows[5] = {kDirectGroups<-1, Check, Aligned>, kDirectGroups<0, Check, Aligned>,
                                              kDirectGroups<1, Check, Aligned>, kDirectGroups<2, Check, Aligned>,
                                              kDirectGroups<3, Check, Aligned>};

// The texels' colours are modulated here, in registers.
[[gnu::target("ssse3"), gnu::always_inline]] inline void direct_setup(DirectSetup& s, int u, int64_t j0, int64_t j1,
                                                                    const uint16_t* tex16,
                                                                    const sw_spans::Modulation& mod,
                                                                    uint16_t set_bit) {
  const __m128i low8 = _mm_set1_epi16(0xFF), bit15 = _mm_set1_epi16(int16_t(0x8000)), zero = _mm_setzero_si128();
  const sw_spans::v8s kr = sw_spans::v8s{} + mod.mr, kg16 = sw_spans::v8s{} + int16_t(mod.mg * 16), kb = sw_spans::v8s{} + mod.mb;
  __m128i o[2], wr[2], bl[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex16 + 8 * h));
    const __m128i c = mod.neutral ? tx : __m128i(sw_spans::modulate8(sw_spans::v8s(tx), kr, kg16, kb));
    o[h] = _mm_or_si128(_mm_or_si128(c, _mm_and_si128(tx, bit15)), _mm_set1_epi16(int16_t(set_bit)));
    wr[h] = _mm_xor_si128(_mm_cmpeq_epi16(tx, zero), _mm_set1_epi16(-1));
    bl[h] = _mm_srai_epi16(tx, 15);
  }
  s.ol = _mm_packus_epi16(_mm_and_si128(o[0], low8), _mm_and_si128(o[1], low8));
  s.oh = _mm_packus_epi16(_mm_srli_epi16(o[0], 8), _mm_srli_epi16(o[1], 8));
  s.writes = _mm_packs_epi16(wr[0], wr[1]);
  s.blends = _mm_packs_epi16(bl[0], bl[1]);
  const int iu = int((u + j0) & 0xFF), first = iu & 3;
  s.ctl_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.lo[first]));
  s.ctl_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.hi[first]));
  const unsigned n = unsigned(j1 - j0 + 1);
  s.n = int(n);
  const int rem = int(n - 16 * ((n - 1) / 16));
  s.tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + 16 - rem));
  s.h0 = iu >> 2;
  s.need = sw_clut4_halfwords(s.n);
  s.wrap = s.h0 + s.need > 64;
}

}  // namespace

[[gnu::target("ssse3")]] void sw_clut4_rows_direct(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0,
                                                   int64_t i1, int64_t j0, int64_t j1, int u, int v,
                                                   const SwTexture& tex) {
  const SwTexelSource src(tex);
  alignas(16) uint16_t tex16[16];
  src.clut16(tex16);
  const sw_spans::Modulation mod(true);
  const sw_spans::Writer w = sw_spans::writer_now();
  const int rule = w.rule;
  const bool check = w.check;
  DirectSetup s;
  direct_setup(s, u, j0, j1, tex16, mod, w.set_bit);
  const bool aligned = ((u + j0) & 3) == 0;
  const DirectRows* const by_groups = check ? (aligned ? kDirectRows<true, true>[rule] : kDirectRows<true, false>[rule])
                                            : (aligned ? kDirectRows<false, true>[rule] : kDirectRows<false, false>[rule]);
  const DirectRows rows = by_groups[unsigned(s.n - 1) / 16];
  rows(t, t.pixels + size_t(y + i0) * t.width + x + j0, y, i0, i1, v, src, s);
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
                          const SwTexture&) {}

#endif
