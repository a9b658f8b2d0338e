// The host event pump and hotkey actions, driven by SDL events pushed under
// the dummy video driver; each action is checked by the message it shows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/state_services.h"
#include "host/host_debug_services.h"
#include "devices/sio.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/host_frame_steps.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "state/session_services.h"
#include "support/config_fixtures.h"

namespace {

class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        reset();
    }
    void TearDown() override {
        if (controller_port_swap_state()) sio_set_pads_swapped(0);
        if (host_fps_readout_on()) host_fps_readout_toggle();
        reset();
        SDL_Quit();
    }
    static void reset() {
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        host_keymap_load(nullptr);
        host_osd_reset();
        host_events_reset_for_test();
        g_host_frame = HostFrameState{};
        g_host_settings.fast_forward_toggle = false;
        netplay_test_set_active(0);
        savestate_set_title_blocked(0);
        g_psx_savestate_pending = 0;
    }
    void keymap(const std::string& text) {
        host_keymap_load(dir_.write("config.ini", "[KeyMap]\n" + text).c_str());
    }
    static void key(SDL_Keycode code, SDL_Keymod mod = 0, bool repeat = false) {
        SDL_Event ev{};
        ev.type = SDL_EVENT_KEY_DOWN;
        ev.key.key = code;
        ev.key.scancode = SDL_GetScancodeFromKey(code, nullptr);
        ev.key.mod = mod;
        ev.key.down = true;
        ev.key.repeat = repeat;
        ASSERT_TRUE(SDL_PushEvent(&ev));
    }
    static std::string shown() { return host_osd_message(); }
    kxtest::TempDir dir_;
};

TEST_F(HostEvents, KeyActionsShowTheirOutcome) {
    struct Case {
        SDL_Keycode key;
        SDL_Keymod mod;
        bool repeat;
        const char* message;
    } cases[] = {
        {SDLK_M, SDL_KMOD_LCTRL, false, "Capture mark needs a debug-tools build"},
        {SDLK_F5, SDL_KMOD_LSHIFT, false, "No quick save exists"},
        {SDLK_F9, 0, false, "Fast forward: 4.0x (locked)"},
        {SDLK_F9, 0, false, "Fast forward: off"},
        {SDLK_F9, 0, true, ""},  // a repeat is not a press
        {SDLK_F6, 0, false, "Scanlines on"},
        {SDLK_F6, 0, false, "Scanlines off"},
        {SDLK_F, 0, false, "FPS readout on"},
        {SDLK_F, 0, false, "FPS readout off"},
        {SDLK_F6, SDL_KMOD_LCTRL, false, "Controller 1 is in console port 2"},
        {SDLK_F6, SDL_KMOD_LCTRL, false, "Controller 1 is in console port 1"},
        {SDLK_F10, SDL_KMOD_LCTRL, false, ""},  // no port uses the mouse
        {SDLK_C, SDL_KMOD_LCTRL, false, "CD reinsert"},
        {SDLK_C, SDL_KMOD_RCTRL, true, "CD reinsert"},  // even on repeat
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(SDL_GetKeyName(c.key)) + (c.repeat ? " repeat" : ""));
        host_osd_reset();
        key(c.key, c.mod, c.repeat);
        EXPECT_EQ(drain_host_events(), 1);
        EXPECT_EQ(shown(), c.message);
    }
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(HostEvents, MenuAndQuickStateOnOneKeyIsAConflict) {
    keymap("RuntimeMenu = F4\nQuickSave = F4\n");
    key(SDLK_F4);
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(shown(), "Hotkey conflict: change the menu or quick-state binding in Settings");
    EXPECT_EQ(g_psx_savestate_pending, 0);
    host_osd_reset();
    key(SDLK_F4, 0, true);  // repeats stay silent and do nothing either
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(HostEvents, RefusalsUnderNetplayAndOpenMenus) {
    g_host_frame.savestate_menu_open = 1;
    key(SDLK_F12);
    drain_host_events();
    EXPECT_EQ(shown(), "Close the menu to record a replay");
    g_host_frame.savestate_menu_open = 0;

    netplay_test_set_active(1);
    key(SDLK_F6, SDL_KMOD_LCTRL);
    drain_host_events();
    EXPECT_EQ(shown(), "Port swap is unavailable during netplay");
    EXPECT_EQ(controller_port_swap_state(), 0);
    key(SDLK_C, SDL_KMOD_LCTRL);
    drain_host_events();
    EXPECT_EQ(shown(), "Disc changes are unavailable in this game mode.");
    // In a launcher's match, Escape leaves for the lobby, and so does
    // closing the window.
    netplay_set_lobby_return(1);
    key(SDLK_ESCAPE);
    EXPECT_EQ(drain_host_events(), 0);
    // Leaving mid-drain leaves SDL's end-of-poll marker queued; the next
    // frame's drain would meet it first.
    SDL_FlushEvent(SDL_EVENT_POLL_SENTINEL);
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&quit));
    EXPECT_EQ(drain_host_events(), 0);
    EXPECT_EQ(netplay_soft_exit_reason(), "sdl_window_close");
    netplay_test_reset_match();
}

TEST_F(HostEvents, SubmitSlotRefusalsAndEmptySlots) {
    struct Case {
        int slot, save, netplay, blocked;
        const char* message;
        int pending;
    } cases[] = {
        {3, 0, 0, 0, "Slot 4 is empty", 0},
        {12, 0, 0, 0, "No quick save exists", 0},
        {2, 1, 0, 1, "Save states are unavailable in this game mode", 0},
        {12, 1, 1, 0, "Use the Save states menu during netplay", 0},
        {5, 1, 0, 0, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        host_osd_reset();
        g_psx_savestate_pending = 0;
        netplay_test_set_active(c.netplay);
        savestate_set_title_blocked(c.blocked);
        EXPECT_EQ(savestate_submit_slot(c.slot, c.save), c.pending);
        EXPECT_EQ(shown(), c.message);
        EXPECT_EQ(g_psx_savestate_pending, c.pending);
    }
}

TEST_F(HostEvents, HeldTurboInToggleModeFlipsTheLatchOnce) {
    keymap("Turbo = F2\n");
    kxtest::FakeInput input;
    g_host_settings.fast_forward_toggle = true;
    input.press(SDL_SCANCODE_F2);
    for (int frame = 0; frame < 5; ++frame) host_gamepad_shortcuts();
    EXPECT_EQ(g_host_frame.ff_latch, 1);
    EXPECT_EQ(host_fast_forward_requested(), 1);
    input.release(SDL_SCANCODE_F2);
    host_gamepad_shortcuts();
    input.press(SDL_SCANCODE_F2);
    host_gamepad_shortcuts();
    EXPECT_EQ(g_host_frame.ff_latch, 0);
    EXPECT_EQ(shown(), "Fast forward: off");
    // Toggle mode without the latch asks for nothing even while held.
    EXPECT_EQ(host_fast_forward_requested(), 0);

    // Hold mode: the key asks while held and never latches.
    g_host_settings.fast_forward_toggle = false;
    host_gamepad_shortcuts();
    EXPECT_EQ(g_host_frame.ff_latch, 0);
    EXPECT_EQ(host_fast_forward_requested(), 1);
    input.release(SDL_SCANCODE_F2);
    EXPECT_EQ(host_fast_forward_requested(), 0);
}

TEST_F(HostEvents, WindowCloseEndsWithStatusZero) {
    EXPECT_EXIT(
        {
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
