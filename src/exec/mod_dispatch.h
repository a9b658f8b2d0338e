// Mod runtime and text translator notes of every dispatched guest function.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

void psx_mod_note_dispatch(CPUState* cpu, uint32_t target);
void psx_translate_note_dispatch(CPUState* cpu, uint32_t target);
