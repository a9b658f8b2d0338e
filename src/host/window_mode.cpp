// The initial window size and place, fitted to the primary display's usable
// area (main thread, at start-up).
#include "host/window_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/host_debug_services.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/present.h"
#include "render/gl/gl_backend.h"
#include "base/env_switches.h"

namespace {

constexpr int kMinWindowWidth = 640;

// The primary display's usable area; false when SDL cannot tell.
bool usable_area(SDL_Rect* area) {
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    return display != 0 && SDL_GetDisplayUsableBounds(display, area) && area->w > 0;
}

}  // namespace

void window_fit_to_area(int* width, int* height, int num, int den, int usable_w, int usable_h) {
    int64_t w = *width;
    if (usable_w > 0 && usable_h > 0) {
        if (w <= 0) w = int64_t(std::max(2, usable_h / 360)) * 240 * num / den;
        w = std::min<int64_t>(std::max<int64_t>(w, kMinWindowWidth), usable_w);
        if (w * den / num > usable_h) w = int64_t(num) * usable_h / den;
    } else {
        w = w <= 0 ? std::max<int64_t>(kMinWindowWidth, int64_t(num) * 480 / den)
                   : std::max<int64_t>(w, kMinWindowWidth);
    }
    *width = int(w);
    *height = int(w * den / num);
}

bool clamp_window_aspect(int* width, int* height, int num, int den) {
    if (!width || !height || num <= 0 || den <= 0) return false;
    SDL_Rect area{};
    const bool known = usable_area(&area);
    window_fit_to_area(width, height, num, den, known ? area.w : 0, known ? area.h : 0);
    return known;
}

bool window_centred_position(int width, int height, int* x, int* y) {
    SDL_Rect area{};
    if (!x || !y || !usable_area(&area)) return false;
    // A window larger than the area keeps its top-left corner on screen.
    *x = area.x + std::max(0, (area.w - width) / 2);
    *y = area.y + std::max(0, (area.h - height) / 2);
    return true;
}

PsxWindowFullscreen g_window_fullscreen;

int psx_window_fullscreen_start(SDL_Window* window, int mode) {
    g_window_fullscreen = PsxWindowFullscreen{};
    return psx_window_fullscreen_set(window, &g_window_fullscreen, mode);
}

namespace {

// The exclusive mode for a display: the desktop's, or with
// PSX_EXCLUSIVE_REFRESH_HZ the closest mode at that refresh when it keeps the
// desktop's size and lies within 0.2% of the asked rate.
bool exclusive_mode(SDL_DisplayID display, SDL_DisplayMode* out) {
    const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(display);
    if (!desktop) return false;
    if (!SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, desktop->refresh_rate, true, out))
        return false;
    if (const auto given = base_env_real("PSX_EXCLUSIVE_REFRESH_HZ", -HUGE_VAL, HUGE_VAL)) {
        const double hz = *given;
        SDL_DisplayMode m{};
        if (hz >= 30.0 && hz <= 1000.0 &&
            SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, float(hz), true, &m) &&
            m.w == desktop->w && m.h == desktop->h && std::fabs(m.refresh_rate - hz) <= hz * 0.002)
            *out = m;
    }
    return true;
}

}  // namespace

int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    if (state->mode == 0) {
        const SDL_WindowFlags f = SDL_GetWindowFlags(window);
        state->maximized = (f & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
        state->bordered = (f & SDL_WINDOW_BORDERLESS) ? 0 : 1;
        state->resizable = (f & SDL_WINDOW_RESIZABLE) ? 1 : 0;
        if (state->maximized) {
            SDL_RestoreWindow(window);
            SDL_SyncWindow(window);
        }
        SDL_GetWindowPosition(window, &state->x, &state->y);
        SDL_GetWindowSize(window, &state->w, &state->h);
        state->cursor_shown = SDL_CursorVisible() ? 1 : 0;
    }
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    SDL_DisplayMode exclusive{};
    if (mode == 1) {
        SDL_Rect bounds{};
        if (!display || !SDL_GetDisplayBounds(display, &bounds)) return -1;
    } else if (mode == 2) {
        if (!display || !exclusive_mode(display, &exclusive)) return -1;
    }
    if (!SDL_SetWindowFullscreen(window, false)) return -1;
    if (!SDL_SetWindowFullscreenMode(window, mode == 2 ? &exclusive : nullptr)) return -1;
    SDL_RestoreWindow(window);
    SDL_SyncWindow(window);
    if (mode == 1) {
        if (!SDL_SetWindowFullscreen(window, true)) return -1;
        state->mode = 1;
        SDL_HideCursor();
        return 0;
    }
    SDL_SetWindowBordered(window, state->bordered != 0);
    SDL_SetWindowResizable(window, state->resizable != 0);
    if (state->w > 0 && state->h > 0) SDL_SetWindowSize(window, state->w, state->h);
    SDL_SetWindowPosition(window, state->x, state->y);
    if (mode == 2) {
        if (!SDL_SetWindowFullscreen(window, true)) return -1;
    } else if (state->maximized) {
        SDL_MaximizeWindow(window);
    }
    SDL_SyncWindow(window);
    state->mode = mode;
    if (mode == 0 && state->cursor_shown) SDL_ShowCursor();
    else SDL_HideCursor();
    return 0;
}

extern "C" int psx_debug_window_size(int width, int height) {
    if (width < 64 || width > 16384 || height < 64 || height > 16384 || !sdl_window) return 0;
    // The render thread may be drawing to the window's surfaces: it lends the
    // context for the resize and gets it back at once.
    const int held = gl_renderer_render_thread_held();
    gl_renderer_render_thread_sync("window_size");
    const int ok = SDL_SetWindowSize(sdl_window, width, height) ? 1 : 0;
    if (!held) gl_renderer_render_thread_return();
    return ok;
}
