// Code-page guard: which 4 KiB pages of guest RAM compiled code must not run
// from. Emulation thread only.
#pragma once
#include <cstdint>

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);
void dirty_ram_clear_image_baseline();
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
void dirty_ram_reset_for_boot();

// Pages covered by loaded overlay libraries: their generation counters move
// on every guest store into them.
void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);
