// Host present statistics and the stack profile read by diagnostics.
#pragma once
#include <cstdint>

extern "C" uint32_t g_present_slow_count;
// 1 while the presenter runs with vsync off (host frame pacing sets it).
extern "C" int32_t g_present_vsync_disabled;
// Stack profile fragment; returns its length (0: nothing).
int stack_profile_json(char* buffer, int size);
// Input-latency ring (kept by the host): the summary over the last window
// frames (240 when window <= 0), returning the whole length; the last count
// frames (120 when count <= 0), returning the length written.
int latency_ring_summary_json(char* buf, int size, int window);
int latency_ring_dump_json(char* buf, int size, int count);
