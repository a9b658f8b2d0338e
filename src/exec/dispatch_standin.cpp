// Least dispatch: no code backend exists yet, so a dispatch cannot run guest
// code; it halts rather than return as if the code had run.
#include "core/core_services.h"
#include "exec/exec_services.h"

extern "C" {
int g_call_unit_depth = 0;
int g_psx_call_bail = 0;
int g_precise_mode = 0;
uint64_t g_psx_bail_anomaly = 0;
int psx_exec_phase(void) { return g_exec_phase; }
}
