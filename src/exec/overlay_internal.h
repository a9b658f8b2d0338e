// Overlay loader internals shared by its files: the cache index and the lazy
// manifest index (overlay_cache.cpp), the candidate table and the loaded
// libraries (overlay_candidates.cpp), the dispatcher's state
// (overlay_dispatch.cpp), the tier hold (overlay_tier.cpp) and the
// diagnostics that read them all (overlay_diag.cpp). Everything here belongs
// to the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/abi/cpu_state.h"

namespace ovl {

constexpr int kCacheCap = 4096;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kEntryBuckets = 65536;
constexpr int kCandCap = 32768;
constexpr int kIdxSlots = 65536;
constexpr int kRangeLinkCap = 262144;
constexpr int kLoadedCap = 4096;
constexpr int kPairCap = 4096;
constexpr int kRecoveredCap = 256;
constexpr int kPages = 2048;  // 4 KiB pages of the first 8 MiB
constexpr int kMaxRanges = 16;
constexpr int kPathSize = 768;
constexpr int kNativeStackCap = 64;
constexpr uint32_t kPhysLimit = 0x800000u;
constexpr uint32_t kAbiTag = 37;
constexpr uint8_t kTierGcc = 2, kTierTcc = 1;
constexpr uint8_t kLazyUnchecked = 255, kLazyMatch = 0, kLazyMismatch = 1;
constexpr int32_t kCandValid = 0, kCandInvalid = 1, kCandBlacklisted = 2;

struct OverlayManifestRecord {
    uint32_t entry;
    uint32_t crc;
    uint32_t valid;
    uint32_t start[kMaxRanges];
    uint32_t len[kMaxRanges];
    int32_t count;
};
static_assert(sizeof(OverlayManifestRecord) == 144, "manifest record layout");

struct OverlayCacheEntry {
    uint32_t region;
    uint32_t key;
    uint32_t segment;
    int64_t mtime;
    int32_t funcs;
    int32_t indexed;
    uint8_t tier;
    uint8_t manifest_ok;
    uint8_t load_failed;
    int32_t bios_resident;
    int32_t suppressed;
    int32_t loaded_stamp;
    int32_t loaded;
    char path[kPathSize];
};

struct OverlayLazyRecord {
    int32_t ci;
    OverlayManifestRecord rec;
    int32_t gen_sum;
    uint8_t state;
    int32_t next_entry;
    int32_t next_lib;
};

struct Link {
    int32_t index;
    int32_t next;
};

// Per-page chains over the first 8 MiB with a fixed pool of links.
struct PageChains {
    int32_t head[kPages];
    int32_t tail[kPages];
    Link* links;
    int cap;
    int count;
    int overflow;
    void clear();
    // Appends index to the chain of page; false (and overflow set) when the
    // pool is used up.
    bool append(uint32_t page, int32_t index);
};

using NativeFn = void (*)(CPUState*);
using FlushFn = void (*)(uint32_t, uint32_t);

struct OverlayCandidate {
    uint32_t addr;
    uint32_t seg;
    NativeFn native;
    uint32_t range_start[kMaxRanges];
    uint32_t range_len[kMaxRanges];
    int32_t nranges;
    uint32_t crc;
    int32_t val_gen;
    int32_t state;
    int32_t dll;
    uint8_t tier;
    int32_t next;
    int32_t diff_passes;
    int32_t device_touch;
    uint8_t kernel_patch;
};

// Loader configuration and messages.
struct Config {
    int initialised;
    char root[512];
    char game[64];
    uint32_t config_hash;
    char last_msg[256];
    char stale_msg[256];
};
extern Config g_cfg;

// Formats into the last-message buffer (truncated, never printed).
void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Keeps the last message as the stale-cache message when none is kept.
void keep_stale();
inline uint32_t entry_bucket(uint32_t phys) { return (phys * 31153u) & 0xFFFFu; }

// --- cache index and lazy index --------------------------------------------
extern OverlayCacheEntry g_ci[kCacheCap];
extern int g_ci_count;
extern OverlayLazyRecord g_lazy[kLazyCap];
extern int g_lazy_count;
extern int g_lazy_overflow;
// First record of each entry bucket, plus one: 0 is an empty bucket, so the
// index is empty from the start without a fill.
extern int32_t g_lazy_entry_head_plus1[kEntryBuckets];
inline int lazy_entry_first(uint32_t bucket) { return g_lazy_entry_head_plus1[bucket] - 1; }
extern int32_t g_lazy_bundle_head[kCacheCap];
extern PageChains g_lazy_pages;
extern uint64_t g_abi_rejected;

// Reads a ".ranges" manifest; null when it is invalid (see the output rules
// of the format). The caller frees the records with free().
OverlayManifestRecord* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair,
                                      int* provenance, uint32_t* segment);
int man_structurally_valid(const OverlayManifestRecord& r);
// The record's RAM CRC (0 when a range lies outside RAM); sets *in_ram.
uint32_t record_live_crc(const uint32_t* starts, const uint32_t* lens, int count, bool* in_ram);
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count);
// (a), (b) and (c) of a record against RAM.
int record_matches_ram(const OverlayManifestRecord& r, uint32_t* live_crc);
uint32_t cache_seg_from_path(const char* path);
void scan_cache_dir();
// Empties the cache index and the lazy index.
void cache_reset();
int cache_index_find(const char* path);
// Whether the library of cache entry ci is among the loaded ones.
int cache_entry_loaded(int ci);
void exact_bit_set(uint32_t phys);
int exact_bit_test(uint32_t phys);
int lazy_names_pc(uint32_t pc);
// The tier folder for "gcc" or "tcc" (768 bytes).
void tier_folder(const char* tier, char* out, size_t size);

// --- candidates and loaded libraries ---------------------------------------
extern OverlayCandidate g_cand[kCandCap];
extern int g_cand_count;
extern int32_t g_idx_key[kIdxSlots];  // physical entry + 1; 0 for a free slot
extern int32_t g_idx_head[kIdxSlots];
extern PageChains g_range_pages;
extern uint32_t g_reg_gen;
extern FlushFn g_dll_flush[kLoadedCap];
extern int g_dll_count;
extern int g_loaded_path_count;
extern char g_loaded_paths[kLoadedCap][kPathSize];
extern int g_valid_count;
extern uint64_t g_cand_registered;
extern uint64_t g_cand_dropped;
extern uint64_t g_pair_aliases;
extern uint32_t g_recovered[kRecoveredCap];
extern int g_recovered_count;
extern int g_load_attempted;
extern uint32_t g_last_crc;

int load_one_dll(const char* path, void* lib);
int try_load_region(uint32_t seg, uint32_t p);
int lazy_man_matches(OverlayLazyRecord& r);
void load_bios_resident_shards();
int idx_find(uint32_t phys);  // head candidate or -1
int cache_entry_suppress_for_shortfall(int ci, int count);
int cache_entry_suppress_at_capacity(int ci);
uint32_t region_base_for(uint32_t p);
void candidates_reset();
void forget_canonical_root();

// --- dispatcher --------------------------------------------------------------
extern int g_native_exec;
uint32_t cand_pagegen_sum(const OverlayCandidate& c);
// Validation of one candidate against RAM; 1 valid.
int validate_candidate(int ci, bool* fast_path);
void advance_loader_gen();
// Shadow diff switch and address (PSX_OVERLAY_DIFF, PSX_OVERLAY_DIFF_ADDR; 0 = none).
int diff_mode();
uint32_t diff_address();
void dispatch_reset();
// Start-up: the hot-entry count (on under PSX_RUNTIME_PERF_DIAG) and an empty
// range cache.
void dispatch_init(bool hot_on);
// The dispatch's start-up switches: the dispatch-return interrupt pump
// (PSX_OVERLAY_IRQ_POST_PUMP), a new pump budget (PSX_OVERLAY_IRQ_BUDGET or the
// pump: the budget's measure starts again), the shadow diff and its address.
struct DispatchSwitches {
    bool post_pump = false;
    bool restart_pump_budget = false;
    bool diff_on = false;
    bool has_diff_addr = false;
    uint32_t diff_addr = 0;
};
void dispatch_apply_switches(const DispatchSwitches& sw);
uint64_t native_entries();
int native_entries_overflow();
void native_entries_mark_overflow();
struct DispatchCounters {
    uint64_t native_dispatches, kernel_native, native_entries, would_run, seg_native, seg_alias_interp;
    uint64_t fastpath, revalidations, failed_revalidations, reloads, takeouts, invalidations, blacklistings;
    uint32_t self_mod_pc, self_mod_addr, self_mod_len;
    uint64_t interior_gated, modtext_loads, takeout_events, pages_takeout_limit, pages_load_limit;
    uint32_t load_limit;
    int hot_on;
    uint64_t ring_count;
};
DispatchCounters dispatch_counters();
// The native-call ring slot `back` calls before the newest; 0 past the used ones.
int ring_slot(uint64_t back, uint32_t* addr, uint32_t* crc, uint32_t* frame, uint64_t* seq, int* returned);
// Whether a range lies in RAM as the match rules read it.
inline bool ram_range_ok(uint32_t start, uint32_t len) {
    const uint32_t p = start & 0x1FFFFFFFu;
    return p < kPhysLimit && len != 0 && uint64_t(p & g_psx_ram_mask) + len <= g_psx_ram_size;
}

// --- native blocklist (overlay_native_block.cpp) -------------------------------
// Entries that never run natively: a count of hits on a match.
bool native_block_hit(uint32_t phys);
// The new count, the same count when already listed, -1 when full.
int native_block_add(uint32_t pc);
int native_block_count();
void native_block_reset();

// --- tier hold ---------------------------------------------------------------
int tier_hold_active();
void tier_violation_check(uint32_t pc);
void tier_note_dispatch_block();
void tier_note_blocked_flag_change();
int tier_native_allowed(uint32_t pc);
void tier_reset();

}  // namespace ovl

// 1 when loading is admitted now (tier hold, load freeze, resimulation).
int overlay_loads_allowed();
