// Device event ring: a flight recorder of interrupt, DMA and scheduler events.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_EV_IRQ_DELIVER = 1,
    PSX_EV_IRQ_GATE = 2,
    PSX_EV_ISTAT_RAISE = 3,
    PSX_EV_ISTAT_CHANGE = 4,
    PSX_EV_DMA_KICK = 5,
    PSX_EV_DMA_DONE = 6,
    PSX_EV_DMA_SCHED = 8,
    PSX_EV_ENQ = 9,
    PSX_EV_DEQ = 10,
};
// Event sources (detail of ENQ and DEQ).
enum {
    PSX_EV_SRC_VBLANK = 16,
    PSX_EV_SRC_TIMER0 = 24,
};

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_record(uint32_t kind, uint32_t detail);

#ifdef __cplusplus
}
#endif
