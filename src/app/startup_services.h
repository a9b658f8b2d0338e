// What start-up hands to the host front end: the run's data folder, the
// program folder, and the input flags it settles from the configuration and
// the environment.
#pragma once
#include "app/runtime_paths.h"   // exe_dir_from_argv
#include "app/start_notice.h"    // trim_copy
#include "app/startup_state.h"   // g_data_dir

// The pad mode is fixed by the configuration: ports never follow the game's
// own digital/analog switching.
extern bool g_pad_mode_fixed;
// A scripted input source (input route, replay playback or recording) drives
// the ports this run.
extern bool g_scripted_input;
// The run's rewind setting.
extern bool g_rewind_enabled;
