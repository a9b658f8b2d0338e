// Least netplay boot services: matches cannot run yet, so a configured match
// cannot have its mods switched over; everything else has nothing to do.
#include "net/netplay_boot.h"

bool netplay_commit_mods(const std::string&, std::string* error) {
    if (error) *error = "netplay is not available in this build";
    return false;
}
void psx_netplay_cold_reset() {}
void psx_netplay_shutdown() {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_bind_guest_saves() {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
