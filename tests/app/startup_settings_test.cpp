// The title configuration and the user settings as start-up applies them:
// which values reach which subsystem, who wins between the command line, the
// environment, settings.toml and game.toml, and the value rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/start_notice.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "app/title_config_startup.h"
#include "app/user_settings_startup.h"
#include "config/game_config.h"
#include "config/settings_overrides.h"
#include "core/guest_cycle_scale.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "exec/ws_sites.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_title_config.h"
#include "host/host_settings.h"
#include "host/host_osd.h"
#include "launcher/player_settings_runtime.h"
#include "exec/abi/psx_game_options.h"
#include "mods/title_mod_settings.h"
#include "net/start_refusal.h"
#include "support/config_fixtures.h"
#include "app/program_test_helpers.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;
using kxtest::has_line;
using kxtest::no_box;

const char* const kEnvUsed[] = {
    "PSX_VSYNC", "PSX_GTE_FOV_SCALE", "PSX_FRAME_INTERPOLATION_FPS", "PSX_FRAME_INTERPOLATION",
    "PSX_LOW_LATENCY_INPUT", "PSX_SMOOTH_60FPS", "PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT", "PSX_GUEST_CYCLE_SCALE",
    "PSX_GCS_BATCH", "PSX_OVERLAY_REGION_FLOOR", "PSX_GAME_MODE", "PSX_TAS_RESUME_DISC_RELOCATION",
    "PSX_GL_FORCE_CPU_PRESENT",
};

class StartupSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kEnvUsed) ::unsetenv(name);
        g_data_dir = dir.path();
        g_headless = true;
        g_hidden_window = false;
        startup_set_message_box_hook(no_box);
        KestrixV4::clear_user_settings_run_overrides();
        host_settings_reset();
        psx_start_refusal_reset();
        psx_guest_cycle_scale_reset();
        g_overlay_region_floor = 0;
        g_text_image_lo = 0;
    }
    void TearDown() override {
        for (const char* name : kEnvUsed) ::unsetenv(name);
        KestrixV4::clear_user_settings_run_overrides();
        g_data_dir.clear();
        g_headless = false;
        startup_set_message_box_hook(nullptr);
    }

    // A title record as the loader gives it, rooted in the scratch folder.
    KestrixV4::GameConfig title() const {
        KestrixV4::GameConfig c;
        c.project_root = dir.path() / "title";
        c.name = "Demo";
        c.id = "SLUS-00001";
        c.load_address = 0x80018000u;
        c.text_size = 0x68000u;
        return c;
    }

    // Applies the title and then the settings as start-up does; returns
    // standard output and error.
    std::pair<std::string, std::string> start(StartupRun& run, const KestrixV4::GameConfig& cfg) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(apply_title_configuration(run, cfg, dir.path() / "title/game.toml"), -1);
        register_run_overrides(run);
        load_startup_user_settings(run);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {out, err};
    }

    kxtest::TempDir dir;
};

// The mod runtime digests the title's executable where the title keeps it,
// so packages pinned to that executable can apply.
TEST_F(StartupSettingsTest, ModRuntimeDigestsTheTitleExecutable) {
    std::filesystem::create_directories(dir.path() / "title");
    std::ofstream(dir.path() / "title" / "GAME.EXE", std::ios::binary) << "abc";
    for (const bool named : {true, false}) {
        KestrixV4::GameConfig cfg = title();
        if (named) cfg.exe = "GAME.EXE";
        StartupRun run;
        start(run, cfg);
        EXPECT_EQ(title_exe_path(run.title), named ? (dir.path() / "title" / "GAME.EXE").string() : "");
        std::string error;
        ASSERT_TRUE(KestrixV4::mod_runtime_initialize(dir.path() / "mods", run.title.id, run.title.entry_pc,
                                                      title_exe_path(run.title), &error))
            << error;
        EXPECT_EQ(KestrixV4::runtime_mods().exe_digest,
                  named ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" : "");
    }
}

TEST(StartupSettingsRules, PadCodes) {
    struct Case {
        int32_t value, fallback, want;
    };
    const Case cases[] = {
        {0, 1272, 0},      {1, 1272, 1},       {26, 1272, 26},     {27, 1272, 1272}, {50, 1272, 1272},
        {99, 1272, 1272},  {100, 1272, 100},   {111, 1272, 111},   {112, 1272, 1272}, {1000, 1272, 1272},
        {1001, 1272, 1001}, {-1, 1272, 1272},  {-5, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_pad_code(c.value, c.fallback), c.want) << c.value;
}

TEST(StartupSettingsRules, FastForwardSpeed) {
    struct Case {
        double value, want;
    };
    const Case cases[] = {{7.26, 5.0}, {2.34, 2.3}, {2.35, 2.4}, {0.2, 1.0}, {1.0, 1.0},
                          {NAN, 4.0},  {INFINITY, 4.0}, {-INFINITY, 4.0}, {3.95, 4.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(settings_fast_forward_speed(c.value), c.want) << c.value;
    }
}

TEST(StartupSettingsRules, FieldOfViewAndInterpolationRates) {
    struct Case {
        const char* text;
        bool ok;
        double want;
    };
    const Case cases[] = {
        {"1.5", true, 1.5}, {"  1.5  ", true, 1.5}, {"2.5x", false, 0}, {"", false, 0},   {"9", false, 0},
        {"8", true, 8.0},   {"0", false, 0},        {"-1", false, 0},   {"1e999", false, 0}, {"nan", false, 0},
    };
    for (const auto& c : cases) {
        double v = -7;
        EXPECT_EQ(settings_fov_scale_from_env(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.want) << c.text;
        }
    }
    for (int fps : {0, 90, 120, 240}) EXPECT_TRUE(settings_interpolation_fps_valid(fps)) << fps;
    for (int fps : {60, 89, -1}) EXPECT_FALSE(settings_interpolation_fps_valid(fps)) << fps;
}

// Who wins: the command line (with --set), then the environment, then
// settings.toml, then game.toml; the environment beats the file for the
// field-of-view scale and the presentation switches.
TEST_F(StartupSettingsTest, Precedence) {
    struct Case {
        const char* what;
        std::function<void(KestrixV4::GameConfig&)> title;
        const char* settings;                // settings.toml text, null: no file
        std::vector<std::string> set_list;   // --set entries
        int fullscreen;                      // --fullscreen / --windowed
        std::vector<std::pair<const char*, const char*>> env;
        std::function<double()> read;
        double want;
    };
    auto& h = g_host_settings;
    const auto none = [](KestrixV4::GameConfig&) {};
    const Case cases[] = {
        {"fullscreen from the file", none, "[video]\nfullscreen = true\n", {}, -1, {}, [&] { return h.fullscreen; }, 1},
        {"--windowed beats the file", none, "[video]\nfullscreen = true\n", {}, 0, {}, [&] { return h.fullscreen; }, 0},
        {"--fullscreen beats --set", none, nullptr, {"video.fullscreen=0"}, 1, {}, [&] { return h.fullscreen; }, 1},
        {"--set beats the file", none, "[audio]\nvolume = 80\n", {"audio.volume=50"}, -1, {},
         [] { return host_volume_get(); }, 50},
        {"the file beats the title", [](auto& c) { c.runtime.vsync = 1; }, "[video]\nvsync = \"off\"\n", {}, -1, {},
         [&] { return h.vsync; }, 0},
        {"the environment beats the file", none, "[video]\nvsync = \"off\"\n", {}, -1, {{"PSX_VSYNC", "2"}},
         [&] { return h.vsync; }, 2},
        {"the title stands alone", [](auto& c) { c.runtime.window_width = 1600; }, nullptr, {}, -1, {},
         [&] { return h.window_width; }, 1600},
        {"the file beats the title width", [](auto& c) { c.runtime.window_width = 1600; },
         "[video]\nwindow_width = 1920\n", {}, -1, {}, [&] { return h.window_width; }, 1920},
        {"a title without a width keeps the host's", [](auto& c) { c.runtime.window_width = 0; }, nullptr, {}, -1,
         {}, [&] { return h.window_width; }, 1280},
        {"automatic resolution is dynamic", [](auto& c) { c.runtime.internal_resolution = -2; }, nullptr, {}, -1, {},
         [&] { return h.dynamic_resolution ? 1 : 0; }, 1},
        {"the title's tolerance in single precision", [](auto& c) { c.runtime.pgxp_tolerance = 0.1; }, nullptr, {},
         -1, {}, [&] { return h.pgxp_tolerance; }, double(0.1f)},
        {"fov from the file", none, "[video]\nfov_scale = 2.0\n", {}, -1, {}, [&] { return h.fov_scale; }, 2.0},
        {"fov from the environment", none, "[video]\nfov_scale = 2.0\n", {}, -1, {{"PSX_GTE_FOV_SCALE", " 1.5 "}},
         [&] { return h.fov_scale; }, 1.5},
        {"bad fov leaves the title's", none, "[video]\nfov_scale = 9\n", {}, -1, {}, [&] { return h.fov_scale; }, 1.0},
        {"interpolation rate from the file", none, "[video]\nframe_interpolation_fps = 120\n", {}, -1, {},
         [&] { return h.frame_interpolation_fps; }, 120},
        {"60 from the environment is ignored", none, "[video]\nframe_interpolation_fps = 120\n", {}, -1,
         {{"PSX_FRAME_INTERPOLATION_FPS", "60"}}, [&] { return h.frame_interpolation_fps; }, 120},
        {"0 from the environment is taken", none, "[video]\nframe_interpolation_fps = 120\n", {}, -1,
         {{"PSX_FRAME_INTERPOLATION_FPS", "0"}}, [&] { return h.frame_interpolation_fps; }, 0},
        {"Vulkan needs the title's offer", none, "[video]\nrenderer = \"vulkan\"\n", {}, -1, {},
         [&] { return h.renderer; }, 1},
        {"Vulkan when offered", [](auto& c) { c.offer_vulkan = true; }, "[video]\nrenderer = \"vulkan\"\n", {}, -1,
         {}, [&] { return h.renderer; }, 2},
        {"low latency off by the environment", none, "[video]\nlow_latency_input = true\n", {}, -1,
         {{"PSX_LOW_LATENCY_INPUT", "0"}}, [&] { return h.low_latency_input ? 1 : 0; }, 0},
        {"smooth 60 from the environment", none, nullptr, {}, -1, {{"PSX_SMOOTH_60FPS", "1"}},
         [&] { return h.smooth_60fps.load(); }, 1},
    };
    for (const auto& c : cases) {
        SetUp();
        const fs::path settings = dir.path() / "settings.toml";
        fs::remove(settings);
        if (c.settings) dir.write("settings.toml", c.settings);
        for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
        StartupRun run;
        run.req.set_list = c.set_list;
        run.req.fullscreen = c.fullscreen;
        KestrixV4::GameConfig cfg = title();
        c.title(cfg);
        const auto [out, err] = start(run, cfg);
        EXPECT_DOUBLE_EQ(c.read(), c.want) << c.what << "\n" << out << err;
        // Overrides never reach the file.
        if (c.settings) {
            EXPECT_EQ(read_text(settings), c.settings) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(settings)) << c.what;
        }
    }
}

TEST_F(StartupSettingsTest, SetLinesAndTheirWarnings) {
    StartupRun run;
    run.req.set_list = {"audio.volume=40", "nosuch.key=1", "audio.volume=60", "audio.volume=150"};
    run.req.fullscreen = 1;
    const auto [out, err] = start(run, title());
    EXPECT_TRUE(has_line(out, "kestrix: --set audio.volume=40 (this run only)")) << out;
    EXPECT_TRUE(has_line(out, "kestrix: --set video.fullscreen=1 (this run only)")) << out;
    EXPECT_TRUE(has_line(err, "kestrix: warning: --set nosuch.key=1 not applied: unknown settings.toml key "
                              "'nosuch.key'"))
        << err;
    EXPECT_TRUE(has_line(err, "kestrix: warning: --set audio.volume=150 not applied: [audio] volume takes a whole "
                              "number from 0 to 100"))
        << err;
    EXPECT_FALSE(has_line(out, "kestrix: --set audio.volume=150 (this run only)")) << out;
    EXPECT_EQ(host_volume_get(), 60);  // the last entry wins
    EXPECT_EQ(g_host_settings.fullscreen, 1);
    EXPECT_EQ(g_settings_path, dir.path() / "settings.toml");
    EXPECT_EQ(g_settings_path_page, g_settings_path);
}

// Each broken file is kept: the newest as ".bad", older ones one age up, and
// past five copies only the oldest goes. The notice names where the parser
// stopped.
TEST_F(StartupSettingsTest, BrokenSettingsAreMovedAsideAndKept) {
    const fs::path bad = dir.path() / "settings.toml.bad";
    dir.write("settings.toml.bad", "old copy\n");
    dir.write("settings.toml", "[video]\nfullscreen = true\n[video\n");
    StartupRun run;
    const uint32_t serial = g_start_notice.serial;
    const auto [out, err] = start(run, title());
    EXPECT_FALSE(fs::exists(dir.path() / "settings.toml"));
    EXPECT_EQ(read_text(bad), "[video]\nfullscreen = true\n[video\n");
    EXPECT_EQ(read_text(dir.path() / "settings.toml.bad.1"), "old copy\n");
    EXPECT_EQ(g_start_notice.serial, serial + 1);
    EXPECT_EQ(g_start_notice.title, "Settings file ignored");
    EXPECT_EQ(g_start_notice.message,
              "settings.toml has a TOML syntax error at line 3, column 1, so ALL settings in it were ignored this "
              "run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                  bad.string() +
                  "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                  "fresh settings.toml will be written).");
    EXPECT_EQ(g_host_settings.fullscreen, 0);

    for (int n = 1; n <= 6; ++n) {
        dir.write("settings.toml", "broken " + std::to_string(n) + " = \n");
        StartupRun again;
        start(again, title());
        EXPECT_FALSE(fs::exists(dir.path() / "settings.toml")) << n;
    }
    // The five newest of eight broken files.
    EXPECT_EQ(read_text(bad), "broken 6 = \n");
    for (int age = 1; age <= 4; ++age)
        EXPECT_EQ(read_text(dir.path() / ("settings.toml.bad." + std::to_string(age))),
                  "broken " + std::to_string(6 - age) + " = \n")
            << age;
    EXPECT_FALSE(fs::exists(dir.path() / "settings.toml.bad.5"));
}

// A file the parser never sees says why instead of blaming the syntax; an
// oversized one is measured, not read.
TEST_F(StartupSettingsTest, UnparsedSettingsSayWhy) {
    struct Case {
        const char* what;
        std::string text;
        uint64_t sparse_size;
        std::string problem;
    };
    const Case cases[] = {
        {"20 MiB", "[video]\n", 20u << 20, "is too large (20971520 bytes; a settings file holds at most 16777216)"},
        {"a Latin-1 byte", "[video]\nfullscreen = \"\xE9\"\n", 0, "is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.write("settings.toml", c.text);
        if (c.sparse_size) fs::resize_file(path, c.sparse_size);
        StartupRun run;
        start(run, title());
        EXPECT_EQ(g_start_notice.title, "Settings file ignored") << c.what;
        EXPECT_EQ(g_start_notice.message,
                  "settings.toml " + c.problem +
                      ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\nThe "
                      "broken file was preserved as:\n" +
                      (dir.path() / "settings.toml.bad").string() +
                      "\n\nRepair or replace the file, or set your options again from the launcher (a fresh "
                      "settings.toml will be written).")
            << c.what;
        fs::remove(dir.path() / "settings.toml.bad");
    }
}

TEST_F(StartupSettingsTest, NoticesOfTheSettingsFile) {
    struct Case {
        const char* settings;
        const char* line;  // on standard output unless `err`
        bool err;
    };
    const Case cases[] = {
        {"[video]\nfov_scale = 9\n", "kestrix: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)",
         true},
        {"[video]\nturbo_loads = true\n",
         "kestrix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
         "(host pacing)\" mod instead. The stale key is dropped on the next settings save.",
         false},
        {"[video]\nauto_skip_fmv = true\n",
         "kestrix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value", false},
        {"[video]\nrenderer = \"vulkan\"\n",
         "kestrix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.",
         false},
    };
    for (const auto& c : cases) {
        SetUp();
        dir.write("settings.toml", c.settings);
        StartupRun run;
        const auto [out, err] = start(run, title());
        EXPECT_TRUE(has_line(c.err ? err : out, c.line)) << c.settings << "\n" << out << err;
    }
    SetUp();
    ::setenv("PSX_GTE_FOV_SCALE", "2.5x", 1);
    StartupRun run;
    const auto [out, err] = start(run, title());
    EXPECT_TRUE(has_line(err, "kestrix: PSX_GTE_FOV_SCALE=\"2.5x\" ignored (must be a number > 0 and <= 8)")) << err;
    EXPECT_EQ(g_host_settings.legacy_skip_fmv, 0);
}

TEST_F(StartupSettingsTest, HotkeyFallbacks) {
    struct Case {
        const char* what;
        bool select_shortcuts;
        const char* shortcut;  // direct shortcut action, "" none
        const char* settings;
        int32_t rewind, ff;
    };
    const Case cases[] = {
        {"built-in chords", true, "", "[hotkeys]\nrewind_pad = 50\nfast_forward_pad = 1000\n", 1272, 1528},
        {"kept codes", true, "", "[hotkeys]\nrewind_pad = 1001\nfast_forward_pad = 105\n", 1001, 105},
        {"title's shortcut", true, "rewind", "[hotkeys]\nrewind_pad = 50\n", 1000 + (1 << 4), 1528},
        {"no built-in chords", false, "", "[hotkeys]\nrewind_pad = 50\n", 0, 0},
        {"player turns chords off", true, "", "[controller]\nselect_shortcuts = false\n", 0, 0},
        {"title forbids what the player asks", false, "", "[controller]\nselect_shortcuts = true\n", 0, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        dir.write("settings.toml", c.settings);
        KestrixV4::GameConfig cfg = title();
        cfg.runtime.select_shortcuts = c.select_shortcuts;
        cfg.runtime.direct_shortcut = c.shortcut;
        cfg.runtime.direct_shortcut_button = "back";
        StartupRun run;
        start(run, cfg);
        EXPECT_EQ(g_host_settings.rewind_pad, c.rewind) << c.what;
        EXPECT_EQ(g_host_settings.fast_forward_pad, c.ff) << c.what;
    }
}

// What the title's widescreen values set in the GPU front end, and the order
// in which the options of services not built yet reach it.
TEST_F(StartupSettingsTest, WidescreenValuesReachThePolicy) {
    KestrixV4::GameConfig cfg = title();
    cfg.local_viewport = "vertical_split";
    cfg.local_viewport_width_sites = {0x80010000u, 0x80010010u};
    cfg.full_2d = true;
    cfg.nw_left_hud_packet_lo = 3;
    cfg.nw_left_hud_packet_hi = 9;
    cfg.nw_textured_edges = true;
    cfg.nw_textured_edge_scale = 150;
    cfg.cull_screen_x_sites = {0x80050000u};
    cfg.cull_bias_sites = {0x80040000u};
    cfg.cull_slti_sites = {0x80040010u};
    cfg.cull_range_sites = {0x80040020u};
    cfg.cull_a1_sites = {0x80040030u};
    cfg.cull_w_imms = {384, 385};
    cfg.cull_clip_edge_x_load_sites = {0x80020000u};
    cfg.packed_x_sites = {{0x80030000u, 0x1234u}};
    cfg.auto_backdrop = true;
    cfg.bg2d_layer_base = 0x80010100u;
    cfg.bg2d_ring_cols = 32;
    cfg.bg2d_packet_cap = 700;
    StartupRun run;
    testing::internal::CaptureStdout();
    apply_title_configuration(run, cfg, dir.path() / "title/game.toml");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(psx_ws_is_local_viewport_width_site(0x80010010u));
    EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80050000u));
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x80040000u));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80040010u));
    EXPECT_TRUE(psx_ws_is_cull_range_site(0x80040020u));
    EXPECT_FALSE(psx_ws_is_cull_range_site(0x80040030u)) << "a1 sites are not range sites";
    EXPECT_TRUE(psx_ws_is_cull_clip_edge_x_load_site(0x80020000u));
    EXPECT_EQ(psx_ws_clip_edge_width(), 384) << "the first width immediate";
    EXPECT_TRUE(psx_ws_is_cull_w_imm(385));
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80030000u, 0x1234u, 0, 1, nullptr), 1);
    EXPECT_EQ(ws_game_mode(), 1) << "full_2d";
    WsBg2dConfig bg{};
    gpu_ws_bg2d_config(&bg);
    EXPECT_EQ(bg.layer_base, 0x80010100u);
    EXPECT_EQ(bg.ring_base, 0x800A21B8u) << "the default";
    EXPECT_EQ(bg.ring_cols, 32u);
    EXPECT_EQ(bg.layer_struct_stride, 84u);
    EXPECT_EQ(bg.packet_cap, 700u);
    EXPECT_EQ(g_ws_nw.left_hud_lo, 3u);
    EXPECT_EQ(g_ws_nw.left_hud_hi, 9u);
    EXPECT_EQ(g_ws_nw.textured_edges, 1);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(g_ws_nw.hud_corners + g_ws_nw.backdrop + g_ws_nw.flat_backdrop + g_ws_nw.phase_backdrop, 0);
    gpu_ws_set_full_2d(0);
}

TEST_F(StartupSettingsTest, TitleLinesAndEnvironmentOverrides) {
    struct Case {
        const char* what;
        std::function<void(KestrixV4::GameConfig&)> title;
        std::vector<std::pair<const char*, const char*>> env;
        const char* line;  // expected on stdout (or stderr when it starts with "[")
        std::function<bool()> check;
    };
    const auto any = [] { return true; };
    const Case cases[] = {
        {"idle skip off by the environment", [](auto& c) { c.runtime.idle_skip = true; }, {{"PSX_IDLE_SKIP", "0"}},
         "kestrix: idle_skip disabled (environment override)", [] { return g_idle_skip_enabled == 0; }},
        {"idle skip of the title", [](auto& c) { c.runtime.idle_skip = true; }, {},
         "kestrix: idle_skip enabled", [] { return g_idle_skip_enabled == 1; }},
        {"store counters without sites", [](auto& c) { c.runtime.idle_skip = true; },
         {{"PSX_IDLE_SKIP_EXT", "1"}},
         "kestrix: idle_skip store-counter loops on (environment override), 0 audited site(s) -- none listed, so "
         "nothing is skipped",
         any},
        {"cycle scale 0 from the environment leaves the title's", [](auto& c) { c.runtime.guest_cycle_scale = 2; },
         {{"PSX_GUEST_CYCLE_SCALE", "0"}},
         "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)",
         [] { return psx_guest_cycle_scale_config() == 2; }},
        {"cycle scale from the environment", [](auto&) {}, {{"PSX_GUEST_CYCLE_SCALE", "3"}},
         "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)",
         [] { return psx_guest_cycle_scale_config() == 3; }},
        {"floor from the environment", [](auto&) {}, {{"PSX_OVERLAY_REGION_FLOOR", "0x80000"}},
         "kestrix: overlay_region_floor = 0x80000 (game text end), text_image_lo = 0x18000",
         [] { return g_overlay_region_floor == 0x80000u; }},
        {"small floor ignored", [](auto&) {}, {{"PSX_OVERLAY_REGION_FLOOR", "0xFFFF"}},
         "kestrix: overlay_region_floor = 0x80000 (game text end), text_image_lo = 0x18000", any},
        {"guest address floor", [](auto& c) { c.text_size = 0x10000; }, {{"PSX_OVERLAY_REGION_FLOOR", "0x80080000"}},
         "kestrix: overlay_region_floor = 0x80000 (game text end), text_image_lo = 0x18000", any},
        {"title floor", [](auto& c) {
             c.runtime.has_overlay_region_floor = true;
             c.runtime.overlay_region_floor = 0x800C0000u;
         },
         {}, "kestrix: overlay_region_floor = 0xC0000 (game text end), text_image_lo = 0x18000", any},
        {"both deprecated keys", [](auto& c) {
             c.runtime.has_turbo_loads = c.runtime.has_offer_turbo_loads = true;
         },
         {},
         "kestrix: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored; load acceleration "
         "is off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.",
         any},
        {"turbo audio sink", [](auto& c) { c.runtime.turbo_audio_sink = true; }, {},
         "kestrix: turbo_audio_sink enabled (opt-in)", [] { return g_host_settings.turbo_audio_sink; }},
        {"JogCon default", [](auto& c) { c.runtime.experimental_jogcon_force_feedback = true; }, {},
         "kestrix: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player setting "
         "overrides)",
         [] { return g_host_settings.jogcon_ffb_default; }},
        {"program discs", [](auto& c) {
             c.discs = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
             c.program_discs = {2, 3};
         },
         {}, "kestrix: program of a 3-disc set; this build boots 2 of them (first: set disc 2)", any},
        {"loaded line", [](auto&) {}, {}, "kestrix: loaded game config GAME (Demo, SLUS-00001)", any},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
        KestrixV4::GameConfig cfg = title();
        c.title(cfg);
        StartupRun run;
        const fs::path path = dir.path() / "title/game.toml";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(apply_title_configuration(run, cfg, path), -1) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        std::string line = c.line;
        if (const auto at = line.find("GAME"); at != std::string::npos) line.replace(at, 4, path.string());
        EXPECT_TRUE(has_line(line[0] == '[' ? err : out, line)) << c.what << "\n" << out << err;
        EXPECT_TRUE(c.check()) << c.what;
        for (const auto& [k, v] : c.env) ::unsetenv(k);
    }
}

TEST_F(StartupSettingsTest, ResumedRecordingRelocationIsRejected) {
    ::setenv("PSX_TAS_RESUME_DISC_RELOCATION", "1", 1);
    StartupRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply_title_configuration(run, title(), dir.path() / "title/game.toml"), 2);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has_line(testing::internal::GetCapturedStderr(), "tas-stateio: disc resource relocation rejected"));
}

TEST_F(StartupSettingsTest, MemoryCardFolders) {
    struct Case {
        const char* what;
        const char* title_dir;
        const char* settings;
        const char* cli;
        fs::path want;  // relative to the scratch folder
    };
    const Case cases[] = {
        {"base folder by default", "", nullptr, nullptr, ""},
        {"title folder re-rooted in the data folder", "memcards", nullptr, nullptr, "memcards"},
        {"title folder outside the root stays", "../elsewhere/cards", nullptr, nullptr, "elsewhere/cards"},
        {"settings folder", "memcards", "[memcard]\ndir = \"mine\"\n", nullptr, "mine"},
        {"command line folder", "memcards", "[memcard]\ndir = \"mine\"\n", "cli/cards", "cli/cards"},
    };
    for (const auto& c : cases) {
        SetUp();
        fs::remove(dir.path() / "settings.toml");
        if (c.settings) dir.write("settings.toml", c.settings);
        KestrixV4::GameConfig cfg = title();
        if (*c.title_dir) {
            cfg.runtime.has_memcard_dir = true;
            cfg.runtime.memcard_dir = c.title_dir;
        }
        StartupRun run;
        if (c.cli) run.req.memcard_dir = c.cli;
        start(run, cfg);
        testing::internal::CaptureStdout();
        EXPECT_EQ(settle_memcard_dir(run), -1) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        const fs::path want = c.want.empty() ? dir.path() : (dir.path() / c.want).lexically_normal();
        EXPECT_EQ(run.user.memcard_dir.lexically_normal(), want) << c.what;
        if (c.cli) {
            EXPECT_TRUE(fs::is_directory(dir.path() / c.cli));
            EXPECT_TRUE(has_line(out, "kestrix: CLI writable-state directory = " + (dir.path() / c.cli).string()));
        }
    }
}

TEST_F(StartupSettingsTest, MemoryCardFolderThatCannotBeMadeRefusesTheStart) {
    dir.write("blocker", "a file\n");
    StartupRun run;
    run.argv0 = nullptr;
    run.req.memcard_dir = "blocker/cards";
    testing::internal::CaptureStderr();
    EXPECT_EQ(settle_memcard_dir(run), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: cannot create --memcard-dir " + (dir.path() / "blocker/cards").string() + ": "),
              std::string::npos)
        << err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "memcard_dir");
    EXPECT_STREQ(psx_start_refusal_title(), "Save folder could not be created");
    EXPECT_EQ(std::string(psx_start_refusal_message())
                  .rfind("The folder for memory cards could not be created, so the game cannot start.\n\n", 0),
              0u);
}

TEST_F(StartupSettingsTest, DiscRoster) {
    struct Case {
        const char* what;
        const char* settings;
        const char* cli_disc;
        std::string want_disc;
        int want_index;
        bool other_program_line;
    };
    const Case cases[] = {
        {"selected clamped to the roster", "[disc]\nselected = 5\n", nullptr, "/d/3.cue", 2, false},
        {"selected below one", "[disc]\nselected = 0\n", nullptr, "/d/2.cue", 1, false},
        {"remembered disc gives the index", "[disc]\npath = \"/d/3.cue\"\n", nullptr, "/d/3.cue", 2, false},
        {"disc of another program", "[disc]\npath = \"/d/1.cue\"\n", nullptr, "/d/2.cue", 1, true},
        {"command line wins", "[disc]\nselected = 2\n", "/d/1.cue", "/d/1.cue", 2, false},
    };
    for (const auto& c : cases) {
        SetUp();
        dir.write("settings.toml", c.settings);
        KestrixV4::GameConfig cfg = title();
        cfg.discs = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
        cfg.program_discs = {2, 3};
        StartupRun run;
        if (c.cli_disc) {
            run.req.disc_path = c.cli_disc;
            run.req.disc_named = true;
        }
        const auto [out, err] = start(run, cfg);
        EXPECT_EQ(run.req.disc_path.value_or(""), c.want_disc) << c.what;
        EXPECT_EQ(run.title.selected_index, c.want_index) << c.what;
        EXPECT_EQ(has_line(out,
                           "kestrix: the remembered disc belongs to another program of this set; mounting this "
                           "program's own disc instead"),
                  c.other_program_line)
            << c.what << "\n" << out;
    }
}

TEST_F(StartupSettingsTest, GameMode) {
    struct Case {
        const char* what;
        const char* disc;
        bool named;
        std::string note;
        int fullscreen;
    };
    const fs::path real = dir.write("disc.cue", "FILE x\n");
    const Case cases[] = {
        {"remembered disc that no longer exists", "/nowhere/disc.cue", false, "launcher first (no disc set up yet)",
         0},
        {"named disc that is missing", "/nowhere/disc.cue", true, "no launcher", 1},
        {"remembered disc that exists", nullptr, false, "no launcher", 1},
    };
    for (const auto& c : cases) {
        SetUp();
        g_headless = false;
        ::setenv("PSX_GAME_MODE", "1", 1);
        StartupRun run;
        run.req.disc_path = c.disc ? std::string(c.disc) : real.string();
        run.req.disc_named = c.named;
        testing::internal::CaptureStdout();
        apply_game_mode(run);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(has_line(out, "kestrix: game mode (PSX_GAME_MODE): fullscreen, " + c.note)) << c.what << out;
        EXPECT_EQ(g_host_settings.fullscreen, c.fullscreen) << c.what;
        EXPECT_EQ(run.req.launcher_choice_made, c.fullscreen == 1) << c.what;
    }
    // A --windowed request wins over game mode.
    SetUp();
    g_headless = false;
    ::setenv("PSX_GAME_MODE", "1", 1);
    StartupRun run;
    run.req.disc_path = real.string();
    run.req.fullscreen = 0;
    testing::internal::CaptureStdout();
    apply_game_mode(run);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_host_settings.fullscreen, 0);
}

TEST_F(StartupSettingsTest, GameOptionsPersistence) {
    const fs::path config = dir.write("title/game.toml", "");
    dir.write("title/game_options.toml",
              "[[option]]\nname = \"speed\"\naddr = \"0x80012000\"\nsize = 1\nmin = 0\nmax = 3\n");
    g_active_config_path = config;
    StartupRun run;
    run.title.id = "";
    run.user.memcard_dir = dir.path() / "cards";
    testing::internal::CaptureStdout();
    configure_game_options(run);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has_line(out, "kestrix: game options persistence armed (1 field(s)) -> " +
                                  (dir.path() / "cards/game.options").string()))
        << out;
    EXPECT_EQ(game_options_count(), 1);

    dir.write("title/game_options.toml", "[[option]]\nname = \"x\"\naddr = \"0x80012000\"\nsize = 3\n");
    testing::internal::CaptureStderr();
    configure_game_options(run);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrix: game_options.toml ignored: "), std::string::npos);
    g_active_config_path.reset();
}

TEST_F(StartupSettingsTest, RuntimeSettingsPageUsesTheEffectiveValues) {
    dir.write("settings.toml", "settings_format = 2\n[video]\nfast_boot = true\n");
    KestrixV4::GameConfig cfg = title();
    cfg.runtime.bios_hle = false;
    cfg.runtime.buffer_ms = 240;
    StartupRun run;
    start(run, cfg);
    EXPECT_TRUE(run.user.fast_boot);
    EXPECT_FALSE(run.user.bios_hle);
    EXPECT_EQ(run.user.buffer_ms, 240);
    configure_runtime_settings_page(run);
    EXPECT_EQ(KestrixV4::player_settings_bound_path(), dir.path() / "settings.toml");
}

}  // namespace
