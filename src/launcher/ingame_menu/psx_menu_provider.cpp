// The PS1 in-game menu provider: the model's callbacks answered through the
// game's host table, SDL events turned into navigation codes, and the menu
// drawn in the provider's own ImGui context over the game picture.
#include "launcher/ingame_menu/psx_menu_provider.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/ingame_menu/runtime_ui_imgui.h"
#include "launcher/launcher_c_api.h"

namespace rui_psx {
namespace {

constexpr int32_t kSessionRestartBit = 0x10000;
constexpr uint64_t kPlainMask = 0x161001;    // Fullscreen, Resume, Return, Quit, Pause in menu
constexpr uint64_t kSessionMask = 0x161803;  // plus Window scale and Volume

const char* const kQuickRestartText = "Applies with a quick restart when you close the menu";
const char* const kDiscUnavailableText = "Disc changes are unavailable in this game mode.";

DidezoRuntimeUi* s_model = nullptr;
const PsxMenuHost* s_host = nullptr;
SDL_Window* s_window = nullptr;
// Written by the event thread before it takes the lock.
std::atomic<float> s_display_scale{1.0f};
PsxHostVideoSettings s_video{};
int32_t s_renderer_count = 2;
int32_t s_selected_disc = 1;
bool s_pause_in_menu = false;
bool s_paused = false;
bool s_restart_armed = false;
int32_t s_restart_bits = 0;
char s_status_buffer[160];
char s_subtitle_buffer[96];
bool s_vsync_locked = false;
uint32_t s_held_buttons = 0;
// The pointer in window pixels and the left-button changes not yet handed to
// the menu's next frame. A hovered row is selected, so the pointer counts
// only from its last move until the next key or button press: a pointer
// resting over the menu does not take the selection back from the keys.
float s_pointer_x = -1.0f, s_pointer_y = -1.0f;
bool s_pointer_live = false;
bool s_pointer_changes[8];
int s_pointer_change_count = 0;
ImGuiContext* s_context = nullptr;
bool s_gl_ready = false;
uint64_t s_last_frame = 0;
float s_font_scale = 0.0f;
bool (*s_renderer_init)() = nullptr;
float (*s_scale_reader)(SDL_Window*) = nullptr;

// Filled at attach: renderer labels, VSync choices, disc maximum.
const char* s_renderer_labels[3];
const int32_t kRendererValues[3] = {0, 1, 2};
const char* const kVsyncLabels[4] = {"Off", "On", "Adaptive", "VRR"};
const int32_t kVsyncValues[4] = {0, 1, -1, 2};
const char* const kPortLabels[] = {"Port 1", "Port 2"};
const char* const kResolutionLabels[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAaLabels[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothingLabels[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureLabels[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDitherLabels[] = {"Off (true colour)", "Console", "Fine"};

constexpr uint32_t T = DIDEZO_RUNTIME_UI_TOGGLE, R = DIDEZO_RUNTIME_UI_RANGE, C = DIDEZO_RUNTIME_UI_CHOICE,
                   A = DIDEZO_RUNTIME_UI_ACTION;

const DidezoRuntimeUiItem kPsxItems[] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", C, 0, 1, 1,
     nullptr, 0, kRendererValues},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", T, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.", C, 0, 2, 1,
     kVsyncLabels, 3, kVsyncValues},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", R, 1, 1, 1, nullptr, 0,
     nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.", A, 0, 0, 1,
     nullptr, 0, nullptr},
};
constexpr size_t kPsxCount = sizeof kPsxItems / sizeof kPsxItems[0];

const DidezoRuntimeUiItem kReinsertItem = {"media.reinsert", "Disc", "Reinsert current disc",
                                           "Open and close the lid with the same disc.", A, 0, 0, 1, nullptr, 0,
                                           nullptr};
const DidezoRuntimeUiItem kSessionItems[] = {
    {"input.controller_port", "Input", "Controller 1 port",
     "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.", C, 0, 1, 1,
     kPortLabels, 2, nullptr},
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", A, 0, 0, 1, nullptr,
     0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", C, 0, 6, 1, kResolutionLabels, 7,
     nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.", C, 0, 2, 1,
     kAaLabels, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter",
     "A period TV look (colour and scanlines). Applies with a quick restart.", T, 0, 1, 1, nullptr, 0, nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
     T, 0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", C, 0, 2, 1,
     kSmoothingLabels, 3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", C, 0, 3, 1, kTextureLabels, 4,
     nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", C, 0, 2, 1,
     kDitherLabels, 3, nullptr},
};
constexpr size_t kSessionCount = sizeof kSessionItems / sizeof kSessionItems[0];

DidezoRuntimeUiItem s_items[kPsxCount + 1 + kSessionCount];

struct SessionKey {
    const char* key;
    int id;
};
const SessionKey kSessionKeys[] = {
    {"display.window_scale", 1},       {"audio.volume", 2},        {"input.controller_port", 3},
    {"media.reinsert", 4},             {"system.restart_game", 5}, {"graphics.internal_resolution", 6},
    {"graphics.pgxp", 7},              {"graphics.crt_filter", 8}, {"graphics.antialiasing", 9},
    {"display.scanlines", 10},         {"display.smoothing", 11},  {"display.texture_filtering", 12},
    {"display.dithering", 14},
};

bool is(const DidezoRuntimeUiItem* item, const char* key) { return item && item->key && std::strcmp(item->key, key) == 0; }

int session_of(const DidezoRuntimeUiItem* item) {
    if (!item || !item->key) return 0;
    for (const SessionKey& k : kSessionKeys)
        if (std::strcmp(k.key, item->key) == 0) return k.id;
    return 0;
}

bool has_session() { return s_host && s_host->session_get && s_host->session_set && s_host->session_enabled; }
bool netplay() { return s_host && s_host->netplay_active && s_host->netplay_active() != 0; }
int disc_count() { return s_host && s_host->disc_count ? std::max(s_host->disc_count(), 0) : 0; }

void close_menu() {
    if (s_model) didezo_runtime_ui_close(s_model);
}

void apply_video() {
    if (!s_host || !s_host->video_apply) return;
    const int r = s_host->video_apply(&s_video);
    if (r < 0) {
        status("Applies after the match");
        return;
    }
    s_restart_bits = (r & 7) | (s_restart_bits & kSessionRestartBit);
    if (s_restart_bits) status(kQuickRestartText);
}

int cb_get(void*, const DidezoRuntimeUiItem* item, int32_t* out) {
    if (const int id = session_of(item)) {
        int v = 0;
        if (!has_session() || !s_host->session_get(id, &v)) return 0;
        *out = v;
        return 1;
    }
    if (is(item, "display.fullscreen")) *out = s_video.window_mode;
    else if (is(item, "graphics.renderer")) *out = s_video.renderer_backend;
    else if (is(item, "graphics.render_thread")) *out = s_video.render_thread;
    else if (is(item, "graphics.present_thread")) *out = s_video.present_thread;
    else if (is(item, "graphics.vsync")) *out = s_video.vsync_mode;
    else if (is(item, "system.pause_in_menu")) *out = s_pause_in_menu ? 1 : 0;
    else if (is(item, "media.disc")) *out = s_selected_disc;
    else return 0;
    return 1;
}

int cb_set(void*, const DidezoRuntimeUiItem* item, int32_t value) {
    if (const int id = session_of(item)) {
        if (!has_session()) return 0;
        const int r = s_host->session_set(id, value);
        if (r == 1) return 1;
        if (r == 2) {
            s_restart_bits |= kSessionRestartBit;
            status(kQuickRestartText);
            return 1;
        }
        if (netplay()) status("Unavailable online");
        return 0;
    }
    if (is(item, "display.fullscreen")) {
        s_video.window_mode = value;
    } else if (is(item, "graphics.renderer")) {
        if (value < 0 || value >= s_renderer_count) return 0;
        s_video.renderer_backend = value;
    } else if (is(item, "graphics.render_thread")) {
        s_video.render_thread = value ? 1 : 0;
    } else if (is(item, "graphics.present_thread")) {
        s_video.present_thread = value ? 1 : 0;
    } else if (is(item, "graphics.vsync")) {
        s_video.vsync_mode = value;
    } else if (is(item, "system.pause_in_menu")) {
        s_pause_in_menu = value != 0;
        const bool open = s_model && didezo_runtime_ui_is_open(s_model);
        if (s_pause_in_menu && open && !s_paused) {
            if (s_host && s_host->set_paused) s_paused = s_host->set_paused(1) != 0;
        } else if ((!s_pause_in_menu || !open) && s_paused) {
            if (s_host && s_host->set_paused) s_host->set_paused(0);
            s_paused = false;
        }
        return 1;
    } else if (is(item, "media.disc")) {
        if (value < 1 || value > disc_count()) return 0;
        s_selected_disc = value;
        return 1;
    } else {
        return 0;
    }
    apply_video();
    return 1;
}

int cb_action(void*, const DidezoRuntimeUiItem* item) {
    if (!s_host) return 0;
    if (!is(item, "system.restart_game")) s_restart_armed = false;
    if (is(item, "system.resume")) {
        close_menu();
    } else if (is(item, "system.return_to_launcher") || is(item, "system.quit")) {
        close_menu();
        if (s_host->request_exit) s_host->request_exit(is(item, "system.quit") ? 0 : 1);
    } else if (is(item, "system.restart_game")) {
        if (!has_session() || !s_host->session_enabled(kPsxSessionRestartGame)) {
            status("Restart is unavailable online.");
            return 1;
        }
        if (!s_restart_armed) {
            s_restart_armed = true;
            status("Press again to restart the game. Unsaved progress is lost.");
            return 1;
        }
        s_restart_armed = false;
        s_restart_bits = 0;
        close_menu();
        s_host->session_set(kPsxSessionRestartGame, 1);
        if (s_host->request_exit) s_host->request_exit(2);
    } else if (is(item, "media.reinsert")) {
        if (has_session() && s_host->session_set(kPsxSessionReinsertDisc, 1)) close_menu();
        else status(kDiscUnavailableText);
    } else if (is(item, "media.insert")) {
        const int count = disc_count();
        const char* path = (s_selected_disc >= 1 && s_selected_disc <= count && s_host->disc_path)
                               ? s_host->disc_path(s_selected_disc)
                               : nullptr;
        if (!netplay() && path && path[0] && s_host->disc_insert) {
            const int r = s_host->disc_insert(s_selected_disc);
            if (r == 0) close_menu();
            else if (r == 3) status(kDiscUnavailableText);
            else status("That disc could not be inserted.");
        } else {
            status(count ? "No valid disc is selected, or disc changes are unavailable."
                         : "No disc roster is configured for this game.");
        }
    }
    return 1;
}

int cb_enabled(void*, const DidezoRuntimeUiItem* item) {
    if (const int id = session_of(item)) return has_session() && s_host->session_enabled(id) ? 1 : 0;
    if (is(item, "graphics.render_thread")) return s_video.renderer_backend == 1;
    if (is(item, "graphics.present_thread")) return s_video.renderer_backend == 1 && s_video.render_thread;
    if (is(item, "graphics.vsync")) return !s_vsync_locked;
    if (is(item, "media.insert")) return disc_count() > 0 && !netplay() && s_host && s_host->disc_insert;
    if (is(item, "media.disc")) return disc_count() > 0 && !netplay();
    return 1;
}

void cb_visibility(void*, int32_t open) {
    if (open) {
        if (s_model && s_model->section_count) {
            s_model->in_section = 0;
            s_model->section = 0;
            s_model->selected = 0;
        }
        if (s_host && s_host->video_get) s_host->video_get(&s_video);
        s_restart_bits = 0;
        s_restart_armed = false;
        const int mounted = s_host && s_host->disc_mounted ? s_host->disc_mounted() : 0;
        s_selected_disc = std::max(1, mounted);
        if (disc_count() >= 1) std::snprintf(s_subtitle_buffer, sizeof s_subtitle_buffer, "Mounted: Disc %d", mounted);
        else std::snprintf(s_subtitle_buffer, sizeof s_subtitle_buffer, "%s", "No disc roster configured");
        s_paused = false;
        if (s_pause_in_menu && s_host && s_host->set_paused) {
            s_paused = s_host->set_paused(1) != 0;
            if (!s_paused) status("Online: the game keeps running");
        }
        return;
    }
    if (s_paused && s_host && s_host->set_paused) s_host->set_paused(0);
    s_paused = false;
    if (s_restart_bits) {
        s_restart_bits = 0;
        if (s_host && s_host->request_exit) s_host->request_exit(2);
    }
}

void release_gl_locked() {
    if (!s_context) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s_context);
    if (s_gl_ready && !s_renderer_init) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(s_context);
    ImGui::SetCurrentContext(prev == s_context ? nullptr : prev);
    s_context = nullptr;
    s_gl_ready = false;
    s_font_scale = 0.0f;
    s_last_frame = 0;
}

void read_display_scale() {
    float s = !s_window ? 1.0f : s_scale_reader ? s_scale_reader(s_window) : SDL_GetWindowDisplayScale(s_window);
    s_display_scale = s > 0.0f ? s : 1.0f;
}

// Reads the game info: renderer choices, the variable-refresh VSync choice
// and whether an enabled mod feature needs VSync off.
void read_game_info(DidezoRuntimeUiItem& renderer, DidezoRuntimeUiItem& vsync) {
    DidezoLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    if (s_host->launcher_game_info) s_host->launcher_game_info(&info);
    s_renderer_count = info.renderer_count >= 1 && info.renderer_count <= 3 ? info.renderer_count : 2;
    for (int i = 0; i < 3; ++i) {
        const char* fallback = i == 0 ? "Software" : i == 1 ? "OpenGL" : "Vulkan";
        s_renderer_labels[i] = info.renderer_labels && i < info.renderer_count && info.renderer_labels[i]
                                   ? info.renderer_labels[i]
                                   : fallback;
    }
    renderer.choice_labels = s_renderer_labels;
    renderer.choice_count = static_cast<size_t>(s_renderer_count);
    renderer.max = s_renderer_count - 1;
    const bool vrr = info.vrr_offered != 0;
    vsync.choice_count = vrr ? 4 : 3;
    vsync.max = vrr ? 3 : 2;
    s_vsync_locked = false;
    const DidezoLauncherCModProvider* mods = info.mods;
    if (mods && mods->feature_count && mods->feature_get) {
        const int32_t n = mods->feature_count(mods->context);
        for (int32_t i = 0; i < n && !s_vsync_locked; ++i) {
            DidezoLauncherCModFeature f;
            std::memset(&f, 0, sizeof f);
            if (mods->feature_get(mods->context, i, &f) && f.enabled && f.vsync_off) s_vsync_locked = true;
        }
    }
}

int p_attach(void*, SDL_Window* window, void*, const PsxMenuHost* host) {
    std::lock_guard<std::mutex> g(lock());
    if (!host || host->abi != 2) return 0;
    s_window = window;
    read_display_scale();
    s_host = host;
    if (s_model) {
        didezo_runtime_ui_destroy(s_model);
        s_model = nullptr;
    }
    s_held_buttons = 0;
    s_restart_bits = 0;
    s_restart_armed = false;
    s_paused = false;
    s_subtitle_buffer[0] = 0;
    const int discs = disc_count();
    size_t n = 0;
    for (const DidezoRuntimeUiItem& it : kPsxItems) s_items[n++] = it;
    s_items[4].max = std::max(1, discs);
    read_game_info(s_items[0], s_items[3]);
    const bool session = has_session();
    if (session) {
        if (discs >= 1) s_items[n++] = kReinsertItem;
        for (const DidezoRuntimeUiItem& it : kSessionItems) s_items[n++] = it;
    }
    DidezoRuntimeUiStandardSpec spec{};
    spec.base.title = "Game menu";
    spec.base.subtitle = s_subtitle_buffer;
    spec.base.get_value = cb_get;
    spec.base.set_value = cb_set;
    spec.base.action = cb_action;
    spec.base.is_enabled = cb_enabled;
    spec.base.on_open_changed = cb_visibility;
    spec.base.theme_name = "psx";
    spec.base.select_label = "Enter / Cross";
    spec.base.back_label = "Esc / Circle";
    spec.window_scale_max = 4;
    spec.item_mask = session ? kSessionMask : kPlainMask;
    spec.extra_items = s_items;
    spec.extra_count = n;
    s_model = didezo_runtime_ui_create_standard(&spec);
    if (!s_model) {
        s_host = nullptr;
        return 0;
    }
    return 1;
}

int p_event(void*, const SDL_Event* event) { return sdl_event(event); }

int p_is_open(void*) {
    std::lock_guard<std::mutex> g(lock());
    return s_model && didezo_runtime_ui_is_open(s_model) ? 1 : 0;
}

void p_set_open(void*, int open, int, int) {
    std::lock_guard<std::mutex> g(lock());
    if (!s_model) return;
    if (open) didezo_runtime_ui_open(s_model);
    else didezo_runtime_ui_close(s_model);
}

void p_draw(void*, int width, int height) { draw(width, height); }

void p_detach(void*) {
    std::lock_guard<std::mutex> g(lock());
    release_gl_locked();
    if (s_model) {
        didezo_runtime_ui_close(s_model);
        didezo_runtime_ui_destroy(s_model);
        s_model = nullptr;
    }
    s_host = nullptr;
}

const PsxMenuProvider kProvider = {2, "didezo-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw,
                                   p_detach};

void toggle() {
    if (!s_model) return;
    if (didezo_runtime_ui_is_open(s_model)) didezo_runtime_ui_close(s_model);
    else didezo_runtime_ui_open(s_model);
}

void press(int code, bool repeat) {
    s_pointer_live = false;
    didezo_runtime_ui_handle_input(s_model, code, 1, repeat ? 1 : 0);
}

// GLSL 1.50 serves the game's 3.3 core context and compatibility ones alike.
bool real_renderer_init() { return ImGui_ImplOpenGL3_Init("#version 150"); }

}  // namespace

std::mutex& lock() {
    static std::mutex m;
    return m;
}

DidezoRuntimeUi* model() { return s_model; }

void status(const char* text) {
    std::snprintf(s_status_buffer, sizeof s_status_buffer, "%s", text ? text : "");
    if (s_model) didezo_runtime_ui_set_status(s_model, s_status_buffer);
}

void input(int code) {
    if (!s_model) return;
    if (code == DIDEZO_RUNTIME_UI_NAV_MENU) toggle();
    else press(code, false);
}

// Window points to pixels, as the menu is drawn in pixels.
void note_pointer(float x, float y) {
    const float density = s_window ? SDL_GetWindowPixelDensity(s_window) : 1.0f;
    const float d = density > 0.0f ? density : 1.0f;
    s_pointer_x = x * d;
    s_pointer_y = y * d;
    s_pointer_live = true;
}

void set_window(SDL_Window* window) {
    s_window = window;
    read_display_scale();
}

void release_gl() {
    std::lock_guard<std::mutex> g(lock());
    release_gl_locked();
}

void test_set_renderer_init(bool (*init)()) {
    std::lock_guard<std::mutex> g(lock());
    s_renderer_init = init;
}

void test_set_display_scale_reader(float (*read)(SDL_Window*)) { s_scale_reader = read; }

int sdl_event(const SDL_Event* e) {
    if (!e) return 0;
    if (e->type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED || e->type == SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED)
        read_display_scale();
    std::lock_guard<std::mutex> g(lock());
    if (!s_model) return 0;
    const bool open = didezo_runtime_ui_is_open(s_model) != 0;
    switch (e->type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
        const bool down = e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        const uint32_t bit = e->gbutton.button < 32 ? 1u << e->gbutton.button : 0u;
        const uint32_t chord = (1u << SDL_GAMEPAD_BUTTON_BACK) | (1u << SDL_GAMEPAD_BUTTON_LEFT_STICK);
        const bool was_chord = (s_held_buttons & chord) == chord;
        if (down) s_held_buttons |= bit;
        else s_held_buttons &= ~bit;
        if (down && !was_chord && (s_held_buttons & chord) == chord) {
            toggle();
            return 1;
        }
        if (!open) return 0;
        if (down) {
            switch (e->gbutton.button) {
            case SDL_GAMEPAD_BUTTON_SOUTH: press(DIDEZO_RUNTIME_UI_NAV_ACCEPT, false); break;
            case SDL_GAMEPAD_BUTTON_EAST: press(DIDEZO_RUNTIME_UI_NAV_BACK, false); break;
            case SDL_GAMEPAD_BUTTON_DPAD_UP: press(DIDEZO_RUNTIME_UI_NAV_UP, false); break;
            case SDL_GAMEPAD_BUTTON_DPAD_DOWN: press(DIDEZO_RUNTIME_UI_NAV_DOWN, false); break;
            case SDL_GAMEPAD_BUTTON_DPAD_LEFT: press(DIDEZO_RUNTIME_UI_NAV_LEFT, false); break;
            case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: press(DIDEZO_RUNTIME_UI_NAV_RIGHT, false); break;
            default: break;
            }
        }
        return 1;
    }
    case SDL_EVENT_KEY_DOWN: {
        const SDL_Keycode k = e->key.key;
        if (!e->key.repeat && (k == SDLK_F10 || (k == SDLK_L && (e->key.mod & SDL_KMOD_CTRL)))) {
            toggle();
            return 1;
        }
        if (!open) return 0;
        const bool rep = e->key.repeat;
        switch (k) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: press(DIDEZO_RUNTIME_UI_NAV_BACK, rep); break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: press(DIDEZO_RUNTIME_UI_NAV_ACCEPT, rep); break;
        case SDLK_RIGHT: press(DIDEZO_RUNTIME_UI_NAV_RIGHT, rep); break;
        case SDLK_LEFT: press(DIDEZO_RUNTIME_UI_NAV_LEFT, rep); break;
        case SDLK_DOWN: press(DIDEZO_RUNTIME_UI_NAV_DOWN, rep); break;
        case SDLK_UP: press(DIDEZO_RUNTIME_UI_NAV_UP, rep); break;
        default: break;
        }
        return 1;
    }
    case SDL_EVENT_MOUSE_MOTION:
        note_pointer(e->motion.x, e->motion.y);
        return 0;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        if (!open) return 0;
        note_pointer(e->button.x, e->button.y);
        if (e->button.button == SDL_BUTTON_LEFT && s_pointer_change_count < int(std::size(s_pointer_changes)))
            s_pointer_changes[s_pointer_change_count++] = e->type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        return 1;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: return open ? 1 : 0;
    default: return 0;
    }
}

void draw(int width, int height) {
    std::lock_guard<std::mutex> g(lock());
    if (!s_model || !didezo_runtime_ui_is_open(s_model) || width <= 0 || height <= 0) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    if (!s_context) {
        s_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(s_context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
    }
    ImGui::SetCurrentContext(s_context);
    if (!s_gl_ready) {
        s_gl_ready = s_renderer_init ? s_renderer_init() : real_renderer_init();
        if (!s_gl_ready) {
            ImGui::SetCurrentContext(prev);
            return;
        }
    }
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float h = std::max(0.1f, std::min(std::min(H / 480.0f, W / 640.0f),
                                            std::max(s_display_scale.load(), std::min(H / 720.0f, W / 1280.0f))));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(W / h, H / h);
    io.DisplayFramebufferScale = ImVec2(h, h);
    if (io.Fonts->Fonts.empty() || std::fabs(h - s_font_scale) > 0.001f) {
        io.Fonts->Clear();
        ImFontConfig cfg;
        cfg.SizePixels = 18.0f;
        cfg.RasterizerDensity = h;
        io.Fonts->AddFontDefault(&cfg);
        s_font_scale = h;
    }
    // The rows and buttons take clicks as well as the navigation codes.
    if (s_pointer_live) io.AddMousePosEvent(s_pointer_x / h, s_pointer_y / h);
    else io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < s_pointer_change_count; ++i) io.AddMouseButtonEvent(ImGuiMouseButton_Left, s_pointer_changes[i]);
    s_pointer_change_count = 0;
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    io.DeltaTime = (s_last_frame && now > s_last_frame && freq)
                       ? static_cast<float>(static_cast<double>(now - s_last_frame) / static_cast<double>(freq))
                       : 1.0f / 60.0f;
    s_last_frame = now;
    if (s_renderer_init == nullptr) ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    didezo_runtime_ui_render_imgui(s_model);
    ImGui::Render();
    if (s_renderer_init == nullptr) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(prev);
}

}  // namespace rui_psx

extern "C" const rui_psx::PsxMenuProvider* didezo_ui_psx_menu_provider(void) { return &rui_psx::kProvider; }

extern "C" void didezo_ui_psx_menu_input(int code) {
    std::lock_guard<std::mutex> g(rui_psx::lock());
    rui_psx::input(code);
}
