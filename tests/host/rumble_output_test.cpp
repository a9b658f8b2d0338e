// Rumble output counted at the seam around SDL_RumbleGamepad, the refusal
// line, trace lines, mod rumble requests and JogCon forces through a fake
// haptic backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "exec/abi/psx_mod_input.h"
#include "host/host_frame_steps.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "host/rumble_output.h"
#include "host_input_fixtures.h"

namespace {

struct Call {
    uint16_t low, high;
    uint32_t ms;
    bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;
bool g_accept = true;
bool count_rumble(SDL_Gamepad*, uint16_t low, uint16_t high, uint32_t ms) {
    g_calls.push_back({low, high, ms});
    if (!g_accept) SDL_SetError("device said no");
    return g_accept;
}

struct Play {
    int16_t constant, spring;
    uint32_t ms;
};
std::vector<Play> g_plays;
int g_stops = 0;
void fake_play(JogconHaptics*, PsxJogconFfb f, uint32_t ms) { g_plays.push_back({f.constant, f.spring, ms}); }
void fake_stop(JogconHaptics*) { ++g_stops; }

class RumbleTest : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        ::unsetenv("PSX_RUMBLE_TRACE");
        host_rumble_test_reset();
        host_rumble_test_set_call(count_rumble);
        psx_jogcon_haptic_test_set_ops(fake_play, fake_stop);
        mod_controller_services_reset();
        g_calls.clear();
        g_plays.clear();
        g_stops = 0;
        g_accept = true;
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
        for (int p = 0; p < 2; ++p) sio_set_port_device(p, SIO_DEVICE_PAD);
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_connected(1, 1);
        pad_ = std::make_unique<kxtest::VirtualPad>("Pad A");
        set_player_device(&g_players[0], "auto", kPadModelAnalog);
        testing::internal::CaptureStdout();
        open_player(&g_players[0], 0);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            host_rumble_test_set_call(nullptr);
            close_player(&g_players[0]);
            psx_jogcon_haptic_test_set_ops(nullptr, nullptr);
            testing::internal::CaptureStdout();
            psx_jogcon_ffb_set_player_enabled(false);
            testing::internal::GetCapturedStdout();
            psx_jogcon_ffb_set_invert(false);
            ::unsetenv("PSX_RUMBLE_TRACE");
            host_rumble_test_reset();
            mod_controller_services_reset();
            g_players[0] = PlayerInput{};
            sio_init();
        }
        pad_.reset();
        kxtest::SdlGamepadTest::TearDown();
    }
    void motors(int port, uint8_t small, uint8_t large) {
        g_pad.ports[port].small_motor = small;
        g_pad.ports[port].large_motor = large;
    }
    std::string frame() {
        testing::internal::CaptureStdout();
        host_rumble_output();
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<kxtest::VirtualPad> pad_;
};

TEST_F(RumbleTest, RunningMotorsAreRenewedEveryFrameAndStoppedOnce) {
    frame();
    EXPECT_TRUE(g_calls.empty()) << "nothing was ever started";
    motors(0, 0, 128);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g_calls, (std::vector<Call>(3, Call{32896, 0, 100})));
    motors(0, 1, 128);
    frame();
    EXPECT_EQ(g_calls.back(), (Call{32896, 0xFFFF, 100}));
    g_calls.clear();
    motors(0, 0, 0);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g_calls, (std::vector<Call>{{0, 0, 0}}));
}

TEST_F(RumbleTest, SdlReachesTheDeviceOnlyWhenValuesChange) {
    host_rumble_test_set_call(nullptr);
    motors(0, 0, 128);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(pad_->rumble_calls, 1);
    EXPECT_EQ(pad_->last_low, 32896);
    motors(0, 0, 0);
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_EQ(pad_->rumble_calls, 2);
    EXPECT_EQ(pad_->last_low, 0);
}

TEST_F(RumbleTest, ARefusingPadIsReportedOnce) {
    g_accept = false;
    motors(0, 0, 200);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix runtime: controller for slot 1 rejected rumble: device said no\n");
    EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(RumbleTest, TraceLinesOnChangesOnly) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        ::setenv("PSX_RUMBLE_TRACE", c.value, 1);
        host_rumble_test_reset();
        g_players[0].rumble[kRumbleValid] = 0;
        g_players[1].rumble[kRumbleValid] = 0;
        motors(0, 0, 0);
        motors(1, 0, 0);
        const std::string first = frame();
        motors(0, 1, 7);
        const std::string second = frame();
        const std::string third = frame();
        if (c.on) {
            EXPECT_EQ(first,
                      "kestrix rumble: slot=1 small=0 large=0\n"
                      "kestrix rumble: slot=2 small=0 large=0 host=none\n");
            EXPECT_EQ(second, "kestrix rumble: slot=1 small=1 large=7\n");
        } else {
            EXPECT_EQ(first + second, "") << c.value;
        }
        EXPECT_EQ(third, "") << c.value;
    }
}

TEST_F(RumbleTest, ModRequestCountsForEightPasses) {
    frame();  // pass 1
    ASSERT_EQ(psx_mod_set_host_rumble(0, 1, 200), 1);
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 200), 0);
    motors(0, 0, 100);
    for (int pass = 2; pass <= 8; ++pass) {
        frame();
        EXPECT_EQ(g_calls.back(), (Call{200 * 257, 0xFFFF, 100})) << pass;
    }
    frame();  // pass 9: the game's own values again
    EXPECT_EQ(g_calls.back(), (Call{100 * 257, 0, 100}));
    // The game's stronger large motor wins.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 0, 50), 1);
    frame();
    EXPECT_EQ(g_calls.back(), (Call{100 * 257, 0, 100}));
}

TEST(JogconForce, CommandsToForces) {
    struct Case {
        uint8_t cmd, strength;
        bool invert;
        int16_t constant;
        uint16_t spring;
    } cases[] = {
        {1, 15, false, 32767, 0},   {2, 15, false, -32767, 0}, {1, 1, false, 2184, 0},
        {1, 15, true, -32767, 0},   {2, 1, true, 2184, 0},     {3, 15, false, 0, 32767},
        {0xF3, 0x11, false, 0, 2184}, {0, 15, false, 0, 0},    {1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const int32_t v = jogcon_force_value(c.cmd, c.strength, c.invert);
        EXPECT_EQ(int16_t(v & 0xFFFF), c.constant) << int(c.cmd) << "/" << int(c.strength);
        EXPECT_EQ(uint16_t(uint32_t(v) >> 16), c.spring) << int(c.cmd) << "/" << int(c.strength);
    }
}

TEST_F(RumbleTest, JogconForceGoesThroughTheHapticBackend) {
    sio_set_pad_type(0, SIO_PAD_JOGCON, 128, 128, 128, 128);
    g_pad.ports[0].jog_force_high = 1;
    g_pad.ports[0].jog_force_low = 15;
    frame();
    EXPECT_TRUE(g_plays.empty()) << "the setting is off";

    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(true);
    testing::internal::GetCapturedStdout();
    ::setenv("PSX_RUMBLE_TRACE", "1", 1);
    host_rumble_test_reset();
    std::string out = frame();
    ASSERT_EQ(g_plays.size(), 1u);
    EXPECT_EQ(g_plays[0].constant, 32767);
    EXPECT_EQ(g_plays[0].spring, 0);
    EXPECT_EQ(g_plays[0].ms, 120u);
    EXPECT_NE(out.find("kestrix ffb: slot=1 jogcon cmd=1 strength=15 constant=32767 spring=0 host=none\n"),
              std::string::npos)
        << out;
    out = frame();
    EXPECT_EQ(g_plays.size(), 2u) << "renewed every frame";
    EXPECT_EQ(out.find("kestrix ffb"), std::string::npos) << "traced on changes only";

    g_pad.ports[0].jog_force_low = 0;
    frame();
    frame();
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_plays.size(), 2u);
    EXPECT_EQ(g_players[0].haptics_tried, 1) << "the wheel's haptics are tried once";
}

}  // namespace
