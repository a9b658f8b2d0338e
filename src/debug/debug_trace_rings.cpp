// Trace ring storage: anonymous mappings reserved without committing, since
// together the rings span about half a gigabyte (the call-focus ring alone
// 208 MiB) and are written rarely or never.
#include "debug/debug_trace_rings.h"

#include <sys/mman.h>

DebugTraceRing g_debug_wtrace_ring;
DebugTraceRing g_debug_wtrace_boot_ring;
DebugTraceRing g_debug_wtrace_all_ring;
DebugTraceRing g_debug_wtrace_trans_ring;
DebugTraceRing g_debug_call_focus_ring;
DebugTraceRing g_debug_fn_entry_ring;
DebugTraceRing g_debug_fn_exit_ring;

namespace {

void reserve(DebugTraceRing& ring, uint64_t capacity, size_t record_size) {
    if (ring.data) return;
    const size_t bytes = size_t(capacity) * record_size;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    ring.data = p;
    ring.bytes = bytes;
    ring.capacity = capacity;
    ring.total = 0;
}

}  // namespace

void debug_trace_rings_init() {
    reserve(g_debug_wtrace_ring, 262144, 104);
    reserve(g_debug_wtrace_boot_ring, 262144, 104);
    reserve(g_debug_wtrace_all_ring, 4194304, 32);
    reserve(g_debug_wtrace_trans_ring, 1048576, 72);
    reserve(g_debug_call_focus_ring, 1048576, 208);
    reserve(g_debug_fn_entry_ring, 262144, 32);
    reserve(g_debug_fn_exit_ring, 262144, 32);
}

void debug_trace_ring_reset(DebugTraceRing& ring) {
    if (!ring.data) return;
    // Dropping a private anonymous mapping's pages makes them read as zero
    // again; pages never written are left alone, so an empty ring costs a
    // page-table walk and no memory traffic.
    madvise(ring.data, ring.bytes, MADV_DONTNEED);
    ring.total = 0;
}

void debug_trace_ring_release(DebugTraceRing& ring) {
    if (ring.data) munmap(ring.data, ring.bytes);
    ring = DebugTraceRing{};
}
