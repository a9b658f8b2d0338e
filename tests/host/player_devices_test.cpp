// Player devices on virtual SDL pads: the pad choice, refresh, keyboard seat
// adoption, wheels and the pad profiles the serial port presents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/startup_services.h"
#include "devices/sio.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"

namespace {

using kxtest::VirtualPad;

class PlayerDevicesTest : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        reset();
    }
    void TearDown() override {
        close_player(&g_players[0]);
        close_player(&g_players[1]);
        dev_any_gamepads_close();
        reset();
        pads_.clear();
        kxtest::SdlGamepadTest::TearDown();
    }
    void reset() {
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
        ::unsetenv("PSX_DEV_INPUT");
        dev_any_input_test_reset();
        player_profiles_test_reset();
        g_pad_mode_fixed = false;
        sio_init();
    }
    VirtualPad& attach(const char* name, uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
        pads_.push_back(std::make_unique<VirtualPad>(name, vendor, product));
        return *pads_.back();
    }
    std::string refresh() {
        testing::internal::CaptureStdout();
        refresh_player_devices();
        return testing::internal::GetCapturedStdout();
    }
    std::vector<std::unique_ptr<VirtualPad>> pads_;
};

TEST(PlayerDeviceSetting, ParsesTheDeviceText) {
    struct Case {
        const char* text;
        int kind;
        const char* device;
    } cases[] = {
        {nullptr, kPlayerNone, ""},
        {"", kPlayerNone, ""},
        {" None ", kPlayerNone, ""},
        {"keyboard", kPlayerKeyboard, ""},
        {"KEYBOARD", kPlayerKeyboard, ""},
        {"mouse", kPlayerMouse, ""},
        {"GunCon", kPlayerGuncon, ""},
        {"auto", kPlayerGamepad, ""},
        {"gamepad", kPlayerGamepad, ""},
        {"Controller", kPlayerGamepad, ""},
        {"  030000005E040000  ", kPlayerGamepad, "030000005E040000"},  // trimmed, case kept
        {"0123456789012345678901234567890123456789xyz", kPlayerGamepad, "012345678901234567890123456789012345678"},
    };
    for (const Case& c : cases) {
        PlayerInput p;
        p.adopted = 1;
        std::snprintf(p.device, sizeof p.device, "old");
        set_player_device(&p, c.text, 3);
        EXPECT_EQ(p.kind, c.kind) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(p.device, c.device);
        EXPECT_EQ(p.pad_model, 3);
        EXPECT_EQ(p.adopted, 0);
    }
}

TEST(PlayerDeviceSetting, WheelNames) {
    struct Case {
        const char* name;
        bool wheel;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"Xbox Series Controller", false},
        {"Logitech G29 Driving Force Racing Wheel", true},
        {"LOGITECH g923", true},
        {"G920", true},
        {"g27", true},
        {"Logitech G25", true},
        {"Driving Force GT", true},
        {"Thrustmaster T150", true},
        {"T300RS", true},
        {"T500 RS", true},
        {"T248", true},
        {"TX Racing Wheel", true},
        {"Fanatec CSL DD", true},
        {"MOZA R5", true},
        {"Some Wheel", true},
        {"PS4 Controller", false},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.wheel) << (c.name ? c.name : "(null)");
}

TEST_F(PlayerDevicesTest, TwoAutoPlayersGetTwoPadsAndKeepThemOnRefresh) {
    VirtualPad& a = attach("Pad A");
    VirtualPad& b = attach("Pad B");
    set_player_device(&g_players[0], "auto", 1);
    set_player_device(&g_players[1], "auto", 1);
    const std::string out = refresh();
    EXPECT_EQ(g_players[0].instance, static_cast<int>(a.id()));
    EXPECT_EQ(g_players[1].instance, static_cast<int>(b.id()));
    EXPECT_EQ(g_players[0].preferred_instance, static_cast<int>(a.id()));
    EXPECT_EQ(std::string(g_players[0].device), a.guid());
    EXPECT_NE(out.find("kestrix runtime: opened controller for slot 1 (instance " + std::to_string(a.id()) +
                       "): Pad A\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kestrix runtime: opened controller for slot 2 (instance " + std::to_string(b.id()) +
                       "): Pad B\n"),
              std::string::npos);

    SDL_Gamepad* const first = g_players[0].gamepad;
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(g_players[0].gamepad, first);
    EXPECT_EQ(g_players[1].instance, static_cast<int>(b.id()));

    // Player 1's pad goes away: it is closed, and it takes no pad the other
    // player prefers.
    a.detach();
    refresh();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    EXPECT_EQ(g_players[0].kind, kPlayerGamepad);
    EXPECT_EQ(g_players[1].instance, static_cast<int>(b.id()));
    // A new pad is taken by player 1.
    VirtualPad& c = attach("Pad C");
    refresh();
    EXPECT_EQ(g_players[0].instance, static_cast<int>(c.id()));
}

TEST_F(PlayerDevicesTest, DeviceTextChoosesByGuidOrFallsBackToTheFirstPad) {
    attach("Pad A");
    VirtualPad& b = attach("Pad B", 0x054C, 0x09CC);
    ASSERT_NE(pads_[0]->guid(), b.guid());
    set_player_device(&g_players[0], b.guid().c_str(), 1);
    refresh();
    EXPECT_EQ(g_players[0].instance, static_cast<int>(b.id()));
    close_player(&g_players[0]);

    set_player_device(&g_players[0], "03000000ffffffff0000000000000000", 1);
    refresh();
    EXPECT_EQ(g_players[0].instance, static_cast<int>(pads_[0]->id()));
    EXPECT_EQ(std::string(g_players[0].device), pads_[0]->guid());
}

TEST_F(PlayerDevicesTest, ValveDevicesComeLast) {
    struct Case {
        uint16_t first_product;
        bool first_is_chosen;
    } cases[] = {
        {0x1102, false},  // a Valve device (Steam Controller): only without others
        {0x11FF, true},   // Valve's virtual gamepad counts as an ordinary pad
    };
    for (const Case& c : cases) {
        VirtualPad& valve = attach("Steam Pad", 0x28DE, c.first_product);
        VirtualPad& plain = attach("Plain Pad");
        set_player_device(&g_players[0], "auto", 1);
        refresh();
        EXPECT_EQ(g_players[0].instance, static_cast<int>(c.first_is_chosen ? valve.id() : plain.id()));
        close_player(&g_players[0]);
        g_players[0] = PlayerInput{};
        pads_.clear();
    }
    VirtualPad& only = attach("Steam Pad", 0x28DE, 0x1102);
    set_player_device(&g_players[0], "auto", 1);
    refresh();
    EXPECT_EQ(g_players[0].instance, static_cast<int>(only.id()));
}

TEST_F(PlayerDevicesTest, WheelPresentsAJogcon) {
    attach("Logitech G29 Driving Force Racing Wheel");
    set_player_device(&g_players[0], "auto", 1);
    const std::string out = refresh();
    EXPECT_NE(out.find("kestrix runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
              std::string::npos);
    EXPECT_EQ(g_players[0].wheel, 1);
    EXPECT_FALSE(live_pad_mode(0));
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_JOGCON);
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
}

TEST_F(PlayerDevicesTest, KeyboardSeatAdoptsAPadAndGivesItBack) {
    set_player_device(&g_players[0], "keyboard", 1);
    set_player_device(&g_players[1], "none", 1);
    refresh();
    EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);
    EXPECT_EQ(g_players[0].adopted, 0);

    VirtualPad& pad = attach("Pad A");
    const std::string out = refresh();
    EXPECT_EQ(g_players[0].kind, kPlayerGamepad);
    EXPECT_EQ(g_players[0].adopted, 1);
    EXPECT_EQ(g_players[0].instance, static_cast<int>(pad.id()));
    EXPECT_NE(out.find("kestrix runtime: keyboard seat 1 adopted controller (instance " + std::to_string(pad.id()) +
                       "); keyboard binds stay live\n"),
              std::string::npos)
        << out;

    pad.detach();
    refresh();
    EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);
    EXPECT_EQ(g_players[0].adopted, 0);
    EXPECT_STREQ(g_players[0].device, "");
    EXPECT_EQ(g_players[0].gamepad, nullptr);

    // Not while player 2 is a gamepad player.
    set_player_device(&g_players[1], "auto", 1);
    attach("Pad B");
    attach("Pad C");
    refresh();
    EXPECT_EQ(g_players[0].kind, kPlayerKeyboard);
    EXPECT_NE(g_players[1].gamepad, nullptr);
}

TEST_F(PlayerDevicesTest, PortWithoutDeviceIsConnectedOnlyInAnyDeviceMode) {
    struct Case {
        const char* env;
        int connected;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"bogus", 0}, {"1", 1}, {" On ", 1}, {"TRUE", 1}, {"yes", 1}};
    for (const Case& c : cases) {
        reset();
        if (c.env) ::setenv("PSX_DEV_INPUT", c.env, 1);
        dev_any_input_test_reset();
        set_player_device(&g_players[0], "none", 1);
        set_player_device(&g_players[1], "none", 1);
        refresh();
        EXPECT_EQ(sio_get_pad_connected(0), c.connected) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(sio_get_pad_connected(1), 0);
        EXPECT_EQ(assert_sio_pad_profile(0, dev_any_input_enabled()), 2);  // live pad mode
        EXPECT_EQ(sio_get_pad_connected(0), c.connected);
    }
}

TEST_F(PlayerDevicesTest, PadProfileFollowsTheModel) {
    struct Case {
        const char* device;
        int model;
        bool fixed;
        int type;
        int capable;
        int port_device;
        bool live;
    } cases[] = {
        // Live pad mode: power-on DualShock state (digital, configurable).
        {"keyboard", kPadModelAnalog, false, SIO_PAD_DIGITAL, 1, SIO_DEVICE_PAD, true},
        {"keyboard", kPadModelDigital, false, SIO_PAD_DIGITAL, 1, SIO_DEVICE_PAD, true},
        // Fixed pad mode: the model decides.
        {"keyboard", kPadModelAnalog, true, SIO_PAD_ANALOG, 1, SIO_DEVICE_PAD, false},
        {"keyboard", kPadModelDigital, true, SIO_PAD_DIGITAL, 1, SIO_DEVICE_PAD, false},
        {"keyboard", kPadModelDigitalNoConfig, true, SIO_PAD_DIGITAL, 0, SIO_DEVICE_PAD, false},
        // A NeGcon is never live.
        {"keyboard", kPadModelNegcon, false, SIO_PAD_NEGCON_FORM, 1, SIO_DEVICE_PAD, false},
        {"mouse", kPadModelAnalog, false, SIO_PAD_ANALOG, 1, SIO_DEVICE_MOUSE, false},
        {"guncon", kPadModelDigital, false, SIO_PAD_DIGITAL, 1, SIO_DEVICE_GUNCON, false},
    };
    for (const Case& c : cases) {
        reset();
        g_pad_mode_fixed = c.fixed;
        set_player_device(&g_players[0], c.device, c.model);
        set_player_device(&g_players[1], "none", 1);
        refresh();
        const std::string what = std::string(c.device) + " model " + std::to_string(c.model);
        EXPECT_EQ(live_pad_mode(0), c.live) << what;
        EXPECT_EQ(sio_get_pad_analog(0), c.type) << what;
        EXPECT_EQ(sio_get_pad_config_capable(0), c.capable) << what;
        EXPECT_EQ(sio_get_port_device(0), c.port_device) << what;
        EXPECT_EQ(sio_get_pad_connected(0), 1) << what;
        if (c.model == kPadModelNegcon) {
            uint8_t sticks[4];
            sio_get_pad_sticks(0, sticks);
            EXPECT_EQ(sticks[0], 128);
            EXPECT_EQ(sticks[1], 0);
        }
    }
    g_pad_mode_fixed = false;
}

TEST_F(PlayerDevicesTest, LiveModeChosenByTheGameSurvivesARefresh) {
    set_player_device(&g_players[0], "keyboard", kPadModelAnalog);
    set_player_device(&g_players[1], "none", 1);
    refresh();
    ASSERT_TRUE(live_pad_mode(0));
    sio_set_pad_type(0, SIO_PAD_ANALOG, 128, 128, 128, 128);  // the game switched to analog
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    // A change of device asserts the profile again.
    set_player_device(&g_players[0], "none", kPadModelAnalog);
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    EXPECT_EQ(sio_get_pad_connected(0), 0);
}

TEST_F(PlayerDevicesTest, ClosingStopsRumbleAndForces) {
    static int stops = 0;
    stops = 0;
    psx_jogcon_haptic_test_set_ops(nullptr, [](JogconHaptics*) { ++stops; });
    VirtualPad& pad = attach("Pad A");
    set_player_device(&g_players[0], "auto", 1);
    refresh();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    // The rumble step left the large motor running.
    ASSERT_TRUE(SDL_RumbleGamepad(g_players[0].gamepad, 0x1000, 0xC800, 1000));
    g_players[0].rumble[kRumbleLarge] = 200;
    g_players[0].force_active = 1;
    g_players[0].last_force = 1234;
    g_players[0].haptics_tried = 1;
    const int before = pad.rumble_calls;
    close_player(&g_players[0]);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(pad.rumble_calls, before + 1);
    EXPECT_EQ(pad.last_low, 0);
    EXPECT_EQ(pad.last_high, 0);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    EXPECT_EQ(g_players[0].force_active, 0);
    EXPECT_EQ(g_players[0].last_force, 0);
    EXPECT_EQ(g_players[0].haptics_tried, 0);
    EXPECT_EQ(g_players[0].rumble[kRumbleLarge], 0);

    // Without motor values nothing is sent to the pad.
    refresh();
    const int again = pad.rumble_calls;
    close_player(&g_players[0]);
    EXPECT_EQ(pad.rumble_calls, again);
    psx_jogcon_haptic_test_set_ops(nullptr, nullptr);
}

}  // namespace
