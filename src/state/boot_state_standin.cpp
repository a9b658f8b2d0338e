// Least boot-state capture: no boot state is taken yet.
#include "exec/boot_state.h"

void psx_boot_state_capture(CPUState*) {}
