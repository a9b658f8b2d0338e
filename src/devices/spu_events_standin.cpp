// Until the event ring exists, events are counted but not kept.
#include "devices/spu_events.h"

namespace {
uint64_t s_event_total = 0;
}

void spu_event_log(uint8_t, uint8_t, uint16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t) {
    ++s_event_total;
}

void spu_event_reset() { s_event_total = 0; }

uint64_t spu_event_total() { return s_event_total; }
