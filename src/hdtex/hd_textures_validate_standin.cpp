// Least texture-pack folder check: this build cannot read texture packs, so
// every folder is refused with a message, unless a test offers a check.
#include <cstdio>

#include "hdtex/hd_textures.h"

namespace {
HdTexturesValidateFn s_check = nullptr;
}

void gpu_hd_textures_set_validate_for_tests(HdTexturesValidateFn check) { s_check = check; }

int gpu_hd_textures_validate_install(const char* path, const char* texture_game_id, char* folder,
                                     uint32_t folder_size, char* message, uint32_t message_size) {
    if (folder && folder_size) folder[0] = 0;
    if (message && message_size) message[0] = 0;
    if (s_check) return s_check(path, texture_game_id, folder, folder_size, message, message_size);
    if (message && message_size)
        std::snprintf(message, message_size, "HD texture packs cannot be checked by this build: %s", path ? path : "");
    return 0;
}
