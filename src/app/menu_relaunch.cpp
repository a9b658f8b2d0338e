// The in-game menu's relaunch into the game: the same command line with the
// launcher skipped and the mounted disc named.
#include "app/startup_state.h"
#include "debug/host_debug_services.h"
#include "host/disc_tray.h"
#include "host/ingame_menu_service.h"
#include "host/process_services.h"

void ovl_relaunch_into_game() {
    char no_launcher[] = "--no-launcher";
    char disc_flag[] = "--disc";
    char* extra[3] = {no_launcher, nullptr, nullptr};
    int count = 1;
    const int disc = psx_disc_tray_mounted_disc();
    const char* path = disc > 0 ? psx_disc_tray_disc_path(disc) : nullptr;
    if (path && *path) {
        extra[count++] = disc_flag;
        extra[count++] = const_cast<char*>(path);
    }
    psx_relaunch_self_with(g_argc, g_argv, extra, count);
}
