// The loops that hold the frame while a menu or pause is open: keys pushed
// as SDL events run through them, and navigation sampled at chosen times.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/state_services.h"
#include "host/host_debug_services.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_keymap.h"
#include "host/host_menu_loops.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/host_boot.h"
#include "host/runtime_menu.h"
#include "host/pad_sampling.h"
#include "state/session_services.h"

namespace {

class SavestateMenuLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        reset();
    }
    void TearDown() override {
        reset();
        SDL_Quit();
    }
    static void reset() {
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        host_keymap_load(nullptr);
        host_osd_reset();
        host_events_reset_for_test();
        savestate_menu_reset_for_test();
        savestate_set_title_blocked(0);
        g_psx_savestate_pending = 0;
    }
    static void key(SDL_Keycode code, SDL_Keymod mod = 0, bool down = true) {
        SDL_Event ev{};
        ev.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        ev.key.key = code;
        ev.key.scancode = SDL_GetScancodeFromKey(code, nullptr);
        ev.key.mod = mod;
        ev.key.down = down;
        ASSERT_TRUE(SDL_PushEvent(&ev));
    }
    static int slot() {
        int open = 0, s = -1;
        psx_savestate_menu_get_state(&open, &s, nullptr);
        return s;
    }
    static bool open() {
        int o = 0;
        psx_savestate_menu_get_state(&o, nullptr, nullptr);
        return o != 0 && g_host_frame.savestate_menu_open;
    }
};

TEST_F(SavestateMenuLoop, NumberKeysSelectSlotsAndEscapeCloses) {
    const struct {
        SDL_Keycode key;
        int slot;
    } cases[] = {{SDLK_1, 0}, {SDLK_5, 4}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key));
        savestate_menu_toggle(0);
        ASSERT_TRUE(open());
        key(c.key);
        key(SDLK_ESCAPE);
        savestate_menu_loop();
        EXPECT_FALSE(open());
        EXPECT_EQ(slot(), c.slot);
        EXPECT_STREQ(host_osd_message(), "Save states closed");
    }
    // Leaving withholds pad input until everything is released.
    EXPECT_TRUE(savestate_input_guard_active());
}

TEST_F(SavestateMenuLoop, HeldOpeningKeyDoesNothingUntilReleased) {
    savestate_menu_toggle(SDLK_F7);  // "SaveStateMenu"
    key(SDLK_F7);                    // still held: ignored
    key(SDLK_3);
    key(SDLK_F7, 0, false);
    key(SDLK_F7);  // pressed again: closes
    key(SDLK_6);   // left for the frame
    savestate_menu_loop();
    EXPECT_FALSE(open());
    EXPECT_EQ(slot(), 2);
}

TEST_F(SavestateMenuLoop, SubmitLoadsOrSavesTheSelectedSlot) {
    savestate_menu_toggle(0);
    key(SDLK_4);
    key(SDLK_RETURN);  // load of an empty slot: refused, menu stays open
    key(SDLK_RETURN, SDL_KMOD_LSHIFT);  // save: queued, menu closes quietly
    host_osd_reset();
    savestate_menu_loop();
    EXPECT_FALSE(open());
    EXPECT_EQ(g_psx_savestate_pending, 1);
    EXPECT_STREQ(host_osd_message(), "Slot 4 is empty");
}

TEST_F(SavestateMenuLoop, NavigationWrapsAndRepeatsEvery160Ms) {
    savestate_menu_toggle(0);
    const struct {
        int dir;
        uint32_t now;
        int slot;
    } steps[] = {
        {-1, 1000, 11},  // left from 0 wraps
        {-1, 1100, 11},  {-1, 1159, 11}, {-1, 1160, 10}, {-1, 1320, 9},
        {0, 1330, 9},    {1, 1340, 10},  // a new direction moves at once
        {1, 1499, 10},   {1, 1500, 11},  {1, 1660, 0},   // and wraps forward
    };
    for (const auto& s : steps) {
        savestate_menu_nav(s.dir, s.now);
        EXPECT_EQ(slot(), s.slot) << "at " << s.now;
    }
}

TEST_F(SavestateMenuLoop, UnavailableTextFollowsTheTitle) {
    savestate_set_title_blocked(1);
    savestate_menu_toggle(0);
    int unavailable = 0;
    psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
    EXPECT_EQ(unavailable, 1);
    savestate_menu_toggle(0);  // a second toggle closes
    EXPECT_FALSE(open());
    EXPECT_STREQ(host_osd_message(), "Save states closed");
}

// The pause ends from the input sink, as the in-game menu's glue ends it.
TEST_F(SavestateMenuLoop, HostPauseLoopRunsUntilThePauseEndsAndGuardsInput) {
    static int seen = 0;
    seen = 0;
    psx_host_set_input_sink(
        [](const SDL_Event* ev, void*) {
            if (ev->type != SDL_EVENT_USER) return 0;
            if (++seen == 2) psx_host_pause_pop();
            return 1;
        },
        nullptr);
    ASSERT_EQ(psx_host_pause_push("test"), 1);
    SDL_Event user{};
    user.type = SDL_EVENT_USER;
    SDL_PushEvent(&user);
    SDL_PushEvent(&user);
    host_pause_loop();
    psx_host_set_input_sink(nullptr, nullptr);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_TRUE(savestate_input_guard_active());
}

class RuntimeMenuLoop : public SavestateMenuLoop {
protected:
    void SetUp() override {
        SavestateMenuLoop::SetUp();
        psx_runtime_menu_set_host(nullptr);
        ASSERT_NE(psx_runtime_menu_init(), nullptr);
    }
    void TearDown() override {
        psx_runtime_menu_close();
        psx_rewind_test_set_open(0);
        SavestateMenuLoop::TearDown();
    }
};

TEST_F(RuntimeMenuLoop, KeysDriveTheMenuUntilItCloses) {
    struct Case {
        const char* name;
        std::vector<std::pair<SDL_Keycode, bool>> keys;  // key, repeat
    } cases[] = {
        {"escape closes", {{SDLK_ESCAPE, false}}},
        {"into a section and back out", {{SDLK_RETURN, false}, {SDLK_DOWN, false}, {SDLK_BACKSPACE, false},
                                         {SDLK_ESCAPE, false}}},
        {"the menu key closes", {{SDLK_F1, true}, {SDLK_F1, false}}},
        {"resume", {{SDLK_DOWN, false}, {SDLK_RETURN, false}, {SDLK_RETURN, false}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psx_runtime_menu_open(), 1) << c.name;
        for (const auto& [code, repeat] : c.keys) {
            SDL_Event ev{};
            ev.type = SDL_EVENT_KEY_DOWN;
            ev.key.key = code;
            ev.key.scancode = SDL_GetScancodeFromKey(code, nullptr);
            ev.key.down = true;
            ev.key.repeat = repeat;
            ASSERT_TRUE(SDL_PushEvent(&ev));
        }
        runtime_menu_loop();
        EXPECT_FALSE(psx_runtime_menu_is_open()) << c.name;
        EXPECT_TRUE(savestate_input_guard_active()) << c.name;
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
}

TEST_F(RuntimeMenuLoop, ClosedMenuReturnsAtOnce) {
    runtime_menu_loop();
    EXPECT_FALSE(psx_runtime_menu_is_open());
}

TEST_F(RuntimeMenuLoop, RewindLoopRunsUntilTheRewindKeyCloses) {
    psx_rewind_test_set_open(1);
    key(SDLK_F5, 0);  // another key: nothing
    SDL_Event ev{};
    ev.type = SDL_EVENT_KEY_DOWN;
    char label[32];
    host_keymap_label(kActRewind, label, sizeof label);
    ev.key.key = SDL_GetKeyFromName(label);
    ev.key.scancode = SDL_GetScancodeFromKey(ev.key.key, nullptr);
    ev.key.down = true;
    ev.key.repeat = true;  // a repeat does not toggle
    ASSERT_TRUE(SDL_PushEvent(&ev));
    SDL_Event again = ev;
    again.key.repeat = false;
    ASSERT_TRUE(SDL_PushEvent(&again));
    rewind_loop();
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_TRUE(savestate_input_guard_active());
}

}  // namespace
