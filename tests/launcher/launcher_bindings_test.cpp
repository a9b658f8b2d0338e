// The binding dispatcher over the PS1 stores, the single-line INI editor and
// the hotkey page over config.ini's [KeyMap] (read back by the runtime's own
// reader).
#include "launcher/launcher_bindings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "host/host_keymap.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/pad_binds_store.h"
#include "launcher/psx_keybinds_store.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::TempDir;
namespace fs = std::filesystem;

const char* const kGuidA = "030000005e040000e002000000007801";
const char* const kGuidB = "03000000de2800000112000011010000";

LauncherGamepadReport pad(int id, const char* name, const char* guid) {
    LauncherGamepadReport r{};
    r.id = id;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.guid, sizeof r.guid, "%s", guid);
    return r;
}

class Binds : public testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        std::memset(m.get(), 0, sizeof *m);
        m->profile = &kSystemProfilePsx;
        m->player_count = 4;
        m->settings.multitap = 1;
        m->assist_action_count = 4;
        load();
    }
    void load() { launcher_binds_load(m.get(), config().c_str(), keybinds().c_str()); }
    std::string config() const { return (dir.path() / "config.ini").string(); }
    std::string keybinds() const { return (dir.path() / "keybinds.ini").string(); }
    std::string input() const { return (dir.path() / "input.ini").string(); }
    void gamepad(int p, const char* guid, int id = 0) {
        launcher_model_set_source(m.get(), p, 2, id, "", guid);
        m->settings.gamepad_instance[p] = 0;
    }

    TempDir dir;
    std::unique_ptr<LauncherModel> m;
};

TEST(BindsPaths, GamepadFileSitsBesideTheKeybindsFile) {
    const struct {
        const char* keybinds;
        const char* want;
    } cases[] = {{"/data/keybinds.ini", "/data/input.ini"}, {"keybinds.ini", "input.ini"}, {"", "input.ini"}};
    for (const auto& c : cases) {
        launcher_binds_load(nullptr, nullptr, c.keybinds);
        EXPECT_STREQ(launcher_binds_psx_input_path(), c.want) << c.keybinds;
    }
}

TEST(BindsPaths, KeyAndControllerLabels) {
    const struct {
        int code;
        const char* want;
    } keys[] = {{0, "(unbound)"}, {-4, "(unbound)"}, {514, "Mouse2"}, {513, "Mouse1"}, {26, "W"}, {600, "(unbound)"}};
    for (const auto& c : keys) {
        char out[64];
        scancode_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    const struct {
        const char* guid;
        const char* want;
    } names[] = {{kGuidA, "Controller \u202600007801"}, {"abc123", "Controller abc123"}, {"", "Controller"}};
    for (const auto& c : names) {
        char out[64];
        launcher_controller_name(c.guid, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.guid;
    }
}

TEST_F(Binds, KeyboardKeysGoToTheStoreAndTheLabels) {
    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_W);
    launcher_binds_set_button_slot(m.get(), 1, 4, 1, 514);
    EXPECT_STREQ(m->key_labels[0][4], "W");
    EXPECT_STREQ(m->alt_key_labels[0][4], "Mouse2");
    EXPECT_NE(kxtest::read_text(keybinds()).find("triangle  = W, Mouse2"), std::string::npos) << kxtest::read_text(keybinds());

    // The keyboard store has five players: player 7 changes nothing.
    const std::string before = kxtest::read_text(keybinds());
    launcher_binds_set_button(m.get(), 7, 4, SDL_SCANCODE_Q);
    EXPECT_EQ(kxtest::read_text(keybinds()), before);
    for (int i = 0; i < 24; ++i) EXPECT_STREQ(m->key_labels[6][i], "(unbound)") << i;

    // Another console's route goes to its own store, not the PS1 file.
    m->profile = &kSystemProfileSnes;
    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_Q);
    launcher_binds_refresh(m.get());
    EXPECT_STREQ(m->key_labels[0][4], "Q");
    EXPECT_EQ(kxtest::read_text(keybinds()), before);
}

TEST_F(Binds, ResetTouchesOnlyTheGamepadOrOnlyTheKeys) {
    gamepad(0, kGuidA);
    gamepad(1, kGuidB);
    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_W);
    ASSERT_EQ(launcher_binds_set_pad_button(m.get(), 1, 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0), 1);
    ASSERT_EQ(launcher_binds_set_pad_button(m.get(), 2, 0, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0), 1);
    EXPECT_STREQ(m->pad_labels[0][0], "a");

    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_labels[0][0], "dpup");
    EXPECT_STREQ(m->key_labels[0][4], "W");  // the keys stay
    char label[32];
    rui_psx_pad_binds_label(input().c_str(), kGuidB, 0, label, sizeof label);
    EXPECT_STREQ(label, "a");  // the other pad's mapping stays

    // A keyboard player gets the default keys.
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_labels[0][4], "A");
    EXPECT_EQ(rui_psx_binds_is_default(keybinds().c_str(), 0), 1);

    // A keyboard player has no GUID: binding a pad input is refused.
    EXPECT_EQ(launcher_binds_set_pad_button(m.get(), 1, 0, 1, 0, 0), 0);
}

TEST_F(Binds, DeletingARememberedGamepadSwitchesItsPlayersToTheKeyboard) {
    gamepad(0, kGuidA);
    gamepad(1, kGuidA);
    gamepad(2, kGuidB);
    launcher_binds_save_psx_gamepad(m.get(), 1);
    launcher_binds_save_psx_gamepad(m.get(), 3);
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);

    launcher_binds_delete_psx_gamepad(m.get(), 1);
    EXPECT_EQ(m->settings.input_source[0], 1);
    EXPECT_EQ(m->settings.input_source[1], 1);
    EXPECT_EQ(m->settings.input_source[2], 2);
    EXPECT_STREQ(m->settings.device_guid[2], kGuidB);
    ASSERT_EQ(launcher_binds_psx_known_count(), 1);
    char guid[40], name[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kGuidB);
    EXPECT_STREQ(name, "Controller \u202611010000");
}

TEST_F(Binds, SyncHandsPadsSharingAGuidToOnePlayerEach) {
    for (int p = 0; p < 3; ++p) gamepad(p, "");
    const LauncherGamepadReport pads[2] = {pad(3, "", kGuidA), pad(4, "", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    for (int p = 0; p < 3; ++p) EXPECT_STREQ(m->settings.device_guid[p], kGuidA) << p;
    EXPECT_EQ(m->gamepad_id[0], 3);
    EXPECT_EQ(m->settings.gamepad_instance[0], 4);
    EXPECT_EQ(m->gamepad_id[1], 4);
    EXPECT_EQ(m->settings.gamepad_instance[1], 5);
    // The third gets the first pad's GUID again; both pads are held.
    EXPECT_EQ(m->settings.gamepad_instance[2], 0);
    EXPECT_STREQ(m->gamepad_name[2], "Controller \u202600007801");
}

TEST_F(Binds, SyncNamesFromThePadsAndWritesOnlyOnChange) {
    gamepad(0, kGuidA, 7);
    m->settings.gamepad_instance[0] = 8;
    const LauncherGamepadReport pads[1] = {pad(7, "Arcade Stick", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->gamepad_name[0], "Arcade Stick");
    char name[64];
    rui_psx_pad_binds_init(input().c_str());  // what the file holds
    rui_psx_pad_binds_name(input().c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Arcade Stick");

    fs::remove(input());
    for (int frame = 0; frame < 3; ++frame) launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_FALSE(fs::exists(input()));

    // Unplugged: the stored name stays, the instance goes.
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->gamepad_name[0], "Arcade Stick");
    EXPECT_EQ(m->settings.gamepad_instance[0], 0);
    EXPECT_FALSE(fs::exists(input()));

    // A user's own name wins over the pad's.
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Left stick");
    m->gamepad_name[0][0] = '\0';
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->gamepad_name[0], "Left stick");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
}

TEST_F(Binds, SyncWithoutPadsTakesARememberedOneNobodyUses) {
    gamepad(0, kGuidA);
    launcher_binds_save_psx_gamepad(m.get(), 1);
    gamepad(1, "");
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.device_guid[1], "");  // the only one is in use

    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.device_guid[1], kGuidA);
    EXPECT_STREQ(m->gamepad_name[1], "Controller \u202600007801");
    EXPECT_EQ(m->settings.gamepad_instance[1], 0);
}

TEST_F(Binds, StoredGamepadRestoresItsNameAndDeadzone) {
    gamepad(0, kGuidA);
    copy_str(m->gamepad_name[0], 64, "Gamepad");
    m->settings.deadzone_pct[0] = 30;
    launcher_binds_save_psx_gamepad(m.get(), 1);
    EXPECT_STREQ(m->gamepad_name[0], "Controller \u202600007801");  // "Gamepad" is no name
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Blue pad");

    copy_str(m->gamepad_name[0], 64, "Gamepad");
    m->settings.deadzone_pct[0] = 80;
    launcher_binds_apply_psx_pad_profile(m.get(), 0);
    EXPECT_STREQ(m->gamepad_name[0], "Blue pad");
    EXPECT_EQ(m->settings.deadzone_pct[0], 30);

    // A player whose pad has no usable name takes the stored one at load.
    gamepad(1, kGuidA);
    gamepad(2, kGuidB);
    launcher_binds_hydrate_psx_pad_names(m.get());
    EXPECT_STREQ(m->gamepad_name[1], "Blue pad");
    EXPECT_STREQ(m->gamepad_name[2], "Controller \u202611010000");
}

TEST_F(Binds, PrepareLaunchWritesEveryGamepadPlayer) {
    gamepad(0, kGuidA);
    m->settings.deadzone_pct[0] = 150;
    gamepad(1, "");
    m->settings.deadzone_pct[1] = 12;
    m->settings.input_source[2] = 1;
    const LauncherGamepadReport pads[2] = {pad(5, "Pad One", kGuidA), pad(6, "Pad Two", kGuidB)};
    launcher_binds_prepare_psx_launch(m.get(), pads, 2);
    EXPECT_STREQ(m->gamepad_name[0], "Pad One");
    EXPECT_EQ(m->settings.gamepad_instance[0], 6);
    EXPECT_STREQ(m->settings.device_guid[1], kGuidB);

    rui_psx_pad_binds_init(input().c_str());
    ASSERT_EQ(rui_psx_pad_binds_known_count(input().c_str()), 2);
    char name[64];
    rui_psx_pad_binds_name(input().c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Pad One");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input().c_str(), kGuidA), 100);
    rui_psx_pad_binds_name(input().c_str(), kGuidB, name, sizeof name);
    EXPECT_STREQ(name, "Pad Two");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input().c_str(), kGuidB), 12);
}

TEST_F(Binds, AssistKeysGoToTheKeyMap) {
    const struct {
        int index, code;
        const char* line;
    } cases[] = {{2, SDL_SCANCODE_W, "Turbo = W"}, {2, 0, "Turbo = None"}, {0, SDL_SCANCODE_F2, "Rewind = F2"},
                 {3, 9999, "TurboToggle = None"}};
    for (const auto& c : cases) {
        launcher_binds_set_assist_key(m.get(), c.index, c.code);
        EXPECT_NE(kxtest::read_text(config()).find(std::string(c.line) + "\n"), std::string::npos) << c.line;
        EXPECT_EQ(m->settings.assist_keys[c.index], c.code);
    }
    m->assist_action_count = 2;
    launcher_binds_set_assist_key(m.get(), 2, SDL_SCANCODE_Q);
    EXPECT_EQ(kxtest::read_text(config()).find("Turbo = Q"), std::string::npos);
}

TEST(IniKvWrite, UpdatesOneLineAndKeepsTheRest) {
    const struct {
        std::optional<std::string> before;
        const char* after;
    } cases[] = {
        {std::nullopt, "[KeyMap]\nTurbo = F2\n"},
        {"x=1", "x=1\n\n[KeyMap]\nTurbo = F2\n"},
        {"[KeyMap]\nturbo=Tab\n", "[KeyMap]\nTurbo = F2\n"},
        {"[keymap]\n# Turbo = Tab\nPause = P\n", "[keymap]\nTurbo = F2\nPause = P\n"},
        {"[KeyMap]\n# Turbo = Tab\n turbo\t= P\n", "[KeyMap]\n# Turbo = Tab\nTurbo = F2\n"},
        {"[KeyMap]\nTurboToggle = F9\n", "[KeyMap]\nTurboToggle = F9\nTurbo = F2\n"},
        {"[KeyMap]\nReset = Ctrl+R\n\n\n[Other]\na=1\n", "[KeyMap]\nReset = Ctrl+R\nTurbo = F2\n\n\n[Other]\na=1\n"},
        {"[KeyMap]\n\n[B]\n", "[KeyMap]\nTurbo = F2\n\n[B]\n"},
        {"[A]\r\nb=1\r\n[KeyMap]\r\nTurbo = Tab\r\n", "[A]\nb=1\n[KeyMap]\nTurbo = F2\n"},
        {"[KeyMap]\nPause = P\r\r\nx\r", "[KeyMap]\nPause = P\nx\nTurbo = F2\n"},
        {"[Other]\nTurbo = X\n", "[Other]\nTurbo = X\n\n[KeyMap]\nTurbo = F2\n"},
        // Readers take the last copy of a key, so that is the one changed.
        {"[KeyMap]\nTurbo = A\n[KeyMap]\nTurbo = B\n", "[KeyMap]\nTurbo = A\n[KeyMap]\nTurbo = F2\n"},
        {"[KeyMap]\nTurbo = A\nPause = P\nTurbo = B\n", "[KeyMap]\nTurbo = A\nPause = P\nTurbo = F2\n"},
        {"[KeyMap]\nTurbo = A\n[B]\n[KeyMap]\nPause = P\n", "[KeyMap]\nTurbo = F2\n[B]\n[KeyMap]\nPause = P\n"},
        {"[KeyMap]\nPause = P\n[B]\n[KeyMap]\nReset = R\n",
         "[KeyMap]\nPause = P\n[B]\n[KeyMap]\nReset = R\nTurbo = F2\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir.path() / "config.ini";
        if (c.before) dir.write("config.ini", *c.before);
        launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "F2");
        EXPECT_EQ(kxtest::read_text(path), c.after) << (c.before ? *c.before : "(missing)");
    }
}

TEST(IniKvWrite, AFileThatCannotBeReadIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root";
    TempDir dir;
    const fs::path path = dir.write("config.ini", "[Video]\nscale = 4\n");
    fs::permissions(path, fs::perms::owner_write);
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "F2");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(kxtest::read_text(path), "[Video]\nscale = 4\n");
}

TEST_F(Binds, HotkeyDefaultsAndTheConsoleOverrides) {
    EXPECT_STREQ(m->hotkey_texts[0], "F11,Alt+Return,Ctrl+F");
    EXPECT_STREQ(m->hotkey_texts[16], "Ctrl+L,F10");
    EXPECT_STREQ(m->hotkey_texts[7], "Keypad +");
    EXPECT_STREQ(m->hotkey_texts[26], "Ctrl+M");
    EXPECT_EQ(m->settings.assist_keys[0], 65);
    EXPECT_EQ(m->settings.assist_keys[3], 66);
    EXPECT_EQ(m->assist_defaults[0][2], 43);
    m->profile = &kSystemProfileSnes;
    reload_hotkey_display(m.get());
    EXPECT_STREQ(m->hotkey_texts[0], "Alt+Return");
    EXPECT_STREQ(m->hotkey_texts[16], "Ctrl+L");
}

TEST_F(Binds, KeyMapLinesSetTheTextsAndTheAssistCodes) {
    dir.write("config.ini",
              "[Video]\nTurbo = Q\n[ keymap ]\nPause = X\n"
              "[keymap]\n  rewind = Ctrl+F8   # combination\nturbo=W\nQuickSave = none\nTurboToggle = F2,F3\n"
              "# Pause = Z\n[KeyMapX]\nScanlines = K\n");
    reload_hotkey_display(m.get());
    EXPECT_STREQ(m->hotkey_texts[14], "Ctrl+F8");
    EXPECT_EQ(m->settings.assist_keys[0], 0);
    EXPECT_STREQ(m->hotkey_texts[4], "W");
    EXPECT_EQ(m->settings.assist_keys[2], SDL_SCANCODE_W);
    EXPECT_STREQ(m->hotkey_texts[18], "(unbound)");
    EXPECT_STREQ(m->hotkey_texts[17], "F2,F3");
    EXPECT_EQ(m->settings.assist_keys[3], 0);
    EXPECT_STREQ(m->hotkey_texts[2], "Shift+P");  // '[ keymap ]' is another section
    EXPECT_STREQ(m->hotkey_texts[20], "F6");
    EXPECT_EQ(m->settings.assist_keys[1], 64);

    // A game with one assist key takes only the first from the file.
    m->assist_action_count = 1;
    m->settings.assist_keys[2] = 5;
    reload_hotkey_display(m.get());
    EXPECT_EQ(m->settings.assist_keys[2], 5);
}

TEST_F(Binds, HotkeySlotsAddReplaceAndRemove) {
    dir.write("config.ini", "[KeyMap]\nRewind = F8\n");
    reload_hotkey_display(m.get());
    const int kCtrl = SDL_KMOD_LCTRL;
    launcher_binds_set_hotkey_slot(m.get(), 14, 1, SDLK_Q, kCtrl);
    EXPECT_STREQ(m->hotkey_texts[14], "F8,Ctrl+Q");
    launcher_binds_set_hotkey_slot(m.get(), 14, 0, 0, 0);
    EXPECT_STREQ(m->hotkey_texts[14], "Ctrl+Q");
    EXPECT_NE(kxtest::read_text(config()).find("Rewind = Ctrl+Q\n"), std::string::npos);
    launcher_binds_set_hotkey_slot(m.get(), 14, 0, 0, 0);
    EXPECT_STREQ(m->hotkey_texts[14], "(unbound)");
    EXPECT_NE(kxtest::read_text(config()).find("Rewind = None\n"), std::string::npos);
    EXPECT_EQ(launcher_binds_hotkey_slots(m.get(), 14, nullptr), 0);

    // Four at most; a slot past the end is refused.
    for (int i = 0; i < 4; ++i) launcher_binds_set_hotkey_slot(m.get(), 14, i, SDLK_F1 + i, 0);
    EXPECT_STREQ(m->hotkey_texts[14], "F1,F2,F3,F4");
    launcher_binds_set_hotkey_slot(m.get(), 14, 4, SDLK_F9, 0);
    launcher_binds_set_hotkey_slot(m.get(), 15, 2, SDLK_F9, 0);
    EXPECT_STREQ(m->hotkey_texts[14], "F1,F2,F3,F4");
    EXPECT_STREQ(m->hotkey_texts[15], "F7");
    char slots[4][64];
    ASSERT_EQ(launcher_binds_hotkey_slots(m.get(), 14, slots), 4);
    EXPECT_STREQ(slots[3], "F4");

    launcher_binds_set_hotkey(m.get(), 2, SDLK_K, SDL_KMOD_SHIFT | SDL_KMOD_RALT | SDL_KMOD_RCTRL);
    EXPECT_STREQ(m->hotkey_texts[2], "Ctrl+Alt+Shift+K");
    launcher_binds_set_hotkey(m.get(), 2, 0, kCtrl);
    EXPECT_STREQ(m->hotkey_texts[2], "(unbound)");
    EXPECT_NE(kxtest::read_text(config()).find("Pause = None\n"), std::string::npos);
}

TEST_F(Binds, ResetWritesTheDefaults) {
    dir.write("config.ini", "[KeyMap]\nFullscreen = F4\nWindowBigger = Ctrl+Up\nReset = X\n");
    launcher_model_begin_hk_capture(m.get(), 3);
    launcher_binds_reset_hotkeys(m.get(), (1u << 0) | (1u << 5));
    EXPECT_FALSE(m->hotkey_capturing);
    const std::string text = kxtest::read_text(config());
    EXPECT_NE(text.find("Fullscreen = F11,Alt+Return,Ctrl+F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WindowBigger = None\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Reset = X\n"), std::string::npos) << text;
    EXPECT_STREQ(m->hotkey_texts[5], "(unbound)");
    EXPECT_STREQ(m->hotkey_texts[1], "X");
}

TEST(Hotkeys, EqualityParsesModifiersInAnyOrderAndCase) {
    const struct {
        const char *a, *b;
        int want;
    } cases[] = {{"ctrl+shift+k", "Shift+Ctrl+K", 1}, {"Ctrl+K", "K", 0},       {" alt+\tF5 ", "Alt+F5", 1},
                 {"Ctrl+NoSuchKey", "Ctrl+NoSuchKey", 0}, {"", "", 0},          {"Keypad +", "keypad +", 1}};
    for (const auto& c : cases) EXPECT_EQ(launcher_binds_hotkeys_equal(c.a, c.b), c.want) << c.a << " / " << c.b;
    char out[64];
    format_hotkey(0, SDL_KMOD_CTRL, out);
    EXPECT_STREQ(out, "");
}

TEST_F(Binds, EveryTextWrittenLoadsInTheRuntime) {
    launcher_binds_reset_hotkeys(m.get(), (1u << 27) - 1);
    launcher_binds_set_hotkey_slot(m.get(), 5, 0, SDLK_UP, SDL_KMOD_LCTRL);
    launcher_binds_set_hotkey_slot(m.get(), 5, 1, SDLK_KP_PLUS, SDL_KMOD_LALT | SDL_KMOD_LSHIFT);
    launcher_binds_set_assist_key(m.get(), 2, SDL_SCANCODE_GRAVE);
    testing::internal::CaptureStderr();
    host_keymap_load(config().c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("host_keymap: unknown key"), std::string::npos) << log << kxtest::read_text(config());
    HostKeyBinding b[4];
    ASSERT_EQ(host_keymap_bindings(kActFullscreen, b), 3);
    EXPECT_EQ(b[0].keycode, uint32_t(SDLK_F11));
    ASSERT_EQ(host_keymap_bindings(kActTurbo, b), 1);
    EXPECT_EQ(b[0].keycode, uint32_t(SDLK_GRAVE));
    host_keymap_load(nullptr);
}

}  // namespace
