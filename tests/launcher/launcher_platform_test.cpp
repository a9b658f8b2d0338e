// The launcher platform: a real window under Xvfb (sizing, placement, scale,
// the least frame loop drawn with Dear ImGui and read back, textures),
// virtual gamepads, and SDL's file dialogs through a stand-in zenity.
#include "launcher/launcher_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "support/disc_images.h"
#include "support/png_read.h"
#include "support/png_write.h"
#include "support/xvfb_display.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

using kxtest::ScopedEnv;

// A window test: the X server of the test run, SDL on its x11 driver, and
// SDL shut down afterwards.
class LauncherWindowTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string display = kxtest::xvfb_display();
        if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
        env.set("DISPLAY", display.c_str());
        env.set("SDL_VIDEODRIVER", "x11");
        env.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env.set("GALLIUM_DRIVER", "llvmpipe");
        env.set("PSX_LAUNCHER_SCRIPT", nullptr);
        env.set("LNG_FORCE_USABLE_BOUNDS", nullptr);
        env.set("LNG_FORCE_SCALE", nullptr);
        launcher_platform_test_set_window({});
        // SDL (and its X connection) stays up between windows: Xvfb resets
        // when its last client leaves, and a quick reconnect can miss it.
        launcher_platform_set_quit_sdl(0);
    }
    void TearDown() override {
        launcher_backend_test_set_frame_hook(nullptr);
        if (platform.window) launcher_platform_close(&platform);
        launcher_platform_set_quit_sdl(1);
    }
    bool open(int w, int h) {
        testing::internal::CaptureStderr();
        const int ok = launcher_platform_open(&platform, "Demo - Launcher", w, h);
        log = testing::internal::GetCapturedStderr();
        return ok == 1;
    }

    ScopedEnv env;
    LauncherPlatform platform{};
    std::string log;
    kxtest::TempDir tmp;
};

// A TGA header claiming the size (the probe reads no further).
void write_tga_header(const fs::path& p, int w, int h) {
    std::vector<uint8_t> b(18 + 12, 0);
    b[2] = 2;  // uncompressed true colour
    b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
    b[16] = 24;
    kxtest::write_bytes(p, b);
}

}  // namespace

TEST_F(LauncherWindowTest, OpensAnOpenGlWindowShrunkToTheUsableBounds) {
    env.set("LNG_FORCE_USABLE_BOUNDS", "1024x700");
    ASSERT_TRUE(open(1280, 800)) << log;
    EXPECT_NE(log.find("[launcher] SDL runtime 3."), std::string::npos) << log;
    ASSERT_NE(platform.window, nullptr);
    ASSERT_NE(platform.gl_context, nullptr);
    const LauncherPlatformOpenRequest& r = launcher_platform_test_last_open();
    EXPECT_EQ(r.created_width, 960);
    EXPECT_EQ(r.created_height, 600);
    // The 1,280 x 800 target does not fit 1,024 x 700 less the margins:
    // clipped to the room and maximised.
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(platform.window, &top, &left, &bottom, &right);
    EXPECT_EQ(r.maximised, 1);
    EXPECT_EQ(r.placed_width, 1024 - 32 - left - right);
    EXPECT_EQ(r.placed_height, 700 - 32 - top - bottom);
    int major = 0, minor = 0, profile = 0, depth = -1;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    EXPECT_EQ(major * 10 + minor, 33);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
    EXPECT_EQ(depth, 0);

    // A request that fits is placed at its own size.
    launcher_platform_close(&platform);
    EXPECT_EQ(platform.window, nullptr);
    ASSERT_TRUE(open(640, 400)) << log;
    EXPECT_EQ(launcher_platform_test_last_open().created_width, 640);
    EXPECT_EQ(launcher_platform_test_last_open().maximised, 0);

    // Zero bounds are ignored (the display's are used).
    launcher_platform_close(&platform);
    env.set("LNG_FORCE_USABLE_BOUNDS", "0x0");
    ASSERT_TRUE(open(640, 400)) << log;
    EXPECT_EQ(launcher_platform_test_last_open().created_width, 640);
}

TEST_F(LauncherWindowTest, HiddenOnlyForAHiddenScript) {
    struct Case {
        const char* script;
        const char* hidden;
        bool expect_hidden;
    };
    for (const Case& c : {Case{"s.txt", "1", true}, Case{nullptr, "1", false}, Case{"s.txt", nullptr, false}}) {
        env.set("LNG_SCRIPT", c.script);
        env.set("LNG_TEST_HIDDEN", c.hidden);
        ASSERT_TRUE(open(320, 240)) << log;
        EXPECT_EQ((SDL_GetWindowFlags(platform.window) & SDL_WINDOW_HIDDEN) != 0, c.expect_hidden);
        launcher_platform_close(&platform);
    }
}

TEST_F(LauncherWindowTest, ForcedScale) {
    ASSERT_TRUE(open(640, 400)) << log;
    int w = 0, h = 0;
    SDL_GetWindowSize(platform.window, &w, &h);
    struct Case {
        const char* scale;
        float ui;
        int divisor;
    };
    for (const Case& c : {Case{"1", 1.0f, 1}, Case{"2", 2.0f, 2}, Case{"5", 1.0f, 1}, Case{"", 1.0f, 1}}) {
        env.set("LNG_FORCE_SCALE", c.scale);
        launcher_platform_refresh_metrics(&platform);
        EXPECT_FLOAT_EQ(platform.display_scale, c.ui) << c.scale;
        EXPECT_EQ(platform.logical_width, w / c.divisor) << c.scale;
        EXPECT_EQ(platform.logical_height, h / c.divisor) << c.scale;
        EXPECT_FLOAT_EQ(platform.pixel_ratio, float(w) / float(w / c.divisor)) << c.scale;
        EXPECT_EQ(platform.pixel_width, w) << c.scale;
    }
}

TEST_F(LauncherWindowTest, FrameLoopDrawsAndClosesWithTheWindow) {
    ASSERT_TRUE(open(640, 400)) << log;
    LauncherModel model{};
    model.title = "Demo Title";
    model.view = 1;
    std::vector<uint8_t> rgb;
    int pw = 0, ph = 0, frames = 0;
    launcher_backend_test_set_frame_hook([&](LauncherPlatform* p, int frame) {
        frames = frame + 1;
        if (frame != 2) return;
        pw = p->pixel_width;
        ph = p->pixel_height;
        std::vector<uint8_t> rows(size_t(pw) * ph * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, pw, ph, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        rgb.resize(rows.size());
        for (int y = 0; y < ph; ++y)  // bottom-up to top-down
            std::copy_n(rows.begin() + size_t(ph - 1 - y) * pw * 3, size_t(pw) * 3, rgb.begin() + size_t(y) * pw * 3);
        SDL_Event e{};
        e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        e.window.windowID = SDL_GetWindowID(p->window);
        SDL_PushEvent(&e);
    });
    const LauncherTheme theme = launcher_theme_by_name("psx");
    EXPECT_EQ(launcher_backend_run(&platform, &model, &theme), 2);  // closed
    EXPECT_EQ(frames, 4);  // the frame that reads the close still draws
    ASSERT_EQ(rgb.size(), size_t(pw) * ph * 3);
    if (const char* keep = std::getenv("KX_KEEP_LAUNCHER_PNG")) test_write_png_rgb(keep, pw, ph, rgb);
    // The main window (text, PLAY) draws more than the clear colour.
    std::set<uint32_t> colours;
    size_t bright = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        colours.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
        bright += rgb[i] > 180 && rgb[i + 1] > 180 && rgb[i + 2] > 180 ? 1 : 0;
    }
    EXPECT_GE(colours.size(), 3u);
    EXPECT_GT(bright, 50u);  // text pixels
    // The window's background is the theme's.
    const size_t corner = (size_t(ph - 2) * pw + 2) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[corner + c], theme.bg[c] * 255.0f, 1.5f) << c;
}

TEST_F(LauncherWindowTest, ScriptedRunResizesTakesAShotAndQuits) {
    const std::string shot = (tmp / "s.png").string();
    const std::string script = "size:1280x800;view:settings;wait:3;shot:" + shot + ";quit";
    env.set("LNG_SCRIPT", script.c_str());
    env.set("LNG_TEST_HIDDEN", "1");
    ASSERT_TRUE(open(640, 400)) << log;
    ASSERT_TRUE(SDL_GetWindowFlags(platform.window) & SDL_WINDOW_HIDDEN);
    auto model = std::make_unique<LauncherModel>();
    model->title = "Demo Title";
    int frames = 0;
    launcher_backend_test_set_frame_hook([&](LauncherPlatform*, int frame) { frames = frame + 1; });
    const LauncherTheme theme = launcher_theme_by_name("psx");
    testing::internal::CaptureStderr();
    const int result = launcher_backend_run(&platform, model.get(), &theme);
    const std::string err = testing::internal::GetCapturedStderr();
    env.set("LNG_SCRIPT", nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(model->exit_request, 2);
    EXPECT_EQ(model->view, 1);
    EXPECT_EQ(frames, 8);  // size, view, wait, three idle frames, shot, quit
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(platform.window, &pw, &ph);
    EXPECT_EQ(pw, 1280);
    EXPECT_EQ(ph, 800);
    EXPECT_NE(err.find("[dbg] script: 5 commands\n"), std::string::npos) << err;
    const std::string line = "[dbg] shot -> " + shot + " (" + std::to_string(pw) + "x" + std::to_string(ph) + ")\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(shot, w, h, rgb));
    EXPECT_EQ(w, pw);
    EXPECT_EQ(h, ph);
    // The picture is the drawn frame, not an empty buffer.
    std::set<uint32_t> colours;
    for (size_t i = 0; i < rgb.size(); i += 3)
        colours.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    EXPECT_GE(colours.size(), 3u);
}

TEST_F(LauncherWindowTest, EntryRunsTheRealWindowUntilItClosesAndRemembersItsSize) {
    const std::string config = (tmp / "config.ini").string();
    DidezoLauncherCGameInfo info{};
    info.title = "Demo";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.config_path = config.c_str();
    kxtest::write_text(tmp / "launcher-window.ini", "logical_width=500\nlogical_height=300\n");
    DidezoLauncherCSettings settings{};
    int frames = 0;
    launcher_backend_test_set_frame_hook([&](LauncherPlatform*, int frame) {
        frames = frame + 1;
        SDL_Event e{};
        e.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&e);
    });
    char out[256] = "stale";
    testing::internal::CaptureStderr();
    const int r = didezo_launcher_run_window("Demo - Launcher", &settings, &info, nullptr, "/d.cue", out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 1) << err;  // closed
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(launcher_platform_test_last_open().created_width, 500);
    std::FILE* f = std::fopen((tmp / "launcher-window.ini").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    (void)std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_NE(std::string(text).find("logical_width=500\nlogical_height=300\n"), std::string::npos) << text;
}

TEST_F(LauncherWindowTest, TexturesAndColourKey) {
    ASSERT_TRUE(open(320, 240)) << log;
    // 3 x 1: the key colour, a colour one step off, the key colour again.
    const fs::path png = tmp / "key.png";
    ASSERT_TRUE(test_write_png_rgb(png.string(), 3, 1, {10, 20, 30, 11, 20, 30, 10, 20, 30}));
    auto alphas = [](const LauncherTexture& t) {
        std::vector<uint8_t> px(size_t(t.width) * t.height * 4);
        glBindTexture(GL_TEXTURE_2D, t.name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<int> a;
        for (size_t i = 3; i < px.size(); i += 4) a.push_back(px[i]);
        return a;
    };
    struct Case {
        int tolerance;
        std::vector<int> alpha;
    };
    for (const Case& c : {Case{0, {0, 255, 0}}, Case{1, {0, 0, 0}}, Case{-5, {0, 255, 0}}}) {
        LauncherTexture t = launcher_texture_load_colorkey(png.c_str(), c.tolerance);
        ASSERT_NE(t.name, 0u);
        EXPECT_EQ(t.width, 3);
        EXPECT_EQ(alphas(t), c.alpha) << c.tolerance;
        launcher_texture_free(&t);
        EXPECT_EQ(t.name, 0u);
    }
    LauncherTexture plain = launcher_texture_load(png.c_str());
    EXPECT_EQ(alphas(plain), (std::vector<int>{255, 255, 255}));
    launcher_texture_free(&plain);

    // Refused: too many pixels, not an image, nothing given.
    write_tga_header(tmp / "huge.tga", 5000, 4000);
    EXPECT_EQ(launcher_texture_load((tmp / "huge.tga").c_str()).name, 0u);
    kxtest::write_text(tmp / "text.png", "not an image");
    EXPECT_EQ(launcher_texture_load((tmp / "text.png").c_str()).name, 0u);
    EXPECT_EQ(launcher_texture_load(nullptr).name, 0u);
    int w = -1, h = -1;
    EXPECT_EQ(launcher_image_load_rgba((tmp / "text.png").c_str(), &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(launcher_texture_from_rgba(px, 0, 1).name, 0u);
    LauncherTexture one = launcher_texture_from_rgba(px, 1, 1);
    EXPECT_NE(one.name, 0u);
    launcher_texture_free(&one);
    launcher_platform_set_icon(&platform, png.c_str());  // a real icon; no crash
}

TEST(LauncherGamepads, NinthPadIsReportedButNotOpened) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    auto attach = [] {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = "Virtual Pad";
        return SDL_AttachVirtualJoystick(&desc);
    };
    std::vector<SDL_JoystickID> pads;
    for (int i = 0; i < 8; ++i) pads.push_back(attach());
    LauncherGamepadReport r[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_input_poll(r, 8, 0), 8);
    const std::string opened = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_input_open_count(), 8);
    EXPECT_NE(opened.find("[launcher] gamepad opened: id="), std::string::npos) << opened;
    EXPECT_STREQ(r[0].name, "Virtual Pad");

    // A pad leaves and a ninth arrives: while the leaver still holds its
    // slot, the newcomer is reported but stays unopened.
    SDL_DetachVirtualJoystick(pads[0]);
    const SDL_JoystickID ninth = attach();
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_input_poll(r, 8, 0), 8);
    testing::internal::GetCapturedStderr();
    bool reported = false;
    for (const auto& rec : r) reported = reported || rec.id == int32_t(ninth);
    EXPECT_TRUE(reported);
    EXPECT_EQ(launcher_input_open_count(), 7);
    EXPECT_TRUE(launcher_input_gamepad_at_rest(int32_t(ninth)));  // unknown id
    EXPECT_EQ(launcher_input_gamepad_button_mask(int32_t(ninth)), 0u);
    testing::internal::CaptureStderr();
    launcher_input_poll(r, 8, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_input_open_count(), 8);

    // Button state of an open pad.
    SDL_Joystick* joy = SDL_OpenJoystick(pads[1]);
    SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_UpdateJoysticks();
    EXPECT_EQ(launcher_input_gamepad_button_mask(int32_t(pads[1])), 1u << SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_FALSE(launcher_input_gamepad_at_rest(int32_t(pads[1])));
    SDL_SetJoystickVirtualButton(joy, SDL_GAMEPAD_BUTTON_SOUTH, false);
    SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFTX, 8000);
    SDL_UpdateJoysticks();
    EXPECT_FALSE(launcher_input_gamepad_at_rest(int32_t(pads[1])));
    SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFTX, 7999);
    SDL_UpdateJoysticks();
    EXPECT_TRUE(launcher_input_gamepad_at_rest(int32_t(pads[1])));
    SDL_CloseJoystick(joy);

    launcher_input_shutdown();
    EXPECT_EQ(launcher_input_open_count(), 0);
    for (size_t i = 1; i < pads.size(); ++i) SDL_DetachVirtualJoystick(pads[i]);
    SDL_DetachVirtualJoystick(ninth);
    EXPECT_EQ(launcher_input_poll(r, 8, 0), 0);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

// SDL's zenity dialog driver with a stand-in zenity first on PATH that
// answers with KX_ZENITY_PICK (cancels when it is empty) and logs its
// arguments.
class LauncherPickerTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = tmp / "bin";
        fs::create_directories(bin);
        kxtest::write_text(bin / "zenity",
                           "#!/bin/sh\n"
                           "for a in \"$@\"; do [ \"$a\" = --version ] && { echo 4.0.0; exit 0; }; done\n"
                           "printf '%s\\n' \"$*\" >> \"$KX_ZENITY_LOG\"\n"
                           "[ -n \"$KX_ZENITY_PICK\" ] || exit 1\n"
                           "printf '%s\\n' \"$KX_ZENITY_PICK\"\n");
        ::chmod((bin / "zenity").c_str(), 0755);
        const char* path = std::getenv("PATH");
        env.set("PATH", (bin.string() + ":" + (path ? path : "")).c_str());
        env.set("SDL_FILE_DIALOG_DRIVER", "zenity");
        env.set("KX_ZENITY_LOG", (tmp / "zenity.log").c_str());
        launcher_platform_test_set_message_box([this](const std::string& title, const std::string& text) {
            boxes.push_back(title + "|" + text);
        });
    }
    void TearDown() override { launcher_platform_test_set_message_box(nullptr); }
    std::string zenity_log() const {
        std::FILE* f = std::fopen((tmp / "zenity.log").c_str(), "r");
        std::string out;
        if (!f) return out;
        for (int c; (c = std::fgetc(f)) != EOF;) out += char(c);
        std::fclose(f);
        return out;
    }

    kxtest::TempDir tmp;
    ScopedEnv env;
    std::vector<std::string> boxes;
};

TEST_F(LauncherPickerTest, FilterCheckOfThePickedFile) {
    const char* cue[] = {"*.cue"};
    const std::string warning =
        "Pick disc|That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
        "PlayStation discs, select the .cue sheet).";
    struct Case {
        const char* pick;
        int result;
        bool warned;
    };
    const Case cases[] = {
        {"/games/GAME.CUE", 1, false},
        {"/games/game.cue", 1, false},
        {"/games/noext", 0, true},
        {"/games.d/image", 0, true},
        {"/games/game.bin", 0, true},
        {"", 0, false},  // cancelled
    };
    for (const Case& c : cases) {
        env.set("KX_ZENITY_PICK", c.pick);
        boxes.clear();
        char buf[256] = "stale";
        EXPECT_EQ(launcher_try_pick_file("Pick disc", cue, 1, "Cue sheets", buf, sizeof buf), c.result) << c.pick;
        EXPECT_STREQ(buf, c.result ? c.pick : "") << c.pick;
        EXPECT_EQ(boxes, c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.pick;
    }
    EXPECT_NE(zenity_log().find("Pick disc"), std::string::npos) << zenity_log();
    EXPECT_NE(zenity_log().find("cue"), std::string::npos) << zenity_log();

    // Catch-all patterns take anything; the pick form reports 1 or 0.
    env.set("KX_ZENITY_PICK", "/games/noext");
    const char* all[] = {"*.cue", "*.*"};
    char buf[256];
    EXPECT_EQ(launcher_pick_file("", all, 2, nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(launcher_try_pick_file("x", cue, 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(launcher_pick_file("x", cue, 1, nullptr, buf, 0), 0);
    // Truncated to the buffer.
    char small[6];
    EXPECT_EQ(launcher_try_pick_folder("Folder", small, sizeof small), 1);
    EXPECT_STREQ(small, "/game");
    env.set("KX_ZENITY_PICK", "");
    EXPECT_EQ(launcher_pick_folder(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(launcher_try_pick_save_file("Save", cue, 1, nullptr, buf, sizeof buf), 0);
}

// Without any desktop dialog (no portal, no zenity on PATH) every picker
// reports a failure, which hands the request to the built-in browser, not a
// cancel that leaves the user with nothing.
TEST_F(LauncherPickerTest, NoDesktopDialogIsAFailureNotACancel) {
    const fs::path empty = tmp / "empty";
    fs::create_directories(empty);
    env.set("PATH", empty.c_str());
    const char* cue[] = {"*.cue"};
    char buf[256] = "stale";
    EXPECT_EQ(launcher_try_pick_file("Pick disc", cue, 1, nullptr, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(launcher_try_pick_folder("Folder", buf, sizeof buf), -1);
    EXPECT_EQ(launcher_try_pick_save_file("Save", cue, 1, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(launcher_pick_file("Pick disc", cue, 1, nullptr, buf, sizeof buf), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST(LauncherPickerPatterns, Matching) {
    const char* cue[] = {"*.cue"};
    const char* star[] = {"*"};
    struct Case {
        const char* path;
        const char* const* patterns;
        bool match;
    };
    for (const Case& c : {Case{"a/b.CuE", cue, true}, Case{"a.cue/b", cue, false}, Case{"a/b.cue.bin", cue, false},
                          Case{"noext", star, true}, Case{"x.cu", cue, false}})
        EXPECT_EQ(launcher_picker_pattern_match(c.path, c.patterns, 1), c.match) << c.path;
}

TEST_F(LauncherPickerTest, SelfTestFromTheEntry) {
    env.set("DIDEZO_UI_PICKER_SELFTEST", "1");
    env.set("KX_ZENITY_PICK", "/games/game.cue");
    testing::internal::CaptureStdout();
    EXPECT_EQ(didezo_launcher_run_window("T", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/games/game.cue]\n"
              "[picker-selftest] builtin_fallback=no\n");
    env.set("KX_ZENITY_PICK", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
              "[picker-selftest] builtin_fallback=no\n");
    for (const char* off : {"", "0", "false"}) {
        env.set("DIDEZO_UI_PICKER_SELFTEST", off);
        EXPECT_EQ(launcher_file_picker_selftest(), 0);
    }
}
