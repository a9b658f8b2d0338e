// The NES profile's keys, Zapper switches and camera keys in keybinds.ini.
// Single keys are changed line by line, so the gamepad sections of the
// template and anything the user added stay as they are.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "launcher/console_binds_stores.h"
#include "launcher/launcher_bindings.h"

namespace {

constexpr int kPlayers = 4;
constexpr int kKeys = 8;
constexpr int kCamera = 12;

const char* const kNesKbKeyName[kKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraKeyName[kCamera] = {"look_up",   "look_down", "look_left",      "look_right",
                                                "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                "sprite_smaller", "sprite_larger", "reset", "toggle"};
const int32_t kNesDefaultsP1[kKeys] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT,
                                       SDL_SCANCODE_Z,  SDL_SCANCODE_X,    SDL_SCANCODE_RETURN, SDL_SCANCODE_BACKSLASH};
const int32_t kNesDefaultsP2[kKeys] = {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A,         SDL_SCANCODE_D,
                                       SDL_SCANCODE_K, SDL_SCANCODE_L, SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_RSHIFT};
const int32_t kNesCameraDefaults[kCamera] = {SDL_SCANCODE_KP_8,    SDL_SCANCODE_KP_2,     SDL_SCANCODE_KP_4,
                                             SDL_SCANCODE_KP_6,    SDL_SCANCODE_KP_7,     SDL_SCANCODE_KP_9,
                                             SDL_SCANCODE_KP_PLUS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_1,
                                             SDL_SCANCODE_KP_3,    SDL_SCANCODE_KP_5,     SDL_SCANCODE_KP_0};
// The template lists a player's keys in this order.
const int kTemplateOrder[kKeys] = {4, 5, 7, 6, 0, 1, 2, 3};

struct NesStore {
    bool loaded = false;
    int32_t keys[kPlayers][kKeys] = {};
    int32_t camera[kCamera] = {};
    bool camera_seen[kCamera] = {};
    int mouse = 1, crosshair = 1;
};
NesStore g_nes;

const char* nes_path(const char* path) { return path && *path ? path : "keybinds.ini"; }

void defaults() {
    g_nes = NesStore{};
    std::memcpy(g_nes.keys[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
    std::memcpy(g_nes.keys[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
    std::memcpy(g_nes.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string template_text() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    char line[160];
    for (int p = 0; p < 2; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        t += line;
        for (int b : kTemplateOrder) {
            std::snprintf(line, sizeof line, "%s = %s\n", kNesKbKeyName[b],
                          console_binds::scancode_file_name(g_nes.keys[p][b]));
            t += line;
        }
        t += "\n";
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    std::snprintf(line, sizeof line, "mouse = %s\n", g_nes.mouse ? "true" : "false");
    t += line;
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    std::snprintf(line, sizeof line, "crosshair = %s\n\n", g_nes.crosshair ? "true" : "false");
    t += line;
    t += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kCamera; ++i) {
        std::snprintf(line, sizeof line, "%s = %s\n", kNesCameraKeyName[i],
                      console_binds::scancode_file_name(g_nes.camera[i]));
        t += line;
    }
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    for (int g = 1; g <= 2; ++g) {
        std::snprintf(line, sizeof line, "[gamepad%d]\n", g);
        t += line;
        t += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    return t;
}

void write_key(const char* path, int player, int button) {
    char section[16];
    std::snprintf(section, sizeof section, "player%d", player + 1);
    launcher_ini_kv_write(nes_path(path), section, kNesKbKeyName[button],
                          console_binds::scancode_file_name(g_nes.keys[player][button]));
}

void write_camera(const char* path, int index) {
    launcher_ini_kv_write(nes_path(path), "camera", kNesCameraKeyName[index],
                          console_binds::scancode_file_name(g_nes.camera[index]));
}

void load(const char* path) {
    defaults();
    std::vector<std::string> lines;
    const bool existed = console_binds::read_lines(nes_path(path), &lines);
    if (!existed) {
        if (console_binds::file_missing(nes_path(path))) base_write_file_atomic(nes_path(path), template_text());
        g_nes.loaded = true;
        return;
    }
    enum { kNoSection, kPlayerSection, kZapperSection, kCameraSection } section = kNoSection;
    int player = 0;
    for (std::string line : lines) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
        line.erase(0, start);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                                        : line.find(']') - 1);
            section = kNoSection;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
                section = kPlayerSection;
                player = name[6] - '1';
            } else if (name == "zapper") {
                section = kZapperSection;
            } else if (name == "camera") {
                section = kCameraSection;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section == kNoSection) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
        key = lower(key);
        std::string value = line.substr(eq + 1);
        size_t vs = 0;
        while (vs < value.size() && std::isspace(static_cast<unsigned char>(value[vs]))) ++vs;
        value.erase(0, vs);
        if (section == kPlayerSection) {
            for (int b = 0; b < kKeys; ++b)
                if (key == kNesKbKeyName[b]) g_nes.keys[player][b] = nes_kb_name_to_scancode(value.c_str());
        } else if (section == kZapperSection) {
            const std::string v = lower(value);
            const int on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") g_nes.mouse = on;
            else if (key == "crosshair") g_nes.crosshair = on;
        } else {
            for (int i = 0; i < kCamera; ++i)
                if (key == kNesCameraKeyName[i]) {
                    g_nes.camera[i] = nes_kb_name_to_scancode(value.c_str());
                    g_nes.camera_seen[i] = true;
                }
        }
    }
    // An older file gains the camera keys it lacks.
    for (int i = 0; i < kCamera; ++i)
        if (!g_nes.camera_seen[i]) write_camera(path, i);
    g_nes.loaded = true;
}

void ensure(const char* path) {
    if (!g_nes.loaded) load(path);
}

bool valid(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kKeys; }

}  // namespace

extern "C" {

void rui_nes_binds_init(const char* path) { load(path); }

int rui_nes_binds_get(const char* path, int player, int button) {
    ensure(path);
    return valid(player, button) ? g_nes.keys[player][button] : 0;
}

void rui_nes_binds_set(const char* path, int player, int button, int scancode) {
    ensure(path);
    if (!valid(player, button)) return;
    g_nes.keys[player][button] = scancode;
    write_key(path, player, button);
}

void rui_nes_binds_reset(const char* path, int player) {
    ensure(path);
    if (player < 0 || player >= kPlayers) return;
    if (player < 2) std::memcpy(g_nes.keys[player], player == 0 ? kNesDefaultsP1 : kNesDefaultsP2, sizeof g_nes.keys[0]);
    else std::memset(g_nes.keys[player], 0, sizeof g_nes.keys[player]);
    for (int b = 0; b < kKeys; ++b) write_key(path, player, b);
}

void rui_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out) {
    ensure(path);
    if (mouse_out) *mouse_out = g_nes.mouse;
    if (crosshair_out) *crosshair_out = g_nes.crosshair;
}

void rui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    g_nes.mouse = mouse ? 1 : 0;
    g_nes.crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(nes_path(path), "zapper", "mouse", g_nes.mouse ? "true" : "false");
    launcher_ini_kv_write(nes_path(path), "zapper", "crosshair", g_nes.crosshair ? "true" : "false");
}

int rui_nes_camera_bind_get(const char* path, int index) {
    ensure(path);
    return index >= 0 && index < kCamera ? g_nes.camera[index] : 0;
}

void rui_nes_camera_bind_set(const char* path, int index, int scancode) {
    ensure(path);
    if (index < 0 || index >= kCamera) return;
    g_nes.camera[index] = scancode;
    write_camera(path, index);
}

void rui_nes_camera_bind_reset(const char* path) {
    ensure(path);
    std::memcpy(g_nes.camera, kNesCameraDefaults, sizeof g_nes.camera);
    for (int i = 0; i < kCamera; ++i) write_camera(path, i);
}

}  // extern "C"
