// The HD texture pack switches of the texture-pack plugin: the pack comes
// from the running plugin's resource, the session from the texture-pack code.
#include <cstdio>

#include "exec/abi/psx_mod_options.h"
#include "exec/abi/psx_mod_services.h"
#include "hdtex/hd_textures.h"

extern "C" {

int psx_mod_set_hd_texture_pack(const char* resource_name, int replacements, int dumping) {
    char path[4096];
    if (!psx_mod_current_resource_path(resource_name, path, sizeof path)) {
        std::fprintf(stderr, "kestrix: HD textures require a selected pack folder\n");
        return 0;
    }
    char message[512] = "";
    if (!gpu_hd_textures_configure(path, replacements, dumping, message, int(sizeof message))) {
        std::fprintf(stderr, "kestrix: HD textures: %s\n", message);
        return 0;
    }
    std::printf("kestrix: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enable) {
    if (!gpu_hd_textures_active()) return 0;
    gpu_hd_textures_set_dump_enabled(enable);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char message[512] = "";
    const int ok = gpu_hd_textures_reload(message, int(sizeof message));
    if (!ok) std::fprintf(stderr, "kestrix: HD textures: %s\n", message);
    return ok;
}

}  // extern "C"
