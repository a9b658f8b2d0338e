// The binding dispatcher: routes the controller page's calls to the store of
// the model's console profile and rebuilds the labels it shows. Only the PS1
// routes run in this program; the others are reached through another
// console's game info.
#include "launcher/launcher_bindings.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/console_binds_stores.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/pad_binds_store.h"
#include "launcher/psx_keybinds_store.h"

namespace {

constexpr int kInputs = 24;
constexpr const char* kUnbound = "(unbound)";

char s_config_path[1024];
char s_keybinds_path[1024];
char s_input_path[1024];
char s_n64_input_path[1024];

const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
bool is_psx(const LauncherModel* m) { return profile_is(m, "psx"); }
bool is_nes(const LauncherModel* m) { return profile_is(m, "nes"); }
const char* keybinds() { return launcher_binds_keybinds_path(); }

// The keybinds path, or the file name the console's store uses by default.
const char* keybinds_or(const char* default_name) {
    return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : default_name;
}
const char* n64_file() { return keybinds_or("input.cfg"); }
const char* nes_file() { return keybinds_or("keybinds.ini"); }
const char* genesis_file() { return keybinds_or("settings.ini"); }
const char* gb_file() { return keybinds_or("runtime_prefs.ini"); }
// The NES settings go to the game instead of the binding file.
bool nes_settings_in_game(const LauncherModel* m) { return m->binding_reset_offered; }
bool player_ok(int player) { return player >= 1 && player <= kLauncherMaxPlayers; }

bool usable_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

const char* guid_of(const LauncherModel* m, int p) { return m->settings.device_guid[p]; }
bool gamepad_player(const LauncherModel* m, int p) { return m->settings.input_source[p] == 2; }

void set_display_name(LauncherModel* m, int p, const char* name) {
    copy_str(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
}

void set_instance(LauncherModel* m, int p, int id) {
    m->gamepad_id[p] = id;
    m->settings.gamepad_instance[p] = id + 1;
}

void clear_instance(LauncherModel* m, int p) {
    m->gamepad_id[p] = 0;
    m->settings.gamepad_instance[p] = 0;
}

void clear_labels(LauncherModel* m, int p) {
    for (auto* table : {m->key_labels, m->alt_key_labels, m->pad_labels, m->alt_pad_labels})
        for (auto& label : table[p]) copy_str(label, 32, kUnbound);
}

// Labels of the profiles without a store of their own: the generic keys, and
// the pads of the GBA (player 1) and SNES profiles.
void generic_labels(LauncherModel* m, int p) {
    int count = 0;
    const int* index = active_kb_index(m, &count);
    for (int i = 0; i < count; ++i)
        scancode_label(didezoui_keybinds_get_button(p + 1, index[i]), m->key_labels[p][i], 32);
    if (is_gba_profile(m) && p == 0) {
        const char* path = launcher_binds_psx_input_path();
        for (int i = 0; i < 10; ++i) {
            rui_pad_binds_label(&kRuiGbaPadSpec, path, guid_of(m, p), i, m->pad_labels[p][i], 32);
            rui_pad_binds_label(&kRuiGbaPadSpec, path, guid_of(m, p), i + 10, m->alt_pad_labels[p][i], 32);
        }
    } else if (is_snes_profile(m)) {
        char controls[12][48];
        snes_gamepad_read_controls(p, controls);
        for (int i = 0; i < 12; ++i) snes_gamepad_label(controls[i], m->pad_labels[p][i]);
    }
}

void n64_labels(LauncherModel* m, int p) {
    for (int i = 0; i < 18; ++i) {
        uint32_t kind = 0;
        int32_t code = -1;
        rui_n64_binds_get(n64_file(), 0, i, 0, &kind, &code);
        rui_n64_binds_label(kind, code, m->key_labels[p][i], 32);
        rui_n64_binds_get(n64_file(), 0, i, 1, &kind, &code);
        if (kind != 0) rui_n64_binds_label(kind, code, m->alt_key_labels[p][i], 32);
        rui_n64_pad_binds_source(n64_input_ini_path(), guid_of(m, p), i, m->pad_labels[p][i], 32);
    }
}

void genesis_labels(LauncherModel* m, int p) {
    for (int i = 0; i < 12; ++i) {
        scancode_label(rui_genesis_binds_get_key(genesis_file(), p, i), m->key_labels[p][i], 32);
        int kind = 0, index = 0, direction = 0;
        rui_genesis_binds_get_pad(genesis_file(), p, i, &kind, &index, &direction);
        genesis_pad_label(kind, index, direction, m->pad_labels[p][i], 32);
    }
}

void key_labels(LauncherModel* m, int p) {
    for (int i = 0; i < kInputs; ++i) {
        scancode_label(rui_psx_binds_get_slot(keybinds(), p, i, 0), m->key_labels[p][i], 32);
        scancode_label(rui_psx_binds_get_slot(keybinds(), p, i, 1), m->alt_key_labels[p][i], 32);
    }
}

void all_labels(LauncherModel* m) {
    for (int p = 1; p <= kLauncherMaxPlayers; ++p) reload_player_display(m, p);
}

// The connected pad of a gamepad player: the remembered instance first, then
// the first pad of the same GUID that no other player holds.
const LauncherGamepadReport* matching_pad(const LauncherModel* m, int p, const LauncherGamepadReport* pads,
                                          int count) {
    const char* guid = guid_of(m, p);
    if (m->settings.gamepad_instance[p] != 0)
        for (int i = 0; i < count; ++i)
            if (pads[i].id == m->gamepad_id[p] && std::strcmp(pads[i].guid, guid) == 0 &&
                !psx_instance_claimed_by_other(m, p, pads[i].id))
                return &pads[i];
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0 && !psx_instance_claimed_by_other(m, p, pads[i].id))
            return &pads[i];
    return nullptr;
}

// The first pad no other player holds (with a GUID when `need_guid`), else the
// first pad of the list.
const LauncherGamepadReport* free_pad(const LauncherModel* m, int p, const LauncherGamepadReport* pads, int count,
                                      bool need_guid) {
    for (int i = 0; i < count; ++i)
        if ((!need_guid || pads[i].guid[0]) && !psx_instance_claimed_by_other(m, p, pads[i].id)) return &pads[i];
    return &pads[0];
}

bool guid_used_by_other(const LauncherModel* m, int p, const char* guid) {
    for (int q = 0; q < kLauncherMaxPlayers; ++q)
        if (q != p && gamepad_player(m, q) && std::strcmp(guid_of(m, q), guid) == 0) return true;
    return false;
}

// A player without pads listed takes the first remembered gamepad nobody uses.
bool claim_remembered(LauncherModel* m, int p) {
    const int known = rui_psx_pad_binds_known_count(launcher_binds_psx_input_path());
    for (int i = 0; i < known; ++i) {
        char guid[40], name[64];
        if (!rui_psx_pad_binds_known_at(s_input_path, i, guid, sizeof guid, name, sizeof name) || !guid[0] ||
            guid_used_by_other(m, p, guid))
            continue;
        if (!usable_name(name)) launcher_controller_name(guid, name, sizeof name);
        launcher_model_set_source(m, p, 2, 0, name, guid);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

const char* launcher_binds_config_path() {
    return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}
const char* launcher_binds_keybinds_path() {
    return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
}
bool launcher_binds_is_psx(const LauncherModel* m) { return profile_is(m, "psx"); }

bool is_snes_profile(const LauncherModel* m) { return profile_is(m, "snes"); }
bool is_n64_profile(const LauncherModel* m) { return profile_is(m, "n64"); }
bool is_genesis_profile(const LauncherModel* m) { return profile_is(m, "genesis"); }
bool is_gba_profile(const LauncherModel* m) { return profile_is(m, "gba"); }
bool is_gb_profile(const LauncherModel* m) { return profile_is(m, "gb") || profile_is(m, "gbc"); }

const int* active_kb_index(const LauncherModel* m, int* count_out) {
    const bool gba = is_gba_profile(m);
    if (count_out) *count_out = gba ? 10 : 12;
    return gba ? kGbaKbIndex : kKbIndexSnes;
}

const char* launcher_binds_psx_input_path() {
    rui_pad_binds_sibling_path(keybinds(), "input.ini", s_input_path, sizeof s_input_path);
    return s_input_path;
}

void scancode_label(int code, char* out, size_t out_size) {
    static const char* const kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    const char* text = kUnbound;
    if (code >= 513 && code <= 517) {
        text = kMouse[code - 513];
    } else if (code > 0 && code < SDL_SCANCODE_COUNT) {
        const char* n = SDL_GetScancodeName(SDL_Scancode(code));
        if (n && *n) text = n;
    }
    copy_str(out, std::min<size_t>(out_size, 32), text);
}

void launcher_controller_name(const char* guid, char* out, size_t out_size) {
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0) copy_str(out, out_size, "Controller");
    else if (n < 8) std::snprintf(out, out_size, "Controller %s", guid);
    else std::snprintf(out, out_size, "Controller \u2026%s", guid + n - 8);
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
    copy_str(s_config_path, sizeof s_config_path, config_path);
    copy_str(s_keybinds_path, sizeof s_keybinds_path, keybinds_path);
    g_launcher_config_path = s_config_path;
    g_launcher_keybinds_path = s_keybinds_path;
    if (!m) return;
    if (is_psx(m)) {
        rui_psx_binds_init(keybinds());
        rui_psx_pad_binds_init(launcher_binds_psx_input_path());
        launcher_binds_hydrate_psx_pad_names(m);
    } else if (is_n64_profile(m)) {
        rui_n64_binds_init(n64_file());
        rui_n64_pad_binds_init(n64_input_ini_path());
    } else if (is_nes(m)) {
        rui_nes_binds_init(nes_file());
        if (nes_settings_in_game(m)) {
            m->zapper_mouse = m->settings.zapper_mouse >= 0;
            m->zapper_crosshair = m->settings.zapper_crosshair >= 0;
        } else {
            int mouse = 1, crosshair = 1;
            rui_nes_zapper_get(nes_file(), &mouse, &crosshair);
            m->zapper_mouse = mouse != 0;
            m->zapper_crosshair = crosshair != 0;
        }
    } else if (is_genesis_profile(m)) {
        rui_genesis_binds_init(genesis_file());
    } else if (is_gb_profile(m)) {
        rui_gb_binds_init(gb_file());
    } else {
        didezoui_keybinds_init(nullptr);
    }
    all_labels(m);
    launcher_binds_refresh_camera(m);
    reload_hotkey_display(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    if (m) all_labels(m);
}

void reload_player_display(LauncherModel* m, int player) {
    if (!m || !player_ok(player)) return;
    const int p = player - 1;
    if (!is_psx(m)) {
        clear_labels(m, p);
        if (is_n64_profile(m)) {
            n64_labels(m, p);
        } else if (is_nes(m)) {
            if (!nes_settings_in_game(m))
                for (int i = 0; i < 8; ++i) scancode_label(rui_nes_binds_get(nes_file(), p, i), m->key_labels[p][i], 32);
        } else if (is_genesis_profile(m)) {
            genesis_labels(m, p);
        } else if (is_gb_profile(m)) {
            if (p == 0)
                for (int i = 0; i < 8; ++i) {
                    scancode_label(rui_gb_binds_get_slot(gb_file(), i, 0), m->key_labels[p][i], 32);
                    scancode_label(rui_gb_binds_get_slot(gb_file(), i, 1), m->alt_key_labels[p][i], 32);
                }
        } else {
            generic_labels(m, p);
        }
        return;
    }
    key_labels(m, p);
    const char* input = launcher_binds_psx_input_path();
    for (int i = 0; i < kInputs; ++i) rui_psx_pad_binds_label(input, guid_of(m, p), i, m->pad_labels[p][i], 32);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (!m) return;
    const bool nes = is_nes(m) && !nes_settings_in_game(m);
    for (int i = 0; i < 12; ++i)
        scancode_label(nes ? rui_nes_camera_bind_get(nes_file(), i) : 0, m->camera_labels[i], 32);
}

void launcher_binds_set_button(LauncherModel* m, int player, int input, int code) {
    if (!m) return;
    if (is_n64_profile(m)) {
        launcher_binds_set_field(m, player, input, 0, 1, code);
    } else if (is_psx(m) || is_gb_profile(m)) {
        launcher_binds_set_button_slot(m, player, input, 0, code);
    } else if (is_nes(m)) {
        if (!player_ok(player) || input < 0 || input > 7) return;
        rui_nes_binds_set(nes_file(), player - 1, input, code);
        scancode_label(rui_nes_binds_get(nes_file(), player - 1, input), m->key_labels[player - 1][input], 32);
    } else if (is_genesis_profile(m)) {
        if (player < 1 || player > 2 || input < 0 || input > 11) return;
        rui_genesis_binds_set_key(genesis_file(), player - 1, input, code);
        scancode_label(rui_genesis_binds_get_key(genesis_file(), player - 1, input), m->key_labels[player - 1][input],
                       32);
    } else {
        int count = 0;
        const int* index = active_kb_index(m, &count);
        if (!player_ok(player) || input < 0 || input >= count) return;
        didezoui_keybinds_set_button(player, index[input], code);
        didezoui_keybinds_save();
        scancode_label(didezoui_keybinds_get_button(player, index[input]), m->key_labels[player - 1][input], 32);
    }
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int input, int slot, int code) {
    if (is_gb_profile(m)) {
        if (player != 1 || input < 0 || input > 7) return;
        rui_gb_binds_set_slot(gb_file(), input, slot, code);
        reload_player_display(m, 1);
        return;
    }
    if (!is_psx(m) || !player_ok(player) || input < 0 || input >= kInputs) return;
    rui_psx_binds_set_slot(keybinds(), player - 1, input, slot, code);
    key_labels(m, player - 1);
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int field, int kind, int code) {
    if (!is_n64_profile(m) || !player_ok(player) || input < 0 || input > 17) return;
    const int device = kind != 1 && gamepad_player(m, player - 1) ? 1 : 0;
    rui_n64_binds_set(n64_file(), device, input, field, uint32_t(kind), code);
    all_labels(m);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!m || !player_ok(player)) return;
    const int p = player - 1;
    if (is_psx(m)) {
        if (guid_of(m, p)[0]) rui_psx_pad_binds_reset(launcher_binds_psx_input_path(), guid_of(m, p));
        else rui_psx_binds_reset(keybinds(), p);
    } else if (is_gba_profile(m) && player == 1 && gamepad_player(m, p)) {
        rui_pad_binds_reset(&kRuiGbaPadSpec, launcher_binds_psx_input_path(), guid_of(m, p));
        all_labels(m);
    } else if (is_n64_profile(m)) {
        if (gamepad_player(m, p) && guid_of(m, p)[0]) {
            rui_n64_pad_binds_reset(n64_input_ini_path(), guid_of(m, p));
            rui_n64_binds_reset_device(n64_file(), 1);
        } else {
            rui_n64_binds_reset_device(n64_file(), 0);
        }
        all_labels(m);
    } else if (is_nes(m)) {
        rui_nes_binds_reset(nes_file(), p);
    } else if (is_genesis_profile(m)) {
        if (player <= 2) rui_genesis_binds_reset(genesis_file(), p);
    } else if (is_gb_profile(m)) {
        if (player == 1) rui_gb_binds_reset(gb_file());
    } else {
        didezoui_keybinds_reset_player(player);
        didezoui_keybinds_save();
        if (is_snes_profile(m)) snes_gamepad_reset_player(p);
    }
    reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!is_psx(m) || !player_ok(player)) return;
    rui_psx_binds_save(keybinds());
    reload_player_display(m, player);
}

int launcher_binds_load_psx_keyboard(LauncherModel* m, int player, const char* file) {
    if (!is_psx(m) || !player_ok(player)) return 0;
    const int ok = rui_psx_binds_load_profile(keybinds(), player - 1, file);
    reload_player_display(m, player);
    return ok;
}

void launcher_binds_set_assist_key(LauncherModel* m, int index, int code) {
    static const char* const kNames[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
    if (!is_psx(m) || index < 0 || index > 3 || index >= m->assist_action_count) return;
    const char* name = "None";
    if (code > 0 && code < SDL_SCANCODE_COUNT) {
        const char* n = SDL_GetScancodeName(SDL_Scancode(code));
        if (n && *n) name = n;
    }
    launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kNames[index], name);
    m->settings.assist_keys[index] = code;
}

void launcher_binds_set_camera(LauncherModel* m, int index, int code) {
    if (!is_nes(m) || nes_settings_in_game(m) || index < 0 || index > 11) return;
    rui_nes_camera_bind_set(nes_file(), index, code);
    scancode_label(rui_nes_camera_bind_get(nes_file(), index), m->camera_labels[index], 32);
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (is_nes(m) && !nes_settings_in_game(m)) rui_nes_camera_bind_reset(nes_file());
    launcher_binds_refresh_camera(m);
}

void launcher_binds_set_zapper(int mouse, int crosshair) { rui_nes_zapper_set(nes_file(), mouse, crosshair); }

int launcher_binds_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int direction) {
    if (is_gba_profile(m)) {
        launcher_binds_set_pad_button_slot(m, player, input, 0, kind, code, direction);
        return 1;
    }
    if (!player_ok(player)) return 0;
    if (is_n64_profile(m)) {
        const int p = player - 1;
        if (input < 0 || input > 17 || !guid_of(m, p)[0]) return 0;
        const char* path = n64_input_ini_path();
        rui_n64_pad_binds_set(path, guid_of(m, p), input, kind, code, direction);
        rui_n64_pad_binds_remember(path, guid_of(m, p), m->gamepad_name[p], -1);
        n64_mirror_pad_bind_to_cfg(input, kind, code, direction);
        rui_n64_pad_binds_source(path, guid_of(m, p), input, m->pad_labels[p][input], 32);
        return 1;
    }
    if (is_snes_profile(m)) return snes_gamepad_set_button(m, player - 1, input, kind, code, direction);
    if (is_genesis_profile(m)) {
        if (player > 2 || input < 0 || input > 11) return 0;
        if (kind != 1 && kind != 2) kind = 0;
        rui_genesis_binds_set_pad(genesis_file(), player - 1, input, kind, code, direction);
        int k = 0, index = 0, dir = 0;
        rui_genesis_binds_get_pad(genesis_file(), player - 1, input, &k, &index, &dir);
        genesis_pad_label(k, index, dir, m->pad_labels[player - 1][input], 32);
        return 1;
    }
    if (!is_psx(m) || input < 0 || input >= kInputs) return 0;
    const int p = player - 1;
    const char* guid = guid_of(m, p);
    if (!guid[0]) return 0;
    const char* path = launcher_binds_psx_input_path();
    rui_psx_pad_binds_set(path, guid, input, kind, code, direction);
    rui_psx_pad_binds_remember(path, guid, m->gamepad_name[p], -1);
    rui_psx_pad_binds_label(path, guid, input, m->pad_labels[p][input], 32);
    return 1;
}

void launcher_binds_set_pad_button_slot(LauncherModel* m, int player, int input, int slot, int kind, int code,
                                        int direction) {
    if (is_gba_profile(m)) {
        if (player != 1 || !guid_of(m, 0)[0] || input < 0 || input > 9 || slot < 0 || slot > 1) return;
        const char* path = launcher_binds_psx_input_path();
        rui_pad_binds_set(&kRuiGbaPadSpec, path, guid_of(m, 0), input + 10 * slot, kind, code, direction);
        rui_pad_binds_remember(&kRuiGbaPadSpec, path, guid_of(m, 0), m->gamepad_name[0], -1);
        all_labels(m);
        return;
    }
    if (slot == 0) launcher_binds_set_pad_button(m, player, input, kind, code, direction);
}

void n64_mirror_pad_bind_to_cfg(int input, int kind, int code, int direction) {
    const int k = kind == 1 ? 2 : kind == 2 ? (direction < 0 ? 4 : 3) : 0;
    rui_n64_binds_set(n64_file(), 1, input, 0, uint32_t(k), k ? code : -1);
}

const char* n64_input_ini_path() {
    rui_n64_pad_binds_path(n64_file(), s_n64_input_path, sizeof s_n64_input_path);
    return s_n64_input_path;
}

void genesis_pad_label(int kind, int code, int direction, char* out, size_t out_size) {
    char text[64];
    copy_str(text, sizeof text, kUnbound);
    if (kind == 2) {
        const char* n = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
        std::snprintf(text, sizeof text, "%s%c", n && *n ? n : "axis", direction < 0 ? '-' : '+');
    } else if (kind == 1) {
        const char* n = SDL_GetGamepadStringForButton(SDL_GamepadButton(code));
        if (n && *n) copy_str(text, sizeof text, n);
    }
    copy_str(out, std::min<size_t>(out_size, 32), text);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!is_psx(m)) return;
    const char* path = launcher_binds_psx_input_path();
    for (int p = 0; p < kLauncherMaxPlayers; ++p) {
        if (!gamepad_player(m, p) || !guid_of(m, p)[0] || usable_name(m->gamepad_name[p])) continue;
        char name[64];
        rui_psx_pad_binds_name(path, guid_of(m, p), name, sizeof name);
        if (!usable_name(name)) launcher_controller_name(guid_of(m, p), name, sizeof name);
        set_display_name(m, p, name);
    }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadReport* pads, int pad_count) {
    if (!is_psx(m)) return;
    if (!pads) pad_count = 0;
    const char* path = launcher_binds_psx_input_path();
    const int visible = std::min(launcher_model_visible_player_count(m), kLauncherMaxPlayers);
    for (int p = 0; p < visible; ++p) {
        if (!gamepad_player(m, p)) continue;
        if (!guid_of(m, p)[0]) {
            if (pad_count > 0) {
                const LauncherGamepadReport* pad = free_pad(m, p, pads, pad_count, true);
                launcher_model_set_source(m, p, 2, pad->id, pad->name, pad->guid);
            } else if (!claim_remembered(m, p)) {
                continue;
            }
        }
        const char* guid = guid_of(m, p);
        char stored[64];
        rui_psx_pad_binds_name(path, guid, stored, sizeof stored);
        const LauncherGamepadReport* pad = matching_pad(m, p, pads, pad_count);
        if (pad) {
            set_instance(m, p, pad->id);
            if (rui_psx_pad_binds_name_is_custom(path, guid)) {
                if (stored[0]) set_display_name(m, p, stored);
            } else if (usable_name(pad->name) && std::strcmp(pad->name, m->gamepad_name[p]) != 0) {
                set_display_name(m, p, pad->name);
                rui_psx_pad_binds_remember(path, guid, pad->name, -1);
            }
        } else {
            if (usable_name(stored)) set_display_name(m, p, stored);
            else if (!usable_name(m->gamepad_name[p])) launcher_controller_name(guid, m->gamepad_name[p], 64);
            clear_instance(m, p);
        }
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!is_psx(m)) return;
    const int p = std::clamp(player_index, 0, kLauncherMaxPlayers - 1);
    if (gamepad_player(m, p) && guid_of(m, p)[0]) {
        const char* path = launcher_binds_psx_input_path();
        char stored[64];
        rui_psx_pad_binds_name(path, guid_of(m, p), stored, sizeof stored);
        if (usable_name(stored)) set_display_name(m, p, stored);
        m->settings.deadzone_pct[p] = rui_psx_pad_binds_deadzone(path, guid_of(m, p));
    }
    reload_player_display(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || !player_ok(player)) return;
    const int p = player - 1;
    if (!gamepad_player(m, p) || !guid_of(m, p)[0]) return;
    const char* path = launcher_binds_psx_input_path();
    char name[64];
    if (usable_name(m->gamepad_name[p])) copy_str(name, sizeof name, m->gamepad_name[p]);
    else launcher_controller_name(guid_of(m, p), name, sizeof name);
    rui_psx_pad_binds_save_profile(path, guid_of(m, p), name, rui_psx_pad_binds_name_is_custom(path, guid_of(m, p)),
                                   std::clamp(m->settings.deadzone_pct[p], 0, 100));
    set_display_name(m, p, name);
    reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!is_psx(m) || !player_ok(player) || !name || !*name) return;
    const int p = player - 1;
    if (!guid_of(m, p)[0]) return;
    rui_psx_pad_binds_rename(launcher_binds_psx_input_path(), guid_of(m, p), name);
    set_display_name(m, p, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || !player_ok(player) || !guid_of(m, player - 1)[0]) return;
    char guid[40];
    copy_str(guid, sizeof guid, guid_of(m, player - 1));  // switching the player clears its own copy
    rui_psx_pad_binds_delete(launcher_binds_psx_input_path(), guid);
    for (int q = 0; q < kLauncherMaxPlayers; ++q)
        if (gamepad_player(m, q) && std::strcmp(guid_of(m, q), guid) == 0)
            launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
    all_labels(m);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(launcher_binds_psx_input_path()); }

int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size) {
    return rui_psx_pad_binds_known_at(launcher_binds_psx_input_path(), index, guid_out, guid_size, name_out,
                                      name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !*guid) return 0;
    return rui_psx_pad_binds_name_is_custom(launcher_binds_psx_input_path(), guid);
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadReport* pads, int pad_count) {
    if (!is_psx(m)) return;
    if (!pads) pad_count = 0;
    const char* path = launcher_binds_psx_input_path();
    for (int p = 0; p < kLauncherMaxPlayers; ++p) {
        if (!gamepad_player(m, p)) continue;
        if (!guid_of(m, p)[0] && pad_count > 0) {
            const LauncherGamepadReport* pad = free_pad(m, p, pads, pad_count, false);
            launcher_model_set_source(m, p, 2, pad->id, pad->name, pad->guid);
        }
        const char* guid = guid_of(m, p);
        if (!guid[0]) continue;
        const int custom = rui_psx_pad_binds_name_is_custom(path, guid);
        char name[64];
        if (custom) {
            rui_psx_pad_binds_name(path, guid, name, sizeof name);
            if (!name[0]) launcher_controller_name(guid, name, sizeof name);
        } else {
            if (usable_name(m->gamepad_name[p])) copy_str(name, sizeof name, m->gamepad_name[p]);
            else launcher_controller_name(guid, name, sizeof name);
            if (const LauncherGamepadReport* pad = matching_pad(m, p, pads, pad_count)) {
                if (pad->name[0]) copy_str(name, sizeof name, pad->name);
                set_display_name(m, p, name);
                set_instance(m, p, pad->id);
            }
        }
        rui_psx_pad_binds_save_profile(path, guid, name, custom, std::clamp(m->settings.deadzone_pct[p], 0, 100));
    }
}

int psx_instance_claimed_by_other(const LauncherModel* m, int player_index, int instance) {
    if (!m) return 0;
    for (int q = 0; q < kLauncherMaxPlayers; ++q)
        if (q != player_index && gamepad_player(m, q) && m->settings.gamepad_instance[q] == instance + 1) return 1;
    return 0;
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
    if (!is_n64_profile(m) || !player_ok(player)) return;
    const int p = player - 1;
    if (!gamepad_player(m, p) || !guid_of(m, p)[0]) return;
    const char* path = n64_input_ini_path();
    char name[64];
    if (usable_name(m->gamepad_name[p])) copy_str(name, sizeof name, m->gamepad_name[p]);
    else launcher_controller_name(guid_of(m, p), name, sizeof name);
    rui_n64_pad_binds_save_profile(path, guid_of(m, p), name, rui_n64_pad_binds_name_is_custom(path, guid_of(m, p)),
                                   std::clamp(m->settings.deadzone_pct[p], 0, 100));
    set_display_name(m, p, name);
    all_labels(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
    if (!is_n64_profile(m) || !player_ok(player) || !name || !*name) return;
    const int p = player - 1;
    if (!guid_of(m, p)[0]) return;
    rui_n64_pad_binds_rename(n64_input_ini_path(), guid_of(m, p), name);
    set_display_name(m, p, name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
    if (!is_n64_profile(m) || !player_ok(player) || !guid_of(m, player - 1)[0]) return;
    char guid[40];
    copy_str(guid, sizeof guid, guid_of(m, player - 1));
    rui_n64_pad_binds_delete(n64_input_ini_path(), guid);
    for (int q = 0; q < kLauncherMaxPlayers; ++q)
        if (gamepad_player(m, q) && std::strcmp(guid_of(m, q), guid) == 0)
            launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
    all_labels(m);
}

}  // extern "C"
