// Least precise-slice and bail bookkeeping: precise mode is never on and no
// bail anomaly is counted yet.
#include "core/core_services.h"
#include "exec/exec_services.h"

extern "C" {
int g_precise_mode = 0;
uint64_t g_psx_bail_anomaly = 0;
int psx_exec_phase(void) { return g_exec_phase; }
}
