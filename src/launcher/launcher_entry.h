// The launcher entry's own helpers beside its C interface (launcher_c_api.h):
// the remembered window size and the hooks tests use. Main thread only.
#pragma once
#include <string>

// `launcher-window.ini` beside the game info's config_path; empty when the
// folder part is too long to use.
std::string launcher_window_ini_path(const char* config_path);
// True with both values when the file holds a valid pair.
bool launcher_window_ini_read(const std::string& path, int* width, int* height);
void launcher_window_ini_write(const std::string& path, int width, int height);

// Tests: names the executable a relaunch would use (null clears it).
void launcher_relaunch_set_for_test(const char* exe);
// Tests: the game info of the launcher run in progress, null outside one.
const struct DidezoLauncherCGameInfo* launcher_entry_test_game_info();
// Tests: the next boot-timing mark decides again whether timing is on.
void launcher_boot_timing_test_reset();
