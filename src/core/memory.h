// Guest memory map and bus: RAM (2 or 8 MiB), scratchpad, BIOS ROM, device
// register window, mod arenas and the cache control register. Every guest load
// and store goes through here. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#define PSX_RAM_BUFFER_SIZE 0x800000u
#define PSX_BIOS_SIZE 0x80000u
#define PSX_SCRATCHPAD_SIZE 1024u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u
#define PSX_KBLESS_MAX_BODIES 16384u

#ifdef __cplusplus
extern "C" {
#endif

// Loads the BIOS and resets guest memory; returns 0, or -1 with a line on
// standard error when the BIOS file is missing or shorter than 512 KiB. A
// null path loads a blank (all-zero) ROM.
int memory_init(const char* bios_path);
// Clears the store-side code bookkeeping shared by the bus and the code-page
// guard (low and diverged pages, executable and overlay page maps, page
// generations, coverage bitmaps) and starts a new code generation.
void memory_clear_code_page_bookkeeping(void);

int psx_mod_set_main_ram_8mb(int enable);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
uint32_t memory_get_ram_bytes(void);
bool psx_ram_8mb_active(void);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
// Increases at every BIOS load; 0 before the first.
uint64_t memory_bios_load_generation(void);
void memory_set_sr_ptr(uint32_t* sr);
// Points the CPU's six load and store callbacks at the bus.
void memory_attach_cpu(CPUState* cpu);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_cache_ctrl(void);
void memory_set_cache_ctrl(uint32_t value);

uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
uint8_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);

// The store of width bytes of value at RAM offset p that the bus makes when
// psx_store_offset_code (core/plain_store.h) gave p for it, its page's code
// having run (and nothing has changed since): the count, the page's code
// bookkeeping and the write. A plain store is the counter's increment and the
// write; such a store differs only in clearing that page's executed-PC marks,
// and reads nothing of the clock or the CPU. marked: the page counts as one
// whose code has run even with its bit clear, so that a caller about to set
// marks there may leave them to the clearing.
void psx_store_ram_but_code_marks(uint32_t p, uint32_t value, uint32_t width, bool marked);

// Whether a DMA transfer may store `count` words upward from RAM offset p as
// one run (psx_dma_store_ram_run) with nothing able to tell it from its
// psx_write_word stores made between the device's reads: no watch but the
// transfer's, the run inside RAM and off overlay code.
bool psx_dma_ram_run_plain(uint32_t p, uint32_t count);
// Those stores, each with its notes, and g_dma_cur_madr left at the last word.
void psx_dma_store_ram_run(uint32_t p, const uint32_t* words, uint32_t count);
// The same stores going downward: words[i] at p - 4 * i (a run that
// psx_dma_ram_run_plain allowed from its lowest word).
void psx_dma_store_ram_run_down(uint32_t p, const uint32_t* words, uint32_t count);

void psx_host_write_word(uint32_t addr, uint32_t value);
// Puts saved bytes back into RAM at `at`: changed words go through the host
// store so that the code-page bookkeeping sees them as any other store;
// whatever the bus refused (it never should for RAM) is copied as is.
void memory_ram_restore(size_t at, const uint8_t* in, size_t len);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);

int psx_peek_word(uint32_t addr, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t addr);
int memory_peek_instruction_word(uint32_t addr, uint32_t* out);

void memory_note_game_entry(void);
int memory_low_ram_at_entry(uint8_t out[16]);
void memory_set_low_ram_view_old(int old_view);
const uint8_t* memory_low_ram_view(void);

// SCPH-1001 relocated-code test: the store comes from the ROM instruction at
// `rom`, copied into RAM at `pc`.
int scph1001_relocated_store(uint32_t pc, uint32_t rom);

// Store tracking (read by idle skipping).
extern int g_psx_track_last_store;
// Non-zero while anything that does not depend on the address wants to see
// guest stores (store tracking, parity trace, card data watch, kernel bless,
// host stores, a DMA transfer, the render pass, lockstep, data-shard
// recording, a compiled overlay's pending cycles): the store's fast path tests
// this one word. Whoever changes one of them calls psx_store_watch_refresh()
// afterwards; a word left set only costs the full path, one left clear loses
// the watch.
extern uint32_t g_psx_store_watch;
void psx_store_watch_refresh(void);
// The watch word's bit for a DMA transfer in progress.
#define PSX_STORE_WATCH_DMA (1u << 5)
// Set while the devices may owe a DMA's reads of RAM words whose cycles have
// come (reference mode moves a span of GPU words at its end): a RAM store
// brings the devices up to it first. The scheduler clears it at each deadline.
#define PSX_STORE_WATCH_DMA_AHEAD (1u << 10)
// After the text image (g_dirty_ram_text_image) is registered or dropped:
// the pages whose stores are compared with it.
void memory_text_image_changed(void);
// Works g_psx_full_store_pages (core/plain_store.h) out again from its inputs.
void psx_full_store_pages_refresh(void);
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;

extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
// Non-zero while the host stores on the guest's behalf.
extern int g_host_store_depth;

// Code bookkeeping kept current by the store path.
extern uint32_t g_dirty_ram_low_pages;    // bits 0-15: 4 KiB pages of the first 64 KiB written
extern uint32_t g_dirty_ram_code_gen;
// Call targets found clean (see dirty_ram_call_target_dirty), by their word
// address's low six bits; forgotten on every change to what tells a page
// dirty above the first 64 KiB: the page bits, the text range and the RAM
// size. A 0 left in a slot is target 0, clean whatever changes.
extern uint32_t g_clean_call_targets[64];
void memory_forget_clean_call_targets(void);
extern uint32_t g_dirty_ram_text_diff_bits[64];  // one bit per 4 KiB page of 8 MiB
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_overlay_code_page_bitmap[64];
extern uint32_t overlay_page_gen[2048];
// Per-instruction bitmaps over 8 MiB (one bit per word, 128 bytes a page).
#define PSX_PC_BITMAP_WORDS (PSX_RAM_BUFFER_SIZE / 4 / 32)
// One word more, always 0, so that two words from any word on can be read as one.
extern uint32_t g_dirty_ram_exec_pc_bitmap[PSX_PC_BITMAP_WORDS + 1];
// Counts the clearings of executed-PC marks: a mark seen set under the same
// count is set still.
extern uint64_t g_dirty_ram_exec_marks_gen;
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[PSX_PC_BITMAP_WORDS];
// Three maps, for dispatch targets in KUSEG, KSEG0 and KSEG1 (map i at
// word i * PSX_PC_BITMAP_WORDS).
#define PSX_PC_SEG_MAPS 3
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[PSX_PC_SEG_MAPS * PSX_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_entry_pc_bitmap[PSX_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_verified_pc_bitmap[PSX_PC_BITMAP_WORDS];
// One bit per 4 KiB page where the four maps above may hold a mark: whoever
// sets one sets its page's bit, so that a store into a page whose code ran
// clears those maps only where they may hold one.
extern uint32_t g_dirty_ram_marked_page_bitmap[64];

// Game text as loaded: [g_text_image_lo, g_overlay_region_floor) physical.
// Start-up sets them from the executable (defaults 0x10000 and 0x98000).
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;
void memory_text_range_set(uint32_t text_image_lo, uint32_t overlay_region_floor);

// Kernel body bless flags, one per registered body.
extern uint8_t kbless_state[PSX_KBLESS_MAX_BODIES];
extern int g_kbless_armed;  // > 0: armed
extern uint32_t g_kbless_low;
extern uint32_t g_kbless_len;
extern uint64_t g_kbless_unbless_count;

// The RAM word (physical address) whose stores are watched: a title-specific
// site a store record is kept for, read by the debug server.
inline constexpr uint32_t kPsxWatchedRamWord = 0x79D44u;

// Watch of the RAM word at kPsxWatchedRamWord.
typedef struct PsxD44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    int32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
} PsxD44Record;
extern PsxD44Record g_d44_ring[32];
extern uint64_t g_d44_seq;

#ifdef __cplusplus
}
#endif
