// Machine-core services used by the coprocessors.
#pragma once
#include <cstdint>

#include "core/debug_hooks.h"  // g_debug_last_store_pc

// Ends the run for a guest state that cannot continue; never returns.
[[noreturn]] void psx_fatal_halt(const char* message);
// Writes the run report with the given reason (null: unknown).
void psx_crash_trace_dump(const char* reason);
// 1 while the raster reference profile runs (handlers keep k0 and k1).
int psx_raster_reference_profile_active();
// Cycles a GTE command keeps the GTE busy (by cmd & 0x3F).
uint32_t psx_gte_cmd_latency(uint32_t cmd);

