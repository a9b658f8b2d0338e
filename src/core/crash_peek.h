// Guest memory peeks shared by the run report and the freeze dump: read
// directly from RAM and the scratchpad, never through the bus.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

struct CrashPeek {
    const char* name;
    uint32_t addr;
    uint32_t len;
    uint8_t bytes[64];
};

// Reads up to `want` (at most 64) bytes at a guest address; returns the count.
uint32_t crash_peek_read(uint32_t addr, uint32_t want, uint8_t* out);
// The four fixed peeks (ra, s0, jal_target, overlay_80165000) for a CPU state
// (null: ra and s0 start at 0).
void crash_peek_fixed(const CPUState* cpu, CrashPeek out[4]);
// Appends "name":{"addr":..,"len":..,"hex":".."} to buf when it fits.
void crash_peek_append(char* buf, uint32_t cap, uint32_t* pos, const CrashPeek& peek);
