// The hotkey page over config.ini's [KeyMap] (which the runtime reads at game
// start) and the single-line INI editor the launcher's writers share.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"

const char* const kHotkeyKey[27] = {
    "Fullscreen",    "Reset",         "Pause",        "PauseDimmed", "Turbo",        "WindowBigger",
    "WindowSmaller", "VolumeUp",      "VolumeDown",   "DisplayPerf", "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive",     "Rewind",       "SaveStateMenu", "OpenLauncher", "TurboToggle",
    "QuickSave",     "QuickLoad",     "Scanlines",    "ReplayRecord", "AnalogMode",   "RuntimeMenu",
    "SwapControllerPorts", "MouseCapture", "CaptureMark",
};

// An empty default leaves the hotkey without a combination.
const char* const kHotkeyDef[27] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",   "Tab", "",   "",        "Keypad +", "Keypad -",
    "F",          "R",      "",        "",    "",    "F8", "F7",      "Ctrl+L",   "F9",
    "F5",         "Shift+F5", "F6",    "F12", "F3",  "F1", "Ctrl+F6", "Ctrl+F10", "Ctrl+M",
};

namespace {

constexpr int kHotkeys = 27;
constexpr size_t kTextSize = 260;
constexpr int kCtrlBits = 0x00C0, kAltBits = 0x0300, kShiftBits = 0x0003;
// Assist key i is hotkey kAssistHotkey[i]; its PS1 default scancode follows.
constexpr int kAssistHotkey[4] = {14, 15, 4, 17};
constexpr int kAssistDefaultCode[4] = {65, 64, 43, 66};

bool is_psx(const LauncherModel* m) { return launcher_binds_is_psx(m); }
const char* config_path() { return launcher_binds_config_path(); }

const char* default_text(const LauncherModel* m, int hotkey) {
    if (is_psx(m) && hotkey == 0) return "F11,Alt+Return,Ctrl+F";
    if (is_psx(m) && hotkey == 16) return "Ctrl+L,F10";
    return kHotkeyDef[hotkey];
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool no_combination(std::string_view s) { return s.empty() || ieq(s, "None") || ieq(s, "(unbound)"); }

void set_text(LauncherModel* m, int hotkey, std::string_view text) {
    copy_str(m->hotkey_texts[hotkey], kTextSize, std::string(text.substr(0, kTextSize - 1)).c_str());
}

// Writes the list into [KeyMap] and onto the page.
void store_hotkey(LauncherModel* m, int hotkey, const std::string& list) {
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[hotkey], list.empty() ? "None" : list.c_str());
    set_text(m, hotkey, list.empty() ? "(unbound)" : list);
}

std::vector<std::string> split_lines(const char* data, size_t n) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < n) {
        const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', n - pos));
        const size_t end = lf ? size_t(lf - data) : n;
        std::string line(data + pos, end - pos);
        // Every line comes back LF-ended, even one that had stray CRs.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (lf || !line.empty()) lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

// The name of a header line, or false when the line is no header.
bool header_name(std::string_view line, std::string_view* name) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '[') return false;
    line.remove_prefix(1);
    *name = line.substr(0, line.find(']'));
    return true;
}

// "key", blanks or tabs, then "=" at the start of `s`.
bool key_then_equals(std::string_view s, std::string_view key) {
    if (!istarts(s, key)) return false;
    s.remove_prefix(key.size());
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return !s.empty() && s.front() == '=';
}

bool live_entry(std::string_view line, std::string_view key) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    return (line.empty() || line.front() != '#') && key_then_equals(line, key);
}

bool commented_entry(std::string_view line, std::string_view key) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '#') return false;
    line.remove_prefix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    return key_then_equals(line, key);
}

int split_slots(const char* text, char (*out)[64]) {
    int n = 0;
    std::string_view rest(text);
    while (n < 4 && !rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view piece = trim_blanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (no_combination(piece)) continue;
        if (out) copy_str(out[n], 64, std::string(piece.substr(0, 63)).c_str());
        ++n;
    }
    return n;
}

}  // namespace

extern "C" {

char* read_whole(const char* path, size_t* length_out) {
    if (length_out) *length_out = 0;
    std::string data;
    if (!path || !*path || !base_read_file(path, data)) return nullptr;
    char* out = static_cast<char*>(std::malloc(data.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, data.data(), data.size());
    out[data.size()] = '\0';
    if (length_out) *length_out = data.size();
    return out;
}

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return;
    size_t n = 0;
    char* data = read_whole(path, &n);
    std::error_code ec;
    // A file that is there but cannot be read would be replaced by one line.
    if (!data && std::filesystem::exists(path, ec)) return;
    std::vector<std::string> lines = data ? split_lines(data, n) : std::vector<std::string>();
    std::free(data);
    char entry[768];
    std::snprintf(entry, sizeof entry, "%s = %s", key, value ? value : "");

    // Readers take the last copy of a key (a section may also appear twice),
    // so the last live copy is the one changed; a new key goes at the end of
    // the section's last appearance.
    const std::string_view sec(section);
    const size_t none = lines.size();
    size_t header = none, live = none, commented = none, last_filled = none;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (header_name(lines[i], &name)) {
            inside = ieq(name, sec);
            if (inside) header = last_filled = i;
            continue;
        }
        if (!inside) continue;
        if (live_entry(lines[i], key)) live = i;
        if (commented == none && commented_entry(lines[i], key)) commented = i;
        if (!trim_blanks(lines[i]).empty()) last_filled = i;
    }
    if (header == none) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.emplace_back(entry);
    } else if (live != none) {
        lines[live] = entry;
    } else if (commented != none) {
        lines[commented] = entry;
    } else {
        lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), entry);
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    base_write_file_atomic(path, text);
}

void format_hotkey(int key, int modifiers, char* out) {
    if (!out) return;
    out[0] = '\0';
    const char* name = key != 0 ? SDL_GetKeyName(SDL_Keycode(key)) : nullptr;
    if (!name || !*name) return;
    std::snprintf(out, 64, "%s%s%s%s", (modifiers & kCtrlBits) ? "Ctrl+" : "", (modifiers & kAltBits) ? "Alt+" : "",
                  (modifiers & kShiftBits) ? "Shift+" : "", name);
}

int hotkey_token(const char* text, int* key_out, int* modifiers_out) {
    if (key_out) *key_out = 0;
    if (modifiers_out) *modifiers_out = 0;
    if (!text) return 0;
    std::string_view s(text, std::min<size_t>(std::strlen(text), 63));
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    int mods = 0;
    for (;;) {
        if (istarts(s, "Ctrl+")) mods |= kCtrlBits, s.remove_prefix(5);
        else if (istarts(s, "Alt+")) mods |= kAltBits, s.remove_prefix(4);
        else if (istarts(s, "Shift+")) mods |= kShiftBits, s.remove_prefix(6);
        else break;
    }
    const std::string rest(trim_blanks(s));
    const SDL_Keycode key = SDL_GetKeyFromName(rest.c_str());
    if (key_out) *key_out = int(key);
    if (modifiers_out) *modifiers_out = mods;
    return key != SDLK_UNKNOWN ? 1 : 0;
}

int launcher_binds_hotkeys_equal(const char* a, const char* b) {
    int ka = 0, ma = 0, kb = 0, mb = 0;
    if (!hotkey_token(a, &ka, &ma) || !hotkey_token(b, &kb, &mb)) return 0;
    return ka == kb && ma == mb ? 1 : 0;
}

void reload_hotkey_display(LauncherModel* m) {
    if (!m) return;
    for (int h = 0; h < kHotkeys; ++h) set_text(m, h, default_text(m, h));
    const bool psx = is_psx(m);
    const int assists = std::clamp(m->assist_action_count, 0, 4);
    if (psx)
        for (int i = 0; i < assists; ++i)
            m->settings.assist_keys[i] = m->assist_defaults[0][i] = kAssistDefaultCode[i];

    size_t n = 0;
    char* data = read_whole(config_path(), &n);
    if (!data) return;
    bool in_keymap = false;
    for (const std::string& raw : split_lines(data, n)) {
        std::string_view line(raw);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (blank(line.back()) || line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::string_view after = line.substr(1);
            in_keymap = istarts(after, "KeyMap") && (after.size() == 6 || after[6] == ']');
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && blank(key.back())) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        value = trim_blanks(value.substr(0, value.find('#')));
        for (int h = 0; h < kHotkeys; ++h) {
            if (!ieq(key, kHotkeyKey[h])) continue;
            set_text(m, h, no_combination(value) ? std::string_view("(unbound)") : value);
            for (int a = 0; psx && a < 4; ++a) {
                if (kAssistHotkey[a] != h || a >= assists) continue;
                const bool single = value.find_first_of("+,") == std::string_view::npos;
                m->settings.assist_keys[a] = single ? int(SDL_GetScancodeFromName(std::string(value).c_str())) : 0;
            }
        }
    }
    std::free(data);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int key, int modifiers) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return;
    char combo[64];
    format_hotkey(key, modifiers, combo);
    store_hotkey(m, hotkey, combo);
}

int launcher_binds_hotkey_slots(const LauncherModel* m, int hotkey, char (*out)[64]) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return 0;
    return split_slots(m->hotkey_texts[hotkey], out);
}

void launcher_binds_set_hotkey_slot(LauncherModel* m, int hotkey, int slot, int key, int modifiers) {
    char slots[4][64];
    const int n = launcher_binds_hotkey_slots(m, hotkey, slots);
    if (!m || hotkey < 0 || hotkey >= kHotkeys || slot < 0 || slot > 3 || slot > n) return;
    char combo[64];
    format_hotkey(key, modifiers, combo);
    std::string list;
    for (int i = 0; i <= std::max(n - 1, slot); ++i) {
        const char* piece = i == slot ? combo : slots[i];
        if (!*piece) continue;
        if (!list.empty()) list += ',';
        list += piece;
    }
    store_hotkey(m, hotkey, list.substr(0, kTextSize - 1));
}

void launcher_binds_reset_hotkeys(LauncherModel* m, unsigned mask) {
    if (!m) return;
    launcher_model_cancel_hk_capture(m);
    for (int h = 0; h < kHotkeys; ++h) {
        if (!(mask & (1u << h))) continue;
        const char* def = default_text(m, h);
        launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[h], *def ? def : "None");
    }
    reload_hotkey_display(m);
}

}  // extern "C"
