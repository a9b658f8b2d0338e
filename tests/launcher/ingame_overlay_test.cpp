// Attaching the in-game menu over the game window and the input filter that
// opens and closes it, with a recording provider.
#include "launcher/ingame_overlay.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/menu_host.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/present.h"
#include "host/runtime_menu.h"
#include "host/host_boot.h"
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

}  // namespace
