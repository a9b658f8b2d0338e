// Scripted launcher automation. The script comes from the environment, so
// every command is checked: arguments that do not parse leave the command
// without effect and say so on standard error.
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/png_write.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/launcher_platform.h"
#include "base/env_switches.h"

namespace {

constexpr size_t kScriptBytes = 2047;
constexpr int kMaxCommands = 64;

char s_script[kScriptBytes + 1];
const char* s_commands[kMaxCommands];
int s_count = 0, s_next = 0, s_wait = 0;
SDL_Keycode s_pending_key = 0;
char s_text[256];
bool s_active = false;
bool s_trace_keys = false;

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A missing or malformed number reads as 0.
int number(const char* s) { return int(std::strtol(s, nullptr, 10)); }

bool two_ints(const char* s, int* a, int* b) { return std::sscanf(s, "%d,%d", a, b) == 2; }

SDL_WindowID window_id(const LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void push_key(const LauncherPlatform* p, SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.timestamp = SDL_GetTicksNS();
    e.key.windowID = window_id(p);
    e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
    e.key.key = key;
    e.key.down = down;
    if (s_trace_keys) std::fprintf(stderr, "[dbg] key %s %s\n", down ? "down" : "up", SDL_GetKeyName(key));
    SDL_PushEvent(&e);
}

void set_view(LauncherModel* m, const char* name) {
    static const char* const kViews[] = {"dashboard", "settings", "controller", "netplay",     "mods",
                                         "assist_tools", "credits", "lobby",    "netplay_mode"};
    for (int v = 0; v < int(sizeof kViews / sizeof *kViews); ++v) {
        if (std::strcmp(name, kViews[v]) != 0) continue;
        if (v == 3) m->netplay_from_launch = false;
        launcher_model_set_view(m, v);
        return;
    }
    std::fprintf(stderr, "[dbg] unknown view: %s\n", name);
}

void resource_import(LauncherModel* m, const char* arg) {
    const char* colon = std::strchr(arg, ':');
    const DidezoLauncherCModProvider* mods = m->mod_provider;
    DidezoLauncherCModFeature feature{};
    const char* why = !colon                                ? "no ':' between resource and path"
                      : size_t(colon - arg) > 95            ? "resource id longer than 95 bytes"
                      : !mods || !mods->feature_get         ? "no mod provider"
                      : !mods->feature_get(mods->context, m->mod_selected, &feature) ? "no such mod feature"
                                                                                      : nullptr;
    if (why) {
        std::fprintf(stderr, "[dbg] resource-import refused (%s): %s\n", why, arg);
        return;
    }
    char resource[96];
    std::memcpy(resource, arg, size_t(colon - arg));
    resource[colon - arg] = '\0';
    launcher_model_import_mod_resource(m, feature.package_id, feature.id, resource, colon + 1);
}

void resize(LauncherPlatform* p, const char* arg) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        std::fprintf(stderr, "[dbg] bad size: %s\n", arg);
        return;
    }
    if (!p || !p->window) return;
    SDL_SetWindowSize(p->window, w, h);
    SDL_SyncWindow(p->window);
    launcher_platform_refresh_metrics(p);
}

void shot(LauncherPlatform* p, const char* path) {
    int w = 0, h = 0;
    if (p && p->window) SDL_GetWindowSizeInPixels(p->window, &w, &h);
    launcher_capture_png(path, w, h);
}

// Runs one consumed command. True when the script asks to end.
bool run(LauncherPlatform* p, LauncherModel* m, const char* c) {
    if (starts(c, "view:")) set_view(m, c + 5);
    else if (starts(c, "mod-select:")) m->mod_selected = number(c + 11);
    else if (starts(c, "resource-import:")) resource_import(m, c + 16);
    else if (std::strcmp(c, "wait-ready") == 0) {
        if (m->job_running) --s_next;  // again on the next step
    } else if (starts(c, "player:")) m->capture_player = std::clamp(number(c + 7), 0, kLauncherMaxPlayers - 1);
    else if (starts(c, "tab:")) launcher_model_set_player_tab(m, number(c + 4));
    else if (starts(c, "start:")) launcher_model_select_start(m, number(c + 6));
    else if (starts(c, "disc:")) launcher_model_select_disc(m, number(c + 5));
    else if (starts(c, "cardtab:")) launcher_model_set_card_tab(m, number(c + 8));
    else if (starts(c, "capbtn:")) launcher_model_begin_capture(m, number(c + 7));
    else if (starts(c, "cappad:")) launcher_model_begin_pad_capture(m, number(c + 7));
    else if (starts(c, "padbutton:")) synth_pad_button(number(c + 10));
    else if (starts(c, "padaxis:")) {
        int axis = 0, value = 0;
        if (two_ints(c + 8, &axis, &value)) synth_pad_axis(axis, value);
        else std::fprintf(stderr, "[dbg] bad axis: %s\n", c + 8);
    } else if (starts(c, "caphk:")) launcher_model_begin_hk_capture(m, number(c + 6));
    else if (starts(c, "capassist:")) {
        int index = 0, pad = 0;
        if (two_ints(c + 10, &index, &pad)) launcher_model_begin_assist_capture(m, index, pad != 0);
        else std::fprintf(stderr, "[dbg] bad assist capture: %s\n", c + 10);
    } else if (starts(c, "size:")) resize(p, c + 5);
    else if (starts(c, "click:")) {
        float x = 0, y = 0;
        if (std::sscanf(c + 6, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
        else std::fprintf(stderr, "[dbg] bad click: %s\n", c + 6);
    } else if (starts(c, "key:")) {
        const char* name = c + 4;
        const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
        if (key != SDLK_UNKNOWN) synth_key(p, int(key));
        else std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    } else if (starts(c, "text:")) {
        std::snprintf(s_text, sizeof s_text, "%s", c + 5);
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.timestamp = SDL_GetTicksNS();
        e.text.windowID = window_id(p);
        e.text.text = s_text;
        SDL_PushEvent(&e);
    } else if (starts(c, "wait:")) s_wait = std::max(number(c + 5), 0);
    else if (starts(c, "shot:")) shot(p, c + 5);
    else if (std::strcmp(c, "quit") == 0) return true;
    else std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
    return false;
}

bool model_free(const char* c) {
    for (const char* prefix : {"size:", "click:", "key:", "text:", "wait:", "shot:"})
        if (starts(c, prefix)) return true;
    return std::strcmp(c, "quit") == 0;
}

bool step(LauncherPlatform* p, LauncherModel* m) {
    if (!s_active) return false;
    if (s_pending_key) {
        push_key(p, s_pending_key, false);
        s_pending_key = 0;
        return false;
    }
    if (m && m->exit_request) return false;
    if (s_wait > 0) {
        --s_wait;
        return false;
    }
    bool end = s_next >= s_count;
    if (!end) {
        const char* c = s_commands[s_next];
        if (!m && !model_free(c)) return false;
        ++s_next;
        end = run(p, m, c);
    }
    if (end && m) m->exit_request = 2;
    return end;
}

}  // namespace

void launcher_debug_init() {
    s_count = s_next = s_wait = 0;
    s_pending_key = 0;
    s_active = false;
    s_trace_keys = base_env_on("LNG_TRACE_KEYS");
    const char* script = base_env("LNG_SCRIPT");
    if (!script || !*script) return;
    if (std::strlen(script) > kScriptBytes)
        std::fprintf(stderr, "[dbg] script longer than %zu bytes; the rest is dropped\n", kScriptBytes);
    std::snprintf(s_script, sizeof s_script, "%s", script);
    int dropped = 0;
    for (char* piece = s_script; piece;) {
        char* semi = std::strchr(piece, ';');
        if (semi) *semi = '\0';
        while (*piece == ' ' || *piece == '\t') ++piece;
        // "quit " or "shot:a.png " would not be the command meant; only the
        // text a text: command types is taken as written.
        if (std::strncmp(piece, "text:", 5) != 0) {
            for (char* end = piece + std::strlen(piece); end > piece && (end[-1] == ' ' || end[-1] == '\t');)
                *--end = '\0';
        }
        if (*piece) {
            if (s_count < kMaxCommands) s_commands[s_count++] = piece;
            else ++dropped;
        }
        piece = semi ? semi + 1 : nullptr;
    }
    if (dropped) std::fprintf(stderr, "[dbg] script: %d commands beyond %d dropped\n", dropped, kMaxCommands);
    s_active = s_count > 0;
    if (s_active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

bool launcher_debug_active() { return s_active; }

bool launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) { return step(platform, model); }

bool launcher_debug_step_pending(LauncherPlatform* platform) { return step(platform, nullptr); }

bool launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0 || !path) return false;
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> rgba(w * h * 4), rgb(w * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = &rgba[(h - 1 - y) * w * 4];  // GL rows run bottom-up
        uint8_t* dst = &rgb[y * w * 3];
        for (size_t x = 0; x < w; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    if (!png_write_file(path, rgb.data(), width, height)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return false;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return true;
}

void synth_pad_button(int button) {
    if (button < 0 || button > 31) return;
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
        e.gbutton.timestamp = SDL_GetTicksNS();
        e.gbutton.which = kLauncherSynthPadId;
        e.gbutton.button = uint8_t(button);
        e.gbutton.down = down;
        SDL_PushEvent(&e);
    }
}

void synth_pad_axis(int axis, int value) {
    if (axis < 0 || axis > 5 || value < -32768 || value > 32767) return;
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.timestamp = SDL_GetTicksNS();
    e.gaxis.which = kLauncherSynthPadId;
    e.gaxis.axis = uint8_t(axis);
    e.gaxis.value = int16_t(value);
    SDL_PushEvent(&e);
}

void synth_click(LauncherPlatform* platform, float x, float y) {
    SDL_Window* window = platform ? platform->window : nullptr;
    if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN)) SDL_WarpMouseInWindow(window, x, y);
    const SDL_WindowID id = window_id(platform);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.timestamp = SDL_GetTicksNS();
    e.motion.windowID = id;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    for (const bool down : {true, false}) {
        e = SDL_Event{};
        e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.timestamp = SDL_GetTicksNS();
        e.button.windowID = id;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = down;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

void synth_key(LauncherPlatform* platform, int key) {
    push_key(platform, SDL_Keycode(key), true);
    s_pending_key = SDL_Keycode(key);
}
