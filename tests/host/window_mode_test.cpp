// The initial window: its size fitted to the display's usable area with the
// display aspect kept, and its place centred in that area.
#include "host/window_mode.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowFit, SizeFitsTheUsableArea) {
    struct Case {
        const char* what;
        int request, num, den, usable_w, usable_h;
        int width, height;
    };
    const Case cases[] = {
        {"default on 1080 lines", 0, 4, 3, 1920, 1080, 960, 720},
        {"default on 600 lines", 0, 4, 3, 800, 600, 640, 480},
        {"too wide for 1024x768", 1280, 4, 3, 1024, 768, 1024, 768},
        {"too tall for 1024x740", 1280, 4, 3, 1024, 740, 986, 739},
        {"7680 on 1920x1080", 7680, 4, 3, 1920, 1080, 1440, 1080},
        {"16:9 on 1024x768", 1280, 16, 9, 1024, 768, 1024, 576},
        {"raised to 640", 320, 4, 3, 1920, 1080, 640, 480},
        {"area unknown: as asked", 7680, 4, 3, 0, 0, 7680, 5760},
        {"area unknown: default", 0, 4, 3, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        int w = c.request, h = 0;
        window_fit_to_area(&w, &h, c.num, c.den, c.usable_w, c.usable_h);
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        if (c.usable_w > 0) {
            EXPECT_LE(w, c.usable_w) << c.what;
            EXPECT_LE(h, c.usable_h) << c.what;
        }
    }
}

// On SDL's dummy display: the size and place come from its usable area.
TEST(WindowFit, DisplayAreaSizesAndCentresTheWindow) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Rect area{};
    if (!SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &area) || area.w <= 0 || area.h <= 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "the video driver reports no usable display area";
    }
    int w = 7680, h = 0;
    EXPECT_TRUE(clamp_window_aspect(&w, &h, 4, 3));
    EXPECT_LE(w, area.w);
    EXPECT_LE(h, area.h);
    int x = -1, y = -1;
    ASSERT_TRUE(window_centred_position(w, h, &x, &y));
    EXPECT_EQ(x, area.x + (area.w - w) / 2);
    EXPECT_EQ(y, area.y + (area.h - h) / 2);
    ASSERT_TRUE(window_centred_position(area.w + 200, area.h + 100, &x, &y));
    EXPECT_EQ(x, area.x);  // never off the area's top-left
    EXPECT_EQ(y, area.y);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
