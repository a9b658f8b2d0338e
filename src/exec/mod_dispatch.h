// Mod runtime and text translator notes of every dispatched guest function.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

// Writes the committed mod plan's executable patches at the game's entry point.
void mod_runtime_on_dispatch(uint32_t pc);
// Translation of the strings the call's argument registers point at.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
