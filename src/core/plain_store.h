// The bus's test for a plain RAM store, inline so that the block runner's
// stores make no call for it. Emulation thread only.
#pragma once
#include <stdint.h>

#include "core/memory.h"

extern "C" {
// The status word the store path reads for the isolated cache (never null).
extern uint32_t* g_psx_store_sr_ptr;
// Pages the registered text image covers: a store there is compared with the
// image until its page's difference bit is set.
extern uint32_t g_psx_text_pages[64];
// Pages whatever store there takes the full path: overlay code, pages still
// compared with the text image, low pages not yet written. The union of
// g_overlay_code_page_bitmap, psx_text_pages_pending and the clear bits of
// g_dirty_ram_low_pages, so that a store tests one word: whoever changes one
// of them calls psx_full_store_pages_refresh() (core/memory.h) afterwards. A
// bit left set only costs the full path; one left clear skips its notes.
extern uint32_t g_psx_full_store_pages[64];
}

// Pages of bitmap word w a store there still compares with the text image.
__attribute__((always_inline)) inline uint32_t psx_text_pages_pending(uint32_t w) {
    return g_psx_text_pages[w] & ~g_dirty_ram_text_diff_bits[w];
}

// The RAM offset a guest store of W bytes of v at a goes to when the bus
// would take its plain path, or 0xFFFFFFFF when it needs the full algorithm
// (an isolated cache, other regions, guarded or watched words, a first write
// to a low page, overlay or text-image pages; with ExecMarks false also a page
// whose code has run). The caller has already found the watch word clear;
// with Isolation false, the cache not isolated too.
template <unsigned W, bool ExecMarks = false, bool Isolation = true>
__attribute__((always_inline)) inline uint32_t psx_plain_ram_offset(uint32_t a, uint32_t v) {
    // One test and branch each, the commonest failure first: a store that
    // passes them all (the usual one) then makes no work for the others.
    if (__builtin_expect((a & 0x1F800000u) || a >= 0xC0000000u, 0)) return 0xFFFFFFFFu;
    if (Isolation && __builtin_expect(*g_psx_store_sr_ptr & 0x10000u, 0)) return 0xFFFFFFFFu;
    const uint32_t p = a & 0x1FFFFFFFu & g_psx_ram_mask;
    if (__builtin_expect(p <= 15, 0)) return 0xFFFFFFFFu;
    if constexpr (W == 4) {
        if (__builtin_expect(v == 0x2000u, 0)) return 0xFFFFFFFFu;
        if (__builtin_expect(p == kPsxWatchedRamWord, 0)) return 0xFFFFFFFFu;
    }
    const uint32_t page = p >> 12, w = page >> 5;
    const uint32_t code = (ExecMarks ? 0u : g_dirty_ram_exec_page_bitmap[w]) | g_psx_full_store_pages[w];
    return ((code >> (page & 31)) & 1u) ? 0xFFFFFFFFu : p;
}

// Whether no guest store needs the full algorithm for the store watch or an
// isolated cache, which psx_store_offset_code<false> leaves to its caller.
__attribute__((always_inline)) inline bool psx_store_modes_plain() {
    return g_psx_store_watch == 0 && !(*g_psx_store_sr_ptr & 0x10000u);
}

// The RAM offset a guest store of width bytes goes to when the bus would take
// its plain path, a page whose code has run counting as plain too, with in
// *code whether that page's code has run (0xFFFFFFFF: the full path).
// Modes false: the caller found psx_store_modes_plain().
template <bool Modes = true>
__attribute__((always_inline)) inline uint32_t psx_store_offset_code(uint32_t addr, uint32_t value, uint32_t width,
                                                                    bool* code) {
    *code = false;
    if (Modes && g_psx_store_watch != 0) return 0xFFFFFFFFu;
    uint32_t p;
    switch (width) {
    case 1: p = psx_plain_ram_offset<1, true, Modes>(addr, value & 0xFFu); break;
    case 2: p = psx_plain_ram_offset<2, true, Modes>(addr, value & 0xFFFFu); break;
    default: p = psx_plain_ram_offset<4, true, Modes>(addr, value); break;
    }
    if (p != 0xFFFFFFFFu) *code = (g_dirty_ram_exec_page_bitmap[p >> 17] >> ((p >> 12) & 31)) & 1u;
    return p;
}
