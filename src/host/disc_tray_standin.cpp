// Least disc tray: no disc roster, so no disc counts as mounted and the tray
// log stays empty.
#include "debug/host_debug_services.h"
#include "host/host_frame_steps.h"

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
