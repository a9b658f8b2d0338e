// Shadow comparison of overlay functions against the interpreter, as the
// overlay dispatcher asks for it. Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

// Whether candidate `candidate` is chosen for a shadow comparison.
int overlay_shadow_selects(int candidate);
// Runs candidate natively and pc in the interpreter and compares them.
void run_shadow_diff(CPUState* cpu, int candidate, uint32_t pc);
// The candidate a running shadow comparison runs natively, or -1.
int overlay_shadow_native_candidate();
