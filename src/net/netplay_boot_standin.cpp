// Least netplay boot services: no match negotiates mod content yet, so a
// match's plan is the empty one and committing it is committing no mods.
#include "net/netplay_boot.h"

#include "mods/mod_session.h"

bool netplay_commit_mods(const std::string& disc, std::string* error) {
    return KestrixV4::mod_runtime_commit(disc, error, false);
}
void psx_netplay_cold_reset() {}
void psx_netplay_bind_guest_saves() {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
