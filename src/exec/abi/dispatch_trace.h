// Dispatch trace, game start, segment misses, the publish ring and the fixed
// answers that generated code, the loaders and the debug server reach. C,
// fixed layouts: the debug server reads the rings directly.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Rings (indexed by a 64-bit sequence number modulo the size).

#define PSX_DISP_TAIL_SIZE 128u
#define PSX_SPDOM_RING_SIZE 512u
#define PSX_FNTRACE_RING_SIZE 4194304u
#define PSX_SEGMENT_MISS_RING_SIZE 4096u
#define PSX_SEGMENT_MISS_UNIQUE_SIZE 1024u
#define PSX_PUBLISH_RING_SIZE 1024u
#define PSX_FNTRACE_ARM_MAX 32u

typedef struct PsxDispTailEntry {
    uint64_t cycle;
    uint32_t target, ra, sp;
} PsxDispTailEntry;

typedef struct PsxSpdomEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
} PsxSpdomEntry;

typedef struct PsxFntraceEntry {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
} PsxFntraceEntry;

typedef struct PsxSegmentMissEntry {
    uint64_t seq;
    uint32_t pc, home, ra, sp, frame, kind;
} PsxSegmentMissEntry;

typedef struct PsxPublishEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, site, pc, value, dispatchable;
} PsxPublishEntry;

extern PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
extern PsxFntraceEntry* const g_fntrace_ring;  // PSX_FNTRACE_RING_SIZE entries
extern uint64_t g_fntrace_seq;
extern PsxPublishEntry g_publish_ring[PSX_PUBLISH_RING_SIZE];

// ---------------------------------------------------------------------------
// Dispatch hook and game start (fntrace_record, fntrace_is_game_started:
// exec/abi/psx_abi.h).

typedef void (*PsxGameEntryHookFn)(CPUState* cpu, uint32_t pc);
extern PsxGameEntryHookFn g_fntrace_game_entry_hook;

void fntrace_set_game_range(uint32_t entry_pc);
void fntrace_restore_game_started(int flag);
void fntrace_mark_game_started(CPUState* cpu, uint32_t pc);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
void fntrace_arm(uint32_t pc);  // 0xFFFFFFFF (-1) arms all, 0 clears
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);
void fntrace_clear(void);
void fntrace_arm_from_env(const char* variable);

// ---------------------------------------------------------------------------
// Segment misses (psx_segment_miss_record_kind: exec/abi/psx_abi.h).

typedef int (*PsxSegmentProbeFn)(uint32_t pc);
uint32_t psx_segment_miss_home(uint32_t pc, PsxSegmentProbeFn probe);
uint32_t psx_segment_miss_note(uint32_t pc, PsxSegmentProbeFn probe, uint32_t ra, uint32_t sp,
                               uint32_t frame);
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
const PsxSegmentMissEntry* psx_segment_miss_get(uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max);
void psx_segment_miss_reset(void);

// ---------------------------------------------------------------------------
// Publish ring: every place where the runtime sets a new guest pc.

enum {
    PSX_PUBLISH_EPC_REAL = 1,
    PSX_PUBLISH_EPC_SENTINEL = 2,
    PSX_PUBLISH_EPC_DELAY_SLOT = 3,
    PSX_PUBLISH_COP0_SWI = 4,
    PSX_PUBLISH_SCHED_RESUME_AT = 5,
    PSX_PUBLISH_SCHED_TCB = 6,
    PSX_PUBLISH_RFE = 7,
    PSX_PUBLISH_DEFERRED_SWITCH = 8,
    PSX_PUBLISH_PRECISE_EXIT = 9,
    PSX_PUBLISH_INTERP_EXIT = 10,
};
void psx_publish_note(uint32_t site, uint32_t pc, uint32_t value);
uint64_t psx_publish_seq(void);
const PsxPublishEntry* psx_publish_get(uint64_t seq);
const PsxPublishEntry* psx_publish_last_for(uint32_t pc);
const char* psx_publish_site_name(uint32_t site);

// ---------------------------------------------------------------------------
// Game text pages against their source image; returns pages newly marked.
uint32_t psx_text_source_mismatch(const uint8_t* data, uint32_t address, uint32_t data_length,
                                  const uint32_t* page_crcs, uint32_t crc_count,
                                  uint32_t image_address, uint32_t image_length, uint32_t* bitmap,
                                  uint32_t bitmap_words, uint32_t* out_first_page);

// ---------------------------------------------------------------------------
// Parity trace host functions.
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(CPUState* cpu, uint32_t address);

// ---------------------------------------------------------------------------
// Fixed answers (psx_game_address_in_text, psx_game_text_native_ok:
// exec/abi/psx_abi.h).
int psx_game_text_native_ok_full(void);
int psx_game_source_page_crc32(uint32_t* a, uint32_t* b, uint32_t* c);
// The interpreter's debug entry points for generated code: inert.
void interp_init(void);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, uint32_t max_steps);
int interp_hit_breakpoint(void);
int interp_break_remove(uint32_t pc);
uint32_t interp_trace_count(void);
int interp_break_add(uint32_t pc);
const void* interp_trace_get(uint32_t index);

#ifdef __cplusplus
}
#endif
