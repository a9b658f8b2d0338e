// Least rollback driver: a rollback match binds and starts it, but it takes
// no snapshots and never rewinds, so it never resimulates, and its boot digest
// gate never sees a mismatch.
#include "net/session/rollback/netplay_rb.h"

namespace {
PsxNetplayRbBinding s_binding;
int s_bound = 0;
}  // namespace

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    s_binding = binding ? *binding : PsxNetplayRbBinding{};
    s_bound = binding ? 1 : 0;
}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}
int psx_netplay_rb_is_resimulating() { return 0; }
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }
