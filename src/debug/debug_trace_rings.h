// The trace rings the debug server allocates once it listens and keeps for
// the rest of the process: the five write-trace rings and the function entry
// and exit rings. No component records into them yet, so each holds its
// capacity and a total that stays 0. Emulation thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DebugTraceRing {
    void* data = nullptr;  // null while absent
    size_t bytes = 0;
    uint64_t capacity = 0;
    uint64_t total = 0;
};

extern DebugTraceRing g_debug_wtrace_ring;
extern DebugTraceRing g_debug_wtrace_boot_ring;
extern DebugTraceRing g_debug_wtrace_all_ring;
extern DebugTraceRing g_debug_wtrace_trans_ring;
extern DebugTraceRing g_debug_call_focus_ring;
extern DebugTraceRing g_debug_fn_entry_ring;
extern DebugTraceRing g_debug_fn_exit_ring;

// Allocates every absent ring zero-filled; one that cannot be had stays
// absent. The pages are only reserved: a ring costs memory once written.
void debug_trace_rings_init();
// Zeroes a present ring and its total without touching pages never written.
void debug_trace_ring_reset(DebugTraceRing& ring);
// Gives a ring's memory back and leaves it absent (tests of the absent case).
void debug_trace_ring_release(DebugTraceRing& ring);
