// SPU event ring: recent voice and interrupt events for diagnostics.
#pragma once

#include <cstdint>

enum : uint8_t {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5,
};

// Records one event (voice 0xFF and zero registers for IRQ events).
void spu_event_log(uint8_t kind, uint8_t voice, uint16_t pitch, uint32_t address, uint16_t adsr_lo,
                   uint16_t adsr_hi, uint16_t vol_l, uint16_t vol_r);
void spu_event_reset();
uint64_t spu_event_total();
