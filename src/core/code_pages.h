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
// Whether a call to address goes to a dirty page above the first 64 KiB (its
// physical address, before the RAM mirror; is_local_dirty_target).
int dirty_ram_call_target_dirty(uint32_t address);

// Pages covered by loaded overlay libraries: their generation counters move
// on every guest store into them.
void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);

// Text image guard (registration: core/exec_services.h; the native check of
// one function entry, dirty_ram_text_native_ok: exec/abi/psx_abi.h).
int dirty_ram_text_image_registered();
int dirty_ram_text_image_range(uint32_t* lo_out, uint32_t* hi_out);
// 1 when every (address, length) pair may run natively.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length);
// Host patches of game text: the image takes the bytes, diverged pages clear.
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t address, uint32_t length,
                                          const uint32_t* page_crcs, uint32_t page_crc_count,
                                          uint32_t source_address, uint32_t source_length,
                                          uint32_t* first_foreign_out);
uint32_t dirty_ram_text_foreign_pages();
uint32_t dirty_ram_text_diverged_pages();
uint64_t dirty_ram_text_native_blocked();
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t* detail_out);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t index);
void dirty_ram_text_guard_resync_after_restore();
// After a state restore replaced RAM: page generations, text guard, kernel
// verdicts and overlay mappings.
void overlay_watch_invalidate_after_ram_restore();
