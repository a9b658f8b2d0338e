// Host hotkeys: the "KeyMap" section of "config.ini" over built-in defaults,
// and gamepad shortcut chords on player 1's pad.
#include "host/host_keymap.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/program_folder.h"
#include "host/startup_services.h"
#include "base/file_util.h"
#include "base/log.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct ActionRecord {
    HostKeyBinding bindings[4];
    int count;
    int unbound;
};

struct ActionDefault {
    const char* key;
    HostKeyBinding bindings[3];
    int count;
};

const ActionDefault kDefaults[kHostActionCount] = {
    {"Fullscreen", {{SDLK_F11, 68, 0}, {SDLK_RETURN, 40, kAlt}, {SDLK_F, 9, kCtrl}}, 3},
    {"Turbo", {{SDLK_TAB, 43, 0}}, 1},
    {"VolumeUp", {{SDLK_KP_PLUS, 87, 0}}, 1},
    {"VolumeDown", {{SDLK_KP_MINUS, 86, 0}}, 1},
    {"DisplayPerf", {{SDLK_F, 9, 0}}, 1},
    {"Rewind", {{SDLK_F8, 65, 0}}, 1},
    {"SaveStateMenu", {{SDLK_F7, 64, 0}}, 1},
    {"Scanlines", {{SDLK_F6, 63, 0}}, 1},
    {"TurboToggle", {{SDLK_F9, 66, 0}}, 1},
    {"CaptureMark", {{SDLK_M, 16, kCtrl}}, 1},
    {"OpenLauncher", {{SDLK_L, 15, kCtrl}, {SDLK_F10, 67, 0}}, 2},
    {"MouseCapture", {{SDLK_F10, 67, kCtrl}}, 1},
    {"ReplayRecord", {{SDLK_F12, 69, 0}}, 1},
    {"RuntimeMenu", {{SDLK_F1, 58, 0}}, 1},
    {"SwapControllerPorts", {{SDLK_F6, 63, kCtrl}}, 1},
    {"AnalogMode", {{SDLK_F3, 60, 0}}, 1},
    {"QuickSave", {{SDLK_F5, 62, 0}}, 1},
    {"QuickLoad", {{SDLK_F5, 62, kShift}}, 1},
};

ActionRecord s_actions[kHostActionCount];

constexpr size_t kMaxLine = 511;
constexpr size_t kMaxValue = 255;
constexpr uint64_t kMaxFileBytes = 4u << 20;

bool valid_action(int action) { return action >= 0 && action < kHostActionCount; }

// Ctrl, Alt and Shift present or not; other modifiers do not matter.
uint32_t canonical(uint32_t mods) {
    return ((mods & kCtrl) ? 1u : 0u) | ((mods & kAlt) ? 2u : 0u) | ((mods & kShift) ? 4u : 0u);
}

std::string_view strip(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool istarts(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool ieq_view(std::string_view a, std::string_view b) { return a.size() == b.size() && istarts(a, b); }

void parse_value(ActionRecord& rec, std::string_view value) {
    rec.count = 0;
    rec.unbound = 0;
    if (value.size() > kMaxValue) value = value.substr(0, kMaxValue);
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view item = strip(value.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty() || ieq_view(item, "(unbound)") || ieq_view(item, "None")) continue;
        uint32_t mods = 0;
        for (;;) {
            if (istarts(item, "Shift+")) {
                mods |= kShift;
                item.remove_prefix(6);
            } else if (istarts(item, "Ctrl+")) {
                mods |= kCtrl;
                item.remove_prefix(5);
            } else if (istarts(item, "Alt+")) {
                mods |= kAlt;
                item.remove_prefix(4);
            } else {
                break;
            }
        }
        const std::string name(strip(item));
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) {
            base_logf("host_keymap: unknown key '%s'\n", name.c_str());
            continue;
        }
        if (rec.count >= 4) continue;
        rec.bindings[rec.count++] = {static_cast<uint32_t>(key),
                                     static_cast<uint32_t>(SDL_GetScancodeFromName(name.c_str())), mods};
    }
    if (rec.count == 0) rec.unbound = 1;
}

void parse_file(const std::string& text) {
    bool in_keymap = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            in_keymap = ieq_view(name, "KeyMap");
            continue;
        }
        if (!in_keymap) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = strip(line.substr(0, eq));
        for (int a = 0; a < kHostActionCount; ++a) {
            if (ieq_view(key, kDefaults[a].key)) {
                parse_value(s_actions[a], strip(line.substr(eq + 1)));
                break;
            }
        }
    }
}

bool regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

const char* one_char_label(char c) {
    switch (c) {
        case '"': case '\'': return "APOS";
        case '+': return "PLUS";
        case ',': case '<': return "COMMA";
        case '-': case '_': return "MINUS";
        case '.': case '>': return "DOT";
        case '/': case '?': return "SLASH";
        case ':': case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[': case '{': return "LBRK";
        case '\\': case '|': return "BSLH";
        case ']': case '}': return "RBRK";
        case '`': case '~': return "GRAVE";
        default: return nullptr;
    }
}

const char* builtin_label(int action) {
    switch (action) {
        case kActRewind: return "F8";
        case kActSaveStateMenu: return "F7";
        case kActMouseCapture: return "Ctrl+F10";
        default: return "";
    }
}

bool button_held(SDL_Gamepad* pad, int button) {
    return button >= 0 && button <= 25 && SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(button));
}

constexpr int kBack = 4;

}  // namespace

bool ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
        if (!*a) return true;
    }
}

void load_host_keymap(const char* argv0) {
    const std::string folder = !g_data_dir.empty() ? g_data_dir.string() : exe_dir_from_argv(argv0).string();
    const std::filesystem::path beside = folder.empty() ? std::filesystem::path("config.ini")
                                                        : std::filesystem::path(folder) / "config.ini";
    if (regular_file(beside)) {
        host_keymap_load(beside.string().c_str());
    } else if (regular_file("config.ini")) {
        host_keymap_load("config.ini");
    } else {
        host_keymap_load(nullptr);
    }
}

void host_keymap_load(const char* path) {
    std::memset(s_actions, 0, sizeof s_actions);
    std::string text;
    if (path && *path && base_read_file(path, text, nullptr, kMaxFileBytes)) parse_file(text);
    for (int a = 0; a < kHostActionCount; ++a) {
        ActionRecord& rec = s_actions[a];
        if (rec.count != 0 || rec.unbound) continue;
        for (int i = 0; i < kDefaults[a].count; ++i) rec.bindings[i] = kDefaults[a].bindings[i];
        rec.count = kDefaults[a].count;
    }
}

bool host_keymap_match_event(int action, uint32_t keycode, uint32_t scancode, uint32_t modifiers) {
    if (!valid_action(action)) return false;
    const ActionRecord& rec = s_actions[action];
    for (int i = 0; i < rec.count; ++i) {
        const HostKeyBinding& b = rec.bindings[i];
        const bool key = b.keycode == keycode || (scancode > 0 && b.scancode == scancode);
        if (key && canonical(b.modifiers) == canonical(modifiers)) return true;
    }
    return false;
}

bool host_keymap_match(int action, uint32_t keycode, uint32_t modifiers) {
    if (!valid_action(action)) return false;
    const ActionRecord& rec = s_actions[action];
    for (int i = 0; i < rec.count; ++i)
        if (rec.bindings[i].keycode == keycode && canonical(rec.bindings[i].modifiers) == canonical(modifiers))
            return true;
    return false;
}

bool host_keymap_down(int action, const bool* keyboard_state, uint32_t modifiers) {
    if (!valid_action(action) || !keyboard_state) return false;
    const ActionRecord& rec = s_actions[action];
    for (int i = 0; i < rec.count; ++i) {
        const HostKeyBinding& b = rec.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && keyboard_state[b.scancode] &&
            canonical(b.modifiers) == canonical(modifiers))
            return true;
    }
    return false;
}

const char* host_keymap_label(int action, char* buffer, size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (!valid_action(action)) return buffer;
    const ActionRecord& rec = s_actions[action];
    std::string label;
    if (rec.count == 0) {
        if (!rec.unbound) label = builtin_label(action);
    } else {
        const HostKeyBinding& b = rec.bindings[0];
        if (b.modifiers & kCtrl) label += "Ctrl+";
        if (b.modifiers & kAlt) label += "Alt+";
        if (b.modifiers & kShift) label += "Shift+";
        const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(b.keycode));
        std::string key = (name && *name) ? name : "?";
        if (key.size() == 1) {
            if (const char* r = one_char_label(key[0])) key = r;
        }
        for (char& c : key) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > 'Z') c = '?';
        }
        label += key;
    }
    std::snprintf(buffer, size, "%s", label.c_str());
    return buffer;
}

int host_keymap_bindings(int action, HostKeyBinding out[4]) {
    if (!valid_action(action)) return 0;
    const ActionRecord& rec = s_actions[action];
    for (int i = 0; out && i < rec.count; ++i) out[i] = rec.bindings[i];
    return rec.count;
}

bool host_keymap_unbound(int action) { return valid_action(action) && s_actions[action].unbound != 0; }

bool hotkey_shortcut_down(int index, int code) {
    SDL_Gamepad* pad = g_players[0].gamepad;
    if (!pad || code == 0) return false;
    if (code >= 1 && code <= 99) return button_held(pad, kBack) && button_held(pad, code - 1);
    if (code >= 100 && code <= 111) {
        if (!button_held(pad, kBack)) return false;
        const int v = SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>((code - 100) / 2));
        return (code & 1) ? v > 16000 : v < -16000;
    }
    if (code > 1000) {
        const uint32_t mask = static_cast<uint32_t>(code - 1000);
        if (mask >> 26) return false;
        for (int b = 0; b < 26; ++b)
            if (((mask >> b) & 1u) && !button_held(pad, b)) return false;
        if ((mask & (mask - 1)) == 0) {
            bool direct = index >= 0 && index <= 3 && ((mod_direct_shortcut_mask() >> index) & 1u);
            if (direct && index == 0) direct = g_rewind_enabled && !psx_rewind_title_blocked();
            if (!direct && !button_held(pad, kBack)) return false;
        }
        return true;
    }
    return false;
}
