#include "config/user_settings.h"

#include "config/aspect_ratio.h"
#include "config/settings_overrides.h"
#include "config/settings_toml.h"
#include "launcher/player_settings.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace KestrixV4 {

namespace {

using Value = toml::value;

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The table named `name` of the document; a missing name or one bound to
// something other than a table counts as absent.
const Value* table_of(const Value& doc, const char* name) {
    if (!doc.is_table()) return nullptr;
    const auto& t = doc.as_table();
    auto it = t.find(name);
    if (it == t.end() || !it->second.is_table()) return nullptr;
    return &it->second;
}

const Value* key_of(const Value* table, const std::string& key) {
    if (!table) return nullptr;
    const auto& t = table->as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

bool read_int(const Value* table, const std::string& key, int64_t& out) {
    const Value* v = key_of(table, key);
    if (!v || !v->is_integer()) return false;
    out = v->as_integer();
    return true;
}

bool read_number(const Value* table, const std::string& key, double& out) {
    const Value* v = key_of(table, key);
    if (!v) return false;
    if (v->is_integer()) {
        out = double(v->as_integer());
        return true;
    }
    if (v->is_floating()) {
        out = v->as_floating();
        return true;
    }
    return false;
}

bool read_bool(const Value* table, const std::string& key, bool& out) {
    const Value* v = key_of(table, key);
    if (!v || !v->is_boolean()) return false;
    out = v->as_boolean();
    return true;
}

bool read_string(const Value* table, const std::string& key, std::string& out) {
    const Value* v = key_of(table, key);
    if (!v || !v->is_string()) return false;
    out = v->as_string().str;
    return true;
}

// Boolean key: value and flag set only for a TOML boolean.
void bool_key(const Value* t, const char* key, bool& has, bool& value) {
    bool b;
    if (read_bool(t, key, b)) {
        value = b;
        has = true;
    }
}

// Integer key within [lo, hi], range-tested on the file's 64-bit value.
void int_key(const Value* t, const std::string& key, int64_t lo, int64_t hi, bool& has, int32_t& value) {
    int64_t v;
    if (read_int(t, key, v) && v >= lo && v <= hi) {
        value = int32_t(v);
        has = true;
    }
}

void nonempty_string_key(const Value* t, const char* key, bool& has, std::string& value) {
    std::string s;
    if (read_string(t, key, s) && !s.empty()) {
        value = s;
        has = true;
    }
}

void path_key(const Value* t, const char* key, bool& has, std::filesystem::path& value) {
    std::string s;
    if (read_string(t, key, s) && !s.empty()) {
        value = std::filesystem::path(s);
        has = true;
    }
}

int32_t saturate_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

constexpr int64_t kMaxHotkeyCode = 1000 + (int64_t(1) << 21) - 1;  // 2,098,151

void read_video(const Value* t, UserSettings& s) {
    std::string text;
    if (read_string(t, "renderer", text)) {
        if (text == "software") s.renderer = 0, s.has_renderer = true;
        else if (text == "opengl") s.renderer = 1, s.has_renderer = true;
        else if (text == "vulkan") s.renderer = 2, s.has_renderer = true;
    }
    int_key(t, "window_width", 640, 7680, s.has_window_width, s.window_width);
    double d;
    if (read_number(t, "fov_scale", d)) {
        s.fov_scale = d;
        s.has_fov_scale = true;
    }
    bool_key(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    bool_key(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    bool_key(t, "fast_boot", s.has_fast_boot, s.fast_boot);
    bool_key(t, "bios_hle", s.has_bios_hle, s.bios_hle);
    // Files before format 2 held boot keys with another meaning; they no
    // longer count as chosen.
    if (s.settings_format <= 1 && (s.has_fast_boot || s.has_bios_hle)) {
        s.has_fast_boot = false;
        s.has_bios_hle = false;
        s.legacy_boot_keys_dropped = true;
    }
    int64_t i;
    bool b;
    if (read_bool(t, "fullscreen", b)) {
        s.fullscreen = b ? 1 : 0;
        s.has_fullscreen = true;
    } else if (read_int(t, "fullscreen", i)) {
        s.fullscreen = (i >= 0 && i <= 2) ? int32_t(i) : 0;
        s.has_fullscreen = true;
    }
    bool_key(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    bool_key(t, "render_thread", s.has_render_thread, s.render_thread);
    bool_key(t, "present_thread", s.has_present_thread, s.present_thread);
    bool_key(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    if (read_string(t, "vsync", text)) {
        if (text == "on" || text == "vsync") s.vsync = 1, s.has_vsync = true;
        else if (text == "off" || text == "immediate") s.vsync = 0, s.has_vsync = true;
        else if (text == "vrr") s.vsync = 2, s.has_vsync = true;
        else if (text == "adaptive") s.vsync = -1, s.has_vsync = true;
    }
    bool_key(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    if (read_int(t, "frame_interpolation_fps", i)) {
        // Stored whatever it is; only the rates game.toml allows count as chosen.
        s.frame_interpolation_fps = saturate_i32(i);
        if (i == 0 || i >= 90) s.has_frame_interpolation_fps = true;
    }
    if (read_string(t, "aspect_ratio", text) && parse_aspect_ratio(text, s.aspect_w, s.aspect_h))
        s.has_aspect_ratio = true;
    bool_key(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(const Value* t, UserSettings& s) {
    int_key(t, "rewind_pad", 0, kMaxHotkeyCode, s.has_rewind_pad, s.rewind_pad);
    int_key(t, "save_state_menu_pad", 0, kMaxHotkeyCode, s.has_save_state_menu_pad, s.save_state_menu_pad);
    double d;
    if (read_number(t, "fast_forward_speed", d) && d >= 1.0 && d <= 5.0) {
        s.fast_forward_speed = std::floor(d * 10.0 + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
    }
    std::string text;
    if (read_string(t, "fast_forward_mode", text)) {
        if (text == "hold") s.fast_forward_toggle = false, s.has_fast_forward_mode = true;
        else if (text == "toggle") s.fast_forward_toggle = true, s.has_fast_forward_mode = true;
    }
    int_key(t, "fast_forward_pad", 0, kMaxHotkeyCode, s.has_fast_forward_pad, s.fast_forward_pad);
    int_key(t, "fast_forward_toggle_pad", 0, kMaxHotkeyCode, s.has_fast_forward_toggle_pad,
            s.fast_forward_toggle_pad);
}

void read_controller(const Value* t, UserSettings& s) {
    for (int p = 0; p < kUserSettingsPorts; ++p) {
        std::string prefix = "p" + std::to_string(p + 1) + "_";
        std::string text;
        if (read_string(t, prefix + "device", text) && !text.empty()) {
            s.port_device[p] = text;
            s.has_port_device[p] = true;
        }
        bool b;
        if (read_bool(t, prefix + "analog", b)) {
            s.port_mode[p] = b ? kPadModeAnalog : kPadModeDigital;
            s.has_port_mode[p] = true;
        }
        if (read_string(t, prefix + "mode", text)) {
            s.port_mode[p] = pad_mode_from_settings_string(text, kPadModeAnalog);
            s.has_port_mode[p] = true;
        }
        int_key(t, prefix + "deadzone", 0, 32767, s.has_port_deadzone[p], s.port_deadzone[p]);
    }
    bool_key(t, "multitap", s.has_multitap, s.multitap);
    bool_key(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    double d;
    if (read_number(t, "mouse_sensitivity", d) && d >= 0.05 && d <= 10.0) {
        s.mouse_sensitivity = d;
        s.has_mouse_sensitivity = true;
    }
    bool_key(t, "mouse_capture", s.has_mouse_capture, s.mouse_capture);
    bool_key(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    int_key(t, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
    if (s.has_deadzone) {
        for (int p = 0; p < kUserSettingsPorts; ++p) {
            if (s.has_port_deadzone[p]) continue;
            s.port_deadzone[p] = s.deadzone;
            s.has_port_deadzone[p] = true;
        }
    }
}

std::string number_text(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << v;
    return out.str();
}

// The extra per-player settings, kept as text in the form the page edits.
void read_extra_settings(const Value& doc, UserSettings& s) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const Value* v = key_of(table_of(doc, row.section), row.key);
        if (!v) continue;
        std::string text;
        bool ok = false;
        switch (row.type) {
        case PlayerSettingType::Path:
        case PlayerSettingType::Choice:
            ok = v->is_string();
            if (ok) text = v->as_string().str;
            break;
        case PlayerSettingType::Resolution:
        case PlayerSettingType::Int:
        case PlayerSettingType::Float:
            if (row.type == PlayerSettingType::Resolution && v->is_string()) {
                text = v->as_string().str;
                ok = true;
            } else if (v->is_integer()) {
                text = std::to_string(v->as_integer());
                ok = true;
            } else if (v->is_floating()) {
                text = number_text(v->as_floating());
                ok = true;
            }
            break;
        case PlayerSettingType::Bool:
            ok = v->is_boolean();
            if (ok) text = v->as_boolean() ? "true" : "false";
            break;
        }
        if (ok && player_setting_valid(row, text)) s.extra_player_settings[player_setting_id(row)] = text;
    }
}

void read_document(const Value& doc, UserSettings& s) {
    int64_t i;
    const auto& root = doc.as_table();
    auto fmt = root.find("settings_format");
    if (fmt != root.end() && fmt->second.is_integer()) {
        i = fmt->second.as_integer();
        if (i >= 1 && i <= 999) s.settings_format = int32_t(i);
    }

    if (const Value* t = table_of(doc, "video")) read_video(t, s);
    if (const Value* t = table_of(doc, "audio")) {
        if (read_int(t, "volume", i)) {
            s.volume = int32_t(i < 0 ? 0 : i > 100 ? 100 : i);
            s.has_volume = true;
        }
    }
    if (const Value* t = table_of(doc, "hotkeys")) read_hotkeys(t, s);
    if (const Value* t = table_of(doc, "launcher")) bool_key(t, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    if (const Value* t = table_of(doc, "netplay")) {
        nonempty_string_key(t, "player_name", s.has_player_name, s.player_name);
        nonempty_string_key(t, "lobby_url", s.has_lobby_url, s.lobby_url);
    }
    if (const Value* t = table_of(doc, "bios")) path_key(t, "path", s.has_bios_path, s.bios_path);
    if (const Value* t = table_of(doc, "disc")) {
        path_key(t, "path", s.has_disc_path, s.disc_path);
        // Values beyond 32 bits are skipped rather than wrapped.
        if (read_int(t, "selected", i) && i <= INT32_MAX) {
            s.disc_selected = i < 2 ? 1 : int32_t(i);
            s.has_disc_selected = true;
        }
    }
    if (const Value* t = table_of(doc, "memcard")) {
        path_key(t, "dir", s.has_memcard_dir, s.memcard_dir);
        path_key(t, "card1", s.has_card1, s.card1);
        path_key(t, "card2", s.has_card2, s.card2);
        bool_key(t, "enable1", s.has_enable1, s.enable1);
        bool_key(t, "enable2", s.has_enable2, s.enable2);
    }
    if (const Value* t = table_of(doc, "localization"))
        nonempty_string_key(t, "language", s.has_language, s.language);
    if (const Value* t = table_of(doc, "vimmeth_timing")) {
        std::string text;
        if (read_string(t, "mode", text)) {
            text = ascii_lower(text);
            if (text == "off" || text == "easy" || text == "stock" || text == "medium" || text == "custom" ||
                text == "permissive") {
                s.timing_mode = text;
                s.has_timing_mode = true;
            }
        }
        int_key(t, "extra_early", 0, 60, s.has_extra_early, s.extra_early);
        int_key(t, "extra_late", 0, 60, s.has_extra_late, s.extra_late);
    }
    if (const Value* t = table_of(doc, "controller")) read_controller(t, s);
    read_extra_settings(doc, s);
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    bool overrides = run_overrides_apply_to(path);
    if (path.empty()) return s;
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec) && !ec;
    if (!exists && !overrides) return s;

    Value doc = toml::table{};
    if (exists && !settings_toml_parse_file(path, doc)) {
        UserSettings failed;
        failed.parse_failed = true;
        return failed;
    }
    if (!doc.is_table()) doc = toml::table{};
    if (overrides) {
        try {
            for (const UserSettingsRunOverride& o : user_settings_run_overrides()) {
                auto& root = doc.as_table();
                Value& t = root[o.table];
                if (!t.is_table()) t = toml::table{};
                t.as_table()[o.key] = o.value;
            }
        } catch (...) {
            // Allocation failure only; read what was merged.
        }
    }
    try {
        read_document(doc, s);
    } catch (...) {
        // Every access above is type-checked first; nothing of the file can
        // reach here, but a failure must not end the program.
    }
    return s;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
    std::string t = ascii_lower(text);
    if (t == "analog") return kPadModeAnalog;
    if (t == "digital") return kPadModeDigital;
    if (t == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
            "game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
    std::string t = ascii_lower(text);
    if (t == "analog" || t == "hybrid") return kPadModeAnalog;
    if (t == "digital") return kPadModeDigital;
    if (t == "negcon") return kPadModeNegcon;
    return fallback;
}

std::string pad_mode_to_string(int32_t mode) {
    if (mode == kPadModeNegcon) return "negcon";
    if (mode == kPadModeDigital) return "digital";
    return "analog";
}

}  // namespace KestrixV4
