// Savestate and rewind services polled at interrupt checks.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a save or load request waits for the next check.
extern int g_psx_savestate_pending;
// Serves a pending request when a safe resume PC exists; may resume the run
// loop elsewhere (never returns then).
void savestate_poll(CPUState* cpu, uint32_t resume_hint);
// Captures or applies a rewind snapshot when one is due.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_hint);

#ifdef __cplusplus
}
#endif
