// Least disc tray: no disc roster, so no disc counts as mounted and the tray
// log stays empty.
#include "debug/host_debug_services.h"
#include "host/host_frame_steps.h"
#include "cdrom/cdrom_services.h"
#include "core/netplay_hooks.h"

namespace {
PsxDiscTrayRecord s_log[PSX_DISC_TRAY_LOG_SIZE];
}

extern "C" {
int psx_disc_tray_mounted_disc(void) { return 0; }
uint64_t psx_disc_tray_log(const PsxDiscTrayRecord** out) {
    if (out) *out = s_log;
    return 0;
}
}

// Without a disc roster a requested change cannot be acted on: nothing
// happens and nothing is reported.
int psx_disc_tray_auto_poll(const ModDiscRequest*) { return 0; }

// Without a roster only a reinsert of the current disc can be asked for.
extern "C" int psx_disc_tray_cycle(int disc, int) {
    if (disc != 0) return 1;
    if (psx_netplay_active()) return 3;
    debug_force_cd_reinsert();
    return 0;
}
