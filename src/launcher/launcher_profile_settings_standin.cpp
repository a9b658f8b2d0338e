// Least console-profile settings file: which console it serves is known, but
// the file itself is not read or written in this build (the PS1 game keeps its
// settings in settings.toml).
#include <strings.h>

#include "launcher/launcher_profile_settings.h"

int launcher_profile_settings_applies(const DidezoLauncherCGameInfo* info) {
    return info && info->platform_name && strcasecmp(info->platform_name, "SUPER NINTENDO") == 0 ? 1 : 0;
}

void launcher_profile_settings_load(DidezoLauncherCSettings*, const DidezoLauncherCGameInfo*) {}

void launcher_profile_settings_save(const DidezoLauncherCSettings*, const DidezoLauncherCSettings*,
                                    const DidezoLauncherCGameInfo*) {}
