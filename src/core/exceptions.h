// Guest exception state, as far as the bus uses it.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);

// Interrupt checks between guest instructions, and the cheap test whether a
// check could deliver now.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t hint_pc);
int psx_interrupt_delivery_needed(CPUState* cpu);

#ifdef __cplusplus
}
#endif
