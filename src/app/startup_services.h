// What start-up hands to the host front end: the run's data folder, the
// program folder, and the input flags it settles from the configuration and
// the environment.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// The data folder of the run; empty when the run has none.
extern std::filesystem::path g_data_dir;

// The pad mode is fixed by the configuration: ports never follow the game's
// own digital/analog switching.
extern bool g_pad_mode_fixed;
// A scripted input source (input route, replay playback or recording) drives
// the ports this run.
extern bool g_scripted_input;
// The run's rewind setting.
extern bool g_rewind_enabled;

// The program's folder: the folder of $APPIMAGE when set and not empty, else
// the folder part of `argv0` (empty when it has none).
std::string exe_dir_from_argv(const char* argv0);

// `text` without leading and trailing space, tab, newline, vertical tab, form
// feed and carriage return.
std::string trim_copy(std::string_view text);
