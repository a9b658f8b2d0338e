// Boot-state capture: the machine state taken when the game proper starts.
#pragma once

#include "exec/abi/cpu_state.h"

// Triggers the capture (it completes at the next safe point).
void psx_boot_state_capture(CPUState* cpu);
