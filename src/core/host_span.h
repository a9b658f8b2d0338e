// Host spans: timed sections of host work (disc sector reads, overlay
// library loads, loader and auto-compile work) kept for the debug server.
// Callable from any thread.
#pragma once
#include <cstdint>

extern "C" {
// Microseconds on the monotonic clock since the profiler's epoch (set by the
// first timing call of the process); both names read the same clock.
uint64_t host_clock_us(void);
uint64_t host_span_begin(void);
// Records the span begun at `start` when it lasted at least 50 microseconds.
// Kind 16 is a disc sector read with the LBA as the argument.
void host_span_end(uint32_t kind, uint64_t start, uint64_t argument);
// The same for a span whose length the caller measured.
void host_span_record(uint32_t kind, uint64_t begin_us, uint64_t duration_us, uint64_t argument);
}
