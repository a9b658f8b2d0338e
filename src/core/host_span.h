// Host spans: timed sections of host work (disc sector reads, overlay
// library loads) kept for the debug server. Emulation thread.
#pragma once
#include <cstdint>

// Microseconds on the monotonic clock since the first span call.
uint64_t host_span_begin();
// Records the span begun at `start` when it lasted at least 50 microseconds.
// Kind 16 is a disc sector read with the LBA as the argument.
void host_span_end(uint32_t kind, uint64_t start, uint64_t argument);
