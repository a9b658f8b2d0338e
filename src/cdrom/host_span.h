// Host spans: timed sections of host work (such as disc sector reads) kept
// for the debug server.
#pragma once
#include <cstdint>

#include "core/host_span.h"  // host_span_begin, host_span_end

inline constexpr uint32_t kHostSpanDiscRead = 16;

// Stamps a host frame for the debug server's frame-wall ring: the frame
// number, the dirty-RAM interpreter's instruction count and a spare value.
extern "C" void host_frame_stamp(uint64_t frame, uint64_t dirty_instructions, uint64_t reserved);
