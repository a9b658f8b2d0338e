// Least event ring: recording is accepted and dropped; no ring exists yet.
#include "core/event_ring.h"

extern "C" {
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
}
