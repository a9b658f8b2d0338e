// The Genesis bindings ([input.pN] sections of settings.ini) and the Game Boy
// keys (keyboard.<action>.<slot> lines of runtime_prefs.ini). Both rewrite
// only their own lines and keep the rest of the file.
#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/console_binds_stores.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return blank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string strip_lead(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    return s.substr(b);
}
std::string strip_trail(std::string s) {
    while (!s.empty() && space(s.back())) s.pop_back();
    return s;
}

// "key", optional blanks, then "=" after leading blanks of `line`.
bool line_sets(const std::string& line, const std::string& key) {
    const std::string s = strip_lead(line);
    if (s.compare(0, key.size(), key) != 0) return false;
    size_t i = key.size();
    while (i < s.size() && blank(s[i])) ++i;
    return i < s.size() && s[i] == '=';
}

bool parse_int(const std::string& s, int32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// The number a value starts with (0 when none), clamped to int.
int leading_int(const char* s) {
    const long v = std::strtol(s, nullptr, 10);
    return int(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// ---- Genesis ----

constexpr int kGenPlayers = 4;
constexpr int kGenButtons = 12;
const char* const kGenKeyName[kGenButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                              "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int32_t kGenDefaultKeyP1[kGenButtons] = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_X,
    SDL_SCANCODE_C,  SDL_SCANCODE_RETURN, SDL_SCANCODE_A,    SDL_SCANCODE_S,     SDL_SCANCODE_D, SDL_SCANCODE_BACKSPACE};
const int32_t kGenDefaultKeyP2[kGenButtons] = {
    SDL_SCANCODE_I,     SDL_SCANCODE_K,      SDL_SCANCODE_J, SDL_SCANCODE_L, SDL_SCANCODE_N, SDL_SCANCODE_M,
    SDL_SCANCODE_COMMA, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_U, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_SLASH};
const int kGenDefaultPad[kGenButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct GenPad {
    int kind, index, direction;
};

struct GenStore {
    bool loaded = false;
    int32_t keys[kGenPlayers][kGenButtons] = {};
    GenPad pad[kGenPlayers][kGenButtons] = {};
};
GenStore g_gen;

const char* gen_path(const char* path) { return path && *path ? path : "settings.ini"; }

void gen_default_keys(int p) {
    if (p == 0) std::memcpy(g_gen.keys[p], kGenDefaultKeyP1, sizeof g_gen.keys[p]);
    else if (p == 1) std::memcpy(g_gen.keys[p], kGenDefaultKeyP2, sizeof g_gen.keys[p]);
    else std::memset(g_gen.keys[p], 0, sizeof g_gen.keys[p]);
}
void gen_default_pad(int p) {
    for (int b = 0; b < kGenButtons; ++b) g_gen.pad[p][b] = {1, kGenDefaultPad[b], 0};
}

void gen_load(const char* path) {
    for (int p = 0; p < kGenPlayers; ++p) {
        gen_default_keys(p);
        gen_default_pad(p);
    }
    std::vector<std::string> lines;
    if (console_binds::read_lines(gen_path(path), &lines)) {
        int player = -1;
        for (const std::string& raw : lines) {
            const std::string line = strip_trail(strip_lead(raw));
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                const size_t close = line.find(']');
                if (close == std::string::npos) continue;
                const std::string name = line.substr(1, close - 1);
                player = -1;
                if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4')
                    player = name[7] - '1';
                continue;
            }
            const size_t eq = line.find('=');
            if (player < 0 || eq == std::string::npos) continue;
            const std::string key = strip_trail(line.substr(0, eq));
            const std::string value = strip_lead(line.substr(eq + 1));
            if (key.compare(0, 4, "key.") == 0) {
                const int b = gen_button_by_name(key.c_str() + 4);
                int32_t code = 0;
                if (b >= 0 && parse_int(value, &code)) g_gen.keys[player][b] = code;
            } else if (key.compare(0, 4, "pad.") == 0) {
                const int b = gen_button_by_name(key.c_str() + 4);
                if (b < 0) continue;
                GenPad pad = {0, 0, 0};
                if (value.compare(0, 7, "button:") == 0) {
                    pad = {1, leading_int(value.c_str() + 7), 0};
                } else if (value.compare(0, 5, "axis:") == 0) {
                    const size_t last = value.rfind(':');
                    pad = {2, leading_int(value.c_str() + 5), last + 1 < value.size() && value[last + 1] == '-' ? -1 : 1};
                }
                g_gen.pad[player][b] = pad;
            }
        }
    }
    g_gen.loaded = true;
}

void gen_ensure(const char* path) {
    if (!g_gen.loaded) gen_load(path);
}

bool gen_valid(int player, int button) {
    return player >= 0 && player < kGenPlayers && button >= 0 && button < kGenButtons;
}

void gen_write_player(const char* path, int player) {
    std::vector<std::string> lines;
    if (!console_binds::read_lines(gen_path(path), &lines) && !console_binds::file_missing(gen_path(path))) return;
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the file's last line end
    std::vector<std::string> entries;
    char text[96];
    for (int b = 0; b < kGenButtons; ++b) {
        std::snprintf(text, sizeof text, "key.%s = %d", kGenKeyName[b], int(g_gen.keys[player][b]));
        entries.emplace_back(text);
    }
    for (int b = 0; b < kGenButtons; ++b) {
        const GenPad& pad = g_gen.pad[player][b];
        if (pad.kind == 1) std::snprintf(text, sizeof text, "pad.%s = button:%d", kGenKeyName[b], pad.index);
        else if (pad.kind == 2)
            std::snprintf(text, sizeof text, "pad.%s = axis:%d:%c", kGenKeyName[b], pad.index,
                          pad.direction < 0 ? '-' : '+');
        else std::snprintf(text, sizeof text, "pad.%s = none", kGenKeyName[b]);
        entries.emplace_back(text);
    }
    char header[24];
    std::snprintf(header, sizeof header, "[input.p%d]", player + 1);
    // The reader takes the last copy of a key, also across two appearances
    // of the section, so the last copy is the one changed.
    auto opens_section = [&](const std::string& line) { return strip_lead(line).compare(0, 1, "[") == 0; };
    auto is_header = [&](const std::string& line) {
        return strip_lead(line).compare(0, std::strlen(header), header) == 0;
    };
    size_t last_header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i])) last_header = i;
    if (last_header == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.insert(lines.end(), entries.begin(), entries.end());
    } else {
        for (const std::string& entry : entries) {
            const std::string key = entry.substr(0, entry.find(" = "));
            size_t found = lines.size();
            bool inside = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (opens_section(lines[i])) inside = is_header(lines[i]);
                else if (inside && line_sets(lines[i], key)) found = i;
            }
            if (found != lines.size()) {
                lines[found] = entry;
                continue;
            }
            size_t end = last_header + 1, last = last_header;
            for (; end < lines.size() && !opens_section(lines[end]); ++end)
                if (!strip_trail(lines[end]).empty()) last = end;
            lines.insert(lines.begin() + long(last + 1), entry);
        }
    }
    console_binds::write_lines(gen_path(path), lines);
}

// ---- Game Boy ----

constexpr int kGbActions = 8;
const char* const kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int32_t kGbDefaults[kGbActions][2] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_W},    {SDL_SCANCODE_DOWN, SDL_SCANCODE_S},
    {SDL_SCANCODE_LEFT, SDL_SCANCODE_A},  {SDL_SCANCODE_RIGHT, SDL_SCANCODE_D},
    {SDL_SCANCODE_Z, SDL_SCANCODE_J},     {SDL_SCANCODE_X, SDL_SCANCODE_K},
    {SDL_SCANCODE_RETURN, 0},             {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RSHIFT},
};

struct GbStore {
    bool loaded = false;
    int32_t keys[kGbActions][2] = {};
};
GbStore g_gb;

std::string gb_key(int action, int slot) {
    char text[32];
    std::snprintf(text, sizeof text, "keyboard.%s.%d", kGbActionName[action], slot);
    return text;
}

void gb_take_key(int32_t scancode, int action, int slot) {
    if (scancode == 0) return;
    for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s)
            if ((a != action || s != slot) && g_gb.keys[a][s] == scancode) g_gb.keys[a][s] = 0;
}

void gb_load(const char* path) {
    std::memcpy(g_gb.keys, kGbDefaults, sizeof g_gb.keys);
    std::vector<std::string> lines;
    if (path && console_binds::read_lines(path, &lines)) {
        for (const std::string& raw : lines) {
            const std::string line = strip_lead(raw);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = strip_trail(line.substr(0, eq));
            const std::string value = strip_trail(strip_lead(line.substr(eq + 1)));
            for (int a = 0; a < kGbActions; ++a)
                for (int s = 0; s < 2; ++s) {
                    if (key != gb_key(a, s)) continue;
                    int32_t code = 0;
                    if (value == "none") g_gb.keys[a][s] = 0;
                    else if (value.compare(0, 4, "key:") == 0 && parse_int(value.substr(4), &code))
                        g_gb.keys[a][s] = code;
                }
        }
        // One key, one slot: a key the user chose wins over a default, then
        // the first in order.
        for (int a = 0; a < kGbActions; ++a)
            for (int s = 0; s < 2; ++s) {
                const int32_t code = g_gb.keys[a][s];
                if (code == 0) continue;
                int keep_a = -1, keep_s = -1, first_a = -1, first_s = -1;
                for (int b = 0; b < kGbActions; ++b)
                    for (int t = 0; t < 2; ++t) {
                        if (g_gb.keys[b][t] != code) continue;
                        if (first_a < 0) first_a = b, first_s = t;
                        if (keep_a < 0 && code != kGbDefaults[b][t]) keep_a = b, keep_s = t;
                    }
                if (keep_a < 0) keep_a = first_a, keep_s = first_s;
                gb_take_key(code, keep_a, keep_s);
            }
    }
    g_gb.loaded = true;
}

void gb_ensure(const char* path) {
    if (!g_gb.loaded) gb_load(path);
}

void gb_write_prefs(const char* path) {
    std::vector<std::string> lines;
    if (!console_binds::read_lines(path, &lines) && !console_binds::file_missing(path)) return;
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string key = gb_key(a, s);
            char entry[64];
            if (g_gb.keys[a][s]) std::snprintf(entry, sizeof entry, "%s=key:%d", key.c_str(), int(g_gb.keys[a][s]));
            else std::snprintf(entry, sizeof entry, "%s=none", key.c_str());
            // The reader takes the last copy of a key.
            bool replaced = false;
            for (auto line = lines.rbegin(); line != lines.rend() && !replaced; ++line)
                if (line_sets(*line, key)) {
                    *line = entry;
                    replaced = true;
                }
            if (!replaced) lines.emplace_back(entry);
        }
    console_binds::write_lines(path, lines);
}

}  // namespace

extern "C" {

int gen_button_by_name(const char* name) {
    if (!name) return -1;
    for (int b = 0; b < kGenButtons; ++b)
        if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
    return -1;
}

void rui_genesis_binds_init(const char* path) { gen_load(path); }

int rui_genesis_binds_get_key(const char* path, int player, int button) {
    gen_ensure(path);
    return gen_valid(player, button) ? g_gen.keys[player][button] : 0;
}

void rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind_out, int* index_out,
                               int* direction_out) {
    gen_ensure(path);
    const GenPad pad = gen_valid(player, button) ? g_gen.pad[player][button] : GenPad{0, 0, 0};
    if (kind_out) *kind_out = pad.kind;
    if (index_out) *index_out = pad.index;
    if (direction_out) *direction_out = pad.direction;
}

void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
    gen_ensure(path);
    if (!gen_valid(player, button)) return;
    g_gen.keys[player][button] = scancode;
    gen_write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction) {
    gen_ensure(path);
    if (!gen_valid(player, button)) return;
    g_gen.pad[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void rui_genesis_binds_reset(const char* path, int player) {
    gen_ensure(path);
    if (player < 0 || player >= kGenPlayers) return;
    gen_default_keys(player);
    gen_default_pad(player);
    gen_write_player(path, player);
}

void rui_gb_binds_init(const char* path) { gb_load(path); }

int rui_gb_binds_get(const char* path, int action) { return rui_gb_binds_get_slot(path, action, 0); }

int rui_gb_binds_get_slot(const char* path, int action, int slot) {
    gb_ensure(path);
    return action >= 0 && action < kGbActions && slot >= 0 && slot <= 1 ? g_gb.keys[action][slot] : 0;
}

void rui_gb_binds_set(const char* path, int action, int scancode) { rui_gb_binds_set_slot(path, action, 0, scancode); }

void rui_gb_binds_set_slot(const char* path, int action, int slot, int scancode) {
    if (action < 0 || action >= kGbActions || slot < 0 || slot > 1 || scancode < 0 || scancode > 511) return;
    gb_ensure(path);
    gb_take_key(scancode, action, slot);
    g_gb.keys[action][slot] = scancode;
    if (path) gb_write_prefs(path);
}

void rui_gb_binds_reset(const char* path) {
    gb_ensure(path);
    std::memcpy(g_gb.keys, kGbDefaults, sizeof g_gb.keys);
    if (path) gb_write_prefs(path);
}

}  // extern "C"
