// Starvation hooks. This build keeps no starvation ring or watchdog; the
// serial port, the scheduler, pause loops and start-up call these so that a
// recording build needs no changes at the call sites.
#include "core/diag.h"

extern "C" {
void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(uint32_t, uint32_t) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_dump(FILE*, uint32_t) {}
uint64_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint64_t, PsxStarvationRecord*) { return 0; }
}
