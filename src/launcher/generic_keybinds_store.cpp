// The keyboard store of the profiles without one of their own: a sixteen-
// button pad for eight players in keybinds.ini.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "launcher/console_binds_stores.h"

namespace {

constexpr int kButtons = 16;
constexpr int kPlayers = 8;

const char* const s_buttons[kButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                         "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};

const int32_t kDefaultPlayer[kButtons] = {
    SDL_SCANCODE_X,  SDL_SCANCODE_Z,    SDL_SCANCODE_S,    SDL_SCANCODE_A,     SDL_SCANCODE_C, SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
    SDL_SCANCODE_RIGHT, SDL_SCANCODE_Q, SDL_SCANCODE_E, 0, 0};

// Bits of the read word, by button: the SNES serial order shifted down by 4.
const uint32_t kReadBit[12] = {0x008, 0x800, 0x004, 0x400, 0x002, 0x001,
                               0x100, 0x200, 0x080, 0x040, 0x020, 0x010};

const char* const kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

int32_t s_binds[kPlayers][kButtons];
int32_t s_default_binds[kPlayers][kButtons];
char s_path[512];
bool s_section_seen[6];  // players 3..8

struct Init {
    Init() {
        std::memset(s_default_binds, 0, sizeof s_default_binds);
        std::memcpy(s_default_binds[0], kDefaultPlayer, sizeof kDefaultPlayer);
        std::memcpy(s_default_binds[1], kDefaultPlayer, sizeof kDefaultPlayer);
        std::memcpy(s_binds, s_default_binds, sizeof s_binds);
    }
} s_init;

int player_index(int player) { return player >= 2 && player <= 8 ? player - 1 : 0; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The player of a section name, or -1 for any other section.
int section_player(const std::string& name) {
    if (name == "player1") return 0;
    if (name == "player2") return 1;
    if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8')
        return name[6] - '1';
    return -1;
}

void write_player_section(std::string& out, int p) {
    char line[96];
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int b = 0; b < kButtons; ++b) {
        std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b], console_binds::scancode_file_name(s_binds[p][b]));
        out += line;
    }
    out += "\n";
}

int write_defaults() {
    std::string out = kHeader;
    for (int p = 0; p < kPlayers; ++p) {
        bool bound = false;
        for (int b = 0; b < kButtons; ++b) bound = bound || s_binds[p][b] != 0;
        if (p < 2 || s_section_seen[p - 2] || bound) write_player_section(out, p);
    }
    if (!base_write_file_atomic(s_path, out)) return 0;
    std::printf("[Keybinds] Wrote %s\n", s_path);
    return 1;
}

void choose_path(const char* path) {
    std::snprintf(s_path, sizeof s_path, "%s", "keybinds.ini");
    if (!path || !*path) return;
    const std::string p(path);
    const size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos || sep > 497) return;
    std::snprintf(s_path, sizeof s_path, "%skeybinds.ini", p.substr(0, sep + 1).c_str());
}

}  // namespace

extern "C" {

int nes_kb_name_to_scancode(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    char lower[32];
    size_t i = 0;
    for (; name[i] && i < sizeof lower - 1; ++i) lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    lower[i] = '\0';
    static const struct {
        const char* alias;
        int code;
    } kAliases[] = {{"enter", 40}, {"return", 40},  {"tab", 43},       {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},   {"backslash", 49}, {"escape", 41},
                    {"esc", 41},   {"backspace", 42}};
    for (const auto& a : kAliases)
        if (std::strcmp(lower, a.alias) == 0) return a.code;
    return 0;
}

int didezoui_keybinds_init(const char* path) {
    choose_path(path);
    std::memset(s_section_seen, 0, sizeof s_section_seen);
    std::vector<std::string> lines;
    if (!console_binds::read_lines(s_path, &lines))
        return console_binds::file_missing(s_path) ? write_defaults() : 0;
    int current = -1;
    for (const std::string& raw : lines) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            current = section_player(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (current >= 2) s_section_seen[current - 2] = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || current < 0) continue;
        std::string k = trim(line.substr(0, eq));
        if (k.empty()) continue;
        for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string v = trim(line.substr(eq + 1));
        for (int b = 0; b < kButtons; ++b)
            if (k == s_buttons[b]) s_binds[current][b] = nes_kb_name_to_scancode(v.c_str());
    }
    std::printf("[Keybinds] Loaded %s\n", s_path);
    return 1;
}

int32_t* didezoui_keybinds_get() { return &s_binds[0][0]; }
int didezoui_keybinds_button_count() { return kButtons; }

const char* didezoui_keybinds_button_name(int button) {
    return button >= 0 && button < kButtons ? s_buttons[button] : "?";
}

int didezoui_keybinds_get_button(int player, int button) {
    return button >= 0 && button < kButtons ? s_binds[player_index(player)][button] : 0;
}

void didezoui_keybinds_set_button(int player, int button, int scancode) {
    if (button >= 0 && button < kButtons) s_binds[player_index(player)][button] = scancode;
}

void didezoui_keybinds_reset_player(int player) {
    const int p = player_index(player);
    std::memcpy(s_binds[p], s_default_binds[p], sizeof s_binds[p]);
}

int didezoui_keybinds_save() {
    if (!s_path[0]) std::snprintf(s_path, sizeof s_path, "%s", "keybinds.ini");
    return write_defaults();
}

uint32_t didezoui_keybinds_read_player(const uint8_t* keyboard_state, int player) {
    if (!keyboard_state) return 0;
    const int p = player_index(player);
    uint32_t word = 0;
    for (int b = 0; b < 12; ++b) {
        const int32_t code = s_binds[p][b];
        if (code > 0 && code < SDL_SCANCODE_COUNT && keyboard_state[code]) word |= kReadBit[b];
    }
    return word;
}

}  // extern "C"
