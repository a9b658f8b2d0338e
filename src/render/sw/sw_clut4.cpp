// 4-bit CLUT texel runs, portable and by byte shuffles.
#include "render/sw/sw_clut4.h"

#include <cstring>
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

#endif
