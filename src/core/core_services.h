// Machine-core services used by the coprocessors.
#pragma once
#include <cstdint>

// Ends the run for a guest state that cannot continue; never returns.
[[noreturn]] void psx_fatal_halt(const char* message);
// Cycles a GTE command keeps the GTE busy (by cmd & 0x3F).
uint32_t psx_gte_cmd_latency(uint32_t cmd);
// Guest PC of the most recent store instruction.
extern uint32_t g_debug_last_store_pc;
