// The in-game menu's request service: requests posted the way the menu posts
// them, through a fake menu provider, each taken once.
#include "host/ingame_menu_service.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <iterator>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/guest_kernel.h"
#include "core/state_services.h"
#include "host/host_actions.h"
#include "host/host_frame_steps.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/player_input.h"
#include "host/startup_services.h"
#include "host/window_mode.h"
#include "devices/sio.h"
#include "state/savestate.h"
#include "net/netplay_services.h"
#include "support/disc_images.h"

namespace {

struct FakeProvider {
    PsxMenuProvider record{2, "fake", this, nullptr, nullptr, is_open, set_open, nullptr, nullptr};
    int open = 0;
    std::vector<int> notes;
    static int is_open(void* user) { return static_cast<FakeProvider*>(user)->open; }
    static void set_open(void* user, int open, int, int) { static_cast<FakeProvider*>(user)->notes.push_back(open); }
};

struct FakeLobby {
    int match = 0;
    int serviced = 0;
    PsxMenuLobby record{this, [](void* u) { return static_cast<FakeLobby*>(u)->match; },
                        [](void* u) { ++static_cast<FakeLobby*>(u)->serviced; }};
};

class IngameMenuService : public testing::Test {
protected:
    void SetUp() override {
        g_data_dir = dir_.path();
        saved_players_[0] = g_players[0];
        saved_players_[1] = g_players[1];
        saved_deadzone_ = g_controller_deadzone;
        saved_volume_ = host_volume_get();
        host_osd_reset();
        netplay_test_set_active(0);
        g_psx_savestate_pending = 0;
        savestate_set_dir(dir_.path().c_str());
        ASSERT_EQ(psx_menu_set_provider(&provider_.record), 1);
        psx_ingame_menu_install(1, "");
        psx_ingame_menu_return_clear();
    }
    void TearDown() override {
        psx_ingame_menu_set_overlay_visible(0);
        provider_.open = 0;
        host_pause_service();
        psx_ingame_menu_set_lobby(nullptr);
        psx_ingame_menu_install(0, nullptr);
        psx_menu_set_provider(nullptr);
        psx_host_set_ui_capture(0);
        if (controller_port_swap_state()) sio_set_pads_swapped(0);
        netplay_test_set_active(0);
        savestate_reset();
        savestate_set_dir(nullptr);
        psx_clear_return_to_lobby();
        g_data_dir.clear();
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        g_players[0] = saved_players_[0];
        g_players[1] = saved_players_[1];
        g_controller_deadzone = saved_deadzone_;
        host_volume_set(saved_volume_);
    }
    KestrixV4::UserSettings settings() { return KestrixV4::load_user_settings(dir_.path() / "settings.toml"); }
    kxtest::TempDir dir_;
    FakeProvider provider_;
    PlayerInput saved_players_[2];
    int saved_deadzone_ = 0;
    int saved_volume_ = 100;
};

TEST_F(IngameMenuService, NothingIsTakenWithoutTheMenu) {
    psx_ingame_menu_install(0, nullptr);
    psx_ingame_menu_request(kMenuReqVolume, 40);
    host_volume_set(90);
    host_pause_service();
    EXPECT_EQ(host_volume_get(), 90);
    psx_ingame_menu_install(1, "");
    host_pause_service();
    EXPECT_EQ(host_volume_get(), 40);
    host_volume_set(90);
    host_pause_service();  // taken once
    EXPECT_EQ(host_volume_get(), 90);
}

TEST_F(IngameMenuService, WindowScaleFollowsTheAspectButNotInFullscreen) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) GTEST_SKIP() << SDL_GetError();
    sdl_window = SDL_CreateWindow("scale", 320, 240, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    g_host_settings.aspect_w = 4;
    g_host_settings.aspect_h = 3;
    psx_ingame_menu_request(kMenuReqWindowScale, 2);
    host_pause_service();
    int w = 0, h = 0;
    SDL_SyncWindow(sdl_window);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    g_window_fullscreen.mode = 1;
    psx_ingame_menu_request(kMenuReqWindowScale, 3);
    host_pause_service();
    SDL_SyncWindow(sdl_window);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 640);
    g_window_fullscreen.mode = 0;
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(IngameMenuService, VideoChoicesAreStoredInTheSettingsFile) {
    struct Case {
        int aa, dither;
        const char* want_aa;
        const char* want_dither;
    } cases[] = {{2, -1, "fxaa_hq", nullptr}, {-1, 2, nullptr, "fine"}, {0, 1, "off", "on"}, {1, 0, "fxaa", "off"}};
    for (const Case& c : cases) {
        psx_ingame_menu_request(kMenuReqPostAa, c.aa);
        psx_ingame_menu_request(kMenuReqDithering, c.dither);
        host_pause_service();
        const KestrixV4::UserSettings us = settings();
        if (c.want_aa) {
            EXPECT_EQ(us.extra_player_settings.at("video.antialiasing_mode"), c.want_aa);
        }
        if (c.want_dither) {
            EXPECT_EQ(us.extra_player_settings.at("video.dithering"), c.want_dither);
        }
    }
    // A file that does not parse is kept for the player to repair.
    const std::string broken = "[video\nrenderer = \n";
    kxtest::write_text(dir_.path() / "settings.toml", broken);
    psx_ingame_menu_request(kMenuReqPostAa, 1);
    host_pause_service();
    std::ifstream in(dir_.path() / "settings.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

TEST_F(IngameMenuService, QuickSlotsPortsAndDiscs) {
    psx_ingame_menu_request(kMenuReqQuickSlot, 0x100 | 3);  // save into slot 2
    host_pause_service();
    EXPECT_EQ(g_psx_savestate_pending, 1);
    g_psx_savestate_pending = 0;
    psx_ingame_menu_request(kMenuReqQuickSlot, 3);  // load slot 2: nothing there
    host_pause_service();
    EXPECT_STREQ(host_osd_message(), "Slot 3 is empty");

    const int swapped = controller_port_swap_state();
    psx_ingame_menu_request(kMenuReqPortSwap, swapped);  // already so
    host_pause_service();
    EXPECT_EQ(controller_port_swap_state(), swapped);
    psx_ingame_menu_request(kMenuReqPortSwap, !swapped);
    host_pause_service();
    EXPECT_EQ(controller_port_swap_state(), !swapped);
    psx_ingame_menu_request(kMenuReqPortSwap, swapped);
    host_pause_service();
    EXPECT_EQ(controller_port_swap_state(), swapped);

    psx_ingame_menu_request(kMenuReqDiscReinsert, 1);
    host_pause_service();
    EXPECT_STREQ(host_osd_message(), "Current disc reinserted");
    netplay_test_set_active(1);
    psx_ingame_menu_request(kMenuReqDiscReinsert, 1);
    host_pause_service();
    EXPECT_STREQ(host_osd_message(), "Disc changes are unavailable in this game mode.");
    netplay_test_set_active(0);

    testing::internal::CaptureStdout();
    psx_ingame_menu_request(kMenuReqDiscSelect, 2);  // no roster
    host_pause_service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: in-game menu disc 2 -> 1\n");
    EXPECT_STREQ(host_osd_message(), "Disc unavailable. Check files and choose again.");
    EXPECT_EQ(provider_.notes, std::vector<int>{1});
}

TEST_F(IngameMenuService, OverlayPauseFollowsTheMenu) {
    provider_.open = 1;
    host_pause_service();
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    EXPECT_EQ(psx_host_pause_depth(), 0);  // not visible yet
    psx_ingame_menu_set_overlay_visible(1);
    host_pause_service();
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1);  // pushed once
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    provider_.open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(IngameMenuService, PostedPlayersAndVolume) {
    host_volume_set(100);
    PsxMenuPostedSettings post{};
    post.players[0] = {1, "", -1, g_players[0].pad_model, 55};
    post.players[1] = {0, "", -1, g_players[1].pad_model, 10};
    post.volume = 35;
    post.fullscreen = 0;
    post.vsync = 1;
    psx_ingame_menu_post_settings(&post);
    host_pause_service();
    EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);
    EXPECT_EQ(g_players[0].deadzone, 55 * 32767 / 100);
    EXPECT_EQ(g_players[1].kind, kPlayerNone);
    EXPECT_EQ(host_volume_get(), 35);
    const KestrixV4::UserSettings us = settings();
    EXPECT_EQ(us.volume, 35);
    EXPECT_EQ(us.port_device[0], "keyboard");
    EXPECT_EQ(us.port_device[1], "none");
}

TEST_F(IngameMenuService, LeavingForTheFrontend) {
    FakeLobby lobby;
    psx_ingame_menu_set_lobby(&lobby.record);
    host_pause_service();
    EXPECT_EQ(lobby.serviced, 1);

    psx_ingame_menu_set_overlay_visible(1);
    provider_.open = 1;
    host_pause_service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    testing::internal::CaptureStdout();
    psx_ingame_menu_request(kMenuReqLeave, 2);
    host_pause_service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: in-game menu -> frontend loop\n");
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(provider_.notes, std::vector<int>{0});
    PsxMenuReturn r = psx_ingame_menu_return();
    EXPECT_EQ(r.requested, 1);
    EXPECT_EQ(r.plain, 1);
    EXPECT_EQ(r.lobby_match, 0);

    // A match formed in the lobby ends the single-player game.
    psx_ingame_menu_return_clear();
    lobby.match = 1;
    testing::internal::CaptureStdout();
    host_pause_service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: in-game menu -> frontend loop (lobby match)\n");
    r = psx_ingame_menu_return();
    EXPECT_EQ(r.lobby_match, 1);
    // Not again while that return is under way.
    testing::internal::CaptureStdout();
    host_pause_service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(IngameMenuService, QuitAndAFailedRelaunchEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_ingame_menu_request(kMenuReqLeave, 1);
            host_pause_service();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            psx_ingame_menu_request(kMenuReqLeave, 3);
            host_pause_service();
        },
        testing::ExitedWithCode(1), "kestrix: relaunch failed");
}

// The menu posts from its own thread while the service takes on the
// emulation thread: no request is carried out twice, none out of order, and
// the last one is never lost.
TEST_F(IngameMenuService, PostsFromAnotherThreadAreTakenOnce) {
    constexpr int kPosts = 2000;
    std::atomic<bool> done{false};
    testing::internal::CaptureStdout();
    std::thread menu([&] {
        for (int disc = 1; disc <= kPosts; ++disc) psx_ingame_menu_request(kMenuReqDiscSelect, disc);
        done.store(true);
    });
    while (!done.load()) host_pause_service();
    menu.join();
    host_pause_service();
    host_pause_service();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<int> taken;
    for (std::string line; std::getline(out, line);) {
        int disc = 0, result = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "kestrix: in-game menu disc %d -> %d", &disc, &result), 2) << line;
        taken.push_back(disc);
    }
    ASSERT_FALSE(taken.empty());
    for (size_t i = 1; i < taken.size(); ++i) ASSERT_LT(taken[i - 1], taken[i]) << "taken twice or out of order";
    EXPECT_EQ(taken.back(), kPosts);
}

}  // namespace
