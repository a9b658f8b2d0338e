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

// Video timing: switches NTSC/PAL timing; returns 1 when the standard
// changed. g_psx_vblank_cycles is the frame length of the current standard.
int psx_video_timing_set_pal(int pal);
extern uint32_t g_psx_vblank_cycles;
uint32_t interrupts_get_cycles_since_vblank(void);
// Comparison profile's raster clock: fed GP1 words; supplies GPUSTAT bits 13
// and 31 through *bits and returns 1 while active, else 0.
void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t* bits);

// SPU sample events.
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

#ifdef __cplusplus
}
#endif
