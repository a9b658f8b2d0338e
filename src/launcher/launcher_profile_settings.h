// The console-profile settings file: the video, sound and controller settings
// of the one profile that keeps them in the runtime's config.ini. UI thread
// only.
#pragma once
#include "launcher/launcher_c_api.h"

// 1 when the file serves the game info's console ("SUPER NINTENDO").
int launcher_settings_supported(const DidezoLauncherCGameInfo* info);
// Reads the file into the settings; 0 when nothing was read.
int launcher_settings_load(DidezoLauncherCSettings* settings, const DidezoLauncherCGameInfo* info);
// Writes the keys whose values differ between `current` and `reference`.
void launcher_settings_save(const DidezoLauncherCSettings* current, const DidezoLauncherCSettings* reference,
                            const DidezoLauncherCGameInfo* info);
