// Machine-core services that executing guest code calls (the interpreter and
// compiled code through the overlay callback table): multiply/divide and GTE
// timing, byte and LWC2 loads, interrupt checks, SYSCALL and RFE escapes.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_muldiv_set(CPUState* cpu, uint32_t cycles);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_mult_latency_s(uint32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
void psx_gte_stall(CPUState* cpu);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);

// Interrupt check at the boundary cpu->pc; counts deliveries.
extern uint64_t g_irq_deliver_count;
void psx_check_interrupts(CPUState* cpu);

// SYSCALL at cpu->pc: leaves cpu->pc non-zero when the guest continues
// elsewhere, 0 when it continues after the SYSCALL.
void psx_syscall(CPUState* cpu, uint32_t code);

void psx_rfe_mark_escape(void);

// Call bail: a native callee broke the call/return contract. Pending flag,
// the recorded contract (return PC, sp before, r31 and sp after) and counts.
extern int g_psx_call_bail;
extern uint32_t g_psx_bail_record[4];
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;

#ifdef __cplusplus
}
#endif
