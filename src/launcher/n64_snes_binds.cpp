// The SNES and N64 gamepad stores (console descriptions over the generic pad
// store) and the N64 runners' own input.cfg with two slots per input.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "launcher/console_binds_stores.h"

namespace {

const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kSnesSeed =
    "; Kestrix SNES input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char* const kN64PadKeyName[18] = {"a",         "b",          "z",        "start",    "dpad_up",
                                        "dpad_down", "dpad_left",  "dpad_right", "l",      "r",
                                        "c_up",      "c_down",     "c_left",   "c_right",  "stick_up",
                                        "stick_down", "stick_left", "stick_right"};
const char* const kN64PadDefaults[18] = {"a",       "b",       "lefttrigger+", "start",   "dpup",   "dpdown",
                                         "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-",
                                         "righty+", "rightx-", "rightx+",      "lefty-",  "lefty+", "leftx-",
                                         "leftx+"};
const char* const kN64Seed =
    "; Kestrix N64 input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

const char* const kLegacyToken[][2] = {
    {"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
    {"a", "a"},         {"b", "b"},             {"x", "x"},             {"y", "y"},
    {"back", "back"},   {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
    {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
    {"r2", "righttrigger"}, {"l3", "leftstick"},     {"r3", "rightstick"},
};

// ---- N64 input.cfg ----

constexpr int kN64Inputs = 18;
const char* const kN64InputKey[kN64Inputs] = {
    "A",       "B",      "Z",      "START",   "DPAD_UP",  "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT",  "L",
    "R",       "C_UP",   "C_DOWN", "C_LEFT",  "C_RIGHT",  "STICK_UP",   "STICK_DOWN", "STICK_LEFT",  "STICK_RIGHT"};

struct N64Bind {
    uint32_t kind;
    int32_t code;
};

constexpr N64Bind kNone = {0, -1};
constexpr N64Bind key(int c) { return {1, c}; }
constexpr N64Bind button(int c) { return {2, c}; }
constexpr N64Bind axis_plus(int c) { return {3, c}; }
constexpr N64Bind axis_minus(int c) { return {4, c}; }

const N64Bind kN64DefaultsKb[kN64Inputs][2] = {
    {key(SDL_SCANCODE_X), kNone},          {key(SDL_SCANCODE_Z), kNone},
    {key(SDL_SCANCODE_LSHIFT), key(SDL_SCANCODE_SPACE)},
    {key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER)},
    {key(SDL_SCANCODE_UP), kNone},         {key(SDL_SCANCODE_DOWN), kNone},
    {key(SDL_SCANCODE_LEFT), kNone},       {key(SDL_SCANCODE_RIGHT), kNone},
    {key(SDL_SCANCODE_Q), kNone},          {key(SDL_SCANCODE_E), kNone},
    {key(SDL_SCANCODE_I), kNone},          {key(SDL_SCANCODE_K), kNone},
    {key(SDL_SCANCODE_J), kNone},          {key(SDL_SCANCODE_L), kNone},
    {key(SDL_SCANCODE_W), kNone},          {key(SDL_SCANCODE_S), kNone},
    {key(SDL_SCANCODE_A), kNone},          {key(SDL_SCANCODE_D), kNone},
};

const N64Bind kN64DefaultsPad[kN64Inputs][2] = {
    {button(0), kNone},     {button(1), kNone},     {axis_plus(4), axis_plus(5)}, {button(6), kNone},
    {button(11), kNone},    {button(12), kNone},    {button(13), kNone},          {button(14), kNone},
    {button(9), kNone},     {button(10), kNone},    {axis_minus(3), kNone},       {axis_plus(3), kNone},
    {axis_minus(2), kNone}, {axis_plus(2), kNone},  {axis_minus(1), kNone},       {axis_plus(1), kNone},
    {axis_minus(0), kNone}, {axis_plus(0), kNone},
};

struct N64Table {
    bool loaded = false;
    N64Bind binds[2][kN64Inputs][2] = {};
};
N64Table g_n64;

const char* n64_path(const char* path) { return path && *path ? path : "input.cfg"; }

void n64_defaults() {
    std::memcpy(g_n64.binds[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
    std::memcpy(g_n64.binds[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
}

bool parse_decimal(const std::string& s, int32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

bool parse_field(const std::string& field, N64Bind* out) {
    if (field == "none") {
        *out = kNone;
        return true;
    }
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    int32_t code = 0;
    if (!parse_decimal(field.substr(colon + 1), &code)) return false;
    static const char* const kKinds[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+",
                                          "joyaxis-"};
    const std::string name = field.substr(0, colon);
    for (uint32_t k = 1; k < 8; ++k)
        if (name == kKinds[k]) {
            *out = {k, code};
            return true;
        }
    return false;
}

void n64_load_line(const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string lhs = line.substr(0, eq);
    const size_t first = lhs.find('.'), last = lhs.rfind('.');
    if (first == std::string::npos || first == last) return;
    const std::string dev = lhs.substr(0, first);
    const std::string input = lhs.substr(first + 1, last - first - 1);
    int32_t slot = -1;
    if (!parse_decimal(lhs.substr(last + 1), &slot) || slot < 0 || slot > 1) return;
    const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    if (device < 0) return;
    int index = -1;
    for (int i = 0; i < kN64Inputs; ++i)
        if (input == kN64InputKey[i]) index = i;
    if (index < 0) return;
    N64Bind b;
    if (!parse_field(line.substr(eq + 1), &b)) return;
    g_n64.binds[device][index][slot] = b;
    // A primary read from the file drops the default secondary.
    if (slot == 0) g_n64.binds[device][index][1] = kNone;
}

void n64_load(const char* path) {
    n64_defaults();
    std::vector<std::string> lines;
    if (console_binds::read_lines(n64_path(path), &lines))
        for (const std::string& l : lines) n64_load_line(l);
    g_n64.loaded = true;
}

void n64_ensure(const char* path) {
    if (!g_n64.loaded) n64_load(path);
}

std::string n64_field(const N64Bind& b) {
    static const char* const kFormats[8] = {nullptr, "key:%d", "button:%d", "axis+:%d", "axis-:%d", "joybtn:%d",
                                            "joyaxis+:%d", "joyaxis-:%d"};
    if (b.kind < 1 || b.kind > 7) return "none";
    char text[48];
    std::snprintf(text, sizeof text, kFormats[b.kind], int(b.code));
    return text;
}

void n64_save(const char* path) {
    std::string out =
        "# Kestrix N64 input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    static const char* const kDev[2] = {"kb", "pad"};
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const N64Bind& b = g_n64.binds[d][i][s];
                if (b.kind == 0) continue;
                char line[96];
                std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", kDev[d], kN64InputKey[i], s, n64_field(b).c_str());
                out += line;
            }
    base_write_file_atomic(n64_path(path), out);
}

bool n64_valid(int device, int input, int slot) {
    return device >= 0 && device <= 1 && input >= 0 && input < kN64Inputs && slot >= 0 && slot <= 1;
}

}  // namespace

const RuiPadSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const RuiPadSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};
const int kN64GamepadBindOrder[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
const int kSnesGamepadBindOrder[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The thirteen wrappers of each console: the generic function with its spec.
#define KX_PAD_WRAPPERS(prefix, spec, label_fn)                                                               \
    int rui_##prefix##_pad_binds_init(const char* path) { return rui_pad_binds_init(&spec, path); }            \
    void rui_##prefix##_pad_binds_##label_fn(const char* path, const char* guid, int input, char* out,        \
                                             int out_size) {                                                  \
        rui_pad_binds_label(&spec, path, guid, input, out, out_size);                                          \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_set(const char* path, const char* guid, int input, int kind, int code,      \
                                      int direction) {                                                        \
        rui_pad_binds_set(&spec, path, guid, input, kind, code, direction);                                    \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_reset(const char* path, const char* guid) {                                 \
        rui_pad_binds_reset(&spec, path, guid);                                                                \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) { \
        rui_pad_binds_remember(&spec, path, guid, name, deadzone);                                             \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, \
                                               int deadzone) {                                                \
        rui_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                 \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_rename(const char* path, const char* guid, const char* name) {              \
        rui_pad_binds_rename(&spec, path, guid, name);                                                         \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_delete(const char* path, const char* guid) {                                \
        rui_pad_binds_delete(&spec, path, guid);                                                               \
    }                                                                                                          \
    int rui_##prefix##_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&spec, path); } \
    int rui_##prefix##_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size,          \
                                          char* name_out, int name_size) {                                    \
        return rui_pad_binds_known_at(&spec, path, index, guid_out, guid_size, name_out, name_size);           \
    }                                                                                                          \
    void rui_##prefix##_pad_binds_name(const char* path, const char* guid, char* out, int out_size) {         \
        rui_pad_binds_name(&spec, path, guid, out, out_size);                                                  \
    }                                                                                                          \
    int rui_##prefix##_pad_binds_name_is_custom(const char* path, const char* guid) {                         \
        return rui_pad_binds_name_is_custom(&spec, path, guid);                                                \
    }                                                                                                          \
    int rui_##prefix##_pad_binds_deadzone(const char* path, const char* guid) {                               \
        return rui_pad_binds_deadzone(&spec, path, guid);                                                      \
    }

extern "C" {

KX_PAD_WRAPPERS(snes, kSnesPadSpec, label)
KX_PAD_WRAPPERS(n64, kN64PadSpec, source)

const char* rui_snes_pad_binds_legacy_token(const char* name) {
    if (!name || !*name) return nullptr;
    const size_t n = std::strlen(name);
    if (n >= 24) return nullptr;
    char lower[24];
    for (size_t i = 0; i <= n; ++i) lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    for (const auto& row : kLegacyToken)
        if (std::strcmp(lower, row[0]) == 0) return row[1];
    return nullptr;
}

int rui_snes_pad_binds_index_from_ui(int ui_index) {
    return ui_index >= 0 && ui_index < 12 ? kUiToStore[ui_index] : -1;
}

void rui_n64_pad_binds_path(const char* keybinds_path, char* out, int out_size) {
    rui_pad_binds_sibling_path(keybinds_path, "input.ini", out, out_size);
}

void rui_n64_binds_init(const char* path) { n64_load(path); }

void rui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind_out, int32_t* code_out) {
    if (kind_out) *kind_out = 0;
    if (code_out) *code_out = -1;
    n64_ensure(path);
    if (!n64_valid(device, input, slot)) return;
    if (kind_out) *kind_out = g_n64.binds[device][input][slot].kind;
    if (code_out) *code_out = g_n64.binds[device][input][slot].code;
}

void rui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t code) {
    if (!n64_valid(device, input, slot)) return;
    n64_ensure(path);
    g_n64.binds[device][input][slot] = {kind, code};
    n64_save(path);
}

void rui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device > 1) return;
    n64_ensure(path);
    std::memcpy(g_n64.binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof kN64DefaultsKb);
    n64_save(path);
}

int rui_n64_binds_label(uint32_t kind, int32_t code, char* out, size_t out_size) {
    if (!out || out_size == 0) return int(kind);
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",
                                             "Guide", "Start", "L3", "R3",         "LB",
                                             "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT",
                                         "RT"};
    static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
        case 1: {
            const char* n = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            if (n && *n) return std::snprintf(out, out_size, "%s", n);
            return std::snprintf(out, out_size, "Key %d", int(code));
        }
        case 2: return std::snprintf(out, out_size, "%s", code >= 0 && code <= 14 ? kButtons[code] : "Button");
        case 3: return std::snprintf(out, out_size, "%s", code >= 0 && code <= 5 ? kPlus[code] : "Axis+");
        case 4: return std::snprintf(out, out_size, "%s", code >= 0 && code <= 5 ? kMinus[code] : "Axis-");
        case 5: return std::snprintf(out, out_size, "Btn %d", int(code));
        case 6: return std::snprintf(out, out_size, "Axis %d+", int(code));
        case 7: return std::snprintf(out, out_size, "Axis %d-", int(code));
        default: return std::snprintf(out, out_size, "%s", "\xE2\x80\x94");
    }
}

}  // extern "C"

namespace console_binds {

const char* scancode_file_name(int code) {
    if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
    const char* n = SDL_GetScancodeName(SDL_Scancode(code));
    return n && *n ? n : "None";
}

bool read_lines(const char* path, std::vector<std::string>* lines) {
    lines->clear();
    std::string data;
    if (!path || !*path || !base_read_file(path, data)) return false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t lf = data.find('\n', pos);
        const size_t end = lf == std::string::npos ? data.size() : lf;
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(std::move(line));
        pos = end + 1;
    }
    return true;
}

bool file_missing(const char* path) {
    std::error_code ec;
    return !std::filesystem::exists(path, ec) && !ec;
}

bool write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return base_write_file_atomic(path, out);
}

}  // namespace console_binds
