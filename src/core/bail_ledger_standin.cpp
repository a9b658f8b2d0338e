// Least bail ledger: only the counter that compiled code raises when it
// leaves native code.
#include "core/core_services.h"
#include "exec/abi/psx_abi.h"

extern "C" {
uint64_t g_psx_bail_flattened = 0;
}

// No bail is counted yet, so the dispatch trace never sees a transition.
extern "C" {
uint64_t g_psx_bail_generation = 0;
void psx_bail_record_transition(uint32_t, uint32_t, uint32_t, uint32_t) {}
}
