// Screen tests of the launcher: its frame loop in a real window under Xvfb
// (Mesa llvmpipe) on a model the test fills, with pushed SDL events (keys,
// mouse, virtual gamepads), a fixed ImGui time step, every item's id,
// rectangle, label, state and tooltip per frame, and the framebuffer compared
// with small golden PNGs.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;

namespace kxtest {

struct ScreenItem {
    unsigned id = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // logical units
    std::string label;
    int status = 0;      // ImGuiItemStatusFlags
    int item_flags = 0;  // ImGuiItemFlags (disabled and the like)
    std::string tooltip;
    bool disabled() const;
    float cx() const { return (x0 + x1) * 0.5f; }
    float cy() const { return (y0 + y1) * 0.5f; }
};

class LauncherScreenHarness {
public:
    LauncherScreenHarness();
    ~LauncherScreenHarness();
    // Opens the window; an empty text when it did, else why the test skips.
    std::string open(int width = 640, int height = 400);

    // Runs launcher_backend_run. `each_frame` runs after each frame is drawn
    // and before it is presented; events pushed there arrive in the next
    // frame. Returns the verdict.
    int run(const std::function<void(int frame)>& each_frame);

    // A selected, accepted disc image, so PLAY is enabled (without a path:
    // nothing is prepared while idle).
    void make_launchable();

    // Items submitted in a frame (from frame 1 on), in submission order.
    const std::vector<ScreenItem>& items(int frame) const;
    // The first item of the frame whose label starts with `label`; null when none.
    const ScreenItem* find(int frame, const std::string& label) const;

    // Pushed events (pixel coordinates for the mouse).
    void key(SDL_Keycode key, bool down, bool repeat = false);
    // Down now; up by a later release(). Dear ImGui lets an item that allows
    // overlap (a tab) take a press only when the pointer was over it the
    // frame before, as a real pointer is: move() there a frame earlier.
    void click(float px, float py, int button = SDL_BUTTON_LEFT);
    void release();
    void move(float px, float py);  // the pointer only
    void quit();
    // A virtual gamepad that launcher_input_poll finds; returns its id.
    SDL_JoystickID attach_pad();
    // One with the given name, vendor and product: pads alike in all three
    // share their GUID.
    SDL_JoystickID attach_pad(const char* name, uint16_t vendor, uint16_t product);
    void pad_button(SDL_JoystickID pad, int button, bool down);

    // The framebuffer, top row first.
    std::vector<uint8_t> read_rgb(int* width, int* height) const;
    // Compares the framebuffer, averaged over 4 x 4 blocks, with
    // tests/fixtures/launcher/golden/<name>.png; KX_UPDATE_GOLDENS=1 writes it.
    // A crop (logical units, scaled to pixels) compares only that part.
    struct Crop {
        float x, y, w, h;  // w = 0: the whole frame
    };
    testing::AssertionResult matches_golden(const std::string& name, int tolerance = 6, Crop crop = Crop()) const;

    // Runs inside each frame after the screens drew and before the frame is
    // rendered: a test draws the pieces it checks there. Its items count to
    // the frame they were drawn in.
    std::function<void(int frame)> each_ui;

    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> model;
    LauncherTheme theme{};
    float time_step = 1.0f / 60.0f;

private:
    std::map<std::string, std::string> saved_env_;
    std::vector<SDL_Joystick*> pads_;
    bool mouse_down_ = false;
    int mouse_button_ = SDL_BUTTON_LEFT;
    float mx_ = 0, my_ = 0;
};

}  // namespace kxtest

// Skips the test (with the reason) when the harness cannot open a window.
#define KX_SCREEN_OR_SKIP(harness, ...)                          \
    do {                                                         \
        const std::string why_ = (harness).open(__VA_ARGS__);    \
        if (!why_.empty()) GTEST_SKIP() << why_;                 \
    } while (0)
