// Least device event ring: auxiliary events are not kept; the execution
// phase is plain state.
#include "core/diag.h"

extern "C" {
int g_exec_phase = 0;
void event_ring_record_aux(int, int, int) {}
}
