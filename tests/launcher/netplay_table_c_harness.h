// The netplay table driven from C, as the launcher (a C program) drives it.
#pragma once
#include <stddef.h>

#include "launcher/launcher_c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls the slots of `t` through its user data; 0 when every answer was the
// expected one, else the failing step with a note in `why`.
int netplay_table_c_drive(const DidezoLauncherCNetplayCallbacks* t, char* why, size_t why_size);

#ifdef __cplusplus
}
#endif
