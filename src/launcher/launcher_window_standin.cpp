// Least game-side adapters: the game info carries the title's identity and the
// PS1 profile's flags; disc conversion and BIOS preparation are not in this
// build and report failure.
#include "launcher/launcher_window.h"

#include <sys/stat.h>

void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const LauncherTitleInfo& t) {
    info->title = t.title;
    info->region = t.region;
    info->max_players = t.players;
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->media_word = "Disc";
    info->forced_pad_mode = t.default_controller_type;
    info->memcard_slots = 2;
    // Fast-forward speeds in tenths: 1.0x to 5.0x.
    info->ff_speed_min = 10;
    info->ff_speed_max = 50;
    info->ff_speed_scale = 10;
    info->languages = t.languages;
    info->language_count = t.language_count;
}

int launcher_source_from_device(const std::string& d, int allow_mouse, int allow_gun) {
    if (d.empty() || d == "none") return 0;
    if (d == "keyboard") return 1;
    if (d == "mouse") return allow_mouse ? 3 : 0;
    if (d == "guncon") return allow_gun ? 4 : 0;
    return 2;  // "auto", "gamepad", "controller" or a named pad
}

int ae_bios_verify(const char* path) {
    struct stat st{};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int32_t ae_prepare_disc(const char*, char*, size_t, char* err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    return 0;
}
int32_t ae_bios_prepare(const char*, char* err, size_t err_size, void (*)(void*, float, const char*), void*) {
    if (err && err_size) err[0] = '\0';
    return 0;
}
