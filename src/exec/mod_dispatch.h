// Mod runtime and text translator notes of every dispatched guest function.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

void psx_mod_note_dispatch(CPUState* cpu, uint32_t target);
// Translation of the strings the call's argument registers point at.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
