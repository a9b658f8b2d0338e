// Stick conversion goldens, a player's sticks through its map, any-device
// sticks, and the JogCon force-feedback switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/startup_services.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::VirtualPad;

TEST(StickConversion, Goldens) {
    struct Case {
        int x, y, deadzone, anti;
        uint8_t bx, by;
    } cases[] = {
        {16384, 0, 3277, 0, 184, 128},
        {32767, 32767, 3277, 0, 218, 218},  // clamps to the unit circle
        {2000, 0, 3277, 0, 128, 128},       // inside the deadzone
        {3277, 0, 3277, 0, 128, 128},       // on its edge
        {5000, 5000, 32767, 0, 128, 128},
        {5000, 5000, 40000, 0, 128, 128},
        {-32768, 0, 0, 0, 0, 128},
        {0, 32767, 0, 0, 128, 255},
        {-16384, 16384, 3277, 0, 66, 189},
        {16384, 20000, 3277, 0, 190, 203},
        {3300, 0, 3277, 8000, 159, 128},    // the edge maps to the anti-deadzone
        {10000, 0, 3277, 40000, 255, 128},  // anti-deadzone clamped to full scale
        {100, 0, -50, 0, 128, 128},         // negative deadzone clamps to 0
        {0, 0, 0, 0, 128, 128},
    };
    for (const Case& c : cases) {
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &bx, &by);
        EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
    }
    psx_stick_to_dualshock(16384, 0, 3277, 0, nullptr, nullptr);
}

TEST(StickConversion, SingleAxis) {
    struct Case {
        int v, deadzone, anti;
        uint8_t byte;
    } cases[] = {
        {16384, 3277, 0, 184}, {-16384, 3277, 0, 71}, {3277, 3277, 0, 128}, {-3000, 3277, 0, 128},
        {0, 0, 0, 128},        {32767, 0, 0, 255},    {-32768, 0, 0, 0},    {20000, 32767, 0, 128},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_stick_axis_to_byte(c.v, c.deadzone, c.anti), c.byte) << c.v;
}

class PlayerSticksTest : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        g_data_dir = dir_.path();
        g_controller_deadzone = 3277;
        g_controller_anti_deadzone = 0;
        load("");
        pad_ = std::make_unique<VirtualPad>("Pad A");
        g_players[0] = PlayerInput{};
        set_player_device(&g_players[0], "auto", 1);
        testing::internal::CaptureStdout();
        open_player(&g_players[0], 0);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void TearDown() override {
        close_player(&g_players[0]);
        g_players[0] = PlayerInput{};
        dev_any_gamepads_close();
        extra_.reset();
        pad_.reset();
        g_data_dir.clear();
        psx_keybinds_reset_all();
        kxtest::SdlGamepadTest::TearDown();
    }
    void load(const std::string& text) {
        if (!text.empty()) dir_.write("input.ini", text);
        testing::internal::CaptureStdout();
        load_input_config("/nowhere/kestrix");
        testing::internal::GetCapturedStdout();
    }
    std::vector<uint8_t> sticks(bool negcon = false) {
        uint8_t out[4] = {1, 1, 1, 1};
        pad_sticks_for(g_players[0], 1, out, negcon);
        return {out[0], out[1], out[2], out[3]};
    }
    kxtest::TempDir dir_;
    std::unique_ptr<VirtualPad> pad_, extra_;
};

TEST_F(PlayerSticksTest, NativeSticksAreConverted) {
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));
    pad_->axis(SDL_GAMEPAD_AXIS_LEFTX, 16384);
    pad_->axis(SDL_GAMEPAD_AXIS_LEFTY, 20000);
    pad_->axis(SDL_GAMEPAD_AXIS_RIGHTX, -16384);
    pad_->axis(SDL_GAMEPAD_AXIS_RIGHTY, 16384);
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{190, 203, 66, 189}));
    // A NeGcon's twist ignores Y.
    EXPECT_EQ(sticks(true), (std::vector<uint8_t>{184, 203, 66, 189}));
    // The player's own deadzone, else the global one.
    g_players[0].deadzone = 30000;
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));
    g_players[0].deadzone = 0;
    g_controller_deadzone = 30000;
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));
    g_controller_deadzone = 3277;
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{190, 203, 66, 189}));
}

TEST_F(PlayerSticksTest, RemappedSticksGiveFullDeflections) {
    load("[mapping]\nls_up = dpup\nls_down = dpdown\nls_left = dpleft\nls_right = dpright\n"
         "rs_up = y\nrs_down = a\nrs_left = x\nrs_right = b, righttrigger\n");
    pad_->axis(SDL_GAMEPAD_AXIS_LEFTX, 30000);  // no longer read
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));
    struct Case {
        std::vector<int> buttons;
        bool trigger;
        std::vector<uint8_t> out;
    } cases[] = {
        {{13}, false, {0, 128, 128, 128}},
        {{13, 14}, false, {255, 128, 128, 128}},  // right after left
        {{11, 12}, false, {128, 255, 128, 128}},  // down after up
        {{3, 2}, false, {128, 128, 0, 0}},
        {{}, true, {128, 128, 255, 128}},
    };
    for (const Case& c : cases) {
        pad_->release_all();
        for (int b : c.buttons) pad_->button(b);
        if (c.trigger) pad_->axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
        EXPECT_EQ(sticks(), c.out);
    }
    // Two sources on one direction also make the stick remapped.
    load("[mapping]\nls_left = leftx-, dpleft\n");
    pad_->release_all();
    pad_->axis(SDL_GAMEPAD_AXIS_LEFTX, -10000);
    EXPECT_EQ(sticks()[0], 0);
}

TEST_F(PlayerSticksTest, KeyboardPlayerUsesTheKeyboardStickRows) {
    kxtest::FakeInput in;
    PlayerInput kb;
    set_player_device(&kb, "keyboard", 1);
    in.press(80);  // Left: ls_left by default
    in.press(81);  // Down: ls_down
    uint8_t out[4] = {1, 1, 1, 1};
    pad_sticks_for(kb, 1, out, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 255, 128, 128}));
    PlayerInput none;
    pad_sticks_for(none, 1, out, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{128, 128, 128, 128}));
    // A gamepad player without a pad keeps the centre.
    PlayerInput padless;
    set_player_device(&padless, "auto", 1);
    pad_sticks_for(padless, 1, out, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{128, 128, 128, 128}));
}

TEST_F(PlayerSticksTest, AnyDeviceSticksTakeDeflectedPads) {
    extra_ = std::make_unique<VirtualPad>("Pad B");
    uint8_t out[4] = {10, 20, 30, 40};
    dev_any_controller_sticks(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 30, 40}));  // nothing deflected
    pad_->axis(SDL_GAMEPAD_AXIS_LEFTX, 16384);
    extra_->axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    extra_->axis(SDL_GAMEPAD_AXIS_RIGHTY, 32767);
    dev_any_controller_sticks(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 128, 128, 255}));  // later pad wins

    // The pad this opened is closed once it is unplugged.
    const SDL_JoystickID b = extra_->id();
    EXPECT_NE(SDL_GetGamepadFromID(b), nullptr);
    extra_->detach();
    dev_any_controller_sticks(out);
    EXPECT_EQ(SDL_GetGamepadFromID(b), nullptr);
    // A pad a player opened stays open.
    EXPECT_TRUE(SDL_GamepadConnected(g_players[0].gamepad));
}

TEST_F(PlayerSticksTest, HapticsNeedADevice) {
    JogconHaptics h;
    h.constant_id = 5;
    EXPECT_FALSE(psx_jogcon_haptic_open(&h, nullptr));
    EXPECT_EQ(h.haptic, nullptr);
    EXPECT_EQ(h.constant_id, -1);
    EXPECT_EQ(h.spring_id, -1);
    // A virtual pad has no force feedback.
    h.spring_id = 3;
    EXPECT_FALSE(psx_jogcon_haptic_open(&h, SDL_GetGamepadJoystick(g_players[0].gamepad)));
    EXPECT_EQ(h.haptic, nullptr);
    EXPECT_EQ(h.spring_id, -1);
    // Without a device the backend does nothing.
    const JogconHapticBackend b = psx_jogcon_haptic_backend(&h);
    EXPECT_EQ(b.haptics, &h);
    b.play(b.haptics, PsxJogconFfb{1000, -200}, 120);
    b.stop(b.haptics);
    psx_jogcon_haptic_close(&h);
    EXPECT_EQ(h.haptic, nullptr);
}

TEST(JogconFfbSwitch, TurningItOffStopsPlayingForces) {
    static std::vector<JogconHaptics*> stopped;
    stopped.clear();
    psx_jogcon_haptic_test_set_ops(nullptr, [](JogconHaptics* h) { stopped.push_back(h); });
    g_players[0] = PlayerInput{};
    g_players[1] = PlayerInput{};

    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrix: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n");
    EXPECT_TRUE(psx_jogcon_ffb_player_enabled());
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no change, no line

    g_players[1].force_active = 1;
    g_players[1].last_force = 0x00400100;
    g_players[0].last_force = 7;
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrix: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0], &g_players[1].haptics);
    EXPECT_EQ(g_players[1].force_active, 0);
    EXPECT_EQ(g_players[1].last_force, 0);
    EXPECT_EQ(g_players[0].last_force, 0);
    EXPECT_FALSE(psx_jogcon_ffb_player_enabled());
    psx_jogcon_haptic_test_set_ops(nullptr, nullptr);
    g_players[0] = PlayerInput{};
    g_players[1] = PlayerInput{};
}

}  // namespace
