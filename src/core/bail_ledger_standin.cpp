// Least bail ledger: the counter that compiled code raises when it leaves
// native code, and the pending call bail with its last record.
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"

extern "C" {
uint64_t g_psx_bail_flattened = 0;
int g_psx_call_bail = 0;
uint32_t g_psx_bail_record[4] = {0, 0, 0, 0};
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
}
