// Least event ring: nothing is kept yet; the execution phase is plain state.
#include "core/event_ring.h"

extern "C" {
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
int g_exec_phase = 0;
}
