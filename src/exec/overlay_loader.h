// Overlay loader: the interrupt-check policy of the callback table's check
// points and its skip counters.
#pragma once
#include <cstdint>

#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"  // g_psx_call_bail
#include "core/exec_services.h"

extern "C" {
// Depth of native calls made on behalf of the interpreter.
// Non-zero while a shadow run compares an overlay against the interpreter.
extern int g_overlay_shadow_active;
// Range mode of the overlay dispatch; set only by generated code.
extern int g_psx_cps_mode;
}

struct OverlayCiPolicy {
    bool suppress = false;             // run only every rate-th check
    uint32_t rate = 0;                 // 0 with suppress: skip all
    bool cdrom_only_suppress = false;  // skip when only the CD-ROM line is pending
    bool cdrom_defer = false;          // hide the CD-ROM line during a check
    uint64_t budget = 0;               // minimum cycles between checks; 0 = none
};

struct OverlayCiSkipDiag {
    uint64_t unit_deferred = 0;
    uint64_t suppressed = 0;
    uint64_t no_pending = 0;
    uint64_t masked = 0;
    uint64_t not_needed = 0;
    uint64_t delivered = 0;
};

// The machine's interrupt check entries the check points call; tests replace
// them to watch what a check sees. Null restores the machine's own.
struct OverlayCiEntries {
    int (*delivery_needed)(CPUState* cpu);
    void (*check)(CPUState* cpu);
    void (*check_at)(CPUState* cpu, uint32_t pc);
};
void overlay_loader_set_ci_entries(const OverlayCiEntries* entries);

// The check points' policy, rate counter, skip count and check time, as a
// shadow run saves them and puts them back.
struct OverlayCiSaved {
    OverlayCiPolicy policy;
    uint64_t rate_counter, suppressed, last_check_cycle;
    bool have_check_cycle;
};
OverlayCiSaved overlay_loader_ci_save();
void overlay_loader_ci_restore(const OverlayCiSaved& saved);

void overlay_loader_set_ci_policy(const OverlayCiPolicy& policy);
OverlayCiPolicy overlay_loader_ci_policy();
OverlayCiSkipDiag overlay_loader_get_ci_skip_diag();
// Clears counters and check times and reads PSX_OVERLAY_UNIT_IRQ_DEFER again.
void overlay_loader_reset_ci_state();
// Whether the innermost running native function covers pc (its segment and
// one of its ranges).
bool overlay_loader_native_top_contains(uint32_t pc);

// --- Overlay libraries: loading, dispatch, tier hold and diagnostics ---------
// (dispatch entries: exec/overlay_dispatch.h; cache: exec/overlay_cache.h;
// run report: core/overlay_report.h; tier release: exec/overlay_shutdown.h.)

// Scans the cache of (root, game, configuration hash), preloads resident
// shards and reads the PSX_ switches; called once by the start-up worker.
void overlay_loader_init(const char* root, const char* game, uint32_t config_hash);
void overlay_loader_rescan();
// Forgets cached misses and recovered regions (savestate load, reset).
void overlay_loader_clear_lazy_miss();
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
// Physical pc added; the current count when listed, 0xFFFFFFFF when full.
uint32_t overlay_loader_native_block_add(uint32_t pc);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_loader_native_block_hits();
int overlay_native_blocked(uint32_t pc);
void overlay_loader_set_irq_suppress(int on, uint32_t rate);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed);
// Checkpoint save and restore of the native call nesting.
void overlay_loader_native_nesting(int* depth, uint32_t* in_progress);
void overlay_loader_set_native_nesting(int depth, uint32_t in_progress);
int overlay_unit_defer_enabled();
int overlay_loader_call_unit_depth();
void overlay_loader_cps_probe_set(uint32_t pc);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* hits, uint32_t* entry, int* candidate, int* nranges,
                                  int* match, int* reason, int* containing);
// Entry with the highest native count and that count; resets the counts.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
// Forgets every library, candidate and counter (tests only).
void overlay_loader_reset_for_tests();

// Publication: prepare opens a freshly compiled library under the cache root
// (any thread); commit registers it on the emulation thread.
struct OverlayPublishedHandle;
OverlayPublishedHandle* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPublishedHandle* handle);
void overlay_loader_discard_prepared(OverlayPublishedHandle* handle);

// Tier hold: index 0 replay, 1 netplay.
struct OverlayTierWitness {
    uint32_t holders_replay, holders_netplay, native_exec, load_frozen, candidates, dlls;
    uint64_t native_entries, intervals, admission_checks, blocked_admissions, dispatch_checks, blocked_dispatches,
        blocked_flag_changes;
    uint64_t begin_frame, begin_cycle, end_frame, end_cycle, begin_native_entries, end_native_entries;
    uint32_t begin_candidates, end_candidates, begin_dlls, end_dlls;
    uint64_t first_violation_frame, first_violation_cycle;
    uint32_t first_violation_pc, violations, overflow;
};
int overlay_loader_tier_hold(int index);
void overlay_loader_tier_witness(OverlayTierWitness* out);
// Compact JSON; 0 (and an empty string) when it does not fit.
int overlay_loader_tier_witness_json(char* buffer, int size);
void overlay_loader_set_load_freeze(int on);

extern "C" {
// Diagnostics: every output pointer may be null.
void overlay_loader_get_reload_debug(int* valid, uint64_t* blacklistings, int* candidates, int* loaded,
                                     uint32_t* last_crc, uint64_t* revalidations, uint64_t* failed,
                                     uint32_t* last_crc_again);
void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* takeout_events, uint64_t* pages_at_limit,
                                      uint32_t* limit);
void overlay_loader_get_modified_text_loads(uint64_t* zero, uint64_t* pages_at_limit, uint32_t* limit);
void overlay_loader_get_rehash_counts(uint64_t* revalidations, uint64_t* failed);
// The loader's last CRC, whatever the pc; the flag (may be null) is set to 0.
uint32_t psx_overlay_resident_crc_at(uint32_t pc, int* flag);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);
uint64_t overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);
uint64_t overlay_loader_abi_rejected(void);
// The first ABI or hash-mismatch message ("" until one), and the last message.
const char* overlay_loader_stale_cache_msg(void);
const char* overlay_loader_last_msg(void);
void overlay_loader_check_cache(const char* a, const char* b);
// JSON dumps into buf of size bytes; the length written.
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, int size);
// Overlay images loaded ahead of use, and those still pending.
extern int64_t g_overlay_image_warm_loaded;
extern int64_t g_overlay_image_warm_pending;
}
