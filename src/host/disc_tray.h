// The disc tray: every disc change, whoever asks, goes through
// psx_disc_tray_cycle (declared with the log and the names of results and
// origins in host/host_debug_services.h).
// Emulation thread only.
#pragma once

// Result codes of a change.
enum {
    PSX_DISC_TRAY_OK = 0,
    PSX_DISC_TRAY_NO_ROSTER = 1,
    PSX_DISC_TRAY_OUT_OF_RANGE = 2,
    PSX_DISC_TRAY_NETPLAY = 3,
    PSX_DISC_TRAY_OPEN_FAILED = 4,
};
// Who asked.
enum {
    PSX_DISC_TRAY_ORIGIN_MENU = 1,
    PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT = 2,
    PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT = 3,
    PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT = 4,
    PSX_DISC_TRAY_ORIGIN_DEBUG_MENU = 5,
    PSX_DISC_TRAY_ORIGIN_AUTO = 6,
};

// The roster's size (0 without one) and a disc's path (null without one).
int psx_disc_tray_disc_count();
const char* psx_disc_tray_disc_path(int disc);
// A mod's current request (disc from 1, 0 for none): one attempt per
// distinct request. -1 when nothing was tried, else the change's result.
int psx_disc_tray_auto_poll(int disc, int ready);
