// Unknown-dispatch ring as the run report reads it.
#pragma once
#include <cstdint>

struct CrashTraceUnknownEntry {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};

// Count of recorded unknown dispatches.
uint64_t crash_trace_unknown_seq_get(void);
// The record at slot (seq mod 65,536).
CrashTraceUnknownEntry crash_trace_unknown_get(uint64_t seq);
