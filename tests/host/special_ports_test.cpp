// Light-gun coordinates, the picture rectangle, NeGcon ports and mouse
// motion arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "host/host_window.h"
#include "host/host_settings.h"
#include "host/special_ports.h"
#include "pad_fixture.h"

namespace {

TEST(GunconMapPointer, Goldens) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double nx, ny;
        uint32_t hs, he, vs, ve;
        int pal;
        uint16_t x, y;
    } cases[] = {
        // Default NTSC range: 600 * 8 / 53.693175 = 89.40, 3160 * 8 / 53.693175 = 470.82.
        {0.0, 0.0, 0, 0, 0, 0, 0, 78, 16},
        {1.0, 1.0, 0, 0, 0, 0, 0, 460, 255},
        {0.5, 0.5, 0, 0, 0, 0, 0, 269, 136},
        // PAL defaults: 624 * 8 / 53.203425 = 93.83, lines 20 + 288.
        {0.0, 0.0, 0, 0, 0, 0, 1, 83, 20},
        {1.0, 1.0, 0, 0, 0, 0, 1, 468, 307},
        // A game's own ranges.
        {0.5, 0.5, 608, 3168, 16, 256, 0, 270, 136},
        {0.0, 0.25, 1000, 2000, 40, 140, 0, 138, 65},
        {0.0, 0.0, 0, 0, 10, 20, 0, 78, 10},   // clipped to 16..20: span 4 from the game's start
        {0.0, 0.5, 0, 0, 300, 400, 0, 78, 136},  // nothing visible: default span
        {0.0, 0.0, 2000, 1000, 0, 0, 0, 78, 16},  // inverted horizontal range: defaults
        // Outside the picture, NaN included.
        {-0.001, 0.5, 0, 0, 0, 0, 0, 1, 10},
        {1.001, 0.5, 0, 0, 0, 0, 0, 1, 10},
        {0.5, -0.1, 0, 0, 0, 0, 0, 1, 10},
        {0.5, 1.5, 0, 0, 0, 0, 0, 1, 10},
        {nan, 0.5, 0, 0, 0, 0, 0, 1, 10},
        {0.5, nan, 0, 0, 0, 0, 0, 1, 10},
        // Extreme ranges stay within 2..65535.
        {1.0, 0.0, 0, 0xFFFFFFFFu, 0, 0, 0, 65535, 16},
        {0.0, 0.0, 0, 1, 0, 0, 0, 2, 16},
    };
    for (const Case& c : cases) {
        uint16_t x = 0, y = 0;
        guncon_map_pointer(c.nx, c.ny, c.hs, c.he, c.vs, c.ve, c.pal, &x, &y);
        EXPECT_EQ(x, c.x) << c.nx << "," << c.ny << " h " << c.hs << ".." << c.he;
        EXPECT_EQ(y, c.y) << c.nx << "," << c.ny << " v " << c.vs << ".." << c.ve;
    }
}

TEST(GunconPictureRect, CentredAtTheAspect) {
    struct Case {
        int w, h, num, den;
        int left, top, width, height;
    } cases[] = {
        {1920, 1080, 4, 3, 240, 0, 1440, 1080},
        {1024, 1080, 4, 3, 0, 156, 1024, 768},
        {1920, 1080, 16, 9, 0, 0, 1920, 1080},
        {1920, 1080, 0, 3, 240, 0, 1440, 1080},  // unusable aspect: 4:3
        {0, 0, 4, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int l = -1, t = -1, w = -1, h = -1;
        guncon_picture_rect(c.w, c.h, c.num, c.den, &l, &t, &w, &h);
        EXPECT_EQ(l, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(t, c.top) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.height) << c.w << "x" << c.h;
    }
    // The pointer one pixel left of a 1920 x 1080 window's 4:3 picture.
    int l, t, w, h;
    guncon_picture_rect(1920, 1080, 4, 3, &l, &t, &w, &h);
    uint16_t x = 0, y = 0;
    guncon_map_pointer((239.0 - l) / w, (540.0 - t) / h, 0, 0, 0, 0, 0, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 10);
}

class SpecialPortsTest : public kxtest::PadFixture {};

TEST_F(SpecialPortsTest, NegconPortFromKeyboardAndGamepad) {
    EXPECT_FALSE(sample_negcon_slot(0)) << "a pad port is not a NeGcon port";
    sio_set_port_device(0, SIO_DEVICE_NEGCON);
    sio_set_port_device(1, SIO_DEVICE_NEGCON);
    keyboard_player(1, kPadModelAnalog);
    input_.press(SDL_SCANCODE_X);  // Cross
    input_.press(SDL_SCANCODE_Q);  // L1
    ASSERT_TRUE(sample_negcon_slot(1));
    const uint8_t* r = g_pad.ports[1].negcon;
    EXPECT_EQ(r[2], 128);  // twist
    EXPECT_EQ(r[3], 255);  // I: Cross
    EXPECT_EQ(r[4], 0);    // II
    EXPECT_EQ(r[5], 255);  // L
    input_.clear();

    auto& pad = attach();
    gamepad_player(0, kPadModelAnalog);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    pad.button(SDL_GAMEPAD_BUTTON_WEST);  // Square
    ASSERT_TRUE(sample_negcon_slot(0));
    r = g_pad.ports[0].negcon;
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 255);  // I: the right trigger
    EXPECT_EQ(r[4], 255);  // II: Square
    EXPECT_EQ(r[5], 0);

    // Under the savestate guard the port is neutral.
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    pad.button(SDL_GAMEPAD_BUTTON_WEST, false);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH);
    savestate_input_guard_arm();
    ASSERT_TRUE(sample_negcon_slot(0));
    EXPECT_EQ(r[0], 0xFF);
    EXPECT_EQ(r[1], 0xFF);
    EXPECT_EQ(r[2], 128);
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[4], 0);
    EXPECT_EQ(r[5], 0);
}

TEST_F(SpecialPortsTest, MouseMotionCarriesFractions) {
    set_player_device(&g_players[0], "mouse", kPadModelAnalog);
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    mouse_ports_reset();
    g_host_settings.mouse_sensitivity = 1.0;
    mouse_ports_apply(0.6, -0.6, true, false, true);
    EXPECT_EQ(g_pad.ports[0].mouse_x, 0);
    EXPECT_EQ(g_pad.ports[0].mouse_y, 0);
    EXPECT_EQ(g_pad.ports[0].mouse_buttons, 1);
    mouse_ports_apply(0.6, -0.6, false, true, true);
    EXPECT_EQ(g_pad.ports[0].mouse_x, 1);
    EXPECT_EQ(g_pad.ports[0].mouse_y, -1);
    EXPECT_EQ(g_pad.ports[0].mouse_buttons, 2);

    g_host_settings.mouse_sensitivity = 2.5;
    mouse_ports_apply(3.0, 1.0, false, false, true);  // 7.5 + 0.2, 2.5 - 0.2
    EXPECT_EQ(g_pad.ports[0].mouse_x, 8);
    EXPECT_EQ(g_pad.ports[0].mouse_y, 1);

    // Released capture: motion and buttons cleared, remainders forgotten.
    mouse_ports_apply(100.0, 100.0, true, true, false);
    EXPECT_EQ(g_pad.ports[0].mouse_x, 0);
    EXPECT_EQ(g_pad.ports[0].mouse_buttons, 0);
    g_host_settings.mouse_sensitivity = 1.0;
    mouse_ports_apply(0.6, 0.0, false, false, true);
    EXPECT_EQ(g_pad.ports[0].mouse_x, 0);
    mouse_ports_apply(1e30, -1e30, false, false, true);  // huge motion is held, not undefined
    EXPECT_EQ(g_pad.ports[0].mouse_x, 1024);
    EXPECT_EQ(g_pad.ports[0].mouse_y, -1024);
}

TEST_F(SpecialPortsTest, LightGunFollowsThePointerInTheWindow) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("gun", 640, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    sdl_window = window;
    if (!host_window_focused()) {
        sdl_window = nullptr;
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "the dummy window has no input focus";
    }
    set_player_device(&g_players[0], "guncon", kPadModelAnalog);
    sio_set_port_device(0, SIO_DEVICE_GUNCON);
    auto read = [] {
        const uint8_t* r = g_pad.ports[0].guncon;
        return std::vector<int>{r[0] | r[1] << 8, r[2] | r[3] << 8, r[4] | r[5] << 8};
    };
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    uint16_t want_x, want_y;
    guncon_map_pointer(0.0, 0.5, x1, x2, y1, y2, psx_video_timing_is_pal(), &want_x, &want_y);

    SDL_WarpMouseInWindow(window, 0.0f, 240.0f);
    SDL_PumpEvents();
    input_.press(513);  // the trigger's default binding: the left mouse button
    sample_pointer_ports();
    EXPECT_EQ(read(), (std::vector<int>{0xFFFF & ~0x2000, want_x, want_y}));

    input_.clear();
    input_.press(SDL_SCANCODE_W);  // offscreen shot: trigger with no light
    sample_pointer_ports();
    EXPECT_EQ(read(), (std::vector<int>{0xFFFF & ~0x2000, 1, 10}));

    input_.clear();
    psx_host_set_ui_capture(1);  // aim suspended
    input_.press(513);
    sample_pointer_ports();
    EXPECT_EQ(read(), (std::vector<int>{0xFFFF, 1, 10}));
    psx_host_set_ui_capture(0);

    sdl_window = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
