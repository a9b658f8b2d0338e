// Keyboard bindings: the tables, "keybinds.ini" and the held tests.
#include "host/keybinds.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text_trim.h"
#include "host/startup_services.h"
#include "base/file_util.h"
#include "base/log.h"
#include "host/host_input_source.h"

namespace {

struct ButtonRow {
    const char* name;
    const char* label;
    uint16_t pad_bit;  // cleared in the active-low pad word; 0 for stick rows
};

const ButtonRow s_buttons[kKeybindRows] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

#define KX_DEFAULT_KEY_ROW {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0}
constexpr int32_t kDefaultRow[kKeybindRows] = KX_DEFAULT_KEY_ROW;
const int32_t s_default_binds[kKeybindPlayers][kKeybindRows] = {KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW,
                                                                 KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW};

const char* const s_guncon_names[kKeybindGunconRows] = {"trigger", "a", "b", "no_light", "offscreen_shot"};
const int32_t s_guncon_defaults[kKeybindGunconRows][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

struct SessionPlayer {
    int32_t codes[kKeybindRows];
    bool active;
};

int32_t s_binds[kKeybindPlayers][kKeybindRows] = {KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW,
                                                   KX_DEFAULT_KEY_ROW, KX_DEFAULT_KEY_ROW};
int32_t s_alt[kKeybindPlayers][kKeybindRows];
SessionPlayer s_session[kKeybindPlayers];
int32_t s_guncon[kKeybindGunconRows][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};
uint8_t s_suppressed[kKeybindPlayers][kKeybindMaxCode + 1];
std::string s_path;

void reset_tables() {
    std::memcpy(s_binds, s_default_binds, sizeof s_binds);
    std::memset(s_alt, 0, sizeof s_alt);
    std::memset(s_session, 0, sizeof s_session);
    std::memcpy(s_guncon, s_guncon_defaults, sizeof s_guncon);
    std::memset(s_suppressed, 0, sizeof s_suppressed);
    s_path.clear();
}

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }
bool valid_row(int row) { return row >= 0 && row < kKeybindRows; }
bool valid_code(int32_t code) { return code >= 0 && static_cast<uint32_t>(code) <= kKeybindMaxCode; }

void lower_in_place(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string trimmed(std::string_view s) { return trim_copy(s); }

// atoi without undefined overflow: optional white space and sign, leading
// digits, saturating.
long parse_leading_int(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        if (v < 1000000000L) v = v * 10 + (*s - '0');
        ++s;
    }
    return neg ? -v : v;
}

std::string code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char* n = (code > 0 && code < SDL_SCANCODE_COUNT) ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return (n && *n) ? n : "None";
}

void append_binding(std::string& out, const char* fmt_one, const char* fmt_two, const char* name, int32_t primary,
                    int32_t alternate) {
    char line[160];
    if (alternate != 0)
        std::snprintf(line, sizeof line, fmt_two, name, code_name(primary).c_str(), code_name(alternate).c_str());
    else
        std::snprintf(line, sizeof line, fmt_one, name, code_name(primary).c_str());
    out += line;
}

std::string ini_text() {
    std::string out =
        "# Kestrix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    for (int p = 0; p < kKeybindPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int r = 0; r < kKeybindRows; ++r)
            append_binding(out, "%-9s = %s\n", "%-9s = %s, %s\n", s_buttons[r].name, s_binds[p][r], s_alt[p][r]);
        out += "\n";
    }
    out +=
        "[guncon]\n"
        "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
        "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
        "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
        "# offscreen_shot: held, no light AND trigger (RE Survivor walks).\n";
    for (int i = 0; i < kKeybindGunconRows; ++i)
        append_binding(out, "%-14s = %s\n", "%-14s = %s, %s\n", s_guncon_names[i], s_guncon[i][0], s_guncon[i][1]);
    out += "\n";
    return out;
}

void write_ini() {
    const std::string path = s_path.empty() ? std::string("keybinds.ini") : s_path;
    std::string error;
    if (!base_write_file_atomic(path, ini_text(), &error)) {
        base_logf("[Keybinds] Could not write %s: %s\n", path.c_str(), error.c_str());
        return;
    }
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
    std::fflush(stdout);
}

// Lines longer than this are cut; the rest of such a line is dropped.
constexpr size_t kMaxLine = 255;
constexpr uint64_t kMaxFileBytes = 1u << 20;

void load_ini(const std::string& text) {
    std::memcpy(s_guncon, s_guncon_defaults, sizeof s_guncon);
    enum { kNone, kPlayer, kGuncon } section = kNone;
    int player = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view raw(text.data() + pos, end - pos);
        pos = end + 1;
        if (raw.size() > kMaxLine) raw = raw.substr(0, kMaxLine);
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']', 1);
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            section = kNone;
            if (name == "guncon") {
                section = kGuncon;
            } else if (name.rfind("player", 0) == 0) {
                const long n = parse_leading_int(name.c_str() + 6);
                if (n >= 1 && n <= kKeybindPlayers) {
                    section = kPlayer;
                    player = static_cast<int>(n) - 1;
                }
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section == kNone) continue;
        std::string key = trimmed(std::string_view(line).substr(0, eq));
        lower_in_place(key);
        const std::string value = trimmed(std::string_view(line).substr(eq + 1));
        const size_t comma = value.find(',');
        const std::string first = trimmed(std::string_view(value).substr(0, comma));
        const std::string second = comma == std::string::npos ? std::string() : trimmed(std::string_view(value).substr(comma + 1));
        const int32_t primary = static_cast<int32_t>(name_to_scancode(first.c_str()));
        const int32_t alternate = comma == std::string::npos ? 0 : static_cast<int32_t>(name_to_scancode(second.c_str()));
        if (section == kPlayer) {
            for (int r = 0; r < kKeybindRows; ++r) {
                if (key == s_buttons[r].name) {
                    s_binds[player][r] = primary;
                    s_alt[player][r] = alternate;
                    break;
                }
            }
        } else {
            for (int i = 0; i < kKeybindGunconRows; ++i) {
                if (key == s_guncon_names[i]) {
                    s_guncon[i][0] = primary;
                    s_guncon[i][1] = alternate;
                    break;
                }
            }
        }
    }
    for (int p = 0; p < kKeybindPlayers; ++p) {
        bool any = false;
        for (int r = 0; r < kKeybindRows; ++r) any = any || s_binds[p][r] != 0;
        if (!any) std::memcpy(s_binds[p], s_default_binds[p], sizeof s_binds[p]);
    }
    std::printf("[Keybinds] Loaded %s\n", s_path.c_str());
    std::fflush(stdout);
}

bool code_pressed(const bool* state, int32_t code, uint32_t mouse) {
    if (code >= 1 && code <= 511) return state[code];
    if (code >= 513 && code <= 517) return (mouse >> (code - 513)) & 1u;
    return false;
}

// A suppressed control does not count and forgets its suppression once it is
// seen released.
bool control_counts(int pi, int32_t code, const bool* state, uint32_t mouse) {
    if (!valid_code(code) || code == 0) return false;
    const bool pressed = code_pressed(state, code, mouse);
    if (s_suppressed[pi][code]) {
        if (!pressed) s_suppressed[pi][code] = 0;
        return false;
    }
    return pressed;
}

bool row_held(const bool* state, int pi, int row, uint32_t mouse) {
    const SessionPlayer& sp = s_session[pi];
    const int32_t primary = sp.active ? sp.codes[row] : s_binds[pi][row];
    const int32_t alternate = sp.active ? 0 : s_alt[pi][row];
    const bool a = control_counts(pi, primary, state, mouse);
    const bool b = control_counts(pi, alternate, state, mouse);
    return a || b;
}

}  // namespace

std::string keybinds_anchor(const char* argv0) {
    if (!g_data_dir.empty()) return g_data_dir.string() + "/";
    return argv0 ? argv0 : "";
}

void psx_keybinds_init(const char* anchor) {
    std::string prefix;
    if (anchor && *anchor) {
        const std::string a = anchor;
        struct stat st {};
        if (a.back() == '/' || a.back() == '\\') {
            prefix = a;
        } else if (::stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            prefix = a + "/";
        } else {
            const size_t slash = a.find_last_of("/\\");
            if (slash != std::string::npos) prefix = a.substr(0, slash + 1);
        }
    }
    s_path = prefix + "keybinds.ini";

    std::error_code ec;
    const bool exists = std::filesystem::exists(s_path, ec);
    if (!exists && !ec) {
        write_ini();
        return;
    }
    // A file that exists but cannot be read is left alone, never overwritten.
    std::string text;
    if (!base_read_file(s_path, text, nullptr, kMaxFileBytes)) return;
    load_ini(text);
}

void psx_keybinds_save() { write_ini(); }

const char* psx_keybinds_path() { return s_path.c_str(); }

const int32_t* psx_keybinds_get() { return &s_binds[0][0]; }

int psx_keybinds_button_count() { return kKeybindRows; }

const char* psx_keybinds_button_name(int row) { return valid_row(row) ? s_buttons[row].name : "?"; }

const char* psx_keybinds_button_label(int row) { return valid_row(row) ? s_buttons[row].label : "?"; }

int32_t psx_keybinds_get_button(int player, int row) {
    if (!valid_player(player) || !valid_row(row)) return 0;
    return s_binds[player - 1][row];
}

void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!valid_player(player) || !valid_row(row) || !valid_code(code)) return;
    const int pi = player - 1;
    if (code != 0) {
        for (int r = 0; r < kKeybindRows; ++r) {
            if (r != row && s_binds[pi][r] == code) s_binds[pi][r] = 0;
            if (s_alt[pi][r] == code) s_alt[pi][r] = 0;
        }
    }
    s_binds[pi][row] = code;
}

int32_t psx_keybinds_get_button_alt(int player, int row) {
    if (!valid_player(player) || !valid_row(row)) return 0;
    return s_alt[player - 1][row];
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (!valid_player(player) || !valid_row(row) || !valid_code(code)) return;
    const int pi = player - 1;
    if (code != 0) {
        for (int r = 0; r < kKeybindRows; ++r) {
            if (s_binds[pi][r] == code) s_binds[pi][r] = 0;
            if (r != row && s_alt[pi][r] == code) s_alt[pi][r] = 0;
        }
    }
    s_alt[pi][row] = code;
}

void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], kDefaultRow, sizeof kDefaultRow);
    std::memset(s_alt[player - 1], 0, sizeof s_alt[player - 1]);
}

int32_t psx_keybinds_guncon_get(int index, int alternate) {
    if (index < 0 || index >= kKeybindGunconRows) return 0;
    return s_guncon[index][alternate ? 1 : 0];
}

const char* psx_keybinds_guncon_name(int index) {
    return (index >= 0 && index < kKeybindGunconRows) ? s_guncon_names[index] : "?";
}

bool psx_keybinds_set_session_player(int player, const int32_t* codes) {
    if (!valid_player(player) || !codes) return false;
    for (int r = 0; r < kKeybindRows; ++r)
        if (!valid_code(codes[r])) return false;
    SessionPlayer& sp = s_session[player - 1];
    std::memcpy(sp.codes, codes, sizeof sp.codes);
    sp.active = true;
    return true;
}

void psx_keybinds_clear_session_players() {
    for (SessionPlayer& sp : s_session) sp.active = false;
}

uint16_t psx_keybinds_pad_word(const bool* state, int player) {
    if (!state || !valid_player(player)) return 0xFFFF;
    const uint32_t mouse = host_input_mouse_buttons();
    uint16_t word = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (row_held(state, player - 1, r, mouse)) word &= static_cast<uint16_t>(~s_buttons[r].pad_bit);
    return word;
}

void psx_keybinds_sticks(const bool* state, int player, uint8_t sticks[4]) {
    if (!state || !sticks || !valid_player(player)) return;
    const uint32_t mouse = host_input_mouse_buttons();
    const int pi = player - 1;
    // Rows in evaluation order with the byte they set and its value; later
    // rows win, so right beats left and down beats up.
    static const struct {
        int row;
        int byte;
        uint8_t value;
    } order[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                 {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
    for (const auto& o : order)
        if (row_held(state, pi, o.row, mouse)) sticks[o.byte] = o.value;
}

bool psx_keybinds_dpad_active(const bool* state, int player) {
    if (!state || !valid_player(player)) return false;
    const uint32_t mouse = host_input_mouse_buttons();
    bool any = false;
    for (int r = 0; r < 4; ++r) any = row_held(state, player - 1, r, mouse) || any;
    return any;
}

bool psx_keybinds_guncon_held(const bool* state, int index) {
    if (!state || index < 0 || index >= kKeybindGunconRows) return false;
    const uint32_t mouse = host_input_mouse_buttons();
    const bool a = control_counts(0, s_guncon[index][0], state, mouse);
    const bool b = control_counts(0, s_guncon[index][1], state, mouse);
    return a || b;
}

void psx_keybinds_suppress_control(int player, uint32_t code) {
    if (valid_player(player) && code >= 1 && code <= kKeybindMaxCode) s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, uint32_t code) {
    if (valid_player(player) && code >= 1 && code <= kKeybindMaxCode) s_suppressed[player - 1][code] = 0;
}

bool psx_keybinds_control_suppressed(int player, uint32_t code) {
    if (!valid_player(player) || code < 1 || code > kKeybindMaxCode) return false;
    return s_suppressed[player - 1][code] != 0;
}

void psx_keybinds_host_keys(const bool* state, bool out[512]) {
    if (!out) return;
    if (!state) {
        std::memset(out, 0, 512 * sizeof(bool));
        return;
    }
    for (int i = 0; i < 512; ++i) out[i] = state[i] && !(i >= 1 && s_suppressed[0][i]);
}

uint32_t name_to_scancode(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<uint32_t>(sc);
    std::string n(name, strnlen(name, 30));
    lower_in_place(n);
    static const struct {
        const char* name;
        uint32_t code;
    } aliases[] = {
        {"enter", 40},   {"return", 40},     {"tab", 43},        {"space", 44},        {"lshift", 225},
        {"rshift", 229}, {"lctrl", 224},     {"rctrl", 228},     {"lalt", 226},        {"ralt", 230},
        {"backslash", 49}, {"escape", 41},   {"esc", 41},        {"backspace", 42},    {"none", 0},
        {"lmb", 513},    {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
    };
    for (const auto& a : aliases)
        if (n == a.name) return a.code;
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5')
        return 512 + static_cast<uint32_t>(n[5] - '0');
    return 0;
}

char* trim(char* s) {
    if (!s) return s;
    char* b = s;
    while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
    size_t n = std::strlen(b);
    while (n > 0 && std::isspace(static_cast<unsigned char>(b[n - 1]))) --n;
    if (b != s) std::memmove(s, b, n);
    s[n] = '\0';
    return s;
}

void psx_keybinds_reset_all() { reset_tables(); }
