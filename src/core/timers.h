// Root counters, as far as the bus and the scheduler use them.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_advance(uint32_t cycles);

#ifdef __cplusplus
}
#endif
