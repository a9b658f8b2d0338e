// Host hotkeys from config.ini, labels, gamepad shortcut chords and the
// synthetic events of the debug server.
#include "host/host_keymap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/startup_services.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::TempDir;

constexpr uint32_t kShift = SDL_KMOD_LSHIFT, kCtrl = SDL_KMOD_LCTRL, kAlt = SDL_KMOD_LALT;

class HostKeymapTest : public ::testing::Test {
protected:
    void TearDown() override {
        host_keymap_load(nullptr);
        g_data_dir.clear();
    }
    // Loads `text` as config.ini; returns standard error.
    std::string load(const std::string& text) {
        const auto path = dir_.write("config.ini", text);
        testing::internal::CaptureStderr();
        host_keymap_load(path.c_str());
        return testing::internal::GetCapturedStderr();
    }
    static std::string label(int action, size_t size = 64) {
        char buf[64];
        return host_keymap_label(action, buf, size);
    }
    TempDir dir_;
};

TEST_F(HostKeymapTest, DefaultsMatchEventsWithCanonicalModifiers) {
    host_keymap_load(nullptr);
    struct Case {
        int action;
        uint32_t keycode, scancode, mods;
        bool match;
    } cases[] = {
        {kActFullscreen, SDLK_F11, 68, 0, true},
        {kActFullscreen, SDLK_F11, 68, kShift, false},           // F11 with Shift is not Fullscreen
        {kActFullscreen, SDLK_F11, 68, SDL_KMOD_NUM | SDL_KMOD_GUI, true},  // other modifiers do not count
        {kActFullscreen, SDLK_RETURN, 40, SDL_KMOD_RALT, true},
        {kActFullscreen, SDLK_RETURN, 40, 0, false},
        {kActFullscreen, SDLK_F, 9, SDL_KMOD_RCTRL, true},
        {kActFullscreen, 0, 68, 0, true},                        // the scancode alone
        {kActFullscreen, SDLK_A, 68, 0, true},
        {kActTurbo, SDLK_TAB, 43, 0, true},
        {kActVolumeUp, SDLK_KP_PLUS, 87, 0, true},
        {kActVolumeDown, SDLK_KP_MINUS, 86, 0, true},
        {kActDisplayPerf, SDLK_F, 9, 0, true},
        {kActDisplayPerf, SDLK_F, 9, kCtrl, false},
        {kActRewind, SDLK_F8, 65, 0, true},
        {kActSaveStateMenu, SDLK_F7, 64, 0, true},
        {kActScanlines, SDLK_F6, 63, 0, true},
        {kActSwapControllerPorts, SDLK_F6, 63, kCtrl, true},
        {kActTurboToggle, SDLK_F9, 66, 0, true},
        {kActCaptureMark, SDLK_M, 16, kCtrl, true},
        {kActOpenLauncher, SDLK_L, 15, kCtrl, true},
        {kActOpenLauncher, SDLK_F10, 67, 0, true},
        {kActMouseCapture, SDLK_F10, 67, kCtrl, true},
        {kActReplayRecord, SDLK_F12, 69, 0, true},
        {kActRuntimeMenu, SDLK_F1, 58, 0, true},
        {kActAnalogMode, SDLK_F3, 60, 0, true},
        {kActQuickSave, SDLK_F5, 62, 0, true},
        {kActQuickLoad, SDLK_F5, 62, kShift, true},
        {kActQuickLoad, SDLK_F5, 62, 0, false},
        {18, SDLK_F5, 62, 0, false},
        {-1, SDLK_F5, 62, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.keycode, c.scancode, c.mods), c.match)
            << c.action << " key " << c.keycode << " mods " << c.mods;
    EXPECT_TRUE(host_keymap_match(kActFullscreen, SDLK_F11, 0));
    EXPECT_FALSE(host_keymap_match(kActFullscreen, 0, 0));  // keycode only
}

TEST_F(HostKeymapTest, FileLinesReplaceOrUnbindActions) {
    const std::string err = load(
        "Fullscreen = F2\n"  // before any section
        "[General]\n"
        "Fullscreen = F2\n"
        "  [keymap]\n"
        "Fullscreen = None\n"
        "  ; a comment\n"
        "# another\n"
        "quickload = shift+F5, CTRL+f5\r\n"
        "Turbo = A, B, C, D, E\n"
        "Rewind = Bogus, F4\n"
        "Scanlines = (unbound), Nonexistent\n"
        "CaptureMark = Ctrl+Alt+Shift+A\n"
        "DisplayPerf = `\n"
        "TurboToggle = F9\n"
        "TurboToggle = F10\n"
        "VolumeUp = Alt+Ctrl+Keypad +,\n"
        "NoSuchAction = F2\n"
        "no equals sign\n"
        "[Other]\n"
        "AnalogMode = F2\n");
    EXPECT_EQ(err, "host_keymap: unknown key 'Bogus'\nhost_keymap: unknown key 'Nonexistent'\n");

    HostKeyBinding b[4];
    EXPECT_EQ(host_keymap_bindings(kActFullscreen, b), 0);
    EXPECT_TRUE(host_keymap_unbound(kActFullscreen));
    EXPECT_FALSE(host_keymap_match_event(kActFullscreen, SDLK_F11, 68, 0));
    EXPECT_EQ(label(kActFullscreen), "");

    ASSERT_EQ(host_keymap_bindings(kActQuickLoad, b), 2);
    EXPECT_TRUE(host_keymap_match_event(kActQuickLoad, SDLK_F5, 62, kShift));
    EXPECT_TRUE(host_keymap_match_event(kActQuickLoad, SDLK_F5, 62, kCtrl));
    EXPECT_FALSE(host_keymap_match_event(kActQuickLoad, SDLK_F5, 62, kShift | kCtrl));

    ASSERT_EQ(host_keymap_bindings(kActTurbo, b), 4);  // the fifth is dropped
    EXPECT_EQ(b[0].keycode, static_cast<uint32_t>(SDLK_A));
    EXPECT_EQ(b[0].scancode, 4u);
    EXPECT_EQ(b[3].keycode, static_cast<uint32_t>(SDLK_D));

    ASSERT_EQ(host_keymap_bindings(kActRewind, b), 1);
    EXPECT_EQ(b[0].scancode, 61u);
    EXPECT_EQ(host_keymap_bindings(kActScanlines, b), 0);
    EXPECT_TRUE(host_keymap_unbound(kActScanlines));

    EXPECT_EQ(label(kActCaptureMark), "Ctrl+Alt+Shift+A");
    EXPECT_EQ(label(kActDisplayPerf), "GRAVE");
    ASSERT_EQ(host_keymap_bindings(kActTurboToggle, b), 1);  // the last line wins
    EXPECT_EQ(b[0].keycode, static_cast<uint32_t>(SDLK_F10));
    EXPECT_EQ(label(kActVolumeUp), "Ctrl+Alt+KEYPAD +");
    EXPECT_TRUE(host_keymap_match_event(kActAnalogMode, SDLK_F3, 60, 0));  // other sections ignored
    EXPECT_TRUE(host_keymap_match_event(kActOpenLauncher, SDLK_F10, 67, 0));  // defaults stay
}

TEST_F(HostKeymapTest, Labels) {
    struct Case {
        const char* value;
        const char* label;
    } cases[] = {
        {"F11", "F11"},       {"Ctrl+F10", "Ctrl+F10"}, {"Shift+Ctrl+Alt+F1", "Ctrl+Alt+Shift+F1"},
        {"'", "APOS"},        {"-", "MINUS"},
        {".", "DOT"},         {"/", "SLASH"},           {";", "SEMI"},
        {"=", "EQUAL"},       {"[", "LBRK"},            {"\\", "BSLH"},
        {"]", "RBRK"},        {"a", "A"},               {"Return", "RETURN"},
        {"Left Shift", "LEFT SHIFT"},
    };
    for (const Case& c : cases) {
        load(std::string("[KeyMap]\nTurbo = ") + c.value + "\n");
        EXPECT_EQ(label(kActTurbo), c.label) << c.value;
    }
    host_keymap_load(nullptr);
    EXPECT_EQ(label(kActRewind), "F8");
    EXPECT_EQ(label(kActMouseCapture), "Ctrl+F10");
    EXPECT_EQ(label(kActMouseCapture, 4), "Ctr");  // cut to the buffer
    EXPECT_EQ(label(kActMouseCapture, 1), "");
    EXPECT_EQ(label(18), "");
    EXPECT_STREQ(host_keymap_label(kActRewind, nullptr, 10), "");
    char buf[8] = "x";
    EXPECT_STREQ(host_keymap_label(kActRewind, buf, 0), "");
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(HostKeymapTest, HeldKeysNeedTheirModifiers) {
    host_keymap_load(nullptr);
    bool keys[512] = {};
    keys[62] = true;  // F5
    EXPECT_TRUE(host_keymap_down(kActQuickSave, keys, 0));
    EXPECT_FALSE(host_keymap_down(kActQuickLoad, keys, 0));
    EXPECT_TRUE(host_keymap_down(kActQuickLoad, keys, SDL_KMOD_RSHIFT));
    EXPECT_FALSE(host_keymap_down(kActQuickSave, keys, SDL_KMOD_RSHIFT));
    EXPECT_FALSE(host_keymap_down(kActQuickSave, nullptr, 0));
    EXPECT_FALSE(host_keymap_down(kActTurbo, keys, 0));
}

TEST_F(HostKeymapTest, ConfigFileIsFoundInTheDataFolderThenTheCurrentFolder) {
    dir_.write("data/config.ini", "[KeyMap]\nTurbo = F2\n");
    dir_.write("cwd/config.ini", "[KeyMap]\nTurbo = F3\n");
    dir_.mkdir("empty");
    kxtest::ScopedCwd cwd(dir_.path() / "cwd");
    g_data_dir = dir_.path() / "data";
    load_host_keymap("/nowhere/kestrix");
    EXPECT_TRUE(host_keymap_match(kActTurbo, SDLK_F2, 0));
    g_data_dir = dir_.path() / "empty";
    load_host_keymap("/nowhere/kestrix");
    EXPECT_TRUE(host_keymap_match(kActTurbo, SDLK_F3, 0));
    std::filesystem::remove(dir_.path() / "cwd" / "config.ini");
    g_data_dir = dir_.path() / "empty";
    load_host_keymap("/nowhere/kestrix");
    EXPECT_TRUE(host_keymap_match(kActTurbo, SDLK_TAB, 0));
}

TEST(HostKeymapIeq, ComparesIgnoringCase) {
    EXPECT_TRUE(ieq("KeyMap", "keymap"));
    EXPECT_TRUE(ieq("", ""));
    EXPECT_FALSE(ieq("KeyMap", "keymaps"));
    EXPECT_FALSE(ieq("a", nullptr));
}

class ShortcutTest : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        pad_ = std::make_unique<kxtest::VirtualPad>("Pad A");
        g_players[0] = PlayerInput{};
        g_players[0].kind = kPlayerGamepad;
        g_players[0].gamepad = SDL_OpenGamepad(pad_->id());
        g_players[0].instance = static_cast<int>(pad_->id());
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void TearDown() override {
        close_player(&g_players[0]);
        g_players[0] = PlayerInput{};
        pad_.reset();
        kxtest::SdlGamepadTest::TearDown();
    }
    std::unique_ptr<kxtest::VirtualPad> pad_;
};

TEST_F(ShortcutTest, ChordCodes) {
    struct Case {
        int index, code;
        std::vector<int> buttons;
        std::vector<std::pair<int, int16_t>> axes;
        bool held;
    } cases[] = {
        {0, 0, {4}, {}, false},
        {0, 1, {4, 0}, {}, true},           // Back + button 0
        {0, 1, {0}, {}, false},
        {0, 3, {4, 2}, {}, true},
        {0, 26, {4, 25}, {}, true},
        {0, 27, {4}, {}, false},            // button 26 does not exist
        {0, 101, {4}, {{0, 20000}}, true},  // Back + left stick right
        {0, 101, {4}, {{0, 16000}}, false},
        {0, 101, {}, {{0, 20000}}, false},
        {0, 100, {4}, {{0, -20000}}, true}, // Back + left stick left
        {0, 100, {4}, {{0, 20000}}, false},
        {1, 109, {4}, {{4, 32767}}, true},  // Back + left trigger
        {0, 1004, {2}, {}, false},          // one button: Back needed
        {0, 1004, {4, 2}, {}, true},
        {2, 1012, {2, 3}, {}, true},        // two buttons: never Back
        {2, 1012, {2}, {}, false},
        {2, 1000 + (1 << 26), {}, {}, false},
        {0, 1000, {4}, {}, false},
        {0, 112, {4}, {}, false},
        {0, -5, {4}, {}, false},
    };
    for (const Case& c : cases) {
        pad_->release_all();
        for (int b : c.buttons) pad_->button(b);
        for (auto [a, v] : c.axes) pad_->axis(a, v);
        EXPECT_EQ(hotkey_shortcut_down(c.index, c.code), c.held) << c.index << " code " << c.code;
    }
    SDL_Gamepad* pad = g_players[0].gamepad;
    g_players[0].gamepad = nullptr;
    pad_->button(4);
    pad_->button(0);
    EXPECT_FALSE(hotkey_shortcut_down(0, 1));  // no pad for player 1
    g_players[0].gamepad = pad;
}

class SyntheticInputTest : public kxtest::SdlGamepadTest {
protected:
    std::vector<SDL_Event> drain() {
        std::vector<SDL_Event> out(16);
        const int n = SDL_PeepEvents(out.data(), 16, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST);
        out.resize(n > 0 ? n : 0);
        return out;
    }
};

TEST_F(SyntheticInputTest, KeyButtonAndMouseEvents) {
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    EXPECT_TRUE(psx_debug_push_host_key("F5", true, kShift));
    EXPECT_FALSE(psx_debug_push_host_key("NoSuchKey", true, 0));
    EXPECT_FALSE(psx_debug_push_host_key(nullptr, true, 0));
    std::vector<SDL_Event> ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, static_cast<uint32_t>(SDL_EVENT_KEY_DOWN));
    EXPECT_EQ(ev[0].key.scancode, SDL_SCANCODE_F5);
    EXPECT_EQ(ev[0].key.key, SDLK_F5);
    EXPECT_EQ(ev[0].key.mod, kShift);
    EXPECT_TRUE(ev[0].key.down);
    EXPECT_EQ(ev[0].key.windowID, 0u);

    EXPECT_TRUE(psx_debug_push_host_key("a", false, 0));
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, static_cast<uint32_t>(SDL_EVENT_KEY_UP));
    EXPECT_EQ(ev[0].key.key, SDLK_A);

    EXPECT_TRUE(psx_debug_push_host_button("dpup", true));
    EXPECT_FALSE(psx_debug_push_host_button("bogus", true));
    EXPECT_FALSE(psx_debug_push_host_button(nullptr, true));
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, static_cast<uint32_t>(SDL_EVENT_GAMEPAD_BUTTON_DOWN));
    EXPECT_EQ(ev[0].gbutton.button, SDL_GAMEPAD_BUTTON_DPAD_UP);

    EXPECT_TRUE(psx_debug_push_host_mouse(-2, 10.5f, 20.0f));
    ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_MOTION));
    EXPECT_FLOAT_EQ(ev[0].motion.x, 10.5f);
    EXPECT_EQ(ev[1].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_WHEEL));
    EXPECT_FLOAT_EQ(ev[1].wheel.y, -2.0f);
    EXPECT_FLOAT_EQ(ev[1].wheel.mouse_x, 10.5f);

    EXPECT_TRUE(psx_debug_push_host_mouse(0, 3.0f, 4.0f));
    ev = drain();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_BUTTON_DOWN));
    EXPECT_EQ(ev[2].type, static_cast<uint32_t>(SDL_EVENT_MOUSE_BUTTON_UP));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(ev[i].button.button, SDL_BUTTON_LEFT);
        EXPECT_EQ(ev[i].button.clicks, 1);
        EXPECT_FLOAT_EQ(ev[i].button.y, 4.0f);
    }

    char buf[64] = "";
    EXPECT_EQ(psx_debug_toggle_key("x", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
    EXPECT_EQ(psx_debug_toggle_key(nullptr, buf, 8), 0);
    EXPECT_STREQ(buf, "unavail");
    EXPECT_EQ(psx_debug_toggle_key(nullptr, nullptr, 8), 0);
}

}  // namespace
