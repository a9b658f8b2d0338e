// The runtime Game menu: a small model of the in-game settings menu toolkit
// over the disc tray and, when available, the host's window and volume.
#include "host/runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "net/netplay_services.h"
#include "host/host_debug_services.h"
#include "host/disc_tray.h"
#include "host/frame_pacing.h"
#include "host/host_boot.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "host/host_video.h"
#include "host/host_window.h"
#include "host/window_mode.h"

namespace {

constexpr int kImageW = 640, kImageH = 480;

DidezoRuntimeUi* s_model = nullptr;
int s_selected_disc = 0;
int s_fallback = 1;
PsxRuntimeMenuHost s_host{};
bool s_has_host = false;
char s_status[64] = "";
uint32_t s_image[kImageW * kImageH];
uint32_t* s_test_pixels = nullptr;
int s_test_w = 0, s_test_h = 0;

const char* const kWindowModes[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kWindowScales[] = {"1x", "2x", "3x", "4x"};

DidezoRuntimeUiItem s_items[6];
size_t s_item_count = 0;

bool has_roster() { return psx_disc_tray_disc_count() > 0; }

// 0, 1 or 2 for the host's items, else -1.
int host_which(const DidezoRuntimeUiItem* item) {
    if (!item || !item->key) return -1;
    if (!std::strcmp(item->key, "display.fullscreen")) return 0;
    if (!std::strcmp(item->key, "display.window_scale")) return 1;
    if (!std::strcmp(item->key, "audio.volume")) return 2;
    return -1;
}

int item_enabled(void*, const DidezoRuntimeUiItem* item) {
    const int which = host_which(item);
    if (which >= 0) return !s_host.enabled || s_host.enabled(s_host.context, which) != 0;
    if (item && item->key && !std::strncmp(item->key, "media.", 6))
        return psx_disc_tray_disc_count() >= 1 && !psx_netplay_active();
    return 1;
}

int item_get(void*, const DidezoRuntimeUiItem* item, int32_t* out) {
    const int which = host_which(item);
    if (which >= 0 && s_has_host) {
        int v = 0;
        const int r = s_host.get(s_host.context, which, &v);
        if (out) *out = v;
        return r;
    }
    if (out) *out = s_selected_disc;
    return 1;
}

int item_set(void*, const DidezoRuntimeUiItem* item, int32_t value) {
    const int which = host_which(item);
    if (which >= 0) {
        if (!s_has_host || !item_enabled(nullptr, item)) return 0;
        return s_host.set(s_host.context, which, value);
    }
    return psx_runtime_menu_select_disc(value);
}

int item_action(void*, const DidezoRuntimeUiItem* item) {
    if (item && item->key && !std::strcmp(item->key, "media.insert")) psx_runtime_menu_insert();
    else psx_runtime_menu_close();
    return 0;
}

void build_items(int disc_max) {
    s_item_count = 0;
    auto add = [](DidezoRuntimeUiItem item) { s_items[s_item_count++] = item; };
    add({"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
         DIDEZO_RUNTIME_UI_RANGE, 1, disc_max, 1, nullptr, 0, nullptr});
    add({"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
         DIDEZO_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr});
    if (s_has_host) {
        add({"display.fullscreen", "Display", "Fullscreen", "Windowed, borderless or exclusive fullscreen.",
             DIDEZO_RUNTIME_UI_CHOICE, 0, 2, 1, kWindowModes, 3, nullptr});
        add({"display.window_scale", "Display", "Window size", "Window width in steps of 320 pixels; windowed mode only.",
             DIDEZO_RUNTIME_UI_CHOICE, 1, 4, 1, kWindowScales, 4, nullptr});
        add({"audio.volume", "Audio", "Volume", "Host output volume.", DIDEZO_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0,
             nullptr});
    }
    add({"system.resume", "Game", "Resume", "Return to your game without changing discs.", DIDEZO_RUNTIME_UI_ACTION, 0,
         0, 0, nullptr, 0, nullptr});
}

// The start-up host: the game window's mode and size, the master volume.
int window_height_for(int width) {
    int num = 4, den = 3;
    host_display_aspect(&num, &den);
    return width * den / (num > 1 ? num : 1);
}

int host_get(void*, int which, int* value) {
    int v = 0;
    if (which == 0) {
        v = g_window_fullscreen.mode;
    } else if (which == 1) {
        int w = 0, h = 0;
        if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
        v = psx_window_scale_for_width(w);
    } else if (which == 2) {
        v = host_volume_get();
    } else {
        return 0;
    }
    if (value) *value = v;
    return 1;
}

int host_set(void*, int which, int value) {
    if (which == 0) {
        if (value < 0 || value > 2 || !sdl_window) return 0;
        if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, value) != 0) return 0;
        // The pacing depends on the mode (a fullscreen display may be trusted for vsync).
        apply_present_cadence();
        return 1;
    }
    if (which == 1) {
        if (value < 1 || value > 4 || !sdl_window || g_window_fullscreen.mode != 0) return 0;
        return SDL_SetWindowSize(sdl_window, 320 * value, window_height_for(320 * value)) ? 1 : 0;
    }
    if (which == 2) {
        if (value < 0 || value > 100) return 0;
        host_volume_set(value);
        return 1;
    }
    return 0;
}

int host_enabled(void*, int which) { return which != 1 || g_window_fullscreen.mode == 0; }

}  // namespace

int psx_window_scale_for_width(int width) {
    if (width >= 1120) return 4;
    const int k = (width + 160) / 320;
    return k < 1 ? 1 : k;
}

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, host_get, host_set, host_enabled};

void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host) {
    s_has_host = host && host->get && host->set;
    s_host = s_has_host ? *host : PsxRuntimeMenuHost{};
}

DidezoRuntimeUi* psx_runtime_menu_init() {
    runtime_ui_toolkit()->destroy(s_model);
    s_model = nullptr;
    s_selected_disc = 0;
    s_fallback = 1;
    const int count = psx_disc_tray_disc_count();
    build_items(count > 0 ? count : 1);
    DidezoRuntimeUiSpec spec{};
    spec.title = "Game menu";
    spec.subtitle = s_status;
    spec.items = s_items;
    spec.item_count = s_item_count;
    spec.get_value = item_get;
    spec.set_value = item_set;
    spec.action = item_action;
    spec.is_enabled = item_enabled;
    spec.theme_name = "psx";
    spec.select_label = "Enter / Cross";
    spec.back_label = "Esc / Circle";
    s_model = runtime_ui_toolkit()->create(&spec);
    return s_model;
}

DidezoRuntimeUi* psx_runtime_menu_model() { return s_model; }

void psx_runtime_menu_set_fallback_enabled(int on) {
    s_fallback = on ? 1 : 0;
    if (!s_fallback) psx_runtime_menu_close();
}

extern "C" {

int psx_runtime_menu_open(void) {
    if (!s_model || !s_fallback || psx_netplay_active()) return 0;
    s_selected_disc = psx_disc_tray_mounted_disc();
    if (s_selected_disc > 0) std::snprintf(s_status, sizeof s_status, "Mounted: Disc %d", s_selected_disc);
    else std::snprintf(s_status, sizeof s_status, "%s", has_roster() ? "No disc inserted" : "No disc roster configured");
    if (s_selected_disc < 1) s_selected_disc = 1;
    runtime_ui_toolkit()->open(s_model);
    runtime_ui_toolkit()->set_status(s_model, nullptr);
    return 1;
}

void psx_runtime_menu_close(void) { runtime_ui_toolkit()->close(s_model); }

int psx_runtime_menu_is_open(void) { return runtime_ui_toolkit()->is_open(s_model); }

void psx_runtime_menu_input(int action, int repeat) {
    if (action < 0 || action > 6) return;
    runtime_ui_toolkit()->handle_input(s_model, action, 1, repeat);
}

int psx_runtime_menu_select_disc(int disc) {
    if (!psx_runtime_menu_is_open() || disc < 1 || disc > psx_disc_tray_disc_count() || psx_netplay_active()) return 0;
    s_selected_disc = disc;
    return 1;
}

int psx_runtime_menu_insert(void) {
    if (!psx_runtime_menu_is_open()) return 0;
    const int result = psx_disc_tray_cycle(s_selected_disc, PSX_DISC_TRAY_ORIGIN_MENU);
    if (result == PSX_DISC_TRAY_OK) {
        psx_runtime_menu_close();
        return 1;
    }
    if (psx_disc_tray_mounted_disc() < 1) std::snprintf(s_status, sizeof s_status, "No disc inserted");
    runtime_ui_toolkit()->set_status(s_model, result == PSX_DISC_TRAY_OPEN_FAILED
                                                  ? "Could not open that disc. Check its image files and try again."
                                                  : "Disc changes are unavailable in this game mode.");
    return 0;
}

int psx_runtime_menu_selected_disc(void) { return s_selected_disc; }

}  // extern "C"

int psx_runtime_menu_overlay_image(uint32_t** pixels, int* w, int* h) {
    if (s_test_pixels && s_test_w > 0 && s_test_h > 0) {
        if (pixels) *pixels = s_test_pixels;
        if (w) *w = s_test_w;
        if (h) *h = s_test_h;
        return 1;
    }
    if (!psx_runtime_menu_is_open()) return 0;
    for (uint32_t& p : s_image) p = 0xFF10151Cu;
    runtime_ui_toolkit()->render_argb8888(s_model, s_image, kImageW, kImageH, kImageW * 4);
    if (pixels) *pixels = s_image;
    if (w) *w = kImageW;
    if (h) *h = kImageH;
    return 1;
}

void psx_runtime_menu_test_set_overlay(uint32_t* pixels, int w, int h) {
    s_test_pixels = pixels;
    s_test_w = w;
    s_test_h = h;
}
