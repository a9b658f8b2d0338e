// Cycle-charged guest loads, the multiply/divide and GTE stall models and the
// windows that run guest code without advancing guest time. Compiled code and
// the interpreter call these; emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"  // psx_cyc_load_word_slow, psx_cyc_load_half_slow, g_psx_load_delay

#ifdef __cplusplus
extern "C" {
#endif

// Load timing switches, -1 until read from the environment (PSX_LOAD_DELAY,
// g_psx_load_delay, is declared with the compiled-code interface).
extern int g_psx_mmio_wait;     // PSX_MMIO_WAIT: off when it begins with "0"
extern int g_psx_mmio_wait_ref; // PSX_MMIO_WAIT for the reference table: off when its integer is 0
extern int g_psx_poll_proof;    // PSX_POLL_PROOF: extra cycles per RAM load
// Forgets the cached switches so that they are read again.
void psx_load_timing_env_reset(void);
// PSX_POLL_PROOF's extra cycles, read from the environment when undecided.
uint32_t psx_poll_proof_cycles(void);

// Loads: rt is the target register (0-31), src_mask the registers the
// instruction reads. The value is returned zero-extended.
void psx_cyc_base(CPUState* cpu);
// The bus's wait states for a load of `width` bytes at physical address p.
uint32_t psx_cyc_wait_states(uint32_t p, uint32_t width);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

// Stall models.
uint32_t psx_mult_latency_s(int32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
void psx_muldiv_set(CPUState* cpu, uint32_t cycles);
void psx_muldiv_stall(CPUState* cpu);
void psx_gte_set(CPUState* cpu, uint32_t cycles);
void psx_gte_read(CPUState* cpu, uint32_t rt);
void psx_gte_stall(CPUState* cpu);

// Clock state saved by a freeze or uncharged window.
typedef struct PsxCycleFreezeState {
    uint64_t cycle_count;
    uint64_t next_service;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    int32_t in_service;
    int32_t bb_defer;
    uint32_t gcs_frac;
    int32_t gcs_gate_open;
    int32_t gcs_ram_gate_match;
} PsxCycleFreezeState;

typedef void (*PsxCycleOverrunFn)(void);
int psx_cycle_freeze_begin(PsxCycleFreezeState* st, uint64_t budget, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState* st);
int psx_cycle_uncharged_begin(PsxCycleFreezeState* st, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState* st);

#ifdef __cplusplus
}
#endif
