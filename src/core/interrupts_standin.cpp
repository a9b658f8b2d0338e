// Least interrupt controller: no VBlank timing and no scheduled events yet;
// the pending bit is not driven until the controller exists.
#include "core/interrupts.h"

extern "C" {
uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events(void) {}
void psx_irq_refresh_cause_ip2(void) {}
void psx_irq_raise(uint32_t line, uint32_t) {
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
}
}
