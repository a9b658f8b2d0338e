// Code-page guard. Pages of the first 64 KiB become dirty when a guest store
// writes them (the bus keeps those bits in g_dirty_ram_low_pages); any page
// becomes dirty when marked executable. The test merges both.
#include "exec/code_pages.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"

namespace {

uint32_t s_dirty[64];

bool env_switch(const char* name) {
    const char* e = std::getenv(name);
    return e && e[0] && e[0] != '0';
}

// Physical RAM offset of a guest address, or false outside RAM.
bool ram_offset(uint32_t address, uint32_t* out) {
    uint32_t p = address & 0x1FFFFFFFu;
    if (!(p >> 23)) p &= g_psx_ram_mask;
    if (p >= g_psx_ram_size) return false;
    *out = p;
    return true;
}

bool page_dirty(uint32_t p) {
    const uint32_t page = p >> 12;
    if (page < 16 && (g_dirty_ram_low_pages & (1u << page))) return true;
    return (s_dirty[(page >> 5) & 63] >> (page & 31)) & 1;
}

}  // namespace

extern "C" int dirty_ram_is_dirty(uint32_t address) {
    static const int force = env_switch("PSX_FORCE_INTERP");
    static const int shellwin = env_switch("PSX_SHELLWIN_INTERP");
    uint32_t p;
    if (!ram_offset(address, &p)) return 0;
    if (force && p >= 0x10000u) return 1;
    if (shellwin && p >= 0x30000u && p < 0x5B000u) return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p >= 0x10000u && p < g_text_image_lo) return 1;
    return page_dirty(p) ? 1 : 0;
}

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    uint32_t p;
    if (length == 0 || !ram_offset(address, &p)) return;
    uint64_t end = uint64_t(p) + length;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    for (uint64_t page = p >> 12; page <= (end - 1) >> 12; ++page)
        s_dirty[(page >> 5) & 63] |= 1u << (page & 31);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000u) return;
    const uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    for (uint32_t page = lo >> 12; (page << 12) < hi; ++page)
        s_dirty[(page >> 5) & 63] &= ~(1u << (page & 31));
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
    ++g_dirty_ram_code_gen;
}

void dirty_ram_reset_for_boot() {
    std::memset(s_dirty, 0, sizeof s_dirty);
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
}

void overlay_watch_clear_range(uint32_t address, uint32_t length) {
    for_pages(address, length, [](uint32_t page) { g_overlay_code_page_bitmap[page >> 5] &= ~(1u << (page & 31)); });
}

uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t sum = 0;
    for_pages(address, length, [&](uint32_t page) { sum += overlay_page_gen[page]; });
    return sum;
}
