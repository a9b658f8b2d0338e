// Machine-core services that executing guest code calls (the interpreter and
// compiled code through the overlay callback table): multiply/divide and GTE
// timing, byte and LWC2 loads, interrupt checks, SYSCALL and RFE escapes.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/cpu_timing.h"   // multiply/divide, GTE and load timing
#include "exec/abi/machine_entry.h"  // interrupt checks, SYSCALL, RFE escapes

#ifdef __cplusplus
extern "C" {
#endif


// Interrupt check at the boundary cpu->pc; counts deliveries.
extern uint64_t g_irq_deliver_count;


// Call bail: a native callee broke the call/return contract. Pending flag
// and counts; the contract itself goes to the bail ledger.
extern int g_psx_call_bail;
extern int32_t g_psx_bail_first;
extern int32_t g_psx_bail_resolved;

#ifdef __cplusplus
}
#endif
