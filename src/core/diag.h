// Machine diagnostics called from the bus and the scheduler.
#pragma once
#include <stdint.h>

#include "core/event_ring.h"

#ifdef __cplusplus
extern "C" {
#endif

// Memory-card data watch on RAM stores; the bus calls it only while armed.
extern int g_card_data_watch_armed;
void card_data_writes_check(uint32_t phys, uint32_t value, int width);
// Arms a one-shot watch: the next guest store of that byte value is recorded
// with the given card facts.
void card_data_writes_arm(uint8_t byte, int32_t card_state, int32_t data_index, int slot);
// Records one finished memory-card sector read (the first 32 until reset).
void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t data_index,
                              const uint8_t buffer[128]);
// Starvation ring: reason code and two further values.
void starvation_ring_record(uint32_t reason, uint32_t a, uint32_t b);
// Starvation watchdog check, every 65,536 serviced cycles.
void psx_starvation_watchdog_check(void);
// Guest PC sample, every 1,048,576 serviced cycles.
void psx_pc_sample(void);

// Installs the guest cycle profiler's sampling hook (period PSX_GCP_PERIOD).
void guest_cycle_profile_install(void);
// Heartbeat from the debug server's poll and sends; keeps nothing.
void starvation_watchdog_heartbeat(int n);

// Current execution phase; the GPU sets 4 around GP0 work.
extern int g_exec_phase;

#ifdef __cplusplus
}
#endif
