// Least SPU sample events: none are scheduled.
#include "core/interrupts.h"

extern "C" {
uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service(void) {}
}
