// Least bail ledger: only the counter that compiled code raises when it
// leaves native code.
#include "exec/abi/psx_abi.h"

extern "C" {
uint64_t g_psx_bail_flattened = 0;
}
