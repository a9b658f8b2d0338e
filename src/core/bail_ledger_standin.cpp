// Least bail ledger: the counter that compiled code raises when it leaves
// native code and the last call-bail record; no transition is traced yet.
#include "core/core_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"

extern "C" {
uint64_t g_psx_bail_flattened = 0;
uint32_t g_psx_bail_record[4] = {0, 0, 0, 0};
uint64_t g_psx_bail_generation = 0;
void psx_bail_record_transition(uint32_t, uint32_t, uint32_t, uint32_t) {}
}
