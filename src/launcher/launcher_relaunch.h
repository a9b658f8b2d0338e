// The executable the launcher's setup wizard asked to relaunch after a build.
#pragma once
#include <cstddef>

// 1 and the executable in `out`, or 0 when the wizard asked for none.
int didezo_launcher_relaunch_exe(char* out, size_t size);
// Tests name the executable the wizard would have recorded (null clears it).
void launcher_relaunch_set_for_test(const char* exe);
