// Host spans: timed sections of host work (such as disc sector reads) kept
// for the debug server.
#pragma once
#include <cstdint>

// Microseconds on the monotonic clock since the first span call.
uint64_t host_span_begin();
// Records the span begun at `start` when it lasted at least 50 microseconds.
// Kind 16 is a disc sector read with the LBA as the argument.
void host_span_end(uint32_t kind, uint64_t start, uint64_t argument);

inline constexpr uint32_t kHostSpanDiscRead = 16;

// Stamps a host frame for the phase sampler (the third argument is 0).
void host_frame_stamp(uint64_t frame, uint64_t dirty_instructions, uint64_t reserved);
