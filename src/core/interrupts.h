// Interrupt controller and VBlank, as far as the bus and the scheduler use it.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"  // i_stat, i_mask

#ifdef __cplusplus
extern "C" {
#endif

uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
// Sets the status bit of an interrupt line (0-10); detail is a note for
// device traces.
void psx_irq_raise(uint32_t line, uint32_t detail);
// Updates the CPU's interrupt-pending bit from i_stat & i_mask.
void psx_irq_refresh_cause_ip2(void);

// SPU sample events.
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

#ifdef __cplusplus
}
#endif
