// Attaching the in-game menu over the game window and the input filter that
// opens and closes it, with a recording provider.
#include "launcher/ingame_overlay.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdrom/disc_roster_select.h"
#include "core/cdrom_regs.h"
#include "host/host_debug_services.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/ingame_menu_service.h"
#include "host/input_config.h"
#include "host/internal_resolution.h"
#include "host/keybinds.h"
#include "host/player_input.h"
#include "host/present.h"
#include "host/runtime_menu.h"
#include "host/host_boot.h"
#include "host/startup_services.h"
#include "host/window_mode.h"
#include "net/netplay_services.h"
#include "support/disc_images.h"

namespace {

struct FakeMenu {
    int attach_result = 1;
    int attaches = 0;
    int open = 0;
    int event_result = 0;
    std::vector<int> set_open_calls;
    std::vector<int> set_open_scancodes;
    int events = 0;
    const PsxMenuHost* host = nullptr;
    PsxMenuProvider record{2,       "fake",  this,     attach, event,
                                    is_open, set_open, nullptr, nullptr};
    static FakeMenu& of(void* u) { return *static_cast<FakeMenu*>(u); }
    static int attach(void* u, SDL_Window*, void*, const PsxMenuHost* host) {
        of(u).attaches++;
        of(u).host = host;
        return of(u).attach_result;
    }
    static int event(void* u, const SDL_Event*) {
        of(u).events++;
        return of(u).event_result;
    }
    static int is_open(void* u) { return of(u).open; }
    static void set_open(void* u, int open, int scancode, int) {
        of(u).set_open_calls.push_back(open);
        of(u).set_open_scancodes.push_back(scancode);
        of(u).open = open;
    }
};

SDL_Event key(SDL_Keycode k, SDL_Scancode sc, SDL_Keymod mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = k;
    e.key.scancode = sc;
    e.key.mod = mod;
    e.key.down = true;
    e.key.repeat = repeat;
    return e;
}

class Overlay : public testing::Test {
protected:
    void SetUp() override {
        saved_backends_ = g_present_backends;
        g_present_backends.gl_active = true;
        g_present_backends.headless = false;
        unsetenv("PSX_OVERLAY");
        psx_runtime_menu_init();
        host_osd_reset();
        ASSERT_EQ(psx_menu_set_provider(&menu_.record), 1);
    }
    void TearDown() override {
        didezo_overlay_test_reset();
        unsetenv("PSX_OVERLAY");
        g_present_backends = saved_backends_;
        g_host_frame.savestate_menu_open = 0;
        host_keymap_load((dir_.path() / "absent.ini").c_str());
        psx_runtime_menu_close();
    }
    std::string setup() {
        testing::internal::CaptureStdout();
        didezo_overlay_setup("/games/kestrix", "/games/demo.cue", 0, 0, 0);
        return testing::internal::GetCapturedStdout();
    }
    void keymap(const std::string& lines) {
        kxtest::write_text(dir_.path() / "config.ini", "[KeyMap]\n" + lines);
        host_keymap_load((dir_.path() / "config.ini").c_str());
    }
    static bool fallback_on() {
        const bool opened = psx_runtime_menu_open() != 0;
        psx_runtime_menu_close();
        return opened;
    }
    FakeMenu menu_;
    PresentBackends saved_backends_;
    kxtest::TempDir dir_;
};

TEST_F(Overlay, AttachInstallsTheMenuOnce) {
    EXPECT_EQ(setup(), "kestrix: in-game menu ready (fake)\n");
    EXPECT_EQ(menu_.attaches, 1);
    ASSERT_NE(menu_.host, nullptr);
    EXPECT_EQ(menu_.host->abi, 2);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    EXPECT_FALSE(fallback_on());
    const auto* registered = static_cast<const PsxMenuProviderHeader*>(psx_menu_provider());
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->name, "fake");
    EXPECT_EQ(setup(), "");  // already attached
    EXPECT_EQ(menu_.attaches, 1);
    char json[512];
    ASSERT_GT(psx_debug_menu_host_json(json, sizeof json), 0);
    EXPECT_EQ(std::string(json).rfind("\"provider\":\"fake\",\"attached\":1,\"default_selection\":0,\"open\":0,", 0),
              0u)
        << json;
}

TEST_F(Overlay, NothingIsAttachedWhenOffOrWhenAttachFails) {
    struct Case {
        const char* what;
        const char* env;
        int attach_result;
        bool gl;
        int attaches;
    } cases[] = {
        {"PSX_OVERLAY=0", "0", 1, true, 0},
        {"PSX_OVERLAY=0ff", "0ff", 1, true, 0},
        {"attach fails", nullptr, 0, true, 1},
        {"no OpenGL", nullptr, 1, false, 0},
    };
    for (const Case& c : cases) {
        didezo_overlay_test_reset();
        ASSERT_EQ(psx_menu_set_provider(&menu_.record), 1);
        menu_.attaches = 0;
        menu_.attach_result = c.attach_result;
        g_present_backends.gl_active = c.gl;
        if (c.env) setenv("PSX_OVERLAY", c.env, 1);
        else unsetenv("PSX_OVERLAY");
        EXPECT_EQ(setup(), "") << c.what;
        EXPECT_EQ(menu_.attaches, c.attaches) << c.what;
        SDL_Event e = key(SDLK_A, SDL_SCANCODE_A);
        EXPECT_EQ(psx_host_input_sink_dispatch(&e), 0) << c.what;
        EXPECT_EQ(menu_.events, 0) << c.what;
        EXPECT_EQ(psx_host_overlay_has_draw(), 0) << c.what;
        EXPECT_TRUE(fallback_on()) << c.what;
    }
}

TEST_F(Overlay, HostKeysReachTheHostOnlyWhileTheMenuIsClosed) {
    keymap("RuntimeMenu = F6\nOpenLauncher = F7\n");
    ASSERT_EQ(setup(), "kestrix: in-game menu ready (fake)\n");
    struct Case {
        SDL_Event event;
        int open;
        int want;
        int events;
    } cases[] = {
        {key(SDLK_F1, SDL_SCANCODE_F1), 0, 0, 0},
        {key(SDLK_F1, SDL_SCANCODE_F1), 1, 1, 0},
        {key(SDLK_F10, SDL_SCANCODE_F10), 1, 1, 0},
        {key(SDLK_L, SDL_SCANCODE_L, SDL_KMOD_LCTRL), 0, 0, 0},
        {key(SDLK_L, SDL_SCANCODE_L, SDL_KMOD_LCTRL), 1, 1, 0},
        {key(SDLK_L, SDL_SCANCODE_L), 0, 0, 1},  // plain L is the menu's
    };
    for (const Case& c : cases) {
        menu_.open = c.open;
        menu_.events = 0;
        EXPECT_EQ(psx_host_input_sink_dispatch(&c.event), c.want) << c.event.key.key << " open " << c.open;
        EXPECT_EQ(menu_.events, c.events) << c.event.key.key;
    }
    EXPECT_TRUE(menu_.set_open_calls.empty());

    // The menu hotkeys toggle, except on a repeat or over another host panel.
    menu_.open = 0;
    menu_.events = 0;
    SDL_Event f6 = key(SDLK_F6, SDL_SCANCODE_F6);
    SDL_Event f7 = key(SDLK_F7, SDL_SCANCODE_F7);
    SDL_Event f6_repeat = key(SDLK_F6, SDL_SCANCODE_F6, 0, true);
    EXPECT_EQ(psx_host_input_sink_dispatch(&f6), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&f6_repeat), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&f7), 1);
    g_host_frame.savestate_menu_open = 1;
    EXPECT_EQ(psx_host_input_sink_dispatch(&f6), 1);
    EXPECT_EQ(menu_.set_open_calls, (std::vector<int>{1, 0}));
    EXPECT_EQ(menu_.set_open_scancodes, (std::vector<int>{SDL_SCANCODE_F6, SDL_SCANCODE_F7}));
    EXPECT_EQ(menu_.events, 0);
}

TEST_F(Overlay, MenuHotkeyOnTheQuickSaveKeyShowsTheConflict) {
    keymap("RuntimeMenu = F5\nOpenLauncher = F7\nQuickSave = F5\n");
    ASSERT_EQ(setup(), "kestrix: in-game menu ready (fake)\n");
    SDL_Event f5 = key(SDLK_F5, SDL_SCANCODE_F5);
    EXPECT_EQ(psx_host_input_sink_dispatch(&f5), 1);
    EXPECT_STREQ(host_osd_message(), "Hotkey conflict: change the menu or quick-state binding in Settings");
    EXPECT_TRUE(menu_.set_open_calls.empty());
    host_osd_reset();
    SDL_Event repeat = key(SDLK_F5, SDL_SCANCODE_F5, 0, true);
    EXPECT_EQ(psx_host_input_sink_dispatch(&repeat), 1);
    EXPECT_STREQ(host_osd_message(), "");
    EXPECT_TRUE(menu_.set_open_calls.empty());
}

TEST_F(Overlay, TheBuiltInMenuIsTheFallbackProvider) {
    didezo_overlay_test_reset();  // nothing registered
    EXPECT_EQ(setup(), "kestrix: in-game menu ready (didezo-ui)\n");
    char json[512];
    ASSERT_GT(psx_debug_menu_host_json(json, sizeof json), 0);
    EXPECT_EQ(std::string(json).rfind("\"provider\":\"didezo-ui\",\"attached\":1,\"default_selection\":1,", 0), 0u)
        << json;
    EXPECT_NE(std::string(json).find(",\"p1_cross_button\":"), std::string::npos) << json;
    EXPECT_EQ(psx_debug_menu_host_json(json, 8), 7);
    EXPECT_EQ(psx_debug_menu_host_json(nullptr, 8), 0);
}

// Every member of the debug report reads the live state, in the report's order.
TEST_F(Overlay, DebugReportCarriesTheLiveValues) {
    ASSERT_EQ(setup(), "kestrix: in-game menu ready (fake)\n");
    const PsxWindowFullscreen saved_window = g_window_fullscreen;
    const PlayerInput saved_players[2] = {g_players[0], g_players[1]};
    const bool saved_thread = g_host_settings.render_thread, saved_fg = g_host_settings.frame_generation;
    const int saved_request = g_ir.request, saved_display = g_ir.display;
    const int saved_volume = host_volume_get();
    const int32_t saved_cross_key = psx_keybinds_get_button(1, 4);
    g_data_dir = dir_.path();

    menu_.open = 1;
    ASSERT_EQ(psx_host_pause_push("test"), 1);
    ASSERT_EQ(psx_host_pause_push("test"), 1);
    psx_host_set_ui_capture(1);
    netplay_test_set_active(1);
    g_ir.request = 3;
    g_ir.display = 0;
    g_window_fullscreen.mode = 2;
    g_host_settings.render_thread = true;
    g_host_settings.frame_generation = true;
    cdrom_init(nullptr);
    std::vector<std::string> discs;
    for (const char* name : {"disc1", "disc2"}) {
        kxtest::IsoBuilder builder("KESTRIX MENU");
        builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
        kxtest::write_raw_image(dir_.path() / (std::string(name) + ".bin"), builder.build().user);
        discs.push_back((dir_.path() / (std::string(name) + ".cue")).string());
        kxtest::write_text(discs.back(), std::string("FILE \"") + name +
                                             ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    const char* paths[] = {discs[0].c_str(), discs[1].c_str()};
    ASSERT_EQ(cdrom_disc_roster_set(paths, 2, 2), 2);
    host_volume_set(37);
    g_players[0] = PlayerInput{};
    g_players[0].kind = kPlayerGamepad;
    g_players[0].deadzone = 4321;
    g_players[1] = PlayerInput{};
    g_players[1].kind = kPlayerMouse;
    psx_ingame_menu_publish();

    // Player 1's cross as one button, as two, and as an axis.
    const std::pair<const char*, int> crosses[] = {{"y", 3}, {"a, b", -1}, {"lsright", -1}};
    for (const auto& [sources, button] : crosses) {
        kxtest::write_text(dir_.path() / "input.ini", std::string("[mapping]\ncross = ") + sources + "\n");
        load_input_config("");
        psx_keybinds_set_button(1, 4, SDL_SCANCODE_K);
        char text[1024];
        const int n = psx_debug_menu_host_json(text, sizeof text);
        ASSERT_GT(n, 0);
        ASSERT_LT(n, int(sizeof text));
        const nlohmann::ordered_json report = nlohmann::ordered_json::parse("{" + std::string(text) + "}");
        const std::vector<std::pair<std::string, nlohmann::ordered_json>> want = {
            {"provider", "fake"},        {"attached", 1},          {"default_selection", 0},
            {"open", 1},                 {"paused", 1},            {"pause_depth", 2},
            {"ui_capture", 1},           {"netplay", 1},           {"internal_resolution", 3},
            {"fullscreen", 2},           {"render_thread", 1},     {"frame_generation", 1},
            {"disc_count", 2},           {"disc_mounted", 2},      {"volume", 37},
            {"p1_deadzone", 4321},       {"p2_device", kPlayerMouse}, {"p1_cross_scancode", SDL_SCANCODE_K},
            {"p1_cross_button", button},
        };
        ASSERT_EQ(report.size(), want.size()) << text;
        size_t i = 0;
        for (const auto& [key, value] : report.items()) {
            EXPECT_EQ(key, want[i].first) << text;
            EXPECT_EQ(value, want[i].second) << key << " with cross = " << sources;
            ++i;
        }
    }

    std::filesystem::remove(dir_.path() / "input.ini");
    load_input_config("");
    psx_keybinds_set_button(1, 4, saved_cross_key);
    g_data_dir.clear();
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_host_pause_pop();
    psx_host_pause_pop();
    psx_host_set_ui_capture(0);
    netplay_test_set_active(0);
    g_ir.request = saved_request;
    g_ir.display = saved_display;
    g_window_fullscreen = saved_window;
    g_host_settings.render_thread = saved_thread;
    g_host_settings.frame_generation = saved_fg;
    host_volume_set(saved_volume);
    g_players[0] = saved_players[0];
    g_players[1] = saved_players[1];
    psx_ingame_menu_publish();
}

}  // namespace
