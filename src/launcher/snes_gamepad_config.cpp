// The SNES profile's gamepads in config.ini: each player's twelve sources in
// [GamepadMap] and a saved profile per device in [Controller.<guid>].
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"

namespace {

constexpr int kEntries = 12;
const char* const kConfigDefaults[kEntries] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                               "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
const int kSnesUiToGamepadConfig[kEntries] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
const char* const kButtonNames[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                      "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

const char* config_key(int player_index) {
    static char keys[8][16];
    if (player_index == 0) return "Controls";
    std::snprintf(keys[player_index], sizeof keys[player_index], "ControlsP%d", player_index + 1);
    return keys[player_index];
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return blank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string strip(std::string s, bool lead_blanks_only) {
    size_t b = 0;
    while (b < s.size() && (lead_blanks_only ? blank(s[b]) : space(s[b]))) ++b;
    size_t e = s.size();
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool ieq(const std::string& a, const char* b) { return token_eq(a.c_str(), b) != 0; }

// Calls `fn(key, value)` for every key line of `section` in config.ini.
template <typename Fn>
void each_entry(const char* section, Fn fn) {
    size_t n = 0;
    char* data = read_whole(launcher_binds_config_path(), &n);
    if (!data) return;
    bool inside = false;
    const std::string text(data, n);
    std::free(data);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        const std::string line = strip(text.substr(pos, lf - pos), true);
        pos = lf + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inside = close != std::string::npos && ieq(line.substr(1, close - 1), section);
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        if (fn(strip(line.substr(0, eq), false), strip(line.substr(eq + 1), true))) return;
    }
}

std::string profile_section(const char* guid) { return std::string("Controller.") + guid; }

bool snes(const LauncherModel* m) { return is_snes_profile(m); }
bool player_ok(int player) { return player >= 1 && player <= kLauncherMaxPlayers; }
const char* guid_of(const LauncherModel* m, int p) { return m->settings.device_guid[p]; }

void write_profile(const char* guid, const char* key, const char* value) {
    launcher_ini_kv_write(launcher_binds_config_path(), profile_section(guid).c_str(), key, value);
}

bool taken_by_other(const LauncherModel* m, int p, int count, int instance) {
    for (int q = 0; q < count; ++q)
        if (q != p && m->settings.input_source[q] == 2 && m->settings.gamepad_instance[q] == instance + 1) return true;
    return false;
}

}  // namespace

extern "C" {

int token_eq(const char* a, const char* b) {
    if (!a || !b || std::strlen(a) != std::strlen(b)) return 0;
    for (; *a; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
    return 1;
}

int snes_profile_get(const char* guid, const char* key, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    if (!guid || !*guid || !key || !out || out_size == 0) return 0;
    std::string value;
    const std::string section = profile_section(guid);
    each_entry(section.c_str(), [&](const std::string& k, const std::string& v) {
        if (!ieq(k, key)) return false;
        value = v;
        return true;
    });
    copy_str(out, out_size, value.c_str());
    return out[0] != '\0';
}

void snes_gamepad_read_config_order(int player_index, char (*out)[48]) {
    for (int i = 0; i < kEntries; ++i) copy_str(out[i], 48, kConfigDefaults[i]);
    if (player_index < 0 || player_index > 7) return;
    const char* key = config_key(player_index);
    each_entry("GamepadMap", [&](const std::string& k, const std::string& v) {
        if (!ieq(k, key)) return false;
        std::string list = v.substr(0, v.find('#'));
        int n = 0;
        size_t pos = 0;
        while (n < kEntries) {
            const size_t comma = list.find(',', pos);
            std::string piece = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            size_t b = 0, e = piece.size();
            while (b < e && blank(piece[b])) ++b;
            while (e > b && blank(piece[e - 1])) --e;
            copy_str(out[n++], 48, piece.substr(b, std::min<size_t>(e - b, 47)).c_str());
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        return true;
    });
}

void snes_gamepad_write_config_order(int player_index, char (*entries)[48]) {
    if (player_index < 0 || player_index > 7) return;
    std::string list;
    for (int i = 0; i < kEntries; ++i) {
        if (i) list += ", ";
        list += entries[i];
    }
    if (list.size() > 767) list.resize(767);
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", config_key(player_index), list.c_str());
}

void snes_gamepad_read_controls(int player_index, char (*out)[48]) {
    char order[kEntries][48];
    snes_gamepad_read_config_order(player_index, order);
    for (int row = 0; row < kEntries; ++row) copy_str(out[row], 48, order[kSnesUiToGamepadConfig[row]]);
}

void snes_gamepad_label(const char* source, char* out) {
    static const char* const kShown[][2] = {
        {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
        {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L2", "L2"},
        {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"},               {"L1", "L1"},
        {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"}};
    const char* text = source && *source ? source : "(unbound)";
    for (const auto& row : kShown)
        if (source && token_eq(source, row[0])) text = row[1];
    copy_str(out, 32, text);
}

int snes_gamepad_set_button(LauncherModel* m, int player_index, int row, int kind, int code, int direction) {
    if (!snes(m) || player_index < 0 || player_index > 7 || row < 0 || row >= kEntries) return 0;
    const char* source = nullptr;
    if (kind == 0) source = "";
    else if (kind == 1 && code >= 0 && code <= 14) source = kButtonNames[code];
    else if (kind == 2 && direction >= 0 && (code == 4 || code == 5)) source = code == 4 ? "L2" : "R2";
    if (!source) return 0;
    char order[kEntries][48];
    snes_gamepad_read_config_order(player_index, order);
    copy_str(order[kSnesUiToGamepadConfig[row]], 48, source);
    snes_gamepad_write_config_order(player_index, order);
    snes_gamepad_label(source, m->pad_labels[player_index][row]);
    return 1;
}

void snes_gamepad_reset_player(int player_index) {
    char order[kEntries][48];
    for (int i = 0; i < kEntries; ++i) copy_str(order[i], 48, kConfigDefaults[i]);
    snes_gamepad_write_config_order(player_index, order);
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
    if (!snes(m) || !player_ok(player) || !guid_of(m, player - 1)[0]) return 0;
    char value[768];
    return snes_profile_get(guid_of(m, player - 1), "Controls", value, sizeof value) ||
           snes_profile_get(guid_of(m, player - 1), "Name", value, sizeof value);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
    if (!snes(m) || !player_ok(player)) return;
    const int p = player - 1;
    const char* guid = guid_of(m, p);
    if (!guid[0]) return;
    char value[768];
    if (snes_profile_get(guid, "Controls", value, sizeof value))
        launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", config_key(p), value);
    m->settings.deadzone_pct[p] =
        snes_profile_get(guid, "Deadzone", value, sizeof value) ? std::clamp(std::atoi(value), 0, 100) : 10;
    if (snes_profile_get(guid, "Name", value, sizeof value)) copy_str(m->gamepad_name[p], 64, value);
    reload_player_display(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
    if (!snes(m) || !player_ok(player) || !guid_of(m, player - 1)[0]) return;
    const int p = player - 1;
    char order[kEntries][48];
    snes_gamepad_read_config_order(p, order);
    std::string list;
    for (int i = 0; i < kEntries; ++i) list += (i ? ", " : "") + std::string(order[i]);
    write_profile(guid_of(m, p), "Controls", list.c_str());
    write_profile(guid_of(m, p), "Deadzone", std::to_string(std::clamp(m->settings.deadzone_pct[p], 0, 100)).c_str());
    if (m->gamepad_name[p][0]) write_profile(guid_of(m, p), "Name", m->gamepad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
    if (!snes(m) || !player_ok(player) || !name || !*name || !guid_of(m, player - 1)[0]) return;
    write_profile(guid_of(m, player - 1), "Name", name);
    write_profile(guid_of(m, player - 1), "NameCustom", "1");
    copy_str(m->gamepad_name[player - 1], 64, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
    if (!snes(m) || !player_ok(player) || !guid_of(m, player - 1)[0]) return;
    const char* guid = guid_of(m, player - 1);
    write_profile(guid, "Controls", "");
    write_profile(guid, "Name", "");
    write_profile(guid, "Deadzone", "");
    write_profile(guid, "NameCustom", "0");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadReport* pads, int pad_count) {
    if (!snes(m)) return;
    if (!pads) pad_count = 0;
    const int count = std::min(m->player_count, kLauncherMaxPlayers);
    auto gamepad = [&](int p) { return m->settings.input_source[p] == 2; };
    if (pad_count > 0) {
        for (int p = 0; p < count; ++p) {
            if (!gamepad(p) || guid_of(m, p)[0]) continue;
            for (int i = 0; i < pad_count; ++i)
                if (pads[i].guid[0] && !taken_by_other(m, p, count, pads[i].id)) {
                    launcher_model_set_source(m, p, 2, pads[i].id, pads[i].name, pads[i].guid);
                    launcher_binds_apply_snes_pad_profile(m, p + 1);
                    break;
                }
        }
        for (int p = 0; p < count; ++p) {
            if (!gamepad(p) || !guid_of(m, p)[0]) continue;
            bool present = false;
            for (int i = 0; i < pad_count; ++i)
                present = present || (m->settings.gamepad_instance[p] != 0 && pads[i].id + 1 == m->settings.gamepad_instance[p]);
            if (present) continue;
            m->settings.gamepad_instance[p] = 0;
            for (int i = 0; i < pad_count; ++i)
                if (std::strcmp(pads[i].guid, guid_of(m, p)) == 0 && !taken_by_other(m, p, count, pads[i].id)) {
                    m->gamepad_id[p] = pads[i].id;
                    m->settings.gamepad_instance[p] = pads[i].id + 1;
                    break;
                }
        }
    }
    for (int p = 0; p < count; ++p) {
        if (!gamepad(p) || !guid_of(m, p)[0]) continue;
        char name[768];
        if (snes_profile_get(guid_of(m, p), "Name", name, sizeof name)) {
            copy_str(m->gamepad_name[p], 64, name);
            continue;
        }
        for (int i = 0; i < pad_count; ++i)
            if (std::strcmp(pads[i].guid, guid_of(m, p)) == 0) {
                copy_str(m->gamepad_name[p], 64, pads[i].name);
                m->gamepad_id[p] = pads[i].id;
                break;
            }
    }
}

}  // extern "C"
