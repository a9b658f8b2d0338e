// Window modes, the display aspect, the widescreen projection and the look.
#include "host/host_video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/exec_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_host_enh.h"
#include "host/host_settings.h"
#include "host/mod_services.h"
#include "host/host_window.h"
#include "host/window_mode.h"
#include "support/xvfb_display.h"

namespace {

// Fullscreen and back on a real X server: the windowed placement, the
// decorations, the maximised state and the cursor all return.
TEST(WindowMode, FullscreenAndBackRestoresTheWindow) {
    const std::string display = kxtest::xvfb_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb cannot start here";
    const char* old_display = std::getenv("DISPLAY");
    const std::string saved = old_display ? old_display : "";
    setenv("DISPLAY", display.c_str(), 1);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO);
    if (!up) {
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
        GTEST_SKIP() << "no x11 video: " << SDL_GetError();
    }
    SDL_Window* w = SDL_CreateWindow("fullscreen", 640, 480, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_SetWindowPosition(w, 40, 30);
    SDL_SyncWindow(w);
    int x0 = 0, y0 = 0;
    SDL_GetWindowPosition(w, &x0, &y0);
    SDL_ShowCursor();
    PsxWindowFullscreen state;
    EXPECT_EQ(psx_window_fullscreen_set(w, &state, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &state, 1), -1);
    ASSERT_EQ(psx_window_fullscreen_set(w, &state, 1), 0);
    EXPECT_EQ(state.mode, 1);
    EXPECT_FALSE(SDL_CursorVisible());
    EXPECT_EQ(psx_window_fullscreen_set(w, &state, 1), 0);  // already there
    ASSERT_EQ(psx_window_fullscreen_set(w, &state, 0), 0);
    EXPECT_EQ(state.mode, 0);
    int x = 0, y = 0, ww = 0, hh = 0;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &ww, &hh);
    EXPECT_EQ(ww, 640);
    EXPECT_EQ(hh, 480);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    const SDL_WindowFlags f = SDL_GetWindowFlags(w);
    EXPECT_EQ(f & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(f & SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_NE(f & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_TRUE(SDL_CursorVisible());

    // A borderless window comes back borderless; exclusive fullscreen at a
    // refresh the display has no mode for keeps the desktop's mode.
    SDL_SetWindowBordered(w, false);
    SDL_SyncWindow(w);
    // Without a window manager X keeps the decorations flag as it was.
    const bool borderless = (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0;
    setenv("PSX_EXCLUSIVE_REFRESH_HZ", "120", 1);
    const int exclusive = psx_window_fullscreen_set(w, &state, 2);
    unsetenv("PSX_EXCLUSIVE_REFRESH_HZ");
    if (exclusive == 0) {
        const SDL_DisplayMode* mode = SDL_GetWindowFullscreenMode(w);
        const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(SDL_GetDisplayForWindow(w));
        ASSERT_NE(mode, nullptr);
        ASSERT_NE(desktop, nullptr);
        EXPECT_EQ(mode->w, desktop->w);
        EXPECT_FLOAT_EQ(mode->refresh_rate, desktop->refresh_rate);
        EXPECT_EQ(state.mode, 2);
        EXPECT_FALSE(SDL_CursorVisible());
    }
    ASSERT_EQ(psx_window_fullscreen_set(w, &state, 0), 0);
    EXPECT_EQ((SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0, borderless);
    EXPECT_EQ(state.bordered, borderless ? 0 : 1);
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    if (old_display) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
}

TEST(WindowMode, DebugWindowSizeWithinItsRange) {
    EXPECT_EQ(psx_debug_window_size(800, 600), 0);  // no window
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << SDL_GetError();
    sdl_window = SDL_CreateWindow("size", 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    struct Case {
        int w, h, ok;
    };
    for (const Case& c : {Case{63, 600, 0}, Case{800, 16385, 0}, Case{64, 64, 1}, Case{800, 600, 1}})
        EXPECT_EQ(psx_debug_window_size(c.w, c.h), c.ok) << c.w << "x" << c.h;
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

class Projection : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings_reset();
        g_host_projection = HostProjection{};
        fntrace_set_game_started(1);
    }
    void TearDown() override {
        fntrace_set_game_started(0);
        g_host_projection = HostProjection{};
        gte_set_display_aspect(4, 3);
        gte_set_fov_scale(1, 1);
        gpu_ws_configure(4, 3, 0, 0, 0);
        host_settings_reset();
    }
    // The GTE's aspect as w:h, from the pair (4h, 3w) it keeps reduced.
    static bool gte_is(int w, int h) {
        uint32_t mul = 0, div = 0;
        gte_display_aspect_pair(&mul, &div);
        return uint64_t(mul) * 3 * w == uint64_t(div) * 4 * h;
    }
};

TEST_F(Projection, DebugAspectAcceptsOnlyFourThreeOrWider) {
    struct Case {
        int num, den, adaptive, ok;
        const char* line;
    };
    const Case cases[] = {
        {16, 9, 0, 1, "kestrix: mod selected fixed display aspect 16:9\n"},
        {3, 4, 0, 0, "kestrix: mod rejected invalid display aspect 3:4\n"},
        {100, 9, 0, 0, "kestrix: mod rejected invalid display aspect 100:9\n"},
        {4, 3, 0, 1, "kestrix: mod selected fixed display aspect 4:3\n"},
        // Adaptive requests are the mods' adaptive fitting; the fixed aspect stays.
        {21, 9, 1, 1, "kestrix: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n"},
        {0, 0, 1, 1, "no upper aspect limit"},
        {3, 4, 1, 0, "kestrix: mod rejected invalid adaptive display aspect 3:4\n"},
    };
    for (const Case& c : cases) {
        host_settings_reset();
        mod_host_selections_reset_for_test();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = psx_debug_display_aspect(c.num, c.den, c.adaptive);
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.ok) << c.num << ":" << c.den;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        const bool fixed = c.ok && !c.adaptive;
        EXPECT_EQ(g_host_settings.aspect_w, fixed ? c.num : 4);
        EXPECT_EQ(g_host_settings.aspect_h, fixed ? c.den : 3);
        EXPECT_EQ(mod_host_selections().adaptive_aspect, c.ok && c.adaptive ? 1 : 0);
    }
    mod_host_selections_reset_for_test();
}

TEST_F(Projection, NativeWideKeepsTheGteAtFourThree) {
    g_host_settings.aspect_w = 16;
    g_host_settings.aspect_h = 9;
    psx_ws_set_native_wide(1);
    EXPECT_EQ(host_ws_projection_mode(), 2);
    EXPECT_TRUE(gte_is(4, 3));
    EXPECT_EQ(gpu_ws_mode(), 2);
    psx_ws_set_native_wide(0);
    EXPECT_EQ(host_ws_projection_mode(), 1);
    EXPECT_TRUE(gte_is(16, 9));
    EXPECT_EQ(gpu_ws_mode(), 1);
}

TEST_F(Projection, BootScreensProjectFourThree) {
    fntrace_set_game_started(0);
    g_host_settings.aspect_w = 16;
    g_host_settings.aspect_h = 9;
    g_host_settings.native_wide = false;
    refresh_widescreen_projection();
    EXPECT_EQ(g_host_projection.boot_screen, 1);
    EXPECT_EQ(host_ws_projection_mode(), -1);
    EXPECT_TRUE(gte_is(4, 3));
    // The field-of-view scale applies on boot screens too.
    g_host_projection.fov_scale = 1.5;
    refresh_widescreen_projection();
    uint32_t num = 0, den = 0;
    gte_fov_scale_pair(&num, &den);
    EXPECT_EQ(uint64_t(num) * 1500, uint64_t(den) * 1000);
    // Once the game starts its own aspect applies.
    fntrace_set_game_started(1);
    refresh_widescreen_projection();
    EXPECT_EQ(g_host_projection.boot_screen, 0);
    EXPECT_EQ(host_ws_projection_mode(), 1);
    EXPECT_TRUE(gte_is(16, 9));
}

TEST(ProjectionScale, Parse) {
    struct Case {
        const char* text;
        int ok;
        double value;
    };
    const Case cases[] = {{"1.5 ", 1, 1.5}, {"8", 1, 8.0}, {"1.5x", 0, 0}, {"0", 0, 0},
                          {"9", 0, 0},      {"", 0, 0},    {"nan", 0, 0}, {"1e999", 0, 0}};
    for (const Case& c : cases) {
        double v = -1.0;
        EXPECT_EQ(psx_projection_scale_parse(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(psx_projection_scale_parse(nullptr, nullptr), 0);
}

TEST(HostLook, RequestsAndTheirLine) {
    host_settings_reset();
    g_host_settings.scanlines = true;
    g_host_settings.scanline_strength = 0.25f;
    HostLookRequest req;
    testing::internal::CaptureStdout();
    session_host_look(req);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // settings alone name nothing
    EXPECT_EQ(g_host_look.scanlines, 1);
    EXPECT_FLOAT_EQ(g_host_look.scanline_strength, 0.25f);
    EXPECT_EQ(g_host_look.rewind_depth, 50u);
    EXPECT_EQ(g_host_look.rewind_interval, 15u);

    req.crt_active = true;
    req.scanlines = 1;
    req.scanline_percent = 80;
    req.rewind_active = true;
    req.rewind_depth = 120;
    req.rewind_interval = 5;
    req.post_active = true;
    req.shader = 0;
    g_host_settings.post_shader = "look.glsl";
    testing::internal::CaptureStdout();
    session_host_look(req);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: host enhancements: CRT Filter Rewind\n");
    EXPECT_FLOAT_EQ(g_host_look.scanline_strength, 0.8f);
    EXPECT_EQ(g_host_look.rewind_enabled, 1);
    EXPECT_EQ(g_host_look.rewind_depth, 120u);
    EXPECT_TRUE(g_host_look.post_shader.empty());

    // Scanlines off by request; rewind is start-up's alone.
    HostLookRequest off;
    off.crt_active = true;
    off.scanlines = 0;
    testing::internal::CaptureStdout();
    host_look_apply_live(off);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_host_look.scanlines, 0);
    EXPECT_EQ(g_host_look.rewind_enabled, 1);
    g_host_look = HostLook{};
    host_settings_reset();
}

// The built-in plugins' record read as the look's request, group by group.
TEST(HostLook, PluginRecordIsTheRequest) {
    unsetenv("PSX_DITHERING");
    unsetenv("PSX_AA_MODE");
    host_settings_reset();
    g_host_settings.post_shader = "mine.glslp";
    psx_host_enh_reset();
    psx_host_enh_request_crt(3, 1, 40);
    psx_host_enh_request_image(1, 3, 2);
    psx_host_enh_request_image_dithering(2);
    psx_host_enh_request_audio();
    psx_host_enh_request_rewind(100, 8);
    psx_host_enh_request_post(2, 1, 150, 1, "/fx/crt.glslp");
    testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrix: host enhancements: CRT Filter Image Filtering Enhanced Audio Rewind\n");
    EXPECT_EQ(g_host_look.screen_kind, 3u);
    EXPECT_EQ(g_host_look.scanlines, 1);
    EXPECT_FLOAT_EQ(g_host_look.scanline_strength, 0.4f);
    EXPECT_EQ(g_host_look.display_filter, 1u);
    EXPECT_EQ(g_host_look.texture_filter, 3u);
    EXPECT_EQ(g_host_look.movie_filter, 2u);
    EXPECT_EQ(g_host_look.dithering, 2);
    EXPECT_EQ(g_host_look.enhanced_audio, 1);
    EXPECT_EQ(g_host_look.aa_mode, 2);
    EXPECT_FLOAT_EQ(g_host_look.bloom, 1.5f);
    EXPECT_EQ(g_host_look.post_shader, "/fx/crt.glslp");
    EXPECT_EQ(g_host_look.rewind_enabled, 1);
    EXPECT_EQ(g_host_look.rewind_depth, 100u);
    EXPECT_EQ(g_host_look.rewind_interval, 8u);

    // A cleared record leaves the settings alone.
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_host_look.post_shader, "mine.glslp");
    EXPECT_EQ(g_host_look.rewind_enabled, 0);
    g_host_look = HostLook{};
    host_settings_reset();
}

}  // namespace
