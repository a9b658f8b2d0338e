// Plugin hooks of the mod runtime that the interpreter and the dirty-RAM
// dispatcher offer guest code to. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"  // the hook flags

#ifdef __cplusplus
extern "C" {
#endif

// 1 when immediate-selector patches are live.
extern int g_psx_mod_immediate_live;

// Non-zero when a hook ran the function (cpu->pc holds the continuation).
// Called while g_psx_mod_function_entry_hooks is non-zero.
int psx_mod_function_entry(CPUState* cpu, uint32_t target);
// Called for every dispatched call after the entry hooks declined it.
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t target);
// 1 when a function-entry hook is registered for pc (the overlay dispatcher
// then leaves pc to the hook).
int psx_mod_function_entry_has_hook(uint32_t pc);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// The instruction to execute at pc (the word itself when no site applies).
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
// The selector of an immediate group (0 to 63); 0 for a group above 63.
uint32_t psx_mod_immediate_select(uint32_t group);

#ifdef __cplusplus
}
#endif
