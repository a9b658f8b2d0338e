// Least disc tray: switches within the drive's roster and logs every call;
// the rewind history and the save menu are not told (neither is kept here).
#include "debug/host_debug_services.h"
#include "host/host_frame_steps.h"
#include "cdrom/cdrom_services.h"
#include "cdrom/disc_roster_select.h"
#include "exec/abi/cpu_state.h"
#include "core/netplay_hooks.h"

namespace {
PsxDiscTrayRecord s_log[PSX_DISC_TRAY_LOG_SIZE];
uint64_t s_log_total;

int log_result(int origin, int disc, int before, int result) {
    PsxDiscTrayRecord& r = s_log[s_log_total % PSX_DISC_TRAY_LOG_SIZE];
    r = {s_log_total, psx_get_cycle_count(), origin, disc, before, cdrom_disc_selected(), result, 0};
    ++s_log_total;
    return result;
}
}

extern "C" {
int psx_disc_tray_mounted_disc(void) { return cdrom_disc_selected(); }
uint64_t psx_disc_tray_log(const PsxDiscTrayRecord** out) {
    if (out) *out = s_log;
    return s_log_total;
}
}

// Without a disc roster a requested change cannot be acted on: nothing
// happens and nothing is reported.
int psx_disc_tray_auto_poll(const ModDiscRequest*) { return 0; }

// Results: 0 ok, 1 no roster, 2 out of range, 3 netplay, 4 open failed.
extern "C" int psx_disc_tray_cycle(int disc, int origin) {
    const int before = cdrom_disc_selected();
    const int count = cdrom_disc_roster_count();
    if (disc != 0 && count <= 0) return log_result(origin, disc, before, 1);
    if (disc < 0 || disc > count) return log_result(origin, disc, before, 2);
    if (psx_netplay_active()) return log_result(origin, disc, before, 3);
    if (disc == 0 || disc == before) {
        debug_force_cd_reinsert();
        return log_result(origin, disc, before, 0);
    }
    return log_result(origin, disc, before, cdrom_disc_select(disc) ? 0 : 4);
}
