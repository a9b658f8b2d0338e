// Netplay services the boot and the run end call.
#pragma once
#include <cstdint>
#include <string>

#include "exec/abi/cpu_state.h"

void psx_netplay_cold_reset();
// Ends the match (safe without one): BYE to the peers, the session gone, the
// guest's cards and savestates back where they were. The bound CPU stays.
void psx_netplay_shutdown();
// The CPU context rollback resumes use; survives shutdown.
void psx_netplay_bind_cpu(CPUState* cpu);
// Puts the serial port's pads back into their canonical match state.
void psx_netplay_release_pads();
void psx_netplay_bind_guest_saves();
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t game_entry);
