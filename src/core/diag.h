// Machine diagnostics fed by the bus, the scheduler and the devices: the
// memory-card read summary and data-write watch, the guest cycle profile,
// the starvation hooks and the execution phase. Emulation thread only.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "core/event_ring.h"

#ifdef __cplusplus
extern "C" {
#endif

// Memory-card read summary: the first 32 sector reads since the last reset.
typedef struct PsxCardReadSummary {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;
    uint32_t store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest;  // guest RAM address the data went to; 0 until set
    uint8_t peek[16];
} PsxCardReadSummary;
enum { PSX_CARD_READ_SUMMARY_MAX = 32 };

void card_read_summary_record(int slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* peek16);
int card_read_summary_get(const PsxCardReadSummary** out);
void card_read_summary_reset(void);
void card_read_summary_set_dest(uint32_t addr);

// Card data-write watch: follows one card data byte read by the CPU to the
// first guest RAM store of that byte.
typedef struct PsxCardDataWrite {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t mc_state;
    uint8_t mc_idx;
    uint8_t width;
    uint8_t slot;
} PsxCardDataWrite;
enum { PSX_CARD_DATA_WRITES_CAPACITY = 4096 };

// The bus calls the check only while armed (the unarmed path is this flag).
extern int g_card_data_watch_armed;
// Arms a one-shot watch (replacing any armed one).
void card_data_writes_arm(uint8_t byte, int32_t card_state, int32_t data_index, int slot);
// 1 when the store was recorded (and the watch disarmed), else 0.
int card_data_writes_check(uint32_t phys, uint32_t value, int width);
uint32_t card_data_writes_get(const PsxCardDataWrite** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset(void);

// Guest cycle profile: a sample every PSX_GCP_PERIOD guest cycles.
typedef struct PsxGuestCycleSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;
    uint32_t fn;
    uint32_t ra;
    uint32_t native;
    uint32_t disp;
    uint32_t weight;
    uint8_t phase;
    uint8_t flags;  // 1 while an exception is being handled
} PsxGuestCycleSample;
enum { PSX_GUEST_CYCLE_PROFILE_CAPACITY = 0x80000 };

void guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t index, PsxGuestCycleSample* out);
// The samples of frames lo..hi as CSV rows into an open file; 0 on a write error.
int guest_cycle_profile_write_csv(FILE* out, uint32_t lo_frame, uint32_t hi_frame, uint64_t* rows,
                                  uint64_t* weight_sum);
// The sample hook the profile installs in the device scheduler.
void guest_cycle_profile_sample(uint64_t cycle, uint32_t weight);

// Starvation hooks: called by the serial port, the scheduler, pause loops
// and start-up; this build records nothing.
typedef struct PsxStarvationRecord {
    uint64_t cycle;
    uint32_t kind;
    uint32_t values[7];
} PsxStarvationRecord;
void starvation_ring_record(uint32_t kind, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0,
                            uint32_t f = 0, uint32_t g = 0);
void starvation_watchdog_heartbeat(void);
// The scheduler runs it every 65,536 serviced cycles.
void starvation_watchdog_check(uint32_t a, uint32_t b);
// The scheduler runs it every 1,048,576 serviced cycles.
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);
void starvation_ring_dump(FILE* out, uint32_t value);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t index, PsxStarvationRecord* out);

// Current execution phase; the GPU sets 4 around GP0 work.
extern int g_exec_phase;

#ifdef __cplusplus
}
#endif
