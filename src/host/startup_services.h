// What start-up hands to the host front end: the run's data folder, the
// program folder, and the input flags it settles from the configuration and
// the environment.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// The run's data folder.
extern std::filesystem::path g_data_dir;  // empty: none

// The program folder: the folder of $APPIMAGE when set; else the folder of
// the running executable as the system reports it (so a start through PATH
// or a link still finds the files beside the real program); else the folder
// of the program path made absolute; "." when nothing gives one.
std::filesystem::path exe_dir_from_argv(const char* argv0);

// `text` without leading and trailing white space (as the C library's
// classification in the current locale calls it).
std::string trim_copy(std::string_view text);

// The pad mode is fixed by the configuration: ports never follow the game's
// own digital/analog switching.
extern bool g_pad_mode_fixed;
// A scripted input source (input route, replay playback or recording) drives
// the ports this run.
extern bool g_scripted_input;
// The run's rewind setting.
extern bool g_rewind_enabled;
