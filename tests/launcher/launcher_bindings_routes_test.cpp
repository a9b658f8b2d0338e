// The binding dispatcher's routes for the consoles other than the PS1: each
// profile reaches its own store and file, and the labels follow.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/console_binds_stores.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "support/config_fixtures.h"

namespace launcher_bindings_routes_test {
namespace {

namespace fs = std::filesystem;

const char* const kGuid = "030000005e040000e002000000007801";

class Routes : public testing::Test {
protected:
    void open(const LauncherSystemProfile* profile, const char* keybinds_name) {
        m = std::make_unique<LauncherModel>();
        std::memset(m.get(), 0, sizeof *m);
        m->profile = profile;
        m->player_count = 2;
        keybinds = (dir.path() / keybinds_name).string();
        launcher_binds_load(m.get(), (dir.path() / "config.ini").c_str(), keybinds.c_str());
    }
    void TearDown() override { launcher_binds_load(nullptr, nullptr, nullptr); }
    kxtest::TempDir dir;
    std::string keybinds;
    std::unique_ptr<LauncherModel> m;
};

TEST_F(Routes, N64KeysPadsAndTheirMirror) {
    open(&kSystemProfileN64, "input.cfg");
    EXPECT_STREQ(m->key_labels[0][2], "Left Shift");
    EXPECT_STREQ(m->alt_key_labels[0][2], "Space");
    EXPECT_STREQ(m->pad_labels[0][2], "lefttrigger+");

    launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_TAB);
    EXPECT_NE(kxtest::read_text(keybinds).find("kb.A.0=key:43\n"), std::string::npos);
    EXPECT_STREQ(m->key_labels[0][0], "Tab");

    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", kGuid);
    ASSERT_EQ(launcher_binds_set_pad_button(m.get(), 1, 11, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1), 1);
    EXPECT_STREQ(m->pad_labels[0][11], "righty-");
    EXPECT_NE(kxtest::read_text(keybinds).find("pad.C_DOWN.0=axis-:3\n"), std::string::npos);  // mirrored for the runners
    EXPECT_NE(kxtest::read_text(dir.path() / "input.ini").find(kGuid), std::string::npos);

    launcher_binds_reset_player(m.get(), 1);  // a gamepad player resets the pad side only
    EXPECT_STREQ(m->pad_labels[0][11], "righty+");
    EXPECT_STREQ(m->key_labels[0][0], "Tab");
    EXPECT_NE(kxtest::read_text(keybinds).find("pad.C_DOWN.0=axis+:3\n"), std::string::npos);
}

TEST_F(Routes, NesKeysCameraAndZapper) {
    open(&kSystemProfileNes, "nes.ini");
    EXPECT_TRUE(m->zapper_mouse);
    EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
    launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_Q);
    EXPECT_STREQ(m->key_labels[1][4], "Q");
    EXPECT_NE(kxtest::read_text(keybinds).find("[player2]\na = Q\n"), std::string::npos);
    launcher_binds_set_camera(m.get(), 3, SDL_SCANCODE_P);
    EXPECT_STREQ(m->camera_labels[3], "P");

    m->zapper_offered = true;
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_NE(kxtest::read_text(keybinds).find("mouse = false\n"), std::string::npos);
    open(&kSystemProfileNes, "nes.ini");
    EXPECT_FALSE(m->zapper_mouse);
    EXPECT_TRUE(m->zapper_crosshair);

    // When the game takes the NES settings, the file's keys are not shown.
    m->binding_reset_offered = true;
    launcher_binds_refresh(m.get());
    launcher_binds_refresh_camera(m.get());
    EXPECT_STREQ(m->key_labels[1][4], "(unbound)");
    EXPECT_STREQ(m->camera_labels[3], "(unbound)");
}

TEST_F(Routes, GenesisAndGameBoy) {
    open(&kSystemProfileGenesis, "settings.ini");
    launcher_binds_set_pad_button(m.get(), 2, 4, 2, SDL_GAMEPAD_AXIS_LEFTX, -1);
    EXPECT_STREQ(m->pad_labels[1][4], "leftx-");
    launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_Q);  // players 1 and 2 only
    EXPECT_EQ(kxtest::read_text(keybinds).find("[input.p3]"), std::string::npos);
    EXPECT_NE(kxtest::read_text(keybinds).find("[input.p2]\n"), std::string::npos);

    open(&kSystemProfileGb, "runtime_prefs.ini");
    EXPECT_STREQ(m->alt_key_labels[0][0], "W");
    launcher_binds_set_button_slot(m.get(), 1, 4, 1, SDL_SCANCODE_W);
    EXPECT_STREQ(m->alt_key_labels[0][4], "W");
    EXPECT_STREQ(m->alt_key_labels[0][0], "(unbound)");
    EXPECT_NE(kxtest::read_text(keybinds).find("keyboard.a.1=key:26\n"), std::string::npos);
}

TEST_F(Routes, GbaUsesTheGenericKeysAndItsOwnPadSlots) {
    open(&kSystemProfileGba, "keybinds.ini");
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_labels[0][4], "X");  // UI row "A" is the store's a
    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_K);
    EXPECT_STREQ(m->key_labels[0][4], "K");
    EXPECT_EQ(didezoui_keybinds_get_button(1, 0), SDL_SCANCODE_K);

    launcher_model_set_source(m.get(), 0, 2, 0, "Pad", kGuid);
    launcher_binds_set_pad_button_slot(m.get(), 1, 4, 1, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    EXPECT_STREQ(m->alt_pad_labels[0][4], "y");
    EXPECT_STREQ(m->pad_labels[0][4], "a");
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_labels[0][4], "K");  // a gamepad player resets the pad only
    EXPECT_STREQ(m->alt_pad_labels[0][4], "(unbound)");
}

}  // namespace
}  // namespace launcher_bindings_routes_test
