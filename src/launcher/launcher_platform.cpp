// The launcher's window platform over SDL3 and OpenGL 3.3 core: window
// sizing and placement, metrics, image loading into textures, gamepads for
// navigation and SDL's native file dialogs.
#include "launcher/launcher_platform.h"

#define SDL_MAIN_NOIMPL  // only SDL_SetMainReady; the program has its own main
#include <SDL3/SDL_main.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "core/crash_trace.h"
#include "host/process_services.h"
#include "launcher/launcher_c_api.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace {

constexpr long long kMaxImagePixels = 16777216;
constexpr int kGamepadSlots = 8;
constexpr int kGamepadButtons = 26;
constexpr int kAxisRest = 7999;
constexpr const char* kWrongTypeText =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

uint8_t s_quit_sdl = 1;
LauncherPlatformTestWindow s_test_window;
LauncherPlatformOpenRequest s_last_open;
LauncherMessageBoxHook s_message_box_hook;

struct GamepadSlot {
    SDL_JoystickID id;
    SDL_Gamepad* pad;
    int gyro_enabled;
};
GamepadSlot s_open[kGamepadSlots];

bool env_set(const char* name) {
    const char* v = base_env(name);
    return v && *v;
}

// The frame loop's scripted run works without a window.
bool stand_in_window() { return s_test_window.open || env_set("PSX_LAUNCHER_SCRIPT"); }

bool forced_usable_bounds(SDL_Rect* out) {
    const char* v = base_env("LNG_FORCE_USABLE_BOUNDS");
    int w = 0, h = 0;
    if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    *out = SDL_Rect{0, 0, w, h};
    return true;
}

// Step 4 of opening: shrink a request that does not fit the usable room.
void initial_size(int width, int height, int* out_w, int* out_h) {
    *out_w = width;
    *out_h = height;
    if (width <= 0 || height <= 0) return;
    SDL_Rect bounds{};
    if (!forced_usable_bounds(&bounds) && !SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &bounds)) return;
    if (bounds.w < 65 || bounds.h < 65) return;
    const int room_w = bounds.w - 64, room_h = bounds.h - 64;
    if (width <= room_w && height <= room_h) return;
    const double s = std::min(double(room_w) / width, double(room_h) / height);
    if (!(s > 0 && s < 1)) return;
    int w = int(s * width), h = int(s * height);
    if (bounds.w > 883) w = std::max(w, 820);
    if (bounds.h > 663) h = std::max(h, 600);
    *out_w = std::min(w, room_w);
    *out_h = std::min(h, room_h);
}

void place(SDL_Window* window, const SDL_Rect& b, int top, int left, int bottom, int right, int w, int h) {
    const int x = b.x + left + std::max(0, (b.w - left - right - w) / 2);
    const int y = std::max(b.y + top, b.y + top + (b.h - top - bottom - h) / 2);
    SDL_SetWindowPosition(window, x, y);
}

// Step 7 of opening: the requested size at the framebuffer scale, clipped to
// the usable bounds (then maximised) or centred in them.
void place_window(LauncherPlatform* p, int width, int height) {
    const float f = p->pixel_ratio > 0 ? p->pixel_ratio : 1.0f;
    const int F = int(f * width), G = int(f * height);
    SDL_Rect bounds{};
    const bool have = forced_usable_bounds(&bounds) ||
                      SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(p->window), &bounds);
    if (!have) {
        if (f != 1.0f) {
            SDL_SetWindowSize(p->window, F, G);
            SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right)) top = left = bottom = right = 0;
    const int m = int(f * 16);
    const int avail_w = bounds.w - 2 * m - left - right, avail_h = bounds.h - 2 * m - top - bottom;
    if (avail_w > 0 && avail_h > 0 && (F > avail_w || G > avail_h)) {
        const int w = std::min(F, avail_w), h = std::min(G, avail_h);
        SDL_SetWindowSize(p->window, w, h);
        place(p->window, bounds, top, left, bottom, right, w, h);
        SDL_MaximizeWindow(p->window);
        s_last_open.placed_width = w;
        s_last_open.placed_height = h;
        s_last_open.maximised = 1;
    } else {
        SDL_SetWindowSize(p->window, F, G);
        place(p->window, bounds, top, left, bottom, right, F, G);
        s_last_open.placed_width = F;
        s_last_open.placed_height = G;
    }
}

void show_warning(const char* title, const char* text) {
    if (s_message_box_hook) {
        s_message_box_hook(title, text);
        return;
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}

GamepadSlot* slot_of(SDL_JoystickID id) {
    for (GamepadSlot& s : s_open)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

void close_slot(GamepadSlot& s) {
    if (!s.pad) return;
    if (s.gyro_enabled) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
    SDL_CloseGamepad(s.pad);
    s = GamepadSlot{};
}

// One native dialog, answered through SDL's callback; events are pumped
// until it answers, since some platforms answer on the main thread.
struct DialogAnswer {
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool chosen = false;
    bool failed = false;
    std::string path;
};

// SDL answers a dialog it could not show (no portal, no zenity) with no list
// at all; a cancel is an empty list.
void SDLCALL dialog_answered(void* user, const char* const* files, int) {
    auto* a = static_cast<DialogAnswer*>(user);
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        if (!files) {
            a->failed = true;
        } else if (files[0] && files[0][0]) {
            a->chosen = true;
            a->path = files[0];
        }
    }
    a->done = true;
}

// SDL filter pattern of one picker pattern: "*.cue" -> "cue", catch-alls -> "*".
std::string sdl_pattern(const char* pattern) {
    const std::string p = pattern ? pattern : "";
    if (p.empty() || p == "*" || p == "*.*") return "*";
    if (p.rfind("*.", 0) == 0) return p.substr(2);
    return p;
}

int run_dialog(SDL_FileDialogType type, const char* title, const char* location, const char* const* patterns,
               int pattern_count, const char* description, char* buf, size_t size) {
    const bool had_video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!had_video) SDL_InitSubSystem(SDL_INIT_VIDEO);
    // A catch-all takes every file, so it stands alone.
    std::string joined;
    for (int i = 0; i < pattern_count; ++i) {
        const std::string one = sdl_pattern(patterns[i]);
        if (one == "*") {
            joined = one;
            break;
        }
        if (!joined.empty()) joined += ';';
        joined += one;
    }
    const std::string label = description && *description ? description : joined;
    SDL_DialogFileFilter filter{label.c_str(), joined.c_str()};
    DialogAnswer answer;
    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
    if (location && *location) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, location);
    if (pattern_count > 0 && type != SDL_FILEDIALOG_OPENFOLDER) {
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, &filter);
        SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 1);
    }
    SDL_ShowFileDialogWithProperties(type, dialog_answered, &answer, props);
    while (!answer.done) {
        SDL_PumpEvents();
        // The run is ending: the helper showing the dialog goes, which
        // answers it, and the frame loop then lets the window go.
        if (psx_run_end_due()) psx_end_dialog_helpers();
        SDL_Delay(10);
    }
    SDL_DestroyProperties(props);
    if (!had_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::lock_guard<std::mutex> lock(answer.mutex);
    if (answer.failed) {
        std::fprintf(stderr, "[launcher] no desktop file dialog (%s); the built-in browser takes over\n", SDL_GetError());
        return -1;
    }
    if (!answer.chosen) return 0;
    base_copy_text(buf, size, answer.path.c_str());
    return 1;
}

bool buffer_usable(char* buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = '\0';
    return true;
}

const char* or_default(const char* title, const char* fallback) { return title && *title ? title : fallback; }

GLuint upload_rgba(const uint8_t* pixels, int width, int height) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Every pixel within `tolerance` of the top-left pixel's colour in all three
// channels becomes transparent.
void apply_colorkey(uint8_t* px, int width, int height, int tolerance) {
    const int kr = px[0], kg = px[1], kb = px[2];
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = px + i * 4;
        if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance && std::abs(p[2] - kb) <= tolerance)
            p[3] = 0;
    }
}

LauncherTexture load_texture(const char* path, int tolerance) {
    LauncherTexture t{};
    int w = 0, h = 0, comp = 0;
    if (!path || !*path || !stbi_info(path, &w, &h, &comp) || w <= 0 || h <= 0) return t;
    if ((long long)w * h > kMaxImagePixels) return t;
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (w > max_side || h > max_side) return t;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return t;
    if (tolerance >= 0) apply_colorkey(px, w, h, tolerance);
    t.name = upload_rgba(px, w, h);
    t.width = w;
    t.height = h;
    launcher_image_free(px);
    return t;
}

}  // namespace

void launcher_platform_set_quit_sdl(int32_t quit) { s_quit_sdl = quit ? 1 : 0; }
int32_t launcher_platform_quit_sdl() { return s_quit_sdl; }

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return 0;
    *p = LauncherPlatform{};
    ++s_last_open.count;
    base_copy_text(s_last_open.title, sizeof s_last_open.title, title);
    s_last_open.width = width;
    s_last_open.height = height;
    s_last_open.icon[0] = '\0';
    s_last_open.created_width = s_last_open.created_height = 0;
    s_last_open.placed_width = s_last_open.placed_height = s_last_open.maximised = 0;
    if (stand_in_window()) {
        p->logical_width = s_test_window.final_width ? s_test_window.final_width : width;
        p->logical_height = s_test_window.final_height ? s_test_window.final_height : height;
        p->pixel_width = p->logical_width;
        p->pixel_height = p->logical_height;
        p->display_scale = p->pixel_ratio = 1.0f;
        return 1;
    }
    launcher_boot_timing_mark("rui:platform_open:begin");
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    const int version = SDL_GetVersion();
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", SDL_VERSIONNUM_MAJOR(version),
                 SDL_VERSIONNUM_MINOR(version), SDL_VERSIONNUM_MICRO(version), SDL_GetRevision());

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (env_set("LNG_SCRIPT") && env_set("LNG_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

    int w = 0, h = 0;
    initial_size(width, height, &w, &h);
    s_last_open.created_width = w;
    s_last_open.created_height = h;
    p->window = SDL_CreateWindow(or_default(title, "Launcher"), w, h, flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        if (s_quit_sdl) SDL_Quit();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        if (s_quit_sdl) SDL_Quit();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    if (width > 0 && height > 0) {
        place_window(p, width, height);
        launcher_platform_refresh_metrics(p);
    }
    launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(p->window, &ww, &wh);
    SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
    float ui = SDL_GetWindowDisplayScale(p->window);
    if (const auto v = base_env_real("LNG_FORCE_SCALE", 1.0, 4.0); v && *v > 1.0) ui = float(*v);
    if (!(ui > 0)) ui = 1.0f;
    p->display_scale = ui;
    p->pixel_width = pw;
    p->pixel_height = ph;
    p->logical_width = ww;
    p->logical_height = wh;
    p->pixel_ratio = 1.0f;
    if (ui > 1.0f && ww > 0 && pw == ww) {
        p->logical_width = int(pw / ui);
        p->logical_height = int(ph / ui);
    }
    if (p->logical_width >= 1) p->pixel_ratio = float(ww) / float(p->logical_width);
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (!p) return;
    base_copy_text(s_last_open.icon, sizeof s_last_open.icon, path);
    if (!p->window) return;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return;
    if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, px, 4 * w)) {
        SDL_SetWindowIcon(p->window, s);
        SDL_DestroySurface(s);
    }
    launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    const bool real = p->window != nullptr;
    if (p->gl_context) SDL_GL_DestroyContext(p->gl_context);
    if (p->window) SDL_DestroyWindow(p->window);
    p->gl_context = nullptr;
    p->window = nullptr;
    if (real && s_quit_sdl) SDL_Quit();
}

uint8_t* launcher_image_load_rgba(const char* path, int* out_width, int* out_height) {
    if (out_width) *out_width = 0;
    if (out_height) *out_height = 0;
    if (!path || !*path) return nullptr;
    int w = 0, h = 0, comp = 0;
    uint8_t* px = stbi_load(path, &w, &h, &comp, 4);
    if (!px) return nullptr;
    if (w <= 0 || h <= 0) {
        stbi_image_free(px);
        return nullptr;
    }
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return px;
}

void launcher_image_free(uint8_t* pixels) {
    if (pixels) stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, std::max(tolerance, 0));
}

LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int width, int height) {
    LauncherTexture t{};
    if (!pixels || width <= 0 || height <= 0) return t;
    t.name = upload_rgba(pixels, width, height);
    t.width = width;
    t.height = height;
    return t;
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->name) return;
    const GLuint name = t->name;
    glDeleteTextures(1, &name);
    t->name = 0;
}

int launcher_input_poll(LauncherGamepadReport* records, int capacity, int with_gyro) {
    const int n = records ? std::clamp(capacity, 0, kGamepadSlots) : 0;
    if (n > 0) std::memset(records, 0, sizeof *records * size_t(n));
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (!ids || count <= 0) {
        SDL_free(ids);
        launcher_input_shutdown();
        return 0;
    }
    const int reported = std::min(count, n);
    for (int i = 0; i < reported; ++i) {
        const SDL_JoystickID id = ids[i];
        LauncherGamepadReport& r = records[i];
        r.id = int32_t(id);
        const char* name = SDL_GetGamepadNameForID(id);
        base_copy_text(r.name, sizeof r.name, name && *name ? name : "Gamepad");
        SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), r.guid, int(sizeof r.guid));
        GamepadSlot* slot = slot_of(id);
        if (!slot) {
            for (GamepadSlot& s : s_open)
                if (!s.pad) {
                    slot = &s;
                    break;
                }
            if (slot) {
                slot->pad = SDL_OpenGamepad(id);
                if (slot->pad) {
                    slot->id = id;
                    slot->gyro_enabled = 0;
                    char* mapping = SDL_GetGamepadMapping(slot->pad);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                 unsigned(id), r.name, r.guid[0] ? r.guid : "unknown", mapping ? mapping : "");
                    SDL_free(mapping);
                } else {
                    slot = nullptr;
                }
            }
        }
        if (!slot) continue;
        if (with_gyro) {
            if (!slot->gyro_enabled && SDL_GamepadHasSensor(slot->pad, SDL_SENSOR_GYRO))
                slot->gyro_enabled = SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, true) ? 1 : 0;
            float g[3] = {};
            if (slot->gyro_enabled && SDL_GetGamepadSensorData(slot->pad, SDL_SENSOR_GYRO, g, 3)) {
                r.gyro_valid = 1;
                r.gyro = g[2];
            }
        } else if (slot->gyro_enabled) {
            SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, false);
            slot->gyro_enabled = 0;
        }
    }
    for (GamepadSlot& s : s_open) {
        if (!s.pad) continue;
        bool listed = false;
        for (int i = 0; i < reported; ++i) listed = listed || ids[i] == s.id;
        if (!listed) close_slot(s);
    }
    SDL_free(ids);
    return reported;
}

uint32_t launcher_input_gamepad_button_mask(int32_t id) {
    const GamepadSlot* s = slot_of(SDL_JoystickID(id));
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kGamepadButtons; ++b)
        if (SDL_GetGamepadButton(s->pad, SDL_GamepadButton(b))) mask |= 1u << b;
    return mask;
}

bool launcher_input_gamepad_at_rest(int32_t id) {
    const GamepadSlot* s = slot_of(SDL_JoystickID(id));
    if (!s) return true;
    if (launcher_input_gamepad_button_mask(id) != 0) return false;
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a) {
        const int v = SDL_GetGamepadAxis(s->pad, SDL_GamepadAxis(a));
        if (v < -kAxisRest || v > kAxisRest) return false;
    }
    return true;
}

void launcher_input_shutdown() {
    for (GamepadSlot& s : s_open) close_slot(s);
}

int launcher_input_open_count() {
    int n = 0;
    for (const GamepadSlot& s : s_open) n += s.pad ? 1 : 0;
    return n;
}

int launcher_native_file_picker_available() { return 1; }

int launcher_pick_rom(char* buf, size_t size) {
    if (!buffer_usable(buf, size)) return 0;
    return run_dialog(SDL_FILEDIALOG_OPENFILE, "Select game file", nullptr, nullptr, 0, nullptr, buf, size) == 1 &&
                   buf[0]
               ? 1
               : 0;
}

int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* buf, size_t size) {
    if (!buffer_usable(buf, size)) return -1;
    return run_dialog(SDL_FILEDIALOG_OPENFOLDER, or_default(title, "Select folder"), start_folder, nullptr, 0,
                      nullptr, buf, size);
}

int launcher_try_pick_folder(const char* title, char* buf, size_t size) {
    return launcher_try_pick_folder_in(title, nullptr, buf, size);
}

int launcher_pick_folder(const char* title, char* buf, size_t size) {
    return launcher_try_pick_folder(title, buf, size) == 1 && buf[0] ? 1 : 0;
}

bool launcher_picker_pattern_match(const char* path, const char* const* patterns, int pattern_count) {
    const std::string p = path ? path : "";
    const size_t slash = p.find_last_of('/');
    const size_t dot = p.find_last_of('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string ext = has_ext ? p.substr(dot) : std::string();
    for (int i = 0; i < pattern_count; ++i) {
        const std::string pat = patterns[i] ? patterns[i] : "";
        if (pat == "*" || pat == "*.*") return true;
        if (!has_ext || pat.size() < 3 || pat.rfind("*.", 0) != 0) continue;
        const std::string want = pat.substr(1);
        if (want.size() == ext.size() &&
            std::equal(want.begin(), want.end(), ext.begin(), [](char a, char b) {
                return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
            }))
            return true;
    }
    return false;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* description, char* buf, size_t size) {
    if (!buffer_usable(buf, size)) return -1;
    const char* shown = or_default(title, "Select file");
    const int count = patterns ? pattern_count : 0;
    const int r = run_dialog(SDL_FILEDIALOG_OPENFILE, shown, nullptr, patterns, count, description, buf, size);
    if (r != 1 || count <= 0 || launcher_picker_pattern_match(buf, patterns, count)) return r;
    show_warning(shown, kWrongTypeText);
    buf[0] = '\0';
    return 0;
}

int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                       char* buf, size_t size) {
    return launcher_try_pick_file(title, patterns, pattern_count, description, buf, size) == 1 ? 1 : 0;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* buf, size_t size) {
    if (!buffer_usable(buf, size)) return -1;
    return run_dialog(SDL_FILEDIALOG_SAVEFILE, or_default(title, "Save file"), nullptr, patterns,
                      patterns ? pattern_count : 0, description, buf, size);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* description, char* buf, size_t size) {
    return launcher_try_pick_save_file(title, patterns, pattern_count, description, buf, size) == 1 && buf[0] ? 1
                                                                                                              : 0;
}

int launcher_file_picker_selftest() {
    if (!base_env_on("DIDEZO_UI_PICKER_SELFTEST")) return 0;
    std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available());
    std::fflush(stdout);
    char path[1024];
    const int r = launcher_pick_rom(path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r, r ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    return 1;
}

void launcher_platform_test_set_message_box(LauncherMessageBoxHook hook) { s_message_box_hook = std::move(hook); }

void launcher_platform_test_set_window(const LauncherPlatformTestWindow& window) {
    s_test_window = window;
    s_last_open = LauncherPlatformOpenRequest{};
}

const LauncherPlatformOpenRequest& launcher_platform_test_last_open() { return s_last_open; }
