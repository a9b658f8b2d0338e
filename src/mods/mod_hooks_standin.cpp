// Least plugin hooks: no plugin registers any, so nothing is ever run for a
// target, addresses pass unchanged.
#include "exec/mod_hooks.h"

extern "C" {
int g_psx_mod_function_hooks = 0;
int g_psx_mod_instruction_hooks = 0;

int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
}
