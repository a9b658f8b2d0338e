// The disc tray: checks a change, switches the drive, keeps the save-state
// menu and the rewind history consistent, tells the host and logs it.
#include "host/disc_tray.h"

#include "cdrom/cdrom_services.h"
#include "cdrom/disc_roster_select.h"
#include "net/netplay_services.h"
#include "host/host_debug_services.h"
#include "exec/abi/cpu_state.h"
#include "host/host_boot.h"
#include "host/host_menu_overlays.h"
#include "state/session_services.h"

namespace {
PsxDiscTrayEvent s_log[PSX_DISC_TRAY_LOG_SIZE];
uint64_t s_log_total = 0;

PsxDiscTrayHostHook s_hook = nullptr;
void* s_hook_context = nullptr;

int s_auto_disc = 0;
bool s_auto_fired = false;

void log_event(int origin, int disc, int before, int after, int result, int rewind) {
    s_log[s_log_total % PSX_DISC_TRAY_LOG_SIZE] =
        PsxDiscTrayEvent{s_log_total, psx_get_cycle_count(), origin, disc, before, after, result, rewind};
    ++s_log_total;
}
}  // namespace

int psx_disc_tray_disc_count() {
    const int n = cdrom_disc_roster_count();
    return n < 0 ? 0 : n;
}

extern "C" int psx_disc_tray_mounted_disc(void) { return psx_disc_tray_disc_count() > 0 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) {
    return psx_disc_tray_disc_count() > 0 ? cdrom_disc_roster_path(disc) : nullptr;
}

extern "C" int psx_disc_tray_cycle(int disc, int origin) {
    const int count = psx_disc_tray_disc_count();
    const int before = count >= 1 ? cdrom_disc_selected() : 0;
    int after = before, result = PSX_DISC_TRAY_OK, rewind = 0;
    if (count < 1 && disc != 0) {
        result = PSX_DISC_TRAY_NO_ROSTER;
    } else if (static_cast<unsigned>(disc) > static_cast<unsigned>(count)) {
        result = PSX_DISC_TRAY_OUT_OF_RANGE;
    } else if (psx_netplay_active()) {
        result = PSX_DISC_TRAY_NETPLAY;
    } else if (disc == 0) {
        debug_force_cd_reinsert();
    } else {
        const int ok = cdrom_disc_select(disc);
        after = cdrom_disc_selected();
        if (disc != before || !ok) rewind = psx_rewind_discard_history();
        if (!ok) {
            result = PSX_DISC_TRAY_OPEN_FAILED;
        } else {
            psx_savestate_menu_note_slots_changed();
            if (disc != before && s_hook) s_hook(s_hook_context, disc, cdrom_disc_roster_path(disc));
        }
    }
    log_event(origin, disc, before, after, result, rewind);
    return result;
}

int psx_disc_tray_auto_poll(int disc, int ready) {
    if (disc != s_auto_disc) {
        s_auto_disc = disc;
        s_auto_fired = false;
    }
    if (disc < 1 || !ready || s_auto_fired || disc == psx_disc_tray_mounted_disc()) return -1;
    s_auto_fired = true;
    return psx_disc_tray_cycle(disc, PSX_DISC_TRAY_ORIGIN_AUTO);
}

void psx_disc_tray_reset_session() {
    s_auto_disc = 0;
    s_auto_fired = false;
    // A rematch may load another roster: the old log's disc numbers and
    // cycle stamps mean nothing in the new session.
    for (PsxDiscTrayEvent& e : s_log) e = PsxDiscTrayEvent{};
    s_log_total = 0;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context) {
    s_hook = hook;
    s_hook_context = hook ? context : nullptr;
}

extern "C" const char* psx_disc_tray_result_name(int code) {
    static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return code >= 0 && code <= 4 ? kNames[code] : "unknown";
}

extern "C" const char* psx_disc_tray_origin_name(int code) {
    static const char* const kNames[] = {"menu",       "hotkey_reinsert", "debug_select",
                                         "debug_reinsert", "debug_menu",  "auto"};
    return code >= 1 && code <= 6 ? kNames[code - 1] : "unknown";
}

extern "C" uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** ring) {
    if (ring) *ring = s_log;
    return s_log_total;
}
