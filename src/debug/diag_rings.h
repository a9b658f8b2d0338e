// Diagnostic rings fed from hot paths: unknown dispatches, BIOS table calls,
// the parity trace (guest-thread transitions with watched words) and the
// device-event trace (every interrupt raised).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/debug_hooks.h"
#include "debug/debug_server.h"  // unknown-dispatch ring, call-entry profile

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kUnknownRingSize = 65536,
    kUnknownUniqueSlots = 1024,
    kBiosCallRingSize = 65536,
    kBiosCallUniqueSlots = 2048,
    kParityRingSize = 131072,
    kParityWatchMax = 6,
    kDeviceRingSize = 1048576,
};

typedef struct ParityEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[6];
    uint32_t wwpc[6];
    uint64_t wwcy[6];
    uint32_t wwf[6];
    uint32_t wwt[6];
} ParityEntry;

typedef struct DeviceTraceEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t srcn;
    uint32_t detail;
} DeviceTraceEntry;

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);

void parity_trace_config(uint32_t filter_tcb, uint32_t trigger, int epc_offset, int state_offset,
                         const uint32_t* watch_addresses, int watch_count);
void parity_trace_arm(int on);
void device_trace_arm(int on);
void parity_trace_reset(void);
void device_trace_reset(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* parity_kind_str(uint32_t kind);
const char* device_source_str(uint32_t source);
uint32_t parity_trace_get(ParityEntry* out, uint32_t n);
uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t n);
uint32_t device_trace_get(DeviceTraceEntry* out, uint32_t n);

// Distinct unknown-dispatch addresses counted.
int psx_unknown_dispatch_unique(void);

// Arms the parity and device traces from PSX_PARITY_TRACE, PSX_DEVTRACE and
// their companions; start-up calls it once the guest is ready to run.
void diag_rings_arm_from_env(void);
// The parity watch list: at most six comma-separated numbers, empty items
// skipped; unset or empty gives the six default words. Returns the count.
int diag_parse_parity_watch(const char* list, uint32_t out[6]);

#ifdef __cplusplus
}
#endif
