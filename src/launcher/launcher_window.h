// The game's side of the launcher as start-up calls it: filling the game info
// and the callbacks it points at. The records and the launcher's entry are in
// launcher_c_api.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"

// What ae_fill_psx_launcher_game_info copies into the game info.
struct LauncherTitleInfo {
    const char* title = "";
    const char* region = "";
    int players = 1;
    uint32_t flags = 0;
    int default_controller_type = 1;
    const char* const* languages = nullptr;
    int language_count = 0;
};
void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const LauncherTitleInfo& title);

// The launcher's input-source code of a port's device word.
int launcher_source_from_device(const std::string& device, int allow_mouse, int allow_gun);
// 1 when the file is a BIOS image the launcher accepts.
int ae_bios_verify(const char* path);
// The launcher's helpers: convert a 2448-byte dump, prepare a BIOS module.
int32_t ae_prepare_disc(const char* source, char* out, size_t out_size, char* err, size_t err_size);
int32_t ae_bios_prepare(const char* bios, char* err, size_t err_size,
                        void (*progress)(void* user, float fraction, const char* text), void* user);
