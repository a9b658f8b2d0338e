// Code-page guard. Pages of the first 64 KiB become dirty when a guest store
// writes them (the bus keeps those bits in g_dirty_ram_low_pages); any page
// becomes dirty when marked executable. The test merges both.
#include "core/code_pages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "core/exec_services.h"
#include "core/kernel_bless.h"
#include "exec/overlay_dispatch.h"
#include "base/env_switches.h"

namespace {

uint32_t s_dirty[64];
// Text guard: the registered image (an owned copy) and its page bitmaps.
std::vector<uint8_t> s_image;
uint32_t s_diverged[64];
uint32_t s_foreign[64];
uint32_t s_foreign_pages = 0;
uint32_t s_diverged_pages = 0;
uint64_t s_native_blocked = 0;
uint64_t s_exact_mismatches = 0;
uint32_t s_last_mismatch[5];

inline bool bit(const uint32_t* map, uint32_t page) { return (map[(page >> 5) & 63] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* map, uint32_t page) { map[(page >> 5) & 63] |= 1u << (page & 31); }

bool env_switch(const char* name) {
    return base_env_on(name);
}

// Physical RAM offset of a guest address, or false outside RAM.
bool ram_offset(uint32_t address, uint32_t* out) {
    uint32_t p = address & 0x1FFFFFFFu;
    if (!(p >> 23)) p &= g_psx_ram_mask;
    if (p >= g_psx_ram_size) return false;
    *out = p;
    return true;
}

// PSX_FORCE_INTERP (bit 0) and PSX_SHELLWIN_INTERP (bit 1), read at the
// first query (bit 2 then set), so that a query tests one word for both.
std::atomic<int> s_interp_switches{0};

__attribute__((noinline, cold)) int read_interp_switches() {
    const int v = 4 | (env_switch("PSX_FORCE_INTERP") ? 1 : 0) | (env_switch("PSX_SHELLWIN_INTERP") ? 2 : 0);
    s_interp_switches.store(v, std::memory_order_relaxed);
    return v;
}

bool page_dirty(uint32_t p) {
    const uint32_t page = p >> 12;
    if (page < 16 && (g_dirty_ram_low_pages & (1u << page))) return true;
    return (s_dirty[(page >> 5) & 63] >> (page & 31)) & 1;
}

// Dirty by the RAM layout and the page bits, at RAM offset p.
inline int layout_dirty(uint32_t p) {
    if (p >= g_overlay_region_floor) return 1;
    if (p >= 0x10000u && p < g_text_image_lo) return 1;
    return page_dirty(p) ? 1 : 0;
}

// The query while the switches are unread or force interpreting: apart, so
// that the usual query sets up no frame.
__attribute__((noinline, cold)) int switched_dirty(uint32_t address, int switches) {
    if (switches == 0) switches = read_interp_switches();
    uint32_t p;
    if (!ram_offset(address, &p)) return 0;
    if ((switches & 1) && p >= 0x10000u) return 1;
    if ((switches & 2) && p >= 0x30000u && p < 0x5B000u) return 1;
    return layout_dirty(p);
}

inline int is_dirty(uint32_t address) {
    const int switches = s_interp_switches.load(std::memory_order_relaxed);
    if (__builtin_expect(switches != 4, 0)) return switched_dirty(address, switches);
    uint32_t p;
    if (!ram_offset(address, &p)) return 0;
    return layout_dirty(p);
}

// The call target test past the kept targets: what it finds clean is kept
// when the answer rests on what forgets them alone (no page of the first
// 64 KiB, whose bits the bus keeps apart, and the switches read as off).
__attribute__((noinline)) int call_target_dirty_tested(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys > 0xFFFFu && is_dirty(address)) return 1;
    uint32_t p;
    if (s_interp_switches.load(std::memory_order_relaxed) == 4 &&
        (phys <= 0xFFFFu || !ram_offset(address, &p) || p >= 0x10000u))
        g_clean_call_targets[(address >> 2) & 63] = address;
    return 0;
}

}  // namespace

// Inlined into its callers (under LTO): a guest call tests the page with no
// host call.
extern "C" __attribute__((always_inline)) int dirty_ram_is_dirty(uint32_t address) { return is_dirty(address); }

// Inlined into the interpreter's call (under LTO): a call into clean code
// found so before makes one compare.
__attribute__((always_inline)) int dirty_ram_call_target_dirty(uint32_t address) {
    if (g_clean_call_targets[(address >> 2) & 63] == address) return 0;
    return call_target_dirty_tested(address);
}

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    uint32_t p;
    if (length == 0 || !ram_offset(address, &p)) return;
    uint64_t end = uint64_t(p) + length;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    uint32_t added = 0;
    for (uint64_t page = p >> 12; page <= (end - 1) >> 12; ++page) {
        uint32_t& word = s_dirty[(page >> 5) & 63];
        const uint32_t bit = 1u << (page & 31);
        added |= ~word & bit;
        word |= bit;
    }
    ++g_dirty_ram_code_gen;
    // A DMA marks word by word: kept targets stay right while no page turns.
    if (added) memory_forget_clean_call_targets();
}

void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000u) return;
    const uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    for (uint32_t page = lo >> 12; (page << 12) < hi; ++page)
        s_dirty[(page >> 5) & 63] &= ~(1u << (page & 31));
    memory_forget_clean_call_targets();
}

uint32_t dirty_ram_get_bitmap() { return dirty_ram_get_bitmap_word(0); }

uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    if (index >= 64) return 0;
    uint32_t w = s_dirty[index];
    if (index == 0) w |= g_dirty_ram_low_pages & 0xFFFFu;
    return w;
}

uint32_t dirty_ram_get_bitmap_word_count() { return (g_psx_ram_size / 4096 + 31) / 32; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    std::memset(s_dirty, 0, sizeof s_dirty);
    g_dirty_ram_low_pages = 0;
    const uint32_t n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; words && i < n && i < 64; ++i) s_dirty[i] = words[i];
    g_dirty_ram_low_pages = s_dirty[0] & 0xFFFFu;
    psx_full_store_pages_refresh();
    ++g_dirty_ram_code_gen;
    memory_forget_clean_call_targets();
}

void dirty_ram_reset_for_boot() {
    std::memset(s_dirty, 0, sizeof s_dirty);
    memory_forget_clean_call_targets();
    std::memset(s_diverged, 0, sizeof s_diverged);
    std::memset(s_foreign, 0, sizeof s_foreign);
    s_diverged_pages = 0;
    // Modified-text and overlay-watch bitmaps, page generations and the four
    // interpreter coverage bitmaps (executed pages, executed words, dispatch
    // entries and the three per-segment dispatch maps); bumps the generation.
    memory_clear_code_page_bookkeeping();
}

namespace {
// Calls fn(page) for the pages of the range clipped to RAM.
template <typename Fn>
void for_pages(uint32_t address, uint32_t length, Fn fn) {
    uint32_t p;
    if (length == 0 || !ram_offset(address, &p)) return;
    uint64_t end = uint64_t(p) + length;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    for (uint64_t page = p >> 12; page <= (end - 1) >> 12 && page < 2048; ++page) fn(uint32_t(page));
}
}  // namespace

void overlay_watch_set_range(uint32_t address, uint32_t length) {
    for_pages(address, length, [](uint32_t page) { g_overlay_code_page_bitmap[page >> 5] |= 1u << (page & 31); });
    psx_full_store_pages_refresh();
}

void overlay_watch_clear_range(uint32_t address, uint32_t length) {
    for_pages(address, length, [](uint32_t page) { g_overlay_code_page_bitmap[page >> 5] &= ~(1u << (page & 31)); });
    psx_full_store_pages_refresh();
}

uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t sum = 0;
    for_pages(address, length, [&](uint32_t page) { sum += overlay_page_gen[page]; });
    return sum;
}

// --- text image guard ------------------------------------------------------

extern "C" {
PsxTextImage g_dirty_ram_text_image = {nullptr, 0, 0};
}

namespace {

bool force_interp() {
    static const int force = env_switch("PSX_FORCE_INTERP");
    return force;
}

bool image_registered() { return g_dirty_ram_text_image.data != nullptr; }

// RAM and image bytes differ in [a, a + n) (inside both); first difference.
bool ram_differs(uint32_t a, uint32_t n, uint32_t* at) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    for (uint32_t k = 0; k < n; ++k) {
        if (g_psx_ram[a + k] != t.data[a + k - t.start]) {
            if (at) *at = a + k;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" void dirty_ram_register_text_image(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!bytes || length == 0 || address >= g_psx_ram_size) return;
    const uint32_t n = length < g_psx_ram_size - address ? length : g_psx_ram_size - address;
    s_image.assign(bytes, bytes + n);
    g_dirty_ram_text_image = {s_image.data(), address, address + n};
    std::memset(g_dirty_ram_text_diff_bits, 0, sizeof g_dirty_ram_text_diff_bits);
    memory_text_image_changed();
    std::memset(s_diverged, 0, sizeof s_diverged);
    std::memset(s_foreign, 0, sizeof s_foreign);
    s_foreign_pages = s_diverged_pages = 0;
    s_native_blocked = s_exact_mismatches = 0;
    std::memset(s_last_mismatch, 0, sizeof s_last_mismatch);
}

extern "C" void dirty_ram_unregister_text_image(void) {
    s_image.clear();
    s_image.shrink_to_fit();
    g_dirty_ram_text_image = {nullptr, 0, 0};
    memory_text_image_changed();
}

int dirty_ram_text_image_registered() { return image_registered() ? 1 : 0; }

int dirty_ram_text_image_range(uint32_t* lo_out, uint32_t* hi_out) {
    if (lo_out) *lo_out = g_dirty_ram_text_image.start;
    if (hi_out) *hi_out = g_dirty_ram_text_image.end;
    return dirty_ram_text_image_registered();
}

extern "C" int dirty_ram_text_native_ok(uint32_t a) {
    if (force_interp() && a >= 0x10000u) return 0;
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (!t.data || a < t.start || a >= t.end) return is_dirty(a) ? 0 : 1;
    const uint32_t page = a >> 12;
    if ((s_foreign_pages && bit(s_foreign, page)) || bit(s_diverged, page)) {
        ++s_native_blocked;
        return 0;
    }
    if (!bit(g_dirty_ram_text_diff_bits, page) && !page_dirty(a)) return 1;
    const uint32_t n = t.end - a < 256u ? t.end - a : 256u;
    if (!ram_differs(a, n, nullptr)) return 1;
    set_bit(s_diverged, page);
    ++s_diverged_pages;
    ++s_native_blocked;
    return 0;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (!ranges || count == 0 || !t.data || force_interp()) return 0;
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t a = ranges[2 * r] & 0x1FFFFFFFu, len = ranges[2 * r + 1];
        if (len == 0 || a < t.start || uint64_t(a) + len > t.end) return 0;
        const uint32_t first = a >> 12, last = uint32_t((uint64_t(a) + len - 1) >> 12);
        for (uint32_t pg = first; s_foreign_pages && pg <= last; ++pg)
            if (bit(s_foreign, pg)) return 0;
        for (uint32_t pg = first; pg <= last; ++pg) {
            if (!bit(g_dirty_ram_text_diff_bits, pg) && !page_dirty(pg << 12)) continue;
            uint32_t at = 0;
            if (ram_differs(a, len, &at)) {
                ++s_exact_mismatches;
                s_last_mismatch[0] = a;
                s_last_mismatch[1] = len;
                s_last_mismatch[2] = at;
                s_last_mismatch[3] = g_psx_ram[at];
                s_last_mismatch[4] = t.data[at - t.start];
                ++s_native_blocked;
                return 0;
            }
            break;  // the whole range was compared
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (!t.data || length == 0) return 0;
    const uint64_t a = address & 0x1FFFFFFFu;
    return a < t.end && a + length > t.start;
}

void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (!t.data || !bytes || length == 0) return;
    const uint64_t a = address & 0x1FFFFFFFu, end = a + length;
    const uint64_t lo = a > t.start ? a : t.start, hi = end < t.end ? end : t.end;
    if (lo >= hi) return;
    uint8_t* img = s_image.data();
    const uint8_t* src = bytes + (lo - a);
    if (std::memcmp(img + (lo - t.start), src, hi - lo) == 0) return;
    std::memcpy(img + (lo - t.start), src, hi - lo);
    for (uint64_t pg = lo >> 12; pg <= (hi - 1) >> 12; ++pg) {
        if (bit(s_diverged, uint32_t(pg))) {
            s_diverged[(pg >> 5) & 63] &= ~(1u << (pg & 31));
            if (s_diverged_pages) --s_diverged_pages;
        }
    }
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t address, uint32_t length,
                                          const uint32_t* page_crcs, uint32_t page_crc_count,
                                          uint32_t source_address, uint32_t source_length,
                                          uint32_t* first_foreign_out) {
    std::memset(s_foreign, 0, sizeof s_foreign);
    s_foreign_pages = 0;
    if (first_foreign_out) *first_foreign_out = 0;
    if (address >= g_psx_ram_size) return 0;
    if (length > g_psx_ram_size - address) length = g_psx_ram_size - address;
    s_foreign_pages = psx_text_source_mismatch(image, address, length, page_crcs, page_crc_count, source_address,
                                               source_length, s_foreign, 64, first_foreign_out);
    return s_foreign_pages;
}

uint32_t dirty_ram_text_foreign_pages() { return s_foreign_pages; }
uint32_t dirty_ram_text_diverged_pages() { return s_diverged_pages; }
uint64_t dirty_ram_text_native_blocked() { return s_native_blocked; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t* detail_out) {
    if (count_out) *count_out = s_exact_mismatches;
    if (detail_out) std::memcpy(detail_out, s_last_mismatch, sizeof s_last_mismatch);
}

uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < 64 ? g_dirty_ram_text_diff_bits[index] : 0;
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) { return index < 64 ? s_diverged[index] : 0; }
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t index) { return index < 64 ? s_foreign[index] : 0; }

void dirty_ram_text_guard_resync_after_restore() {
    std::memset(g_dirty_ram_text_diff_bits, 0, sizeof g_dirty_ram_text_diff_bits);
    std::memset(s_diverged, 0, sizeof s_diverged);
    s_diverged_pages = 0;
    const PsxTextImage& t = g_dirty_ram_text_image;
    const uint32_t hi = !t.data ? 0 : t.end < g_psx_ram_size ? t.end : g_psx_ram_size;
    for (uint32_t pg = t.start >> 12; (uint64_t(pg) << 12) < hi; ++pg) {
        const uint32_t lo = (pg << 12) > t.start ? (pg << 12) : t.start;
        const uint64_t pe = (uint64_t(pg) + 1) << 12;
        const uint32_t e = pe < hi ? uint32_t(pe) : hi;
        if (lo < e && ram_differs(lo, e - lo, nullptr)) set_bit(g_dirty_ram_text_diff_bits, pg);
    }
    psx_full_store_pages_refresh();
}

void overlay_watch_invalidate_after_ram_restore() {
    for (uint32_t& g : overlay_page_gen) ++g;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    overlay_loader_revalidate_mappings();
}
