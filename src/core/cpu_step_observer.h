// Per-instruction observers of the machine core that the interpreter feeds:
// the CPU-step boundary observer, the input instruction histogram and the
// instruction-cache model's switch.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a CPU-step boundary observer is installed.
extern int g_psx_step_boundary_enabled;
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
// Non-zero while the input instruction histogram samples.
extern int g_input_instruction_histogram_active;
void input_instruction_histogram_sample(uint32_t pc);
// 1 while the instruction-cache model runs; the tag of the line holding
// address, and whether it holds address.
int psx_icache_enabled(void);
int psx_icache_tag_holds(uint32_t address);

#ifdef __cplusplus
}
#endif
