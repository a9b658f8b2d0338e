// The in-game menu's relaunch into the game: the same command line with the
// launcher skipped and the mounted disc named.
#include "app/menu_relaunch.h"

#include <cstdlib>

#include "app/startup_state.h"
#include "host/host_debug_services.h"
#include "host/disc_tray.h"
#include "host/process_services.h"
#include "launcher/menu_host.h"

void ovl_relaunch_into_game() {
    // "Start fresh": the relaunch must not resume from a Start-from entry.
    if (menu_host_take_fresh_start()) {
        unsetenv("PSX_LOAD_SLOT");
        unsetenv("PSX_REPLAY_FILE");
    }
    char no_launcher[] = "--no-launcher";
    char disc_flag[] = "--disc";
    char* extra[3] = {no_launcher, nullptr, nullptr};
    int count = 1;
    const int disc = psx_disc_tray_mounted_disc();
    const char* mounted = disc > 0 ? psx_disc_tray_disc_path(disc) : nullptr;
    const std::string path = mounted && *mounted ? std::string(mounted) : menu_host_setup().disc_path;
    if (!path.empty()) {
        extra[count++] = disc_flag;
        extra[count++] = const_cast<char*>(path.c_str());
    }
    psx_relaunch_self_with(g_argc, g_argv, extra, count);
}
