// Ring of machine events (interrupt deliveries, gate changes, I_STAT changes).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_record(uint32_t kind, uint32_t detail);

#ifdef __cplusplus
}
#endif
