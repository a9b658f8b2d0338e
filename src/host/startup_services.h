// What start-up hands to the host front end: the run's data folder and the
// input flags it settles from the configuration and the environment. The host
// defines them; start-up writes them before the host runs.
#pragma once
#include <filesystem>

// The run's data folder.
extern std::filesystem::path g_data_dir;  // empty: none

// The pad mode is fixed by the configuration: ports never follow the game's
// own digital/analog switching.
extern bool g_pad_mode_fixed;
// A scripted input source (input route, replay playback or recording) drives
// the ports this run.
extern bool g_scripted_input;
// The run's rewind setting.
extern bool g_rewind_enabled;
void host_scripted_input_set(bool on);
void host_rewind_enabled_set(bool on);
