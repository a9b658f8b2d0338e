// Host present statistics and the stack profile read by diagnostics.
#pragma once
#include <cstdint>

extern "C" uint32_t g_present_slow_count;
// 1 while the presenter runs with vsync off (host frame pacing sets it).
extern "C" int32_t g_present_vsync_disabled;
// Stack profile fragment; returns its length (0: nothing).
int stack_profile_json(char* buffer, int size);
