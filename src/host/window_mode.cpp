// The initial window size and place, fitted to the primary display's usable
// area (main thread, at start-up).
#include "host/window_mode.h"

#include <algorithm>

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
