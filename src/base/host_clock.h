// Host time, read through one replaceable source so that pacing and
// timeouts can be tested without sleeping. Guest time is never read here.
#pragma once
#include <cstdint>

using BaseHostClockFn = uint64_t (*)(void* user);

// Monotonic nanoseconds.
uint64_t base_host_now_ns();
// Replaces the source (nullptr restores the steady clock).
void base_host_clock_set_source(BaseHostClockFn fn, void* user);
