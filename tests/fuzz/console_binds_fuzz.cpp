// Fuzz target for the other consoles' binding stores and the console-profile
// settings file, all of which a player may edit by hand. The first byte picks
// the reader; the rest is its file in this process's folder. Codes read back
// stay in their ranges and texts end within their fields. The generic and
// N64 stores rewrite their whole file, so a key set after the load reads back
// on the next load; the others update the first matching line or section
// while their readers let a later copy win, so after a change to a file that
// repeats one, the reload only has to stay in range.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "launcher/console_binds_stores.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_profile_settings.h"

namespace {

bool scancode_ok(int code) { return code >= 0 && code < SDL_SCANCODE_COUNT; }
// Names the failed check, since the standalone build keeps no line tables.
void need(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "console_binds_fuzz: check at line %d failed\n", line);
    __builtin_trap();
}
template <size_t N>
bool ends(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

void generic_keys(const std::string& path) {
    // The store keeps keybinds.ini beside the path it is given.
    didezoui_keybinds_init(path.c_str());
    for (int p = 1; p <= 8; ++p)
        for (int b = 0; b < didezoui_keybinds_button_count(); ++b) need(scancode_ok(didezoui_keybinds_get_button(p, b)));
    didezoui_keybinds_set_button(3, 2, SDL_SCANCODE_K);
    need(didezoui_keybinds_save() != 0);
    didezoui_keybinds_init(path.c_str());
    need(didezoui_keybinds_get_button(3, 2) == SDL_SCANCODE_K);
}

void nes(const char* path) {
    rui_nes_binds_init(path);
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 8; ++b) need(scancode_ok(rui_nes_binds_get(path, p, b)));
    for (int i = 0; i < 12; ++i) need(scancode_ok(rui_nes_camera_bind_get(path, i)));
    int mouse = -1, crosshair = -1;
    rui_nes_zapper_get(path, &mouse, &crosshair);
    need((mouse == 0 || mouse == 1) && (crosshair == 0 || crosshair == 1));
    rui_nes_binds_set(path, 1, 5, SDL_SCANCODE_J);
    rui_nes_binds_init(path);
    for (int b = 0; b < 8; ++b) need(scancode_ok(rui_nes_binds_get(path, 1, b)));
}

void genesis(const char* path) {
    rui_genesis_binds_init(path);
    char label[32];
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 12; ++b) {
            // Codes read as numbers pass through as they are; the page's
            // label copes with any.
            scancode_label(rui_genesis_binds_get_key(path, p, b), label, sizeof label);
            need(ends(label));
            int kind = 0, index = 0, direction = 0;
            rui_genesis_binds_get_pad(path, p, b, &kind, &index, &direction);
        }
    rui_genesis_binds_set_key(path, 2, 7, SDL_SCANCODE_H);
    rui_genesis_binds_init(path);
    scancode_label(rui_genesis_binds_get_key(path, 2, 7), label, sizeof label);
    need(ends(label));
}

void game_boy(const char* path) {
    rui_gb_binds_init(path);
    char label[32];
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s) {
            scancode_label(rui_gb_binds_get_slot(path, a, s), label, sizeof label);
            need(ends(label));
        }
    rui_gb_binds_set_slot(path, 6, 1, SDL_SCANCODE_G);
    rui_gb_binds_init(path);
    scancode_label(rui_gb_binds_get_slot(path, 6, 1), label, sizeof label);
    need(ends(label));
}

void n64(const char* path) {
    rui_n64_binds_init(path);
    char label[64];
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < 18; ++i)
            for (int s = 0; s < 2; ++s) {
                uint32_t kind = 99;
                int32_t code = 0;
                rui_n64_binds_get(path, d, i, s, &kind, &code);
                need(kind <= 7);
                rui_n64_binds_label(kind, code, label, sizeof label);
                need(ends(label));
            }
    rui_n64_binds_set(path, 1, 9, 1, 5, 7);
    rui_n64_binds_init(path);
    uint32_t kind = 0;
    int32_t code = 0;
    rui_n64_binds_get(path, 1, 9, 1, &kind, &code);
    need(kind == 5 && code == 7);
}

void snes_config() {
    char order[12][48];
    char label[32];
    for (int p = 0; p < 8; ++p) {
        snes_gamepad_read_config_order(p, order);
        for (const auto& entry : order) {
            need(ends(entry));
            snes_gamepad_label(entry, label);
            need(ends(label));
        }
        snes_gamepad_read_controls(p, order);
        for (const auto& entry : order) need(ends(entry));
    }
    char value[48];
    for (const char* guid : {"03000000de280000ff11000001000000", "x"}) {
        snes_profile_get(guid, "Name", value, sizeof value);
        need(ends(value));
    }
}

void snes_pads(const char* path) {
    rui_snes_pad_binds_init(path);
    const int known = rui_snes_pad_binds_known_count(path);
    need(known >= 0);
    char guid[64], name[64], label[64];
    for (int k = 0; k < known && k < 16; ++k) {
        if (!rui_snes_pad_binds_known_at(path, k, guid, sizeof guid, name, sizeof name)) continue;
        need(ends(guid) && ends(name));
        for (int i = 0; i < 12; ++i) {
            rui_snes_pad_binds_label(path, guid, i, label, sizeof label);
            need(ends(label));
        }
        rui_snes_pad_binds_name(path, guid, name, sizeof name);
        need(ends(name));
        const int dz = rui_snes_pad_binds_deadzone(path, guid);
        need(dz >= 0 && dz <= 100);
    }
}

void profile_settings(const char* path) {
    DidezoLauncherCGameInfo info{};
    info.platform_name = "SUPER NINTENDO";
    info.config_path = path;
    // Every gated row is read.
    info.msu1_offered = info.renderer_choice_offered = 1;
    info.shader_offered = info.display_aspect_offered = info.frame_blend_offered = info.vsync_offered = 1;
    info.run_ahead_offered = info.rewind_offered = 1;
    DidezoLauncherCSettings settings{};
    launcher_settings_load(&settings, &info);
    need(ends(settings.shader_path) && ends(settings.renderer_id) && ends(settings.msu1_dir));
    for (const auto& guid : settings.device_guid) need(ends(guid));
    const DidezoLauncherCSettings reference = settings;
    settings.volume = reference.volume == 37 ? 38 : 37;
    launcher_settings_save(&settings, &reference, &info);
    DidezoLauncherCSettings again{};
    launcher_settings_load(&again, &info);
    need(ends(again.shader_path) && ends(again.renderer_id) && ends(again.msu1_dir));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string config = kxfuzz::in_folder("config.ini");
    static const bool loaded = [] {
        launcher_binds_load(nullptr, config.c_str(), kxfuzz::in_folder("keybinds.ini").c_str());
        return true;
    }();
    (void)loaded;
    const kxfuzz::Split in = kxfuzz::split(data, size);
    static const char* const kNames[] = {"keybinds.ini", "nes.ini",    "settings.ini", "runtime_prefs.ini",
                                         "input.cfg",    "config.ini", "input.ini",    "config.ini"};
    const int which = in.selector % 8;
    const std::string path = kxfuzz::in_folder(kNames[which]);
    kxfuzz::write_file(path, in.rest, in.size);
    switch (which) {
        case 0: generic_keys(kxfuzz::in_folder("game.exe")); break;
        case 1: nes(path.c_str()); break;
        case 2: genesis(path.c_str()); break;
        case 3: game_boy(path.c_str()); break;
        case 4: n64(path.c_str()); break;
        case 5: snes_config(); break;
        case 6: snes_pads(path.c_str()); break;
        default: profile_settings(path.c_str()); break;
    }
    return 0;
}
