// Dirty-RAM dispatcher: runs guest code that compiled code must not run (code
// loaded into RAM, RAM written since it was compiled, a mod span) through
// overlay libraries, mod hooks or the interpreter, and hands control back at
// clean code. Also the interpreter checkpoint that savestates carry, the
// load-delay slot operations and the span runner. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DIRTY_RAM_PC_TABLE_SIZE 262144u
#define DIRTY_RAM_PC_TABLE_PROBES 128u
#define DIRTY_RAM_INSN_GUARD 1000000u
#define DIRTY_RAM_PUMP_INSNS 4096u
#define DIRTY_RAM_ENTRY_POLL_EVERY 64u
#define DIRTY_RAM_RETURN_SENTINEL 0x80000048u
#define DIRTY_RAM_CHECKPOINT_BYTES 36u
#define DIRTY_RAM_PRELOAD_BYTES 328u

typedef struct DirtyRamPcEntry {
    uint32_t key;  // physical entry PC, 0 = free
    uint32_t reserved0;
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh;
    uint32_t shard_crc;
    uint8_t resident;
    uint8_t reserved1[3];
    uint32_t entry_ra;
    uint32_t reserved2;
} DirtyRamPcEntry;

typedef struct DirtyRamSpanFailure {
    uint32_t reason;
    uint32_t pc;
    uint32_t start;
    uint32_t end;
    uint32_t return_point;
    uint32_t stray_pc;
    uint64_t insns;
} DirtyRamSpanFailure;

enum {
    DIRTY_SPAN_PC_ZERO = 1,
    DIRTY_SPAN_LEFT = 2,
    DIRTY_SPAN_BAIL = 3,
    DIRTY_SPAN_BUDGET = 4,
    DIRTY_SPAN_DECLINED = 5,
    DIRTY_SPAN_INVALID = 6,
    DIRTY_SPAN_NO_RETURN = 7,
};

extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
// The indexes of the table's claimed entries, in the order they were
// claimed (each once), and their count: what the reports walk.
extern uint32_t g_dirty_ram_pc_touched[DIRTY_RAM_PC_TABLE_SIZE];
extern uint32_t g_dirty_ram_pc_touched_count;

extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_async_rfe_set_count;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_pczero_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;

extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;

extern uint32_t g_pczero_latched;
extern uint32_t g_pczero_addr;
extern uint32_t g_pczero_ra;
extern uint32_t g_pczero_in_exc;
extern uint32_t g_pczero_async_rfe;
extern uint32_t g_pczero_dirty_safe;
extern uint32_t g_sentinel_reach_async;

// Instructions-at-last-pump, shared with precise slices.
extern uint64_t g_dirty_last_pump_insns;

int is_local_dirty_target(uint32_t pc);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next_out);
int dirty_ram_finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next_out);
// Result kind of the last dispatch_nonlocal_call (11, 12 or 13).
uint32_t dirty_ram_last_call_kind(void);

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t max_instructions);
void dirty_ram_span_get(uint32_t* start_out, uint32_t* end_out);
void dirty_ram_span_set(uint32_t start, uint32_t end);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);
// 1 when the physical address lies inside the running mod span.
int dirty_ram_in_span(uint32_t address);

void dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(uint32_t* out);
void dirty_ram_ld_delay_restore(const uint32_t* in);

uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
void dirty_ram_checkpoint_write(uint8_t* buffer);
int dirty_ram_checkpoint_validate(const uint8_t* buffer, size_t size);
int dirty_ram_checkpoint_read(const uint8_t* buffer, size_t size);
int dirty_ram_checkpoint_resume_pending(void);
void dirty_ram_checkpoint_resume(CPUState* cpu);
// The first five checkpoint words (active, pc, in delay slot, target, taken).
void dirty_ram_checkpoint_words(uint32_t out[5]);
// Clears the resume-pending flag and the first five words.
void dirty_ram_checkpoint_consume(void);

void dirty_ram_pc_table_game_load(void);
void dirty_ram_pc_table_preload(uint8_t* out);

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind);
size_t dirty_ram_re954_json(char* buffer, size_t size);

// Boundary probe.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out);
uint32_t dirty_ram_xprobe_watch_count(void);
size_t dirty_ram_xprobe_json(char* buffer, size_t size);
extern int g_mixed_depth;

// Instruction log (single entry, the latest), its count of records written
// and its freeze point: arrival number nth at the freeze address freezes it.
typedef struct DirtyRamInsnLog {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
} DirtyRamInsnLog;
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;
// Freezes the log at arrival number nth at addr, from a count of 0 and a
// log not frozen.
void dirty_ram_insn_freeze_arm(uint32_t addr, uint32_t nth);
// The watches of exec/abi/psx_insn_watch.h, armed afresh: each forgets its
// last catch.
void insn_watch_gate_set(uint32_t lo, uint32_t hi);
void insn_watch_freeze_on_target_arm(uint32_t target);
void insn_watch_s3_smear_arm(uint32_t lo, uint32_t hi, uint32_t excl);
void insn_watch_ra_load_arm(uint32_t value);

// Test hook: forget the settled recursion limit and environment switches.
void dirty_ram_reset_settings_for_test(void);
// Test hook: forget counters, the per-PC table, latches and the span.
void dirty_ram_reset_state_for_test(void);

#ifdef __cplusplus
}
#endif
