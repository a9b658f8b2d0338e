// The SNES profile's gamepads in config.ini: the [GamepadMap] lists, the
// saved device profiles and the labels the controller page shows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "support/config_fixtures.h"

namespace snes_gamepad_config_test {
namespace {

namespace fs = std::filesystem;

const char* const kGuid = "03000000de2800000112000011010000";

class SnesPads : public testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        std::memset(m.get(), 0, sizeof *m);
        m->profile = &kSystemProfileSnes;
        m->player_count = 2;
        launcher_binds_load(m.get(), config().c_str(), (dir.path() / "keybinds.ini").c_str());
    }
    void TearDown() override { launcher_binds_load(nullptr, nullptr, nullptr); }
    std::string config() const { return (dir.path() / "config.ini").string(); }
    void gamepad(int p, const char* guid, const char* name = "Pad") {
        launcher_model_set_source(m.get(), p, 2, p, name, guid);
    }
    kxtest::TempDir dir;
    std::unique_ptr<LauncherModel> m;
};

TEST_F(SnesPads, SettingARowRewritesThePlayersList) {
    EXPECT_STREQ(m->pad_labels[1][4], "B");  // row "A" reads config position 6
    ASSERT_EQ(snes_gamepad_set_button(m.get(), 1, 4, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0), 1);
    EXPECT_NE(kxtest::read_text(config()).find(
                  "[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << kxtest::read_text(config());
    EXPECT_STREQ(m->pad_labels[1][4], "A");

    // Refused: the minus end of a trigger, another axis, an unknown button or kind.
    const std::string before = kxtest::read_text(config());
    const int refused[][3] = {{2, 4, -1}, {2, 0, 1}, {2, 3, 1}, {1, 15, 0}, {3, 0, 0}, {1, -1, 0}};
    for (const auto& r : refused)
        EXPECT_EQ(snes_gamepad_set_button(m.get(), 1, 4, r[0], r[1], r[2]), 0) << r[0] << " " << r[1];
    EXPECT_EQ(kxtest::read_text(config()), before);

    ASSERT_EQ(snes_gamepad_set_button(m.get(), 0, 9, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0), 1);
    ASSERT_EQ(snes_gamepad_set_button(m.get(), 0, 11, 0, 0, 0), 1);
    char controls[12][48];
    snes_gamepad_read_controls(0, controls);
    EXPECT_STREQ(controls[9], "R2");
    EXPECT_STREQ(controls[11], "");
    EXPECT_STREQ(m->pad_labels[0][11], "(unbound)");

    launcher_binds_reset_player(m.get(), 1);
    snes_gamepad_read_controls(0, controls);
    EXPECT_STREQ(controls[11], "Back");
}

TEST_F(SnesPads, ListsKeepTheDefaultsTheyDoNotName) {
    std::ofstream(config()) << "[gamepadmap]\n# Controls = X\ncontrols =  A ,B  # comment\n"
                            << "ControlsP3 = " << std::string(60, 'q') << ",,Start\n";
    char order[12][48];
    snes_gamepad_read_config_order(0, order);
    const char* const want[12] = {"A", "B", "DpadLeft", "DpadRight", "Back", "Start",
                                  "B", "A", "Y",        "X",         "Lb",   "Rb"};
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(order[i], want[i]) << i;
    snes_gamepad_read_config_order(2, order);
    EXPECT_EQ(std::strlen(order[0]), 47u);
    EXPECT_STREQ(order[1], "");
    EXPECT_STREQ(order[2], "Start");
}

TEST(SnesPadLabels, Sources) {
    const struct {
        const char* source;
        const char* want;
    } cases[] = {{"rb", "R1"},        {"Lb", "L1"},       {"L1", "L1"},      {"", "(unbound)"},
                 {"Paddle1", "Paddle1"}, {"dpadup", "D-Pad Up"}, {"l2", "L2"}, {"Start", "Start"}};
    for (const auto& c : cases) {
        char out[32];
        snes_gamepad_label(c.source, out);
        EXPECT_STREQ(out, c.want) << c.source;
    }
}

TEST_F(SnesPads, DeviceProfilesSaveApplyRenameAndDelete) {
    gamepad(0, kGuid);
    m->settings.deadzone_pct[0] = 140;
    snes_gamepad_set_button(m.get(), 0, 0, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    launcher_binds_save_snes_gamepad(m.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
    char value[256];
    ASSERT_EQ(snes_profile_get(kGuid, "Deadzone", value, sizeof value), 1);
    EXPECT_STREQ(value, "100");
    ASSERT_EQ(snes_profile_get(kGuid, "Controls", value, sizeof value), 1);
    EXPECT_STREQ(value, "Y, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");

    // Player 2 takes the same device: its list, deadzone and name follow.
    launcher_binds_rename_snes_gamepad(m.get(), 1, "Arcade stick");
    gamepad(1, kGuid, "Unnamed");
    launcher_binds_apply_snes_pad_profile(m.get(), 2);
    EXPECT_EQ(m->settings.deadzone_pct[1], 100);
    EXPECT_STREQ(m->gamepad_name[1], "Arcade stick");
    EXPECT_STREQ(m->pad_labels[1][0], "Y");

    launcher_binds_delete_snes_gamepad(m.get(), 1);
    const std::string text = kxtest::read_text(config());
    const std::string section = std::string("[Controller.") + kGuid + "]\n";
    EXPECT_NE(text.find(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos)
        << text;
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);

    launcher_binds_apply_snes_pad_profile(m.get(), 2);
    EXPECT_EQ(m->settings.deadzone_pct[1], 10);  // no deadzone saved
}

TEST_F(SnesPads, ConnectedPadsAreHandedOutOncePerPlayer) {
    launcher_binds_rename_snes_gamepad(m.get(), 1, "ignored");  // no GUID yet: nothing
    EXPECT_EQ(kxtest::read_text(config()).find("Controller."), std::string::npos);
    m->player_count = 3;
    for (int p = 0; p < 3; ++p) gamepad(p, "");
    m->settings.gamepad_instance[0] = m->settings.gamepad_instance[1] = m->settings.gamepad_instance[2] = 0;
    std::ofstream(config()) << "[Controller." << kGuid << "]\nName = Saved name\n";
    LauncherGamepadReport pads[2] = {};
    pads[0].id = 7;
    std::strcpy(pads[0].name, "First");
    std::strcpy(pads[0].guid, kGuid);
    pads[1].id = 9;
    std::strcpy(pads[1].name, "Second");
    std::strcpy(pads[1].guid, "abc");
    launcher_binds_hydrate_snes_pad_names(m.get(), pads, 2);
    EXPECT_STREQ(m->settings.device_guid[0], kGuid);
    EXPECT_STREQ(m->gamepad_name[0], "Saved name");
    EXPECT_EQ(m->settings.gamepad_instance[0], 8);
    EXPECT_STREQ(m->settings.device_guid[1], "abc");
    EXPECT_STREQ(m->gamepad_name[1], "Second");
    EXPECT_STREQ(m->settings.device_guid[2], "");  // every pad is taken

    // The pad with player 2's instance is gone: player 2 keeps its GUID, loses the instance.
    launcher_binds_hydrate_snes_pad_names(m.get(), pads, 1);
    EXPECT_STREQ(m->settings.device_guid[1], "abc");
    EXPECT_EQ(m->settings.gamepad_instance[1], 0);
}

}  // namespace
}  // namespace snes_gamepad_config_test
