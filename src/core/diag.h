// Machine diagnostics called from the bus and the scheduler.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Memory-card data watch on RAM stores; the bus calls it only while armed.
extern int g_card_data_watch_armed;
void card_data_writes_check(uint32_t phys, uint32_t value, int width);
// Starvation watchdog check, every 65,536 serviced cycles.
void psx_starvation_watchdog_check(void);
// Guest PC sample, every 1,048,576 serviced cycles.
void psx_pc_sample(void);

// Auxiliary entry in the device event ring.
void event_ring_record_aux(int kind, int value, int arg);
// Current execution phase; the GPU sets 4 around GP0 work.
extern int g_exec_phase;

#ifdef __cplusplus
}
#endif
