// The console-profile settings file: the settings of the profile it serves,
// kept in the runtime's config.ini. UI thread only.
#pragma once
#include "launcher/launcher_c_api.h"

// 1 when the file serves the game info's console.
int launcher_profile_settings_applies(const DidezoLauncherCGameInfo* info);
// Loads the file into the settings; nothing for other consoles.
void launcher_profile_settings_load(DidezoLauncherCSettings* settings, const DidezoLauncherCGameInfo* info);
// Saves the keys whose values differ between `now` and `before`.
void launcher_profile_settings_save(const DidezoLauncherCSettings* now, const DidezoLauncherCSettings* before,
                                    const DidezoLauncherCGameInfo* info);
