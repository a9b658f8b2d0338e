// The in-game menu host table: what each call answers and what it posts for
// the host's pause service.
#include "launcher/menu_host.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cdrom/disc_roster_select.h"
#include "config/user_settings.h"
#include "core/cdrom_regs.h"
#include "exec/abi/psx_host_enh.h"
#include "exec/abi/psx_mod_options.h"
#include "gpu/gpu_router.h"
#include "host/frame_pacing.h"
#include "host/host_boot.h"
#include "host/host_frame_steps.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_video.h"
#include "host/host_window.h"
#include "host/ingame_menu_service.h"
#include "host/present.h"
#include "host/runtime_menu.h"
#include "host/startup_services.h"
#include "host/window_mode.h"
#include "launcher/launcher_c_api.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kNone[kMenuReqCount] = {0, -1, -1, 0, -1, -1, 0, 0, 0, 0};

void clear_cells() {
    for (int c = 0; c < kMenuReqCount; ++c) psx_ingame_menu_request(PsxMenuRequest(c), kNone[c]);
}

std::string write_disc(const fs::path& folder, const std::string& name) {
    kxtest::IsoBuilder builder("KESTRIX MENU");
    builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
    kxtest::write_raw_image(folder / (name + ".bin"), builder.build().user);
    const fs::path cue = folder / (name + ".cue");
    kxtest::write_text(cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue.string();
}

class MenuHost : public testing::Test {
protected:
    void SetUp() override {
        g_data_dir = dir_.path();
        savestate_set_dir(dir_.path().c_str());
        netplay_test_set_active(0);
        psx_ingame_menu_install(1, "");
        psx_ingame_menu_publish();
        ovl_look_posted_reset();
        clear_cells();
        saved_volume_ = host_volume_get();
    }
    void TearDown() override {
        psx_ingame_menu_test_take_mod_queue();
        psx_ingame_menu_install(0, nullptr);
        netplay_test_set_active(0);
        psx_ingame_menu_publish();
        clear_cells();
        psx_ingame_menu_set_overlay_visible(0);
        cdrom_disc_roster_set(nullptr, 0, 0);
        savestate_reset();
        savestate_set_dir(nullptr);
        menu_host_take_fresh_start();
        menu_host_record_setup({});
        g_data_dir.clear();
        host_volume_set(saved_volume_);
    }
    void netplay(int on) {
        netplay_test_set_active(on);
        psx_ingame_menu_publish();
    }
    void two_discs() {
        cdrom_init(nullptr);
        paths_ = {write_disc(dir_.path(), "disc1"), write_disc(dir_.path(), "disc2")};
        const char* p[] = {paths_[0].c_str(), paths_[1].c_str()};
        ASSERT_EQ(cdrom_disc_roster_set(p, 2, 1), 2);
    }
    const PsxMenuHost& h = *menu_host_table();
    kxtest::TempDir dir_;
    std::vector<std::string> paths_;
    int saved_volume_ = 100;
};

TEST_F(MenuHost, CallsAnswerAndPostOnce) {
    ASSERT_EQ(h.abi, 2);
    EXPECT_EQ(h.reserved[0], nullptr);
    EXPECT_EQ(h.reserved[1], nullptr);
    two_discs();
    struct Case {
        const char* what;
        std::function<int()> call;
        int want;
        PsxMenuRequest cell;
        int32_t posted;
    } cases[] = {
        {"load of an empty slot", [&] { return h.state_load(4); }, 0, kMenuReqQuickSlot, 0},
        {"save past the last slot", [&] { return h.state_save(12); }, 0, kMenuReqQuickSlot, 0},
        {"save before the first slot", [&] { return h.state_save(-1); }, 0, kMenuReqQuickSlot, 0},
        {"save into slot 3", [&] { return h.state_save(3); }, 1, kMenuReqQuickSlot, 3 + 257},
        {"unknown exit kind quits", [&] { h.request_exit(7); return 0; }, 0, kMenuReqLeave, 1},
        {"back to the launcher", [&] { h.request_exit(1); return 0; }, 0, kMenuReqLeave, 2},
        {"relaunch", [&] { h.request_exit(2); return 0; }, 0, kMenuReqLeave, 3},
        {"disc 0", [&] { return h.disc_insert(0); }, -1, kMenuReqDiscSelect, 0},
        {"disc past the set", [&] { return h.disc_insert(3); }, -1, kMenuReqDiscSelect, 0},
        {"disc 2", [&] { return h.disc_insert(2); }, 0, kMenuReqDiscSelect, 2},
        {"antialiasing out of range", [&] { return h.session_set(9, 3); }, 0, kMenuReqPostAa, -1},
        {"antialiasing fxaa_hq", [&] { return h.session_set(9, 2); }, 1, kMenuReqPostAa, 2},
        {"dithering fine", [&] { return h.session_set(14, 2); }, 1, kMenuReqDithering, 2},
        {"volume out of range", [&] { return h.session_set(2, 101); }, 0, kMenuReqVolume, -1},
        {"volume", [&] { return h.session_set(2, 40); }, 1, kMenuReqVolume, 40},
        {"port swap", [&] { return h.session_set(3, 1); }, 1, kMenuReqPortSwap, 1},
        {"reinsert takes only 1", [&] { return h.session_set(4, 2); }, 0, kMenuReqDiscReinsert, 0},
        {"item 13", [&] { return h.session_set(13, 0); }, 0, kMenuReqDiscReinsert, 0},
        {"bindings", [&] { h.reload_bindings(); return 0; }, 0, kMenuReqBindingsReload, 1},
    };
    for (const Case& c : cases) {
        clear_cells();
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(psx_ingame_menu_posted(c.cell), c.posted) << c.what;
    }
    EXPECT_EQ(h.state_slot_count(), 12);
    EXPECT_EQ(h.state_info(12, nullptr), 0);
    EXPECT_EQ(h.state_info(4, nullptr), 0);
}

TEST_F(MenuHost, NetplayRefusesWhatWouldDesyncTheMatch) {
    two_discs();
    EXPECT_EQ(h.set_paused(1), 1);
    netplay(1);
    EXPECT_EQ(h.netplay_active(), 1);
    EXPECT_EQ(h.set_paused(1), 0);
    EXPECT_EQ(h.disc_insert(1), 3);
    EXPECT_EQ(h.disc_insert(0), -1);
    EXPECT_EQ(h.state_available(), 0);
    EXPECT_EQ(h.state_save(0), 0);
    EXPECT_EQ(h.mod_set("psx.enhancement.pgxp", "pgxp", nullptr, "true"), 0);
    for (int item : {3, 4, 5, 7, 8}) EXPECT_EQ(h.session_enabled(item), 0) << item;
    for (int item : {2, 6, 9, 10, 11, 12, 14}) EXPECT_EQ(h.session_enabled(item), 1) << item;
    EXPECT_EQ(h.session_set(5, 1), 0);
    EXPECT_EQ(h.session_set(7, 1), 0);
    // Turning a feature on mid-match is refused.
    EXPECT_EQ(h.session_set(12, 3), 0);
    EXPECT_EQ(psx_ingame_menu_test_take_mod_queue(), "");
    EXPECT_EQ(psx_ingame_menu_posted(kMenuReqQuickSlot), 0);
    EXPECT_EQ(psx_ingame_menu_posted(kMenuReqDiscSelect), 0);
}

// Save states need no match, a title that allows them and, while title
// netplay runs, a profile that allows them.
TEST_F(MenuHost, SaveStatesFollowTheTitleAndItsNetplayProfile) {
    enum Profile { kNoProfile, kAllows, kForbids };
    struct Case {
        const char* what;
        int netplay, title_blocked, title_netplay;
        Profile profile;
        int want;
    } cases[] = {
        {"offline", 0, 0, 0, kNoProfile, 1},
        {"in a match", 1, 0, 0, kNoProfile, 0},
        {"blocked by the title", 0, 1, 0, kNoProfile, 0},
        {"title netplay asked for without a profile", 0, 0, 1, kNoProfile, 1},
        {"title netplay, profile allows", 0, 0, 1, kAllows, 1},
        {"title netplay, profile forbids", 0, 0, 1, kForbids, 0},
        {"profile forbids, title netplay off", 0, 0, 0, kForbids, 1},
    };
    static PSXModNetplayProfile profile{};
    profile.id = "title.sim";
    profile.version = "1";
    for (const Case& c : cases) {
        clear_cells();
        netplay(c.netplay);
        savestate_set_title_blocked(c.title_blocked);
        mod_netplay_test_reset_profiles();
        profile.savestates_supported = c.profile != kForbids;
        if (c.profile != kNoProfile) {
            ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
        }
        psx_mod_netplay_set_active(c.title_netplay);
        EXPECT_EQ(h.state_available(), c.want) << c.what;
        EXPECT_EQ(h.state_save(0), c.want) << c.what;
        EXPECT_EQ(psx_ingame_menu_posted(kMenuReqQuickSlot), c.want ? 257 : 0) << c.what;
    }
    savestate_set_title_blocked(0);
    mod_netplay_test_reset_profiles();
}

TEST_F(MenuHost, AntialiasingIsSavedByThePauseService) {
    ASSERT_EQ(h.session_set(9, 2), 1);
    int v = -1;
    ASSERT_EQ(h.session_get(9, &v), 1);
    EXPECT_EQ(v, 2);
    host_pause_service();
    const KestrixV4::UserSettings us = KestrixV4::load_user_settings(dir_.path() / "settings.toml");
    EXPECT_EQ(us.extra_player_settings.at("video.antialiasing_mode"), "fxaa_hq");
    EXPECT_EQ(psx_ingame_menu_posted(kMenuReqPostAa), -1);  // taken
    // Forgetting the look values falls back to the renderer's.
    ovl_look_posted_reset();
    ASSERT_EQ(h.session_get(14, &v), 1);
    EXPECT_EQ(v, gl_renderer_dithering());
}

// Dithering and antialiasing live in the settings file; a look feature that
// is on keeps a value of its own, which the next start would take instead,
// so the menu's choice is queued into it too.
TEST_F(MenuHost, DitheringFollowsInAnActiveImageFilter) {
    // A mods folder holding the bundled image-filtering package only.
    const fs::path mods = dir_.path() / "mods";
    fs::create_directories(mods / "bundled");
    fs::copy(fs::path(KX_SOURCE_TOOLS_DIR).parent_path() / "mods/bundled/psx.enhancement.image-filtering",
             mods / "bundled/psx.enhancement.image-filtering", fs::copy_options::recursive);
    struct Restore {
        fs::path state_dir = KestrixV4::ModPackageManager::user_state_dir();
        fs::path gone;
        ~Restore() {
            std::string ignored;
            KestrixV4::mod_runtime_initialize(gone, "", 0, "", &ignored);
            KestrixV4::ModPackageManager::set_user_state_dir(state_dir);
            psx_host_enh_reset();
            host_look_apply_live();
        }
    } restore{KestrixV4::ModPackageManager::user_state_dir(), dir_.path() / "gone" / "mods"};
    KestrixV4::ModPackageManager::set_user_state_dir({});
    std::string error;
    ASSERT_TRUE(KestrixV4::mod_runtime_initialize(mods, "", 0, "", &error)) << error;

    EXPECT_EQ(h.session_set(kPsxSessionDithering, 2), 1);
    EXPECT_EQ(psx_ingame_menu_test_take_mod_queue(), "") << "no feature on: the settings file alone";
    host_pause_service();
    ASSERT_EQ(h.session_set(kPsxSessionSmoothing, 1), 1);
    host_pause_service();
    ASSERT_TRUE(psx_mod_feature_selected("psx.enhancement.image-filtering", "image-filtering"));
    EXPECT_EQ(h.session_set(kPsxSessionDithering, 0), 1);
    EXPECT_EQ(psx_ingame_menu_test_take_mod_queue(), "psx.enhancement.image-filtering|image-filtering|dithering|off\n");
    EXPECT_EQ(h.session_set(kPsxSessionDithering, 2), 1);
    host_pause_service();
    EXPECT_EQ(gl_renderer_dithering(), 2);
    EXPECT_NE(kxtest::read_text(mods / "state.toml").find("dithering = \"fine\""), std::string::npos)
        << "the value the next start takes";
}

TEST_F(MenuHost, FeatureRowsSwitchTheFeatureOnAndQueueTheOption) {
    // Image filtering is not selected: switched on first, then "xbr", which
    // the pause service shows at once.
    EXPECT_EQ(h.session_set(12, 3), 1);
    EXPECT_EQ(psx_ingame_menu_test_take_mod_queue(),
              "psx.enhancement.image-filtering|image-filtering||true\n"
              "psx.enhancement.image-filtering|image-filtering|texture_filtering|xbr\n");
    int v = -1;
    ASSERT_EQ(h.session_get(12, &v), 1);
    EXPECT_EQ(v, 3);
    // Value 0 of a feature not selected only switches it on.
    EXPECT_EQ(h.session_set(11, 0), 1);
    EXPECT_EQ(psx_ingame_menu_test_take_mod_queue(), "psx.enhancement.image-filtering|image-filtering||true\n");
    EXPECT_EQ(h.session_set(11, 3), 0);  // past the choices
    // A switch row: on while the feature is not active needs a restart.
    EXPECT_EQ(h.session_set(7, 1), 2);
    EXPECT_EQ(h.session_set(7, 0), 1);
    // Not selected and never set: 0.
    ASSERT_EQ(h.session_get(10, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(h.session_get(13, &v), 0);
    EXPECT_EQ(h.session_get(2, nullptr), 0);
    EXPECT_EQ(h.mod_set(nullptr, "f", "o", "v"), 0);
    EXPECT_EQ(h.mod_set("p", "f", "o", nullptr), 0);
}

// Each picture setting of the menu is on the picture once the host's pause
// service has run, as with the hotkeys, also for a look feature the session
// started without (no plugin of it running).
TEST_F(MenuHost, PictureSettingsReachThePresenterAtOnce) {
    psx_host_enh_reset();
    const struct {
        const char* name;
        int item, value;
        int (*presenter)();
        int want;
    } cases[] = {
        {"scanlines on", kPsxSessionScanlines, 1, [] { return int(g_host_look.scanlines); }, 1},
        {"scanlines off", kPsxSessionScanlines, 0, [] { return int(g_host_look.scanlines); }, 0},
        {"smooth picture", kPsxSessionSmoothing, 1, [] { return g_sw_present.display_filter; }, 1},
        {"sharp picture", kPsxSessionSmoothing, 2, [] { return g_sw_present.display_filter; }, 0},
        {"bilinear textures", kPsxSessionTextureFiltering, 2, [] { return gr_texture_filter(); }, 1},
        // The software renderer filters or not; the look keeps which filter.
        {"xBR textures", kPsxSessionTextureFiltering, 3, [] { return int(g_host_look.texture_filter); }, 3},
        {"nearest textures", kPsxSessionTextureFiltering, 1, [] { return gr_texture_filter(); }, 0},
        {"fine dithering", kPsxSessionDithering, 2, [] { return gl_renderer_dithering(); }, 2},
        {"no dithering", kPsxSessionDithering, 0, [] { return gl_renderer_dithering(); }, 0},
        {"FXAA", kPsxSessionAntialiasing, 1, [] { return gl_renderer_post_aa(); }, 1},
        {"no antialiasing", kPsxSessionAntialiasing, 0, [] { return gl_renderer_post_aa(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.session_set(c.item, c.value), 1) << "shown at once, no restart";
        host_pause_service();
        EXPECT_EQ(c.presenter(), c.want);
    }
    psx_host_enh_reset();
    host_look_apply_live();
}

TEST_F(MenuHost, RestartBits) {
    PsxHostVideoSettings cur{};
    h.video_get(&cur);
    struct Case {
        const char* what;
        std::function<void(PsxHostVideoSettings&)> change;
        int netplay;
        unsigned want;
    } cases[] = {
        {"nothing", [](PsxHostVideoSettings&) {}, 0, 0},
        {"renderer", [](PsxHostVideoSettings& v) { v.renderer_backend ^= 1; }, 0, 1},
        {"render thread", [](PsxHostVideoSettings& v) { v.render_thread ^= 1; }, 0, 4},
        {"resolution", [](PsxHostVideoSettings& v) { v.internal_resolution += 7; }, 0, 2},
        {"supersampling", [](PsxHostVideoSettings& v) { v.supersampling_milli += 250; }, 0, 2},
        {"window mode", [](PsxHostVideoSettings& v) { v.window_mode = v.window_mode ? 0 : 1; }, 0, 0},
        {"window mode in netplay", [](PsxHostVideoSettings& v) { v.window_mode = v.window_mode ? 0 : 1; }, 1, 0},
        {"resolution in netplay", [](PsxHostVideoSettings& v) { v.internal_resolution += 7; }, 1, 0x80000002u},
    };
    for (const Case& c : cases) {
        netplay(c.netplay);
        PsxHostVideoSettings want = cur;
        c.change(want);
        EXPECT_EQ(unsigned(h.video_apply(&want)), c.want) << c.what;
    }
    EXPECT_EQ(h.video_apply(nullptr), 0);
    EXPECT_EQ(h.launcher_settings_apply(nullptr), 0);
}

TEST_F(MenuHost, LauncherSettingsMapVsyncAndPost) {
    const int saved = g_cadence.vsync_mode;
    const int cases[][2] = {{-1, 3}, {0, 2}, {2, 4}, {1, 1}, {5, 1}};
    for (const auto& c : cases) {
        g_cadence.vsync_mode = c[0];
        psx_ingame_menu_publish();
        DidezoLauncherCSettings s{};
        h.launcher_settings_get(&s);
        EXPECT_EQ(s.vsync, c[1]) << c[0];
    }
    g_cadence.vsync_mode = saved;
    psx_ingame_menu_publish();
    h.launcher_settings_get(nullptr);
    DidezoLauncherCSettings s{};
    h.launcher_settings_get(&s);
    // The same settings back change nothing that needs a restart.
    EXPECT_EQ(h.launcher_settings_apply(&s), 0);
    s.renderer ^= 1;
    EXPECT_EQ(h.launcher_settings_apply(&s), 1);
}

TEST_F(MenuHost, GameInfoFillsTheMenuPages) {
    const bool vulkan = g_host_settings.offer_vulkan;
    MenuHostSetup setup;
    setup.title = "Demo";
    setup.disc_path = "/games/demo.cue";
    setup.config_path = "/data/config.ini";
    setup.pad_mode_locked = 1;
    setup.fixed_pad_mode = 3;
    menu_host_record_setup(setup);
    for (const bool offer : {false, true}) {
        g_host_settings.offer_vulkan = offer;
        DidezoLauncherCGameInfo gi{};
        h.launcher_game_info(&gi);
        EXPECT_STREQ(gi.platform_id, "psx");
        EXPECT_STREQ(gi.title, "Demo");
        EXPECT_STREQ(gi.config_path, "/data/config.ini");
        EXPECT_EQ(gi.keybinds_path, nullptr);
        EXPECT_EQ(gi.max_players, 2);
        EXPECT_EQ(gi.pad_mode_selectable, 0);
        EXPECT_EQ(gi.fixed_pad_mode, 3);
        ASSERT_EQ(gi.disc_count, 1);
        EXPECT_EQ(gi.discs[0].number, 1);
        EXPECT_STREQ(gi.discs[0].label, "Game disc");
        EXPECT_STREQ(gi.discs[0].path, "/games/demo.cue");
        ASSERT_EQ(gi.renderer_count, offer ? 3 : 2);
        const char* const labels[] = {"Software", "OpenGL", "Vulkan"};
        for (int i = 0; i < gi.renderer_count; ++i) EXPECT_STREQ(gi.renderer_labels[i], labels[i]);
        // The menu's mod pages include the runtime-settings pages after the mod features.
        const DidezoLauncherCModProvider* mods = gi.mods;
        ASSERT_NE(mods, nullptr);
        const int32_t n = mods->feature_count(mods->context);
        DidezoLauncherCModFeature f{};
        ASSERT_EQ(mods->feature_get(mods->context, n - 3, &f), 1);
        EXPECT_STREQ(f.package_id, "psx.runtime.settings");
        EXPECT_STREQ(f.id, "general");
    }
    g_host_settings.offer_vulkan = vulkan;
    setup.disc_path.clear();
    setup.pad_mode_locked = 0;
    menu_host_record_setup(setup);
    DidezoLauncherCGameInfo gi{};
    h.launcher_game_info(&gi);
    EXPECT_EQ(gi.disc_count, 0);
    EXPECT_EQ(gi.pad_mode_selectable, 1);
    EXPECT_EQ(gi.fixed_pad_mode, 0);
    h.launcher_game_info(nullptr);
}

TEST_F(MenuHost, WindowScaleFromTheWidth) {
    const int cases[][2] = {{0, 1}, {479, 1}, {480, 2}, {1100, 3}, {1119, 3}, {1120, 4}, {4000, 4}};
    for (const auto& c : cases) EXPECT_EQ(psx_window_scale_for_width(c[0]), c[1]) << c[0];
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << SDL_GetError();
    sdl_window = SDL_CreateWindow("scale", 1100, 800, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    SDL_SyncWindow(sdl_window);
    int w = 0, hh = 0;
    SDL_GetWindowSize(sdl_window, &w, &hh);
    int v = 0;
    if (w == 1100) {
        ASSERT_EQ(h.session_get(1, &v), 1);
        EXPECT_EQ(v, 3);
        ASSERT_EQ(kRuntimeMenuHost.get(nullptr, 1, &v), 1);
        EXPECT_EQ(v, 3);
    }
    ASSERT_EQ(h.session_set(1, 2), 1);
    ASSERT_EQ(h.session_get(1, &v), 1);
    EXPECT_EQ(v, 2);  // posted, not yet applied
    EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 2, 101), 0);
    EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 2, 55), 1);
    ASSERT_EQ(kRuntimeMenuHost.get(nullptr, 2, &v), 1);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 1, 5), 0);
    EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 0, 3), 0);
    EXPECT_EQ(kRuntimeMenuHost.get(nullptr, 3, &v), 0);
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(h.session_enabled(1), 0);  // no window
}

// The fallback menu's window mode: read from the recorded mode, switched
// only with a window; a fixed-size mode holds the window size.
TEST_F(MenuHost, FallbackMenuServesTheWindowMode) {
    const PsxWindowFullscreen saved = g_window_fullscreen;
    int v = -1;
    for (const int mode : {0, 1, 2}) {
        g_window_fullscreen.mode = mode;
        ASSERT_EQ(kRuntimeMenuHost.get(nullptr, 0, &v), 1);
        EXPECT_EQ(v, mode);
        EXPECT_EQ(kRuntimeMenuHost.enabled(nullptr, 0), 1) << mode;
        EXPECT_EQ(kRuntimeMenuHost.enabled(nullptr, 1), mode == 0 ? 1 : 0) << mode;
        EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 0, mode == 0 ? 1 : 0), 0) << "no window, mode " << mode;
    }
    g_window_fullscreen = saved;

    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << SDL_GetError();
    sdl_window = SDL_CreateWindow("mode", 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    struct Step {
        int set;
        int result;
        int mode;
        int scale_result;  // of a resize to 2 x 320 pixels afterwards
    } steps[] = {{3, 0, 0, 1}, {-1, 0, 0, 1}, {1, 1, 1, 0}, {0, 1, 0, 1}};
    for (const Step& s : steps) {
        EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 0, s.set), s.result) << s.set;
        ASSERT_EQ(kRuntimeMenuHost.get(nullptr, 0, &v), 1);
        EXPECT_EQ(v, s.mode) << s.set;
        EXPECT_EQ(g_window_fullscreen.mode, s.mode) << s.set;
        EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 1, 2), s.scale_result) << s.set;
        EXPECT_EQ(h.session_enabled(1), s.scale_result) << s.set;
    }
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_window_fullscreen = saved;
}

}  // namespace
