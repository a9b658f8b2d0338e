// Netplay services the boot and the run end call.
#pragma once
#include <cstdint>
#include <string>

#include "exec/abi/cpu_state.h"

// Switches the mods off (or to the match's set) for a match on the disc.
bool netplay_commit_mods(const std::string& disc, std::string* error);
void psx_netplay_cold_reset();
void psx_netplay_shutdown();
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_bind_guest_saves();
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t game_entry);
