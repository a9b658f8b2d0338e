// Least crash-trace rings: the dispatch ring is empty and unknown dispatches
// are not kept yet.
#include "debug/debug_services.h"

extern "C" {
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
}
