#include "launcher/launcher_model_players.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/config_fixtures.h"

namespace {

using kxtest::TempDir;

std::unique_ptr<LauncherModel> psx_model(int players = 2) {
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &kSystemProfilePsx;
    m->player_count = players;
    m->pad_mode_offered = true;
    m->per_player_pad_mode = true;
    return m;
}

TEST(LauncherPlayers, SourceCycleFollowsOfferedDevices) {
    struct Case {
        bool mouse, guncon;
        std::vector<int> want;
    } cases[] = {
        {false, false, {1, 2, 0, 1}},
        {true, false, {1, 2, 3, 0}},
        {false, true, {1, 2, 4, 0}},
        {true, true, {1, 2, 3, 4, 0}},
    };
    for (const Case& c : cases) {
        auto m = psx_model();
        m->ps1_mouse_offered = c.mouse;
        m->guncon_offered = c.guncon;
        std::vector<int> got;
        for (size_t i = 0; i < c.want.size(); ++i) {
            launcher_model_cycle_player_src(m.get(), 1);
            got.push_back(m->settings.input_source[1]);
        }
        EXPECT_EQ(got, c.want) << c.mouse << c.guncon;
    }
}

TEST(LauncherPlayers, SetSourceClampsAndFillsGamepad) {
    auto m = psx_model();
    struct Case {
        int source, want;
    } cases[] = {{-3, 0}, {3, 0}, {4, 0}, {9, 0}, {1, 1}, {2, 2}};
    for (const Case& c : cases) {
        launcher_model_set_source(m.get(), 0, c.source, 5, nullptr, "abcd");
        EXPECT_EQ(m->settings.input_source[0], c.want) << c.source;
    }
    EXPECT_EQ(m->settings.gamepad_instance[0], 6);
    EXPECT_STREQ(m->gamepad_name[0], "Gamepad");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "abcd");
    EXPECT_EQ(m->settings.pad_mode[0], 0);  // the profile lists its modes
    launcher_model_set_source(m.get(), 12, 1, 0, nullptr, nullptr);  // player clamped to 7
    EXPECT_EQ(m->settings.input_source[7], 1);
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.gamepad_instance[0], 0);
    EXPECT_STREQ(m->settings.device_guid[0], "");
}

TEST(LauncherPlayers, MousePairing) {
    auto m = psx_model(1);
    m->ps1_mouse_offered = true;
    launcher_model_set_primary_source(m.get(), 2, 3, "Pad A", "guid-a");
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 0);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 1);
    launcher_model_set_primary_source(m.get(), 3, 0, nullptr, nullptr);  // pad moves to player 2
    EXPECT_EQ(m->settings.input_source[0], 3);
    EXPECT_EQ(m->settings.input_source[1], 2);
    EXPECT_STREQ(m->settings.device_guid[1], "guid-a");
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 1);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);

    for (int port : {0, 1, 3}) {
        launcher_model_set_mouse_pair_port(m.get(), port);
        EXPECT_EQ(m->settings.input_source[0], 3) << port;
    }
    launcher_model_set_mouse_pair_port(m.get(), 2);
    EXPECT_EQ(m->settings.input_source[1], 3);
    EXPECT_STREQ(m->settings.device_guid[0], "guid-a");
    EXPECT_EQ(m->gamepad_id[0], 3);
    launcher_model_set_mouse_pair_port(m.get(), 1);

    // Player 1 takes player 2's own gamepad: player 2 is cleared.
    launcher_model_set_primary_source(m.get(), 2, 3, "Pad A", "guid-a");
    EXPECT_EQ(m->settings.input_source[0], 2);
    EXPECT_EQ(m->settings.input_source[1], 0);
    EXPECT_STREQ(m->settings.device_guid[1], "");
}

TEST(LauncherPlayers, PadModesAndMultitap) {
    auto m = psx_model(4);
    launcher_model_set_pad_mode(m.get(), 0, 3);
    EXPECT_EQ(m->settings.pad_mode[0], 0);
    m->negcon_offered = true;
    launcher_model_set_pad_mode(m.get(), 0, 3);
    EXPECT_EQ(m->settings.pad_mode[0], 3);
    launcher_model_set_pad_mode(m.get(), 0, 2);  // not in the PS1 list
    EXPECT_EQ(m->settings.pad_mode[0], 3);
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);

    EXPECT_TRUE(launcher_model_multitap_available(m.get()));
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    m->capture_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    EXPECT_EQ(m->capture_player, 3);
    launcher_model_toggle_multitap(m.get());
    EXPECT_LT(m->capture_player, 2);
    m->player_count = 2;
    EXPECT_FALSE(launcher_model_multitap_available(m.get()));
}

TEST(LauncherPlayers, MemoryCards) {
    TempDir dir;
    auto m = psx_model();
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x25);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x09);

    std::string taken = dir.write("taken.mcr", "keep").string();
    launcher_model_set_memcard_path(m.get(), 0, "old.mcr");
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, taken.c_str()), 0);
    EXPECT_STREQ(m->settings.memcard_path[0], "old.mcr");
    EXPECT_EQ(std::filesystem::file_size(taken), 4u);

    std::string fresh = (dir.path() / "new.mcr").string();
    ASSERT_EQ(launcher_model_new_memcard(m.get(), 1, fresh.c_str()), 1);
    EXPECT_EQ(std::filesystem::file_size(fresh), 131072u);
    EXPECT_STREQ(m->settings.memcard_path[1], fresh.c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);

    // An inspected card reports block n + 1 as bit n.
    m->memcard_inspect = [](const char*, DidezoLauncherCMemcard* out) -> int32_t {
        out->formatted = 1;
        out->block_used[0] = 1;
        out->block_used[4] = 1;
        return 1;
    };
    launcher_model_set_memcard_path(m.get(), 1, fresh.c_str());
    EXPECT_FALSE(m->memcard_fresh[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x11);
}

TEST(LauncherCapture, AutoMapAllVisitsEveryButtonOnce) {
    for (bool pad : {false, true}) {
        auto m = psx_model();
        if (pad) launcher_model_set_source(m.get(), 0, 2, 0, "P", "guid");
        launcher_model_begin_map_all(m.get());
        std::vector<int> order;
        while (m->capturing) {
            ASSERT_EQ(m->capture_pad, pad);
            order.push_back(m->capture_button);
            if (pad) launcher_model_set_captured_pad(m.get(), 100 + m->capture_button);
            else launcher_model_set_captured_key(m.get(), 200 + m->capture_button);
            launcher_model_map_all_advance(m.get());
            ASSERT_LE(order.size(), 24u);
        }
        EXPECT_EQ(order, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
        EXPECT_FALSE(m->map_all);
        EXPECT_FALSE(m->capture_pad);
        for (int b = 0; b < 24; ++b)
            EXPECT_EQ(pad ? m->settings.pad_binds[0][b] : m->settings.key_binds[0][b], (pad ? 100 : 200) + b);
    }
}

TEST(LauncherCapture, WrongKindOfInputIsIgnored) {
    auto m = psx_model();
    launcher_model_begin_pad_capture(m.get(), 6);
    EXPECT_TRUE(m->capture_accepts_mouse);
    launcher_model_set_captured_key(m.get(), 27);
    EXPECT_EQ(m->settings.key_binds[0][6], 0);
    launcher_model_set_captured_pad(m.get(), 1 + 3);
    EXPECT_EQ(m->settings.pad_binds[0][6], 4);
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_capture_slot(m.get(), 6, 1);
    EXPECT_EQ(m->capture_slot, 1);
    launcher_model_set_captured_pad(m.get(), 101);
    EXPECT_EQ(m->settings.pad_binds[0][6], 4);
    launcher_model_begin_capture(m.get(), 24);  // out of range: the old capture stays
    EXPECT_EQ(m->capture_button, 6);

    m->assist_action_count = 4;
    m->assist_bitmask_index = 2;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 2, 3), (1 << 3) + 1000);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 2, 32), 0);
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    launcher_model_set_captured_pad(m.get(), 1008);
    EXPECT_EQ(m->settings.assist_pad[2], 1008);
}

TEST(LauncherPlayers, ClampsAndLabels) {
    auto m = psx_model();
    launcher_model_set_mouse_sensitivity(m.get(), 0.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    m->pad_gyro = true;
    launcher_model_set_gyro_sensitivity(m.get(), 10.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    launcher_model_deadzone_delta(m.get(), 0, -5);
    EXPECT_EQ(m->settings.deadzone_pct[0], 0);
    launcher_model_set_deadzone(m.get(), 0, 150);
    EXPECT_EQ(m->settings.deadzone_pct[0], 100);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_hotkey_name(26), "Diagnostic capture mark");
    EXPECT_STREQ(launcher_view_name(7), "Lobby");
    EXPECT_TRUE(lps_streq_ci("PsX", "psx"));
    EXPECT_FALSE(lps_streq_ci("psx", nullptr));
    launcher_model_request_skip_toggle(m.get());
    EXPECT_TRUE(m->skip_confirm_open);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
}

}  // namespace

namespace {

// Consoles without a mode table: the keyboard gets digital, a gamepad analog,
// and a keyboard player cannot be switched to analog.
TEST(LauncherPlayers, PadModesWithoutATable) {
    auto m = psx_model();
    m->profile = &kSystemProfileSnes;
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    launcher_model_set_source(m.get(), 0, 2, 0, nullptr, "g");
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    launcher_model_set_pad_mode(m.get(), 0, 7);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    launcher_model_set_pad_mode(m.get(), 0, 3);  // neGcon is PS1 only
    EXPECT_EQ(m->settings.pad_mode[0], 2);
}

TEST(LauncherPlayers, Tabs) {
    auto m = psx_model(1);
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 0);  // a lone player has no tabs
    m->player_count = 2;
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 2);
    m->player_tab = 5;
    EXPECT_EQ(launcher_model_player_tab(m.get()), 1);
    m->hide_player_tabs = true;
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 0);
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 2);
    launcher_model_set_card_tab(m.get(), 7);
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
    m->profile = &kSystemProfileSnes;
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 0);
    EXPECT_EQ(launcher_model_card_tab(m.get()), 0);
}

}  // namespace
