// Instruction cache state and fetch hook that generated code reaches, and the
// two observers the fetch hook carries. C, fixed layout.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_ENTRIES 1024u

// Tag-and-valid word per instruction word: line base | (word << 2), plus 2
// while the entry is invalid. A fetch of pc hits entry (pc >> 2) & 0x3FF
// exactly when the word equals pc.
extern uint32_t g_psx_icache_tv[PSX_ICACHE_ENTRIES];
// RAM copy of each cached word, taken at fill time, and whether it is valid.
extern uint32_t g_psx_icache_data[PSX_ICACHE_ENTRIES];
extern uint8_t g_psx_icache_held[PSX_ICACHE_ENTRIES];
// -1 until PSX_ICACHE is read, then 0 (off) or 1.
extern int g_psx_icache_active;

// The fetch hook for generated code: step boundary, histogram, then the cache.
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
// Isolated-cache store from generated code: with (cache control & 0x804) =
// 0x804 the line of address becomes invalid.
void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl);

// CPU step-boundary observer (reference-timed GPU service).
typedef void (*PsxStepBoundaryCallback)(CPUState* cpu, uint32_t pc, uint64_t cycle);
extern PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback;
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
int psx_cpu_step_boundary_enabled(int force);

// Instruction histogram observer (debug server).
typedef void (*PsxInstructionHistogramFn)(uint32_t pc);
extern int g_input_instruction_histogram_active;
extern PsxInstructionHistogramFn g_input_instruction_histogram_callback;
void input_instruction_histogram_sample(uint32_t pc);

#ifdef __cplusplus
}
#endif
