// Host present statistics and the stack profile read by diagnostics.
#pragma once
#include <cstdint>

extern "C" uint32_t g_present_slow_count;
// Stack profile fragment; returns its length (0: nothing).
int stack_profile_json(char* buffer, int size);
