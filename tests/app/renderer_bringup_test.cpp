// Renderer choice, picture settings and host bring-up of a boot.
#include "app/renderer_bringup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/host_bringup.h"
#include "app/startup_state.h"
#include "gpu/gpu_router.h"
#include "host/audio_output.h"
#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/host_debug_services.h"
#include "host/host_settings.h"
#include "host/host_video.h"
#include "host/input_config.h"
#include "host/host_window.h"
#include "host/host_pause.h"
#include "host/present.h"
#include "launcher/ingame_overlay.h"
#include "launcher/menu_host.h"
#include "exec/abi/psx_host_enh.h"
#include "render/gl/gl_backend.h"
#include "net/start_refusal.h"

namespace {

const char* const kEnv[] = {"PSX_INTERNAL_RESOLUTION", "PSX_SUPERSAMPLE",       "PSX_AA_MODE",
                            "PSX_DYNRES",              "PSX_DYNRES_MIN",        "PSX_TEXTURE_FILTER",
                            "PSX_SCANLINE_STRENGTH",   "PSX_PRESENT_THREAD_SLOTS", "PSX_RENDER_THREAD_FRAMES",
                            "PSX_FRAME_GEN_METHOD",    "PSX_RENDER_THREAD",     "PSX_PRESENT_THREAD",
                            "PSX_FRAME_GEN",           "PSX_SCANLINES"};

class RendererBringupTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : kEnv) unsetenv(e);
        // Drivers chosen here must not reach later tests in this process.
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kDriverEnv[i]);
            saved_driver_env_[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_headless = false;
        g_headless_opengl = false;
        g_hidden_window = true;
        g_host_settings.aspect_w = 4;
        g_host_settings.aspect_h = 3;
        g_host_settings.supersample_milli = 1000;
        g_host_settings.internal_resolution = 0;
        g_host_settings.supersample_disable_at_lines = 0;
        g_host_settings.texture_filtering = 0;
        g_renderer_bringup = RendererBringupState{};
        psx_start_refusal_reset();
        host_audio_reset_for_test();
        // The host bring-up writes a default input.ini; keep it out of the build tree.
        g_data_dir = std::filesystem::current_path();
    }
    void TearDown() override {
        for (const char* e : kEnv) unsetenv(e);
        host_audio_close();
        host_renderer_shutdown();
        host_present_destroy();
        g_renderer_bringup = RendererBringupState{};
        g_host_modes = HostFrameModes{};
        g_present_backends = PresentBackends{};
        g_headless = false;
        g_headless_opengl = false;
        g_hidden_window = false;
        gr_set_backend(0);
        psx_start_refusal_reset();
        g_data_dir.clear();
        for (int i = 0; i < 3; ++i) {
            if (saved_driver_env_[i]) setenv(kDriverEnv[i], saved_driver_env_[i]->c_str(), 1);
            else unsetenv(kDriverEnv[i]);
        }
    }
    static constexpr const char* kDriverEnv[3] = {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "VK_DRIVER_FILES"};
    std::optional<std::string> saved_driver_env_[3];
    static std::string choose_and_picture(const RendererBringupRequest& req, int* status = nullptr) {
        testing::internal::CaptureStdout();
        const int st = renderer_bringup_choose(req);
        if (st == 0) renderer_bringup_picture(req);
        if (status) *status = st;
        return testing::internal::GetCapturedStdout();
    }
    // renderer_bringup_host with what it prints captured.
    static int host_captured(const RendererBringupRequest& req, std::string* out, std::string* err) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int st = renderer_bringup_host(req);
        std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
        if (out) *out = std::move(o);
        if (err) *err = std::move(e);
        return st;
    }
};

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST_F(RendererBringupTest, RendererChoiceUnderNetplayAndHeadless) {
    struct Case {
        const char* name;
        int renderer;
        bool netplay, headless, headless_gl;
        int chosen;
        bool dual, forced_1x;
        const char* line;
    };
    const Case cases[] = {
        {"netplay vulkan plays software at 1x", 2, true, false, false, 0, false, true,
         "kestrix: renderer backend requested: software (netplay sim)\n"},
        {"netplay software stays at 1x", 0, true, false, false, 0, false, true,
         "kestrix: renderer backend requested: software (netplay sim)\n"},
        {"netplay opengl uses the dual path", 1, true, false, false, 1, true, true,
         "kestrix: renderer backend requested: opengl (netplay dual-raster)\n"},
        {"plain headless asks software of the router", 1, false, true, false, 1, false, false,
         "kestrix: renderer backend requested: opengl (headless)\n"},
        {"headless opengl forces opengl", 0, false, false, true, 1, false, false,
         "kestrix: renderer backend requested: opengl (hidden context)\n"},
        {"interactive vulkan", 2, false, false, false, 2, false, false,
         "kestrix: renderer backend requested: vulkan\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        g_headless = c.headless;
        g_headless_opengl = c.headless_gl;
        RendererBringupRequest req;
        req.renderer = c.renderer;
        req.netplay = c.netplay;
        req.internal_scale = 3;
        const std::string out = choose_and_picture(req);
        const RendererBringupState& b = g_renderer_bringup;
        EXPECT_EQ(b.renderer, c.chosen) << c.name;
        EXPECT_EQ(b.dual_raster, c.dual) << c.name;
        EXPECT_EQ(b.forced_1x, c.forced_1x) << c.name;
        EXPECT_TRUE(has(out, c.line)) << c.name << "\n" << out;
        if (c.netplay && !c.dual) {
            EXPECT_EQ(gr_scale(), 1) << c.name;
            EXPECT_TRUE(has(out, "kestrix: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"))
                << c.name;
        }
        EXPECT_EQ(b.scaled_rendering_allowed, !c.netplay || c.dual) << c.name;
        TearDown();
    }
}

TEST_F(RendererBringupTest, ScaleClampsPerRenderer) {
    struct Case {
        int renderer, scale, kept;
        const char* line;  // null: no clamp line
    };
    const Case cases[] = {
        {0, 8, 4, "kestrix: supersampling 8x clamped to 4x (software maximum)\n"},
        {2, 6, 4, "kestrix: supersampling 6x clamped to 4x (vulkan maximum)\n"},
        {1, 40, 32, "kestrix: supersampling 40x clamped to 32x (opengl maximum)\n"},
        {1, 32, 32, nullptr},
        {0, 4, 4, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        RendererBringupRequest req;
        req.renderer = c.renderer;
        req.internal_scale = c.scale;
        const std::string out = choose_and_picture(req);
        EXPECT_EQ(g_renderer_bringup.requested_scale, c.kept) << c.renderer << " " << c.scale;
        EXPECT_EQ(has(out, "clamped to"), c.line != nullptr) << out;
        if (c.line) {
            EXPECT_TRUE(has(out, c.line)) << out;
        }
        TearDown();
    }
}

TEST_F(RendererBringupTest, EnvironmentSwitchesAndPictureLines) {
    RendererBringupRequest req;
    req.renderer = 0;
    setenv("PSX_PRESENT_THREAD_SLOTS", "0", 1);
    setenv("PSX_RENDER_THREAD_FRAMES", "0", 1);
    setenv("PSX_INTERNAL_RESOLUTION", "bogus", 1);
    setenv("PSX_SUPERSAMPLE", "5", 1);
    setenv("PSX_AA_MODE", "fxaa_hq", 1);
    std::string out = choose_and_picture(req);
    EXPECT_EQ(g_renderer_bringup.present_thread_slots, 3);
    EXPECT_EQ(g_renderer_bringup.render_thread_frames, 2);
    EXPECT_EQ(g_renderer_bringup.aa_mode, 2);
    EXPECT_TRUE(has(out, "kestrix: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, "
                         "5k, 8k, display, or lines)\n"));
    EXPECT_TRUE(has(out, "kestrix: PSX_SUPERSAMPLE=5 not understood (1.0..4.0)\n"));
    EXPECT_FALSE(has(out, "kestrix: supersample "));  // factor 1000
    EXPECT_FALSE(has(out, "widescreen"));

    SetUp();
    setenv("PSX_INTERNAL_RESOLUTION", "1080p", 1);
    setenv("PSX_SUPERSAMPLE", "1.5x", 1);
    g_host_settings.aspect_w = 16;
    g_host_settings.aspect_h = 9;
    req.internal_scale = 2;
    out = choose_and_picture(req);
    EXPECT_EQ(g_renderer_bringup.ir_request, 1080);
    EXPECT_TRUE(has(out, "kestrix: supersample 1.5x on the internal-resolution target\n")) << out;
    EXPECT_TRUE(has(out, "kestrix: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n")) << out;
    // 1620 target lines over 240 want 7x; software stops at 4x.
    EXPECT_TRUE(has(out, "kestrix: internal resolution 1080p (reference 240 lines): 4x requested\n")) << out;
    EXPECT_TRUE(g_renderer_bringup.widescreen_active);
}

// A resolution the environment asks for sets the session's scale (it was
// once reported as requested while the player's own scale stayed in effect);
// without a request the player's scale stands.
TEST_F(RendererBringupTest, RequestedResolutionSetsTheScale) {
    struct Case {
        const char* env;  // PSX_INTERNAL_RESOLUTION, null: unset
        int renderer, own_scale, scale;
    };
    const Case cases[] = {
        {"960", 1, 1, 4},    {"1080p", 1, 1, 5}, {"1080p", 0, 1, 4}, {"native", 1, 3, 1},
        {"bogus", 1, 3, 3},  {nullptr, 1, 3, 3}, {nullptr, 0, 1, 1},
    };
    const int saved_renderer = g_host_settings.renderer;
    for (const Case& c : cases) {
        SetUp();
        if (c.env) setenv("PSX_INTERNAL_RESOLUTION", c.env, 1);
        g_host_settings.renderer = c.renderer;
        RendererBringupRequest req;
        req.renderer = c.renderer;
        req.internal_scale = c.own_scale;
        choose_and_picture(req);
        const char* what = c.env ? c.env : "(none)";
        EXPECT_EQ(g_renderer_bringup.requested_scale, c.scale) << what << " on " << c.renderer;
        if (c.renderer == 0) { EXPECT_EQ(gr_scale(), c.scale) << what; }  // no GL context here to take it
        TearDown();
    }
    g_host_settings.renderer = saved_renderer;
}

// The thread and frame-generation choices reach the host frame, which starts
// the threads on its first frame.
TEST_F(RendererBringupTest, ThreadChoicesReachTheHostFrame) {
    RendererBringupRequest req;
    req.renderer = 0;
    setenv("PSX_RENDER_THREAD", "1", 1);
    setenv("PSX_PRESENT_THREAD", "1", 1);
    setenv("PSX_PRESENT_THREAD_SLOTS", "5", 1);
    setenv("PSX_FRAME_GEN", "1", 1);
    setenv("PSX_FRAME_GEN_METHOD", "reprojection", 1);
    setenv("PSX_RENDER_THREAD_FRAMES", "3", 1);
    choose_and_picture(req);
    EXPECT_TRUE(g_host_modes.render_thread);
    EXPECT_TRUE(g_host_modes.present_thread);
    EXPECT_EQ(g_host_modes.present_thread_frames, 5);
    EXPECT_TRUE(g_host_modes.frame_generation);
    EXPECT_EQ(g_host_modes.frame_generation_method, 1);
    EXPECT_EQ(g_host_modes.frames_in_flight, 3);
}

TEST_F(RendererBringupTest, SoftwareHostBringUpOpensWindowPresenterAndAudio) {
    RendererBringupRequest req;
    req.renderer = 0;
    req.internal_scale = 3;
    choose_and_picture(req);
    g_controller_anti_deadzone = 0;
    g_host_settings.has_anti_deadzone = true;
    g_host_settings.anti_deadzone = 4000;
    testing::internal::CaptureStdout();
    const int st = renderer_bringup_host(req);
    g_host_settings.has_anti_deadzone = false;
    g_host_settings.anti_deadzone = 0;
    testing::internal::GetCapturedStdout();
    if (st != 0 && psx_start_refusal_kind())
        GTEST_SKIP() << "no dummy video here: " << psx_start_refusal_message();
    ASSERT_EQ(st, 0);
    const RendererBringupState& b = g_renderer_bringup;
    const SoftwarePresenter& p = g_sw_present;
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_HIDDEN);
    // One owner: the presenter holds the renderer of the game window, its
    // texture and the staging buffer.
    ASSERT_NE(p.renderer, nullptr);
    EXPECT_EQ(SDL_GetRenderWindow(p.renderer), sdl_window);
    ASSERT_NE(p.texture, nullptr);
    EXPECT_EQ(p.tex_w, 640 * 3);
    EXPECT_EQ(p.tex_h, 576 * 3);
    EXPECT_EQ(p.logical_w, 1920);
    EXPECT_EQ(p.staging_capacity, size_t(9) * 640 * 576);
    EXPECT_FALSE(b.gl_context_active);
    EXPECT_FALSE(g_present_backends.gl_active);
    EXPECT_FALSE(g_present_backends.vk_active);
    EXPECT_FALSE(g_present_backends.headless);
    EXPECT_TRUE(psx_sdl_audio_stream_exists());
    EXPECT_TRUE(g_host_audio.bridge_active);
    // The title's anti-deadzone reaches the stick mapping.
    EXPECT_EQ(g_controller_anti_deadzone, 4000);
    g_controller_anti_deadzone = 0;

    // The run end closes audio, renderer and window, and a second close is harmless.
    for (int round = 0; round < 2; ++round) {
        host_audio_close();
        host_renderer_shutdown();
        host_present_destroy();
        EXPECT_FALSE(psx_sdl_audio_stream_exists());
        EXPECT_EQ(g_sw_present.renderer, nullptr);
        EXPECT_EQ(g_sw_present.texture, nullptr);
        EXPECT_EQ(g_sw_present.staging, nullptr);
        EXPECT_EQ(sdl_window, nullptr);
    }
}

TEST_F(RendererBringupTest, OpenGlWindowWithoutGlSupportIsRefused) {
    // The dummy video driver has no OpenGL, so the OpenGL window cannot be
    // made: a video_init refusal and status 1.
    RendererBringupRequest req;
    req.renderer = 1;
    req.internal_scale = 2;
    choose_and_picture(req);
    std::string err;
    const int st = host_captured(req, nullptr, &err);
    if (st == 0) {
        // A driver with OpenGL: the context stand-in fails and the run falls
        // back to software, at most 4x.
        EXPECT_LE(g_renderer_bringup.scale, 4);
        EXPECT_NE(g_sw_present.texture, nullptr);
        return;
    }
    EXPECT_EQ(st, 1);
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "video_init");
    EXPECT_STREQ(psx_start_refusal_title(), "Game window could not be opened");
    EXPECT_TRUE(has(psx_start_refusal_message(), "The game window could not be created, so the game cannot start.\n\n"
                                                 "SDL_CreateWindow: "));
    EXPECT_TRUE(has(err, "SDL_CreateWindow failed: "));
    EXPECT_TRUE(g_renderer_bringup.high_pixel_density);  // 2x asks for it
}

TEST_F(RendererBringupTest, HeadlessInstallsPumpsAndHeadlessOpenGlRefusesFallback) {
    g_headless = true;
    RendererBringupRequest req;
    req.renderer = 0;
    choose_and_picture(req);
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderer_bringup_host(req), 0);
    EXPECT_TRUE(has(testing::internal::GetCapturedStdout(), "kestrix: headless frontend enabled\n"));
    EXPECT_TRUE(g_present_backends.headless);
    EXPECT_EQ(g_sw_present.renderer, nullptr);
    EXPECT_FALSE(psx_sdl_audio_stream_exists());
    EXPECT_EQ(sdl_window, nullptr);

    SetUp();
    g_headless_opengl = true;
    choose_and_picture(req);
    testing::internal::CaptureStderr();
    EXPECT_EQ(renderer_bringup_host(req), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "kestrix: hidden OpenGL")) << err;
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);  // no refusal record
}

}  // namespace

namespace {

TEST_F(RendererBringupTest, ContextFailureFallsBackToSoftwareAtMostFourTimes) {
    // The offscreen driver can make OpenGL windows (through EGL); a driver
    // that rejects the drawing programs leaves the context unusable.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the EGL driver stack leaks inside its own libraries under LeakSanitizer";
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    RendererBringupRequest req;
    req.renderer = 1;
    req.internal_scale = 8;
    choose_and_picture(req);
    ASSERT_EQ(g_renderer_bringup.requested_scale, 8);
    gl_renderer_test_break_programs(1);
    std::string out;
    const int st = host_captured(req, &out, nullptr);
    gl_renderer_test_break_programs(0);
    if (st != 0) GTEST_SKIP() << "no OpenGL window here: " << psx_start_refusal_message();
    const RendererBringupState& b = g_renderer_bringup;
    EXPECT_FALSE(b.gl_context_active);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_LE(b.scale, 4);
    EXPECT_EQ(b.requested_scale, 4);
    EXPECT_LE(g_sw_present.staging_capacity, size_t(16) * 640 * 576);
    EXPECT_TRUE(has(out, "kestrix: GL shader compile failed: ")) << out;
    EXPECT_TRUE(has(out, "kestrix: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n")) << out;
    EXPECT_TRUE(has(out, "kestrix: OpenGL context unavailable; software renderer fallback at ")) << out;
    EXPECT_NE(g_sw_present.texture, nullptr);
    EXPECT_FALSE(g_present_backends.gl_active);
}

TEST_F(RendererBringupTest, VulkanWithoutAUsableDriverRunsOnSoftware) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the EGL driver stack leaks inside its own libraries under LeakSanitizer";
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("VK_DRIVER_FILES", "/nonexistent/kx-no-icd.json", 1);
    RendererBringupRequest req;
    req.renderer = 2;
    choose_and_picture(req);
    std::string out, err;
    const int st = host_captured(req, &out, &err);
    unsetenv("VK_DRIVER_FILES");
    ASSERT_EQ(st, 0) << psx_start_refusal_message() << err;
    EXPECT_FALSE(g_renderer_bringup.vulkan_context_active);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_TRUE(has(out, "kestrix: vulkan: ")) << out;
    EXPECT_TRUE(has(out, "kestrix: Vulkan context unavailable; software renderer fallback at ")) << out;
    EXPECT_NE(g_sw_present.texture, nullptr);
}

// The in-game menu attaches to the game window once an OpenGL present path
// is up, with what the boot knows of the disc and pad mode; a software
// picture gets none.
TEST_F(RendererBringupTest, OpenGlBringUpAttachesTheInGameMenu) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the EGL driver stack leaks inside its own libraries under LeakSanitizer";
#endif
    struct Menu {
        int attaches = 0;
        SDL_Window* window = nullptr;
        void* gl_context = nullptr;
        int abi = 0;
    };
    static Menu menu;
    static const PsxMenuProvider record{2, "bring-up", nullptr,
                                        [](void*, SDL_Window* w, void* gl, const PsxMenuHost* host) {
                                            ++menu.attaches;
                                            menu.window = w;
                                            menu.gl_context = gl;
                                            menu.abi = host ? host->abi : 0;
                                            return 1;
                                        },
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        const char* what;
        int renderer;
        int attaches;
    } cases[] = {{"software", 0, 0}, {"opengl", 1, 1}};
    for (const Case& c : cases) {
        SetUp();
        unsetenv("PSX_OVERLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        menu = Menu{};
        ASSERT_EQ(psx_menu_set_provider(&record), 1);
        RendererBringupRequest req;
        req.renderer = c.renderer;
        req.program_path = "/games/kestrix";
        req.disc_path = "/games/demo.cue";
        req.pad_mode_locked = true;
        req.fixed_pad_mode = 2;
        choose_and_picture(req);
        std::string out;
        const int st = host_captured(req, &out, nullptr);
        const bool gl = g_renderer_bringup.gl_context_active;
        const SDL_Window* window = sdl_window;
        const MenuHostSetup setup = menu_host_setup();
        didezo_overlay_test_reset();
        menu_host_record_setup({});
        TearDown();
        if (st != 0) GTEST_SKIP() << "no window here: " << psx_start_refusal_message();
        if (c.renderer == 1 && !gl) GTEST_SKIP() << "no OpenGL context here";
        EXPECT_EQ(menu.attaches, c.attaches) << c.what;
        EXPECT_EQ(has(out, "kestrix: in-game menu ready (bring-up)\n"), c.attaches == 1) << c.what << "\n" << out;
        if (c.attaches == 0) continue;
        EXPECT_EQ(menu.window, window);
        EXPECT_NE(menu.gl_context, nullptr);
        EXPECT_EQ(menu.abi, 2);
        EXPECT_EQ(setup.disc_path, "/games/demo.cue");
        EXPECT_EQ(setup.program_path, "/games/kestrix");
        EXPECT_EQ(setup.pad_mode_locked, 1);
        EXPECT_EQ(setup.fixed_pad_mode, 2);
    }
}

// An OpenGL boot asking for dynamic resolution gets its controllers at once,
// not only after a later change of the internal resolution.
TEST_F(RendererBringupTest, OpenGlBringUpSetsUpDynamicResolution) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the EGL driver stack leaks inside its own libraries under LeakSanitizer";
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("PSX_DYNRES", "1", 1);
    // Floor at 240 lines, so that the range is 1x..2x whatever the request.
    setenv("PSX_DYNRES_MIN", "240", 1);
    RendererBringupRequest req;
    req.renderer = 1;
    req.internal_scale = 2;
    choose_and_picture(req);
    std::string out;
    const int st = host_captured(req, &out, nullptr);
    const bool gl = g_renderer_bringup.gl_context_active;
    const int enabled = dynres_enabled();
    dynres_reset();
    if (st != 0) GTEST_SKIP() << "no OpenGL window here: " << psx_start_refusal_message();
    if (!gl) GTEST_SKIP() << "no OpenGL context here";
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(has(out, "kestrix: dynamic resolution on: 1x..2x")) << out;
}

// What the player chose in the in-game menu last time comes back as the
// enhancement plugins' requests; the picture starts with it, not only once a
// hotkey or the menu changes something.
TEST_F(RendererBringupTest, SavedLookIsInEffectFromTheStart) {
    struct Case {
        const char* name;
        bool requested;
        const char* scanlines_env;
        int scanlines, smooth, texture, dithering, aa;
        float strength;
    };
    const Case cases[] = {
        {"menu choices", true, nullptr, 1, 1, 1, 2, 2, 0.8f},
        {"the environment still wins", true, "0", 0, 1, 1, 2, 2, 0.8f},
        {"the settings without a request", false, nullptr, 0, 0, 0, 1, 0, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_host_settings.scanlines = false;
        g_host_settings.scanline_strength = 0.5f;
        g_host_settings.antialiasing = false;
        g_host_settings.dithering = 1;
        g_host_settings.antialiasing_mode = 0;
        psx_host_enh_reset();
        psx_video_set_scanlines(0, 0.5f);
        if (c.requested) {
            psx_host_enh_request_crt(-1, 1, 80);
            psx_host_enh_request_image(1, 1, -1);
            psx_host_enh_request_image_dithering(2);
            psx_host_enh_request_post(2, -1, 0, -1, "");
        }
        if (c.scanlines_env) setenv("PSX_SCANLINES", c.scanlines_env, 1);
        RendererBringupRequest req;
        req.renderer = 0;
        choose_and_picture(req);
        float strength = -1;
        EXPECT_EQ(psx_video_get_scanlines(&strength), c.scanlines);
        EXPECT_FLOAT_EQ(strength, c.strength);
        EXPECT_EQ(g_sw_present.display_filter, c.smooth);
        EXPECT_EQ(gr_texture_filter(), c.texture);
        EXPECT_EQ(gl_renderer_dithering(), c.dithering);
        EXPECT_EQ(g_renderer_bringup.aa_mode, c.aa);
        psx_host_enh_reset();
        g_sw_present.display_filter = 0;
        psx_video_set_scanlines(0, 0.5f);
        gl_renderer_set_dithering(1);
        TearDown();
    }
}

}  // namespace
