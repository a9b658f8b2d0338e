// Idle-loop detection, as far as the scheduler uses it.
#pragma once
#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_idle_skip_reset(void);
// 1 while idle skipping may act (off during netplay and the self-check).
int psx_idle_skip_is_enabled(void);
// The idle detector, run at an interrupt check with nothing pending.
void psx_idle_note_check(CPUState* cpu, uint32_t pc);

#ifdef __cplusplus
}
#endif
