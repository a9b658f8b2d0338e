#include "config/user_settings.h"

#include "config/aspect_ratio.h"
#include "config/settings_overrides.h"
#include "config/settings_toml.h"
#include "config/player_settings.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <map>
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

// A trial read of one `--set` value (user_settings_value_problem): whether
// the reader took it, and why not. Values a file may carry out of range and
// have clamped are refused in a trial, where the player can be told.
struct ValueProbe {
    bool tried = false;
    bool taken = false;
    std::string why;
};
ValueProbe* s_probe = nullptr;

// Rejects a value; in a trial, says what the key takes.
bool reject(const std::string& takes) {
    if (s_probe && s_probe->why.empty()) s_probe->why = takes;
    return false;
}

bool strict() { return s_probe != nullptr; }

std::string range_text(const char* kind, double lo, double hi) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(12);
    out << kind << " from " << lo << " to " << hi;
    return out.str();
}

// One table as the reader sees it: the file's table (when the file binds the
// name to a table) under this run's overrides for it. An override the reader
// rejects leaves the file's value in force, as if the override were absent.
struct Table {
    const Value* file = nullptr;
    std::map<std::string, const Value*> over;

    template <class Accept>
    bool first(const std::string& key, Accept accept) const {
        auto o = over.find(key);
        if (o != over.end()) {
            const bool taken = accept(*o->second);
            if (s_probe) {
                s_probe->tried = true;
                s_probe->taken = taken;
            }
            if (taken) return true;
        }
        if (!file) return false;
        const auto& t = file->as_table();
        auto it = t.find(key);
        return it != t.end() && accept(it->second);
    }
};

struct Document {
    const Value* root = nullptr;
    std::map<std::string, Table> tables;

    Document(const Value& doc, bool with_overrides) : root(&doc) {
        if (doc.is_table()) {
            for (const auto& [name, v] : doc.as_table())
                if (v.is_table()) tables[name].file = &v;
        }
        if (!with_overrides) return;
        for (const UserSettingsRunOverride& o : user_settings_run_overrides()) {
            // A table name the file binds to a plain value has no file table
            // here, so the override's table stands alone, as if created for it.
            tables[o.table].over[o.key] = &o.value;
        }
    }

    const Table& table(const char* name) const {
        static const Table empty;
        auto it = tables.find(name);
        return it == tables.end() ? empty : it->second;
    }
};

bool as_number(const Value& v, double& out) {
    if (v.is_integer()) {
        out = double(v.as_integer());
        return true;
    }
    // nan and inf are TOML floats but no setting's value: a NaN field of view
    // would also make a saved file never compare equal to what it loads.
    if (v.is_floating() && std::isfinite(v.as_floating())) {
        out = v.as_floating();
        return true;
    }
    return false;
}

// Boolean key: value and flag set only for a TOML boolean.
void bool_key(const Table& t, const char* key, bool& has, bool& value) {
    t.first(key, [&](const Value& v) {
        if (!v.is_boolean()) return reject("true or false");
        value = v.as_boolean();
        has = true;
        return true;
    });
}

// Integer key within [lo, hi], range-tested on the file's 64-bit value.
void int_key(const Table& t, const std::string& key, int64_t lo, int64_t hi, bool& has, int32_t& value) {
    t.first(key, [&](const Value& v) {
        if (!v.is_integer() || v.as_integer() < lo || v.as_integer() > hi)
            return reject(range_text("a whole number", double(lo), double(hi)));
        value = int32_t(v.as_integer());
        has = true;
        return true;
    });
}

// String key whose text passes `accept`, which stores it.
template <class Accept>
void string_key(const Table& t, const std::string& key, Accept accept) {
    t.first(key, [&](const Value& v) { return v.is_string() ? accept(v.as_string().str) : reject("a text"); });
}

void nonempty_string_key(const Table& t, const char* key, bool& has, std::string& value) {
    string_key(t, key, [&](const std::string& s) {
        if (s.empty()) return reject("a text that is not empty");
        value = s;
        has = true;
        return true;
    });
}

// A NUL would silently cut the path short wherever it is opened.
void path_key(const Table& t, const char* key, bool& has, std::filesystem::path& value) {
    string_key(t, key, [&](const std::string& s) {
        if (s.empty() || s.find('\0') != std::string::npos) return reject("a path");
        value = std::filesystem::path(s);
        has = true;
        return true;
    });
}

int32_t saturate_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

constexpr int64_t kMaxHotkeyCode = 1000 + (int64_t(1) << 21) - 1;  // 2,098,151

void read_video(const Table& t, UserSettings& s) {
    string_key(t, "renderer", [&](const std::string& text) {
        int32_t r = text == "software" ? 0 : text == "opengl" ? 1 : text == "vulkan" ? 2 : -1;
        if (r < 0) return reject("software, opengl or vulkan");
        s.renderer = r;
        s.has_renderer = true;
        return true;
    });
    int_key(t, "window_width", 640, 7680, s.has_window_width, s.window_width);
    t.first("fov_scale", [&](const Value& v) {
        if (!as_number(v, s.fov_scale)) return reject("a number");
        s.has_fov_scale = true;
        return true;
    });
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
    t.first("fullscreen", [&](const Value& v) {
        const char* takes = "true, false or a whole number from 0 to 2";
        if (v.is_boolean()) {
            s.fullscreen = v.as_boolean() ? 1 : 0;
        } else if (v.is_integer()) {
            int64_t i = v.as_integer();
            if ((i < 0 || i > 2) && strict()) return reject(takes);
            s.fullscreen = (i >= 0 && i <= 2) ? int32_t(i) : 0;
        } else {
            return reject(takes);
        }
        s.has_fullscreen = true;
        return true;
    });
    bool_key(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    bool_key(t, "render_thread", s.has_render_thread, s.render_thread);
    bool_key(t, "present_thread", s.has_present_thread, s.present_thread);
    bool_key(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    string_key(t, "vsync", [&](const std::string& text) {
        if (text == "on" || text == "vsync") s.vsync = 1;
        else if (text == "off" || text == "immediate") s.vsync = 0;
        else if (text == "vrr") s.vsync = 2;
        else if (text == "adaptive") s.vsync = -1;
        else return reject("on, off, vrr or adaptive");
        s.has_vsync = true;
        return true;
    });
    bool_key(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    t.first("frame_interpolation_fps", [&](const Value& v) {
        const char* takes = "0 or a whole number of 90 or more";
        if (!v.is_integer()) return reject(takes);
        // Stored whatever it is; only the rates game.toml allows count as chosen.
        int64_t i = v.as_integer();
        if (i != 0 && i < 90 && strict()) return reject(takes);
        s.frame_interpolation_fps = saturate_i32(i);
        if (i == 0 || i >= 90) s.has_frame_interpolation_fps = true;
        return true;
    });
    string_key(t, "aspect_ratio", [&](const std::string& text) {
        if (!parse_aspect_ratio(text, s.aspect_w, s.aspect_h)) return reject("a ratio W:H from 4:3 to 32:9");
        s.has_aspect_ratio = true;
        return true;
    });
    bool_key(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(const Table& t, UserSettings& s) {
    int_key(t, "rewind_pad", 0, kMaxHotkeyCode, s.has_rewind_pad, s.rewind_pad);
    int_key(t, "save_state_menu_pad", 0, kMaxHotkeyCode, s.has_save_state_menu_pad, s.save_state_menu_pad);
    t.first("fast_forward_speed", [&](const Value& v) {
        double d;
        if (!as_number(v, d) || !(d >= 1.0 && d <= 5.0)) return reject(range_text("a number", 1, 5));
        s.fast_forward_speed = std::floor(d * 10.0 + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
        return true;
    });
    string_key(t, "fast_forward_mode", [&](const std::string& text) {
        if (text != "hold" && text != "toggle") return reject("hold or toggle");
        s.fast_forward_toggle = text == "toggle";
        s.has_fast_forward_mode = true;
        return true;
    });
    int_key(t, "fast_forward_pad", 0, kMaxHotkeyCode, s.has_fast_forward_pad, s.fast_forward_pad);
    int_key(t, "fast_forward_toggle_pad", 0, kMaxHotkeyCode, s.has_fast_forward_toggle_pad,
            s.fast_forward_toggle_pad);
}

void read_controller(const Table& t, UserSettings& s) {
    for (int p = 0; p < kUserSettingsPorts; ++p) {
        std::string prefix = "p" + std::to_string(p + 1) + "_";
        string_key(t, prefix + "device", [&](const std::string& text) {
            if (text.empty()) return reject("a device name");
            s.port_device[p] = text;
            s.has_port_device[p] = true;
            return true;
        });
        t.first(prefix + "analog", [&](const Value& v) {
            if (!v.is_boolean()) return reject("true or false");
            s.port_mode[p] = v.as_boolean() ? kPadModeAnalog : kPadModeDigital;
            s.has_port_mode[p] = true;
            return true;
        });
        string_key(t, prefix + "mode", [&](const std::string& text) {
            if (strict() && pad_mode_from_settings_string(text, -1) < 0)
                return reject("analog, digital, hybrid or negcon");
            s.port_mode[p] = pad_mode_from_settings_string(text, kPadModeAnalog);
            s.has_port_mode[p] = true;
            return true;
        });
        int_key(t, prefix + "deadzone", 0, 32767, s.has_port_deadzone[p], s.port_deadzone[p]);
    }
    bool_key(t, "multitap", s.has_multitap, s.multitap);
    bool_key(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    t.first("mouse_sensitivity", [&](const Value& v) {
        double d;
        if (!as_number(v, d) || !(d >= 0.05 && d <= 10.0)) return reject(range_text("a number", 0.05, 10));
        s.mouse_sensitivity = d;
        s.has_mouse_sensitivity = true;
        return true;
    });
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

// An extra per-player setting's value as the text the page edits.
bool extra_text(const PlayerSettingSpec& row, const Value& v, std::string& text) {
    switch (row.type) {
    case PlayerSettingType::Path:
    case PlayerSettingType::Choice:
        if (!v.is_string()) return false;
        text = v.as_string().str;
        return true;
    case PlayerSettingType::Resolution:
    case PlayerSettingType::Int:
    case PlayerSettingType::Float:
        if (row.type == PlayerSettingType::Resolution && v.is_string()) {
            text = v.as_string().str;
        } else if (v.is_integer()) {
            text = std::to_string(v.as_integer());
        } else if (v.is_floating()) {
            text = number_text(v.as_floating());
        } else {
            return false;
        }
        return true;
    case PlayerSettingType::Bool:
        if (!v.is_boolean()) return false;
        text = v.as_boolean() ? "true" : "false";
        return true;
    }
    return false;
}

std::string extra_takes(const PlayerSettingSpec& row) {
    switch (row.type) {
    case PlayerSettingType::Path:
        return "a path";
    case PlayerSettingType::Choice:
        return std::string("one of ") + row.choices;
    case PlayerSettingType::Resolution:
        return "a resolution";
    case PlayerSettingType::Int:
        return range_text("a whole number", row.min, row.max);
    case PlayerSettingType::Float:
        return range_text("a number", row.min, row.max);
    case PlayerSettingType::Bool:
        return "true or false";
    }
    return "another value";
}

void read_extra_settings(const Document& doc, UserSettings& s) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        doc.table(row.section).first(row.key, [&](const Value& v) {
            std::string text;
            if (!extra_text(row, v, text) || !player_setting_valid(row, text)) return reject(extra_takes(row));
            s.extra_player_settings[player_setting_id(row)] = text;
            return true;
        });
    }
}

void read_document(const Document& doc, UserSettings& s) {
    // "settings_format" cannot be overridden.
    const auto& root = doc.root->as_table();
    auto fmt = root.find("settings_format");
    if (fmt != root.end() && fmt->second.is_integer()) {
        int64_t i = fmt->second.as_integer();
        if (i >= 1 && i <= 999) s.settings_format = int32_t(i);
    }

    read_video(doc.table("video"), s);
    doc.table("audio").first("volume", [&](const Value& v) {
        const std::string takes = range_text("a whole number", 0, 100);
        if (!v.is_integer()) return reject(takes);
        int64_t i = v.as_integer();
        if ((i < 0 || i > 100) && strict()) return reject(takes);
        s.volume = int32_t(i < 0 ? 0 : i > 100 ? 100 : i);
        s.has_volume = true;
        return true;
    });
    read_hotkeys(doc.table("hotkeys"), s);
    bool_key(doc.table("launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    const Table& netplay = doc.table("netplay");
    nonempty_string_key(netplay, "player_name", s.has_player_name, s.player_name);
    nonempty_string_key(netplay, "lobby_url", s.has_lobby_url, s.lobby_url);
    path_key(doc.table("bios"), "path", s.has_bios_path, s.bios_path);
    const Table& disc = doc.table("disc");
    path_key(disc, "path", s.has_disc_path, s.disc_path);
    disc.first("selected", [&](const Value& v) {
        const std::string takes = range_text("a disc number", 1, INT32_MAX);
        // Values beyond 32 bits are skipped rather than wrapped.
        if (!v.is_integer() || v.as_integer() > INT32_MAX) return reject(takes);
        if (v.as_integer() < 1 && strict()) return reject(takes);
        s.disc_selected = v.as_integer() < 2 ? 1 : int32_t(v.as_integer());
        s.has_disc_selected = true;
        return true;
    });
    const Table& memcard = doc.table("memcard");
    path_key(memcard, "dir", s.has_memcard_dir, s.memcard_dir);
    path_key(memcard, "card1", s.has_card1, s.card1);
    path_key(memcard, "card2", s.has_card2, s.card2);
    bool_key(memcard, "enable1", s.has_enable1, s.enable1);
    bool_key(memcard, "enable2", s.has_enable2, s.enable2);
    nonempty_string_key(doc.table("localization"), "language", s.has_language, s.language);
    const Table& timing = doc.table("vimmeth_timing");
    string_key(timing, "mode", [&](const std::string& raw) {
        std::string text = ascii_lower(raw);
        if (text != "off" && text != "easy" && text != "stock" && text != "medium" && text != "custom" &&
            text != "permissive")
            return reject("off, easy, stock, medium, custom or permissive");
        s.timing_mode = text;
        s.has_timing_mode = true;
        return true;
    });
    int_key(timing, "extra_early", 0, 60, s.has_extra_early, s.extra_early);
    int_key(timing, "extra_late", 0, 60, s.has_extra_late, s.extra_late);
    read_controller(doc.table("controller"), s);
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

    Value file = toml::table{};
    SettingsTomlError error;
    if (exists && !settings_toml_parse_file(path, file, &error)) {
        UserSettings failed;
        failed.parse_failed = true;
        failed.parse_error_line = error.line;
        failed.parse_error_column = error.column;
        failed.parse_problem = error.problem;
        return failed;
    }
    if (!file.is_table()) file = toml::table{};
    try {
        read_document(Document(file, overrides), s);
    } catch (...) {
        // Every access is type-checked first, so nothing the file holds gets
        // here; whatever does must not end the program.
    }
    return s;
}

std::string user_settings_value_problem(const std::string& table, const std::string& key, const toml::value& value) {
    toml::value doc = toml::table{};
    ValueProbe probe;
    s_probe = &probe;
    try {
        UserSettings scratch;
        Document d(doc, false);
        d.tables[table].over[key] = &value;
        read_document(d, scratch);
    } catch (...) {
        probe.why = "another value";
    }
    s_probe = nullptr;
    if (!probe.tried || probe.taken) return {};
    return "[" + table + "] " + key + " takes " + (probe.why.empty() ? std::string("another value") : probe.why);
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
