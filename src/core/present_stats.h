// Present statistics that the crash and freeze reports read, kept by the
// machine so every presenter can note them, and the host's stack profile,
// which the crash trace asks for through a port that app fills.
#pragma once
#include <cstdint>

// Presents that blocked a quarter second; the software presenter and the
// OpenGL swap each count their own.
extern "C" uint32_t g_present_slow_count;
// 1 while the presenter runs with vsync off (host frame pacing sets it).
extern "C" int32_t g_present_vsync_disabled;
// Counts one blocked present and returns the count so far.
uint32_t present_stats_note_slow();
void present_stats_set_vsync_disabled(int32_t disabled);
// Both back to 0 (tests).
void present_stats_reset();

struct CoreHostServices {
    // Stack profile fragment into buffer; returns its length (0: nothing).
    int (*stack_profile_json)(char* buffer, int size);
};

// The installed table; never null. The default has no stack profile.
extern const CoreHostServices* g_core_host;
// Installs the host's table; null restores the default.
void core_host_services_set(const CoreHostServices* services);
