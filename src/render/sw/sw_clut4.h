// 4-bit CLUT texel runs: the texels of one texture row, in order, and their
// modulated colours, both read from 16-entry tables made once per primitive
// (a 4-bit texel has only 16 values, so its modulated colour is fixed by
// them too). Emulation thread only.
#pragma once
#include <cstdint>

#include "render/sw/sw_internal.h"
#include "render/sw/sw_spans.h"

// The 16 texels and their colours, also split into low and high bytes.
struct SwClut4Tables {
  alignas(16) uint16_t tex[16];
  alignas(16) uint16_t col[16];
  alignas(16) uint8_t tex_lo[16], tex_hi[16], col_lo[16], col_hi[16];
};

// Fills the byte halves from tex and col.
void sw_clut4_split(SwClut4Tables& t);

// Halfwords a run of m texels (up to 64) from any nibble of hw[0] may
// read: eight for each two groups of 16 texels and one more group.
inline int sw_clut4_halfwords(int m) { return int(((((unsigned(m) + 7) & ~7u) + 15) / 16 + 2) / 2 * 8); }

// tex[i] and col[i] for texels first .. first + m - 1 of the halfwords at hw
// (four to a halfword, lowest nibble first), for i < m rounded up to 8;
// both arrays have room for 8 more. Both forms give the same results; the
// byte-shuffle one needs SSSE3 (sw_clut4_has_shuffle).
void sw_clut4_run_portable(const uint16_t* hw, int first, int m, const SwClut4Tables& t, uint16_t* tex,
                           uint16_t* col);
void sw_clut4_run_shuffle(const uint16_t* hw, int first, int m, const SwClut4Tables& t, uint16_t* tex,
                          uint16_t* col);
bool sw_clut4_has_shuffle();

// Rows i0 .. i1 of a 4-bit rectangle at scale 1 without a texture window,
// columns j0 .. j1 (at most 64 of them), written straight from the primitive's 16 texels and
// their colours (modulated by the current command colour) by byte shuffles
// under the current write rule; needs SSSE3 (sw_clut4_has_shuffle). It
// reads the texels, CLUT, modulation and rule itself, so a sprite hands
// over no more than its place. Each row's pixels past j1 up to a multiple
// of 8 are read and written back unchanged, so the caller makes sure they
// lie in the target.
void sw_clut4_rows_direct(const SwRasterTarget& t, int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0,
                          int64_t j1, int u, int v, const SwTexture& tex);
