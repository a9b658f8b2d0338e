#include "launcher/launcher_model_players.h"


#include <algorithm>
#include <cstdio>
#include <cstring>


const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                      20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

const char* const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[27] = {
    "Fullscreen", "Reset", "Pause", "Pause (dimmed)", "Fast-forward", "Window bigger", "Window smaller",
    "Volume up", "Volume down", "FPS readout", "Toggle renderer", "Solar level up", "Solar level down",
    "Resume live solar", "Rewind", "Save states menu", "Open launcher", "Fast-forward toggle", "Quick save",
    "Quick load", "Toggle scanlines", "Record replay", "Analog button", "Runtime menu", "Swap controller ports",
    "Capture mouse", "Diagnostic capture mark",
};
const char* const kViewNames[8] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools",
                                   "Credits", "Lobby"};

int clamp_player(int p) { return std::clamp(p, 0, kLauncherMaxPlayers - 1); }

bool psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

bool per_player_modes(const LauncherModel* m) { return m->pad_mode_offered && m->per_player_pad_mode; }

int bindable_count(const LauncherModel* m) {
    return m->profile ? std::min(m->profile->pad_button_count, 24) : 12;
}

void clear_gamepad(LauncherModel* m, int p) {
    m->gamepad_id[p] = 0;
    m->settings.gamepad_instance[p] = 0;
    m->gamepad_name[p][0] = '\0';
    m->settings.device_guid[p][0] = '\0';
}

// Every per-player field of two players trades places (mouse pairing).
void swap_players(LauncherModel* m, int a, int b) {
    DidezoLauncherCSettings& s = m->settings;
    std::swap(s.input_source[a], s.input_source[b]);
    std::swap(s.pad_mode[a], s.pad_mode[b]);
    std::swap(s.deadzone_pct[a], s.deadzone_pct[b]);
    std::swap(s.device_guid[a], s.device_guid[b]);
    std::swap(m->gamepad_name[a], m->gamepad_name[b]);
    std::swap(m->gamepad_id[a], m->gamepad_id[b]);
    std::swap(s.gamepad_instance[a], s.gamepad_instance[b]);
}

void start_capture(LauncherModel* m, int button, int slot, bool pad) {
    m->capturing = true;
    m->capture_button = button;
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_pad = pad;
    m->capture_assist = false;
    m->hotkey_capturing = false;
    m->camera_capturing = false;
    m->capture_accepts_mouse = true;
}

bool player_uses_guid_pad(const LauncherModel* m) {
    int p = clamp_player(m->capture_player);
    return m->settings.input_source[p] == 2 && m->settings.device_guid[p][0] != '\0';
}

}  // namespace

extern "C" {

uint16_t launcher_model_memcard_blocks_used(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
    if (m->memcard_fresh[slot] || m->memcard_inspect) return 0;
    if (m->profile && m->profile->memcard_fill && m->profile->memcard_fill(m, slot)) return m->memcard_used_mask[slot];
    return slot == 0 ? 0x25 : 0x09;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot > 1) return;
    copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path ? path : "");
    m->memcard_fresh[slot] = false;
    lm_inspect_memcard(m, slot);
}

int launcher_model_memcard_slot_count(const LauncherModel* m, int max) {
    if (m && m->memcard_slot_count >= 1 && m->memcard_slot_count < max) return m->memcard_slot_count;
    return max;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return;
    // Slots are 1 inserted and -1 removed; 0 (unset) counts as inserted.
    m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] < 0 ? 1 : -1;
}

int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot > 1 || !path || !*path) return 0;
    if (didezoui_memcard_format_file(path) != 0) return 0;
    launcher_model_set_memcard_path(m, slot, path);
    m->memcard_fresh[slot] = true;
    return 1;
}

bool launcher_model_multitap_available(const LauncherModel* m) { return m && m->player_count > 2 && psx(m); }
bool launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}
void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!m) return;
    bool was_on = m->settings.multitap != 0;
    m->settings.multitap = !was_on;
    int limit = std::min(was_on ? 2 : 8, m->player_count);
    if (m->capture_player >= limit) m->capture_player = std::max(limit - 1, 0);
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) {
    return m && m->player_count > 2 && (m->per_player_pad_mode || m->default_pad_mode != 2) && psx(m);
}
bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}
void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = !m->settings.multitap_analog;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 0;
    if (m->player_count <= 1)
        return m->ps1_mouse_offered && (m->settings.input_source[0] == 3 || m->settings.input_source[1] == 3) ? 2 : 1;
    if (m->player_count > 2 && psx(m)) return std::min(m->settings.multitap ? 8 : 2, m->player_count);
    return std::min(m->player_count, 8);
}

int launcher_model_player_tabs(const LauncherModel* m) {
    if (!m || m->hide_player_tabs || !m->profile || !m->profile->tabbed_players) return 0;
    int n = launcher_model_visible_player_count(m);
    return n <= 1 ? 0 : n;
}
int launcher_model_player_tab(const LauncherModel* m) {
    int tabs = launcher_model_player_tabs(m);
    return tabs ? std::clamp(m->player_tab, 0, tabs - 1) : 0;
}
void launcher_model_set_player_tab(LauncherModel* m, int tab) {
    if (m) m->player_tab = clamp_player(tab);
}
bool launcher_model_dashboard_tabbed(const LauncherModel* m) { return m && m->profile && m->profile->tabbed_players; }
int launcher_model_card_tabs(const LauncherModel* m) {
    if (!m || !m->profile || !m->profile->tabbed_players || m->profile->save_panel != 2) return 0;
    int n = m->profile->card_tab_count;
    return n == 1 || n == 2 ? n : 2;
}
int launcher_model_card_tab(const LauncherModel* m) {
    int n = launcher_model_card_tabs(m);
    return n ? std::clamp(m->card_tab, 0, n - 1) : 0;
}
void launcher_model_set_card_tab(LauncherModel* m, int tab) {
    if (m) m->card_tab = tab > 0 ? 1 : 0;
}
bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }
bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    return m && m->virtual_stylus_offered && m->settings.virtual_stylus >= 0;
}
void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    if (m && m->virtual_stylus_offered) m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// No title is known here to ignore the stick, so the note never shows.
const char* launcher_model_analog_note(const LauncherModel*) { return nullptr; }

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !per_player_modes(m)) return;
    int p = clamp_player(player);
    if (mode == 3 && psx(m) && m->negcon_offered) {
        m->settings.pad_mode[p] = 3;
        return;
    }
    if (m->profile && m->profile->pad_modes) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].mode == mode) m->settings.pad_mode[p] = mode;
        return;
    }
    if (mode == 3) return;
    if (mode == 2) {
        m->settings.pad_mode[p] = 2;
    } else if (m->settings.input_source[p] != 1) {
        m->settings.pad_mode[p] = mode < 2 ? 1 : 2;
    }
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
    if (!m || !m->profile) return 12;
    int n = m->profile->pad_button_count;
    int p = clamp_player(player);
    if (m->profile->pad_modes)
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].mode == m->settings.pad_mode[p]) {
                n = m->profile->pad_modes[i].active_buttons;
                break;
            }
    return std::clamp(n, 0, 24);
}

bool launcher_model_mouse_source_available(const LauncherModel* m) { return m && m->ps1_mouse_offered && psx(m); }
bool launcher_model_guncon_source_available(const LauncherModel* m) { return m && m->guncon_offered && psx(m); }
bool launcher_model_source_is_pointer(int source) { return source == 3 || source == 4; }

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    int p = clamp_player(player);
    int s = (m->settings.input_source[p] + 1) % 5;
    if (s == 3 && !launcher_model_mouse_source_available(m)) s = 4;
    if (s == 4 && !launcher_model_guncon_source_available(m)) s = 0;
    m->settings.input_source[p] = s;
    apply_default_pad_mode_for_source(m, p);
}

void apply_default_pad_mode_for_source(LauncherModel* m, int player) {
    if (!m || !per_player_modes(m)) return;
    int p = clamp_player(player);
    if ((m->profile && m->profile->pad_modes) || m->settings.pad_mode[p] == 3) return;
    if (m->settings.input_source[p] == 2) m->settings.pad_mode[p] = 1;
    else if (m->settings.input_source[p] == 1) m->settings.pad_mode[p] = 2;
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    int p = clamp_player(player);
    m->settings.deadzone_pct[p] = std::clamp(m->settings.deadzone_pct[p] + delta, 0, 100);
}
void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
    if (m) m->settings.deadzone_pct[clamp_player(player)] = std::clamp(value, 0, 100);
}

void launcher_model_set_source(LauncherModel* m, int player, int source, int gamepad_id, const char* name,
                               const char* guid) {
    if (!m) return;
    int p = clamp_player(player);
    int s = std::clamp(source, 0, 4);
    if (s == 4 && !launcher_model_guncon_source_available(m)) s = 0;
    if (s == 3 && !launcher_model_mouse_source_available(m)) s = 0;
    m->settings.input_source[p] = s;
    if (s == 2) {
        m->gamepad_id[p] = gamepad_id;
        m->settings.gamepad_instance[p] = gamepad_id + 1;
        copy_str(m->gamepad_name[p], sizeof m->gamepad_name[p], name ? name : "Gamepad");
        copy_str(m->settings.device_guid[p], sizeof m->settings.device_guid[p], guid ? guid : "");
    } else {
        clear_gamepad(m, p);
    }
    apply_default_pad_mode_for_source(m, p);
}

bool launcher_model_mouse_pair_available(const LauncherModel* m) {
    return m && m->ps1_mouse_offered && psx(m) && m->player_count == 1;
}
int launcher_model_mouse_pair_port(const LauncherModel* m) {
    if (!launcher_model_mouse_pair_available(m)) return 0;
    if (m->settings.input_source[0] == 3) return 1;
    if (m->settings.input_source[1] == 3) return 2;
    return 0;
}
int launcher_model_mouse_pair_pad_seat(const LauncherModel* m) {
    int port = launcher_model_mouse_pair_port(m);
    return port == 1 ? 1 : port == 2 ? 0 : -1;
}
void launcher_model_set_mouse_pair_port(LauncherModel* m, int port) {
    int cur = launcher_model_mouse_pair_port(m);
    if ((port == 1 || port == 2) && cur != 0 && port != cur) swap_players(m, 0, 1);
}

void launcher_model_set_primary_source(LauncherModel* m, int source, int gamepad_id, const char* name,
                                       const char* guid) {
    if (!m) return;
    if (!launcher_model_mouse_pair_available(m)) {
        launcher_model_set_source(m, 0, source, gamepad_id, name, guid);
        return;
    }
    int* src = m->settings.input_source;
    if (src[0] == 3 && source == 3) return;
    if (src[0] != 3 && source == 3) {
        if (src[1] == 3) return;
        if (src[1] == 0 && src[0] != 0) swap_players(m, 0, 1);
        src[0] = 3;
        clear_gamepad(m, 0);
        apply_default_pad_mode_for_source(m, 0);
        return;
    }
    if (src[0] != 3 && src[1] == 3) {
        src[1] = 0;
        clear_gamepad(m, 1);
        apply_default_pad_mode_for_source(m, 1);
    }
    launcher_model_set_source(m, 0, source, gamepad_id, name, guid);
    const char* g0 = m->settings.device_guid[0];
    if (src[0] == 2 && g0[0] && src[1] == 2 && std::strcmp(g0, m->settings.device_guid[1]) == 0) {
        src[1] = 0;
        clear_gamepad(m, 1);
        apply_default_pad_mode_for_source(m, 1);
    }
}

void launcher_model_set_mouse_source(LauncherModel* m, int with_mouse) {
    if (!m || !m->keyboard_mouse_offered) return;
    m->settings.input_source[0] = 1;
    clear_gamepad(m, 0);
    apply_default_pad_mode_for_source(m, 0);
    m->settings.mouse_source = with_mouse != 0;
}
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (m) m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}
void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}
void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}
void launcher_model_set_mouse_bind(LauncherModel* m, int button, int action) {
    if (m && button >= 0 && button <= 2) m->settings.mouse_options[button] = action < 0 ? -1 : action;
}
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (m && m->pad_gyro) m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}
void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) copy_str(m->settings.audio_device, sizeof m->settings.audio_device, name ? name : "");
}
const char* launcher_model_audio_device_label(const LauncherModel* m) {
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_open = true;
}
void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}
void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->skip_confirm_open = false;
}

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
    if (m && button >= 0 && button < bindable_count(m)) start_capture(m, button, slot, false);
}
void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (!m) return;
    if (button >= 0 && button < bindable_count(m)) start_capture(m, button, 0, true);
    else if (m->capturing) m->capture_pad = true;
}

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !psx(m)) return;
    m->map_all = true;
    m->map_all_pad = false;
    m->map_all_step = 0;
    if (!m->profile || m->profile->pad_button_count < 1) return;
    if (player_uses_guid_pad(m)) {
        if (m->capturing) m->capture_pad = true;
        else start_capture(m, 0, 0, true);
    } else {
        start_capture(m, 0, 0, false);
    }
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all) return;
    int old = m->map_all_step++;
    if (old >= 23) {
        m->map_all = m->map_all_pad = false;
        m->map_all_step = 0;
        m->capturing = m->capture_pad = false;
        return;
    }
    int button = kPsxGamepadBindOrder[m->map_all_step];
    bool pad = player_uses_guid_pad(m);
    if (pad) m->map_all_pad = true;
    if (button < bindable_count(m)) start_capture(m, button, 0, pad);
    else if (m->capturing && pad) m->capture_pad = true;
}

void launcher_model_begin_assist_capture(LauncherModel* m, int index, int pad) {
    if (!m || index < 0 || index >= m->assist_action_count) return;
    m->capturing = true;
    m->capture_assist = true;
    m->hotkey_capturing = false;
    m->capture_pad = pad != 0;
    m->capture_button = index;
    m->capture_slot = 0;
}

namespace {
void store_capture(LauncherModel* m, int value, bool pad) {
    if (!m || !m->capturing || m->capture_pad != pad) return;
    int b = m->capture_button;
    if (m->capture_assist) {
        if (b >= 0 && b < std::min(m->assist_action_count, 16))
            (pad ? m->settings.assist_pad : m->settings.assist_keys)[b] = value;
        return;
    }
    int p = clamp_player(m->capture_player);
    if (b >= 0 && b < launcher_model_active_button_count(m, p))
        (pad ? m->settings.pad_binds : m->settings.key_binds)[p][b] = value;
}
}  // namespace

void launcher_model_set_captured_key(LauncherModel* m, int key) { store_capture(m, key, false); }
void launcher_model_set_captured_pad(LauncherModel* m, int code) { store_capture(m, code, true); }

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int index, int button) {
    if (!m || button < 0 || button >= 32) return 0;
    if (index == m->assist_bitmask_index) return static_cast<int>((1u << button) + 1000u);
    return button + 1;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !m->binding_reset_offered || !m->defaults_available) return;
    int p = clamp_player(player);
    std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
    std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}
void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m) return;
    std::memcpy(m->settings.assist_keys, m->assist_defaults[0], sizeof m->settings.assist_keys);
    std::memcpy(m->settings.assist_pad, m->assist_defaults[1], sizeof m->settings.assist_pad);
}
void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capturing = m->capture_pad = m->capture_assist = false;
    m->map_all = m->map_all_pad = false;
    m->map_all_step = 0;
}
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey > 26) return;
    m->capturing = false;
    m->camera_capturing = false;
    m->hotkey_capturing = true;
    m->hotkey_capture_index = hotkey;
    m->hotkey_capture_slot = 0;
}
void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hotkey_capturing = false;
}
void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
    if (!m || action < 0 || action > 11) return;
    m->capturing = m->capture_pad = m->hotkey_capturing = false;
    m->camera_capturing = true;
    m->camera_capture_action = action;
}
void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capturing = false;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%dx", m ? std::max(m->settings.window_scale, 1) : 1);
    return buf;
}
const char* launcher_model_freq_label(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_rate : 0);
    return buf;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return kSrcNames[0];
    int p = clamp_player(player);
    int s = m->settings.input_source[p];
    if (s == 1) {
        if (p == 0 && m->keyboard_mouse_offered) return m->settings.mouse_source ? "Keyboard + Mouse" : "Keyboard";
        return kSrcNames[1];
    }
    if (s == 2) {
        const char* n = m->gamepad_name[p];
        if (n[0] && std::strcmp(n, "Gamepad") != 0) return n;
        return m->settings.device_guid[p][0] ? m->settings.device_guid[p] : "Gamepad";
    }
    if (s == 3 && m->ps1_mouse_offered && psx(m)) return kSrcNames[3];
    if (s >= 4 && m->guncon_offered && psx(m)) return kSrcNames[4];
    return kSrcNames[0];
}

const char* launcher_button_name(int i) { return i >= 0 && i < 12 ? kButtonNames[i] : "?"; }
const char* launcher_hotkey_name(int i) { return i >= 0 && i < 27 ? kHotkeyNames[i] : "?"; }
const char* launcher_view_name(int i) { return i >= 0 && i < 8 ? kViewNames[i] : "?"; }

bool lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // extern "C"
