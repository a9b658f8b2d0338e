// Precise slices: compiled blocks that an event or interrupt falls inside are
// run instruction by instruction in the interpreter, so the interrupt is
// taken at the exact boundary. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SLICE_ITER_LIMIT 200000u
#define PSX_SLICE_SCAN_MAX 0x80000u

enum {
    PSX_SLICE_EXIT_NONE = 0,
    PSX_SLICE_EXIT_HANDED_BACK = 1,
    PSX_SLICE_EXIT_UNSUPPORTED = 2,
    PSX_SLICE_EXIT_BAIL = 3,
    PSX_SLICE_EXIT_LIMIT = 4,
};

extern int g_psx_precise_slice;
extern int g_psx_slice_irq_handoff;
extern int g_psx_slice_slot_take;
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_probe_pc;
extern uint32_t g_slice_probe_deadline;
extern uint32_t g_slice_probe_bound;
extern uint64_t g_slice_probe_cycle;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block;
extern uint32_t g_slice_last_first_pc;
extern uint32_t g_slice_last_first_insn;
extern uint32_t g_slice_last_committed;
extern uint32_t g_slice_last_istat;
extern uint32_t g_slice_last_imask;
extern uint32_t g_slice_last_sr;
extern uint32_t g_slice_exit_pc;
extern uint32_t g_slice_exit_reason;
extern uint32_t g_slice_exit_iter;
// Facts of the last slice exit: whether its pc was dispatchable, dirty, in
// the game text, and wanted by the slice.
extern uint32_t g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty;
extern uint32_t g_slice_exit_in_text;
extern uint32_t g_slice_exit_want;
extern uint64_t g_sd_nd_in_exception;
extern uint32_t g_sd_nd_first_inexc_pc;
extern uint64_t g_sd_nd_cooldown;
extern uint32_t g_sd_nd_first_cooldown_pc;
extern uint64_t g_sd_nd_taken;
extern uint64_t g_sd_nd_declined_by_check;
extern uint32_t g_sd_nd_first_declined_pc;

typedef struct PsxBlockFacts {
    uint32_t loads;
    uint32_t extra_cycles;
    uint8_t gte_read;
} PsxBlockFacts;
extern PsxBlockFacts g_slice_block_facts;
extern uint64_t g_slice_block_facts_scans;

void psx_precise_slice_init_from_env(void);
int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t count, int force);
void psx_run_precise(CPUState* cpu);
int precise_irq_deliverable(CPUState* cpu);
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc);
uint32_t source_cpu_block_bound_ex(CPUState* cpu, uint32_t pc, uint32_t count, uint32_t deadline,
                                   uint32_t per_load);
void source_cpu_block_facts(uint32_t pc, uint32_t count);
uint32_t source_cpu_block_bound_facts(CPUState* cpu, uint32_t pc, uint32_t count, uint32_t per_load);
int source_cpu_block_gte_value_delay(uint32_t pc, uint32_t count);
int psx_slice_diag_write(const char* directory);

// 1 in the reference-timed source mode.
int source_mode_active(void);
// 1 for a PC in BIOS ROM that is not dispatchable.
int psx_pc_is_nondispatchable_rom(uint32_t pc);

// Test hook: forget the settings read at first use.
void psx_precise_slice_reset_settings_for_test(void);

#ifdef __cplusplus
}
#endif
