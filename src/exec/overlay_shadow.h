// Shadow diff of overlay functions against the interpreter: a selected call
// runs in the interpreter for real while the bus records it, then natively on
// a copy of the starting state against that record; the two resulting states
// are compared. The game keeps the interpreter's result. Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

// 1 when candidate is chosen for a comparison: no diff address is set, the
// address is its entry or lies in one of its ranges, or a candidate whose
// entry is the address shares a range with it.
int cand_selected_for_diff(int candidate);
// One shadow run of candidate for the call of pc; cpu ends as the
// interpreter left it. 0 when the interpreter declined the target and
// nothing ran.
int run_shadow_diff(CPUState* cpu, int candidate, uint32_t pc);
// The candidate a running shadow comparison runs natively, or -1.
int overlay_shadow_native_candidate();
void overlay_loader_set_diff_mode(int on);
// Shadow calls, divergences and the entry of the first divergence (0 until one).
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_entry);
// Compact JSON; the length written, never past size.
int overlay_loader_dump_shadow(char* buffer, int size);
int overlay_loader_dump_shadow_detail(char* buffer, int size);
// Forgets counters, records and the first capture (tests).
void overlay_shadow_reset();
