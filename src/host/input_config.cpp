// "input.ini": gamepad button maps and their evaluation against a pad.
#include "host/input_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "base/program_folder.h"
#include "base/text_trim.h"
#include "host/startup_services.h"
#include "base/file_util.h"
#include "host/keybinds.h"
#include "host/player_input.h"

int g_controller_deadzone = 3277;
int g_controller_anti_deadzone = 0;

void input_port_deadzones_set(const int deadzone[2]) {
    for (int port = 0; port < 2; ++port) g_players[port].deadzone = deadzone[port];
    g_controller_deadzone = deadzone[0];
}

void input_anti_deadzone_set(int anti_deadzone) { g_controller_anti_deadzone = anti_deadzone; }

namespace {

struct EntryDefault {
    const char* name;
    uint16_t button_bit;
    uint16_t dpad_mirror_bit;
    const char* sources;
};

const EntryDefault kEntries[kButtonMapEntries] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

ControllerMap make_empty_map() {
    ControllerMap m;
    for (int i = 0; i < kButtonMapEntries; ++i)
        m[i] = PsxButtonMap{kEntries[i].button_bit, kEntries[i].name, {}, kEntries[i].dpad_mirror_bit};
    return m;
}

ControllerMap s_default_map = make_empty_map();
std::map<std::string, ControllerMap> s_device_maps;

// U+2212 MINUS SIGN in UTF-8: the default file's comment offers it as the
// negative suffix.
constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int find_entry(std::string_view name) {
    for (int i = 0; i < kButtonMapEntries; ++i)
        if (name == kEntries[i].name) return i;
    return -1;
}

ControllerSource axis_half(int axis, int dir) {
    return {dir < 0 ? kSourceAxisNegative : kSourceAxisPositive, axis};
}

bool resolve(const std::string& name, int dir, ControllerSource* out) {
    struct Named {
        const char* name;
        int32_t kind;
        int32_t index;
    };
    static const Named buttons[] = {
        {"a", kSourceButton, 0},           {"b", kSourceButton, 1},
        {"x", kSourceButton, 2},           {"y", kSourceButton, 3},
        {"back", kSourceButton, 4},        {"view", kSourceButton, 4},
        {"select", kSourceButton, 4},      {"guide", kSourceButton, 5},
        {"start", kSourceButton, 6},       {"menu", kSourceButton, 6},
        {"leftstick", kSourceButton, 7},   {"rightstick", kSourceButton, 8},
        {"leftshoulder", kSourceButton, 9}, {"lb", kSourceButton, 9},
        {"l1", kSourceButton, 9},          {"rightshoulder", kSourceButton, 10},
        {"rb", kSourceButton, 10},         {"r1", kSourceButton, 10},
        {"dpup", kSourceButton, 11},       {"dpadup", kSourceButton, 11},
        {"dpdown", kSourceButton, 12},     {"dpaddown", kSourceButton, 12},
        {"dpleft", kSourceButton, 13},     {"dpadleft", kSourceButton, 13},
        {"dpright", kSourceButton, 14},    {"dpadright", kSourceButton, 14},
        {"lsright", kSourceAxisPositive, 0}, {"lsleft", kSourceAxisNegative, 0},
        {"lsdown", kSourceAxisPositive, 1}, {"lsup", kSourceAxisNegative, 1},
        {"rsright", kSourceAxisPositive, 2}, {"rsleft", kSourceAxisNegative, 2},
        {"rsdown", kSourceAxisPositive, 3}, {"rsup", kSourceAxisNegative, 3},
    };
    for (const Named& n : buttons) {
        if (name == n.name) {
            *out = {n.kind, n.index};
            return true;
        }
    }
    if (name == "lefttrigger" || name == "lt" || name == "l2") {
        *out = axis_half(4, dir);
        return true;
    }
    if (name == "righttrigger" || name == "rt" || name == "r2") {
        *out = axis_half(5, dir);
        return true;
    }
    static const char* const sticks[] = {"leftx", "lefty", "rightx", "righty"};
    for (int i = 0; i < 4; ++i) {
        if (name == sticks[i]) {
            if (dir == 0) return false;
            *out = axis_half(i, dir);
            return true;
        }
    }
    const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(name.c_str());
    if (b != SDL_GAMEPAD_BUTTON_INVALID) {
        *out = {kSourceButton, static_cast<int32_t>(b)};
        return true;
    }
    const SDL_GamepadAxis a = SDL_GetGamepadAxisFromString(name.c_str());
    if (a != SDL_GAMEPAD_AXIS_INVALID) {
        *out = axis_half(static_cast<int>(a), dir);
        return true;
    }
    return false;
}

void reset_default_map() {
    for (int i = 0; i < kButtonMapEntries; ++i) s_default_map[i].sources.clear();
    for (int i = 0; i < kButtonMapEntries; ++i)
        apply_sources_to_map(s_default_map, kEntries[i].name, kEntries[i].sources);
}

std::string default_file_text() {
    std::string s =
        "; Kestrix input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    for (const EntryDefault& e : kEntries) s += std::string(e.name) + " = " + e.sources + "\n";
    return s;
}

// Created only when nothing is there, so a failed status check can never
// truncate a file the user has; a partial write is removed again.
void write_default_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = default_file_text();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok) ::unlink(path.c_str());
}

// atoi without undefined overflow: optional white space and sign, leading
// digits, saturating.
long parse_leading_int(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        if (v < 1000000000L) v = v * 10 + (s[i] - '0');
    return neg ? -v : v;
}

void load_keybinds(const char* argv0) {
    const std::string anchor = keybinds_anchor(argv0);
    psx_keybinds_init(anchor.c_str());
}

constexpr uint64_t kMaxInputFileBytes = 4u << 20;

void parse_file(const std::string& text) {
    bool enabled = true;
    std::string section;
    ControllerMap* device = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view raw(text.data() + pos, end - pos);
        pos = end + 1;
        const size_t comment = raw.find_first_of("#;");
        if (comment != std::string_view::npos) raw = raw.substr(0, comment);
        const std::string line = trim_copy(raw);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower(trim_copy(std::string_view(line).substr(1, line.size() - 2)));
            device = nullptr;
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                const std::string key = section.substr(8);
                auto it = s_device_maps.find(key);
                if (it == s_device_maps.end()) it = s_device_maps.emplace(key, s_default_map).first;
                device = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim_copy(std::string_view(line).substr(0, eq)));
        const std::string value = trim_copy(std::string_view(line).substr(eq + 1));
        if (device) {
            const int e = find_entry(key);
            if (e >= 0) (*device)[e].sources = parse_source_list(value);
        } else if (section == "mapping") {
            const int e = find_entry(key);
            if (e >= 0) s_default_map[e].sources = parse_source_list(value);
        } else if (section == "controller") {
            if (key == "enabled") {
                const std::string v = lower(value);
                if (v == "1" || v == "on" || v == "yes" || v == "true") enabled = true;
                if (v == "0" || v == "no" || v == "off" || v == "false") enabled = false;
            } else if (key == "deadzone") {
                const long v = parse_leading_int(value);
                g_controller_deadzone = static_cast<int>(v < 0 ? 0 : v > 32767 ? 32767 : v);
            }
        }
    }
    if (!enabled) {
        for (PsxButtonMap& e : s_default_map) e.sources.clear();
        for (auto& [key, map] : s_device_maps)
            for (PsxButtonMap& e : map) e.sources.clear();
    }
}

}  // namespace

std::string input_config_path(const char* argv0) {
    const std::string folder = !g_data_dir.empty() ? g_data_dir.string() : exe_dir_from_argv(argv0).string();
    if (folder.empty()) return "input.ini";
    return (std::filesystem::path(folder) / "input.ini").string();
}

void load_input_config(const char* argv0) {
    reset_default_map();
    s_device_maps.clear();
    const std::string path = input_config_path(argv0);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        write_default_file(path);
        load_keybinds(argv0);
        return;
    }
    std::string text;
    if (base_read_file(path, text, nullptr, kMaxInputFileBytes)) parse_file(text);
    load_keybinds(argv0);
}

std::vector<ControllerSource> parse_source_list(const std::string& value) {
    std::vector<ControllerSource> out;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::string item = lower(trim_copy(std::string_view(value).substr(pos, comma - pos)));
        pos = comma + 1;
        if (item.empty() || item == "none" || item == "disabled") continue;
        int dir = 0;
        if (item.size() >= 2 && (item.back() == '+' || item.back() == '-') && name_char(item[item.size() - 2])) {
            dir = item.back() == '+' ? 1 : -1;
            item.pop_back();
        } else if (item.size() > kUnicodeMinus.size() && item.ends_with(kUnicodeMinus) &&
                   name_char(item[item.size() - kUnicodeMinus.size() - 1])) {
            dir = -1;
            item.resize(item.size() - kUnicodeMinus.size());
        }
        ControllerSource src{};
        if (resolve(item, dir, &src)) out.push_back(src);
    }
    return out;
}

void apply_sources_to_map(ControllerMap& map, const char* entry, const char* value) {
    if (!entry) return;
    const int e = find_entry(entry);
    if (e < 0) return;
    map[e].sources = parse_source_list(value ? value : "");
}

const ControllerMap& controller_default_map() { return s_default_map; }

const ControllerMap* controller_device_map(const std::string& key) {
    const auto it = s_device_maps.find(key);
    return it == s_device_maps.end() ? nullptr : &it->second;
}

size_t controller_device_map_count() { return s_device_maps.size(); }

const ControllerMap& controller_map_for(const PlayerInput& player) {
    if (player.device[0]) {
        const auto it = s_device_maps.find(player.device);
        if (it != s_device_maps.end()) return it->second;
    }
    return s_default_map;
}

bool controller_source_pressed(SDL_Gamepad* pad, const ControllerSource& src, int deadzone) {
    if (!pad) return false;
    const int threshold = deadzone > 0 ? deadzone : g_controller_deadzone;
    switch (src.kind) {
        case kSourceButton:
            return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(src.index));
        case kSourceAxisPositive:
            return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(src.index)) > threshold;
        case kSourceAxisNegative:
            return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(src.index)) < -threshold;
        default:
            return false;
    }
}

uint16_t controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* pad, bool analog, int deadzone,
                                uint32_t skip_mask) {
    if (!pad) return 0xFFFF;
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap& e : map) {
        bool pressed = false;
        for (const ControllerSource& src : e.sources) {
            if (analog && (src.kind == kSourceAxisPositive || src.kind == kSourceAxisNegative) && src.index >= 0 &&
                src.index <= 3)
                continue;
            if (src.kind == kSourceButton && src.index >= 0 && src.index < 32 && ((skip_mask >> src.index) & 1u))
                continue;
            if (controller_source_pressed(pad, src, deadzone)) {
                pressed = true;
                break;
            }
        }
        if (!pressed) continue;
        word &= static_cast<uint16_t>(~e.button_bit);
        if (!analog) word &= static_cast<uint16_t>(~e.dpad_mirror_bit);
    }
    return word;
}

bool controller_mapped_dpad_active(const PlayerInput& player, SDL_Gamepad* pad, int deadzone) {
    if (!pad) return false;
    const uint16_t word = controller_pad_buttons(controller_map_for(player), pad, true, deadzone, 0);
    return (word & 0x00F0) != 0x00F0;
}
