// Pad sampling into the ports: who owns them (replay, overrides, routes,
// mashing, local pads), port swap and count, held pads from the environment
// and the savestate input guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "pad_fixture.h"

namespace {

using kxtest::PadFixture;

// What the other areas report this frame.
struct World {
    bool replay = false;
    uint8_t replay_analog[4] = {10, 20, 30, 40};
    bool dualshock_phase = false;
    bool route_owns = false;
    int route_port2 = -1;
    int mash = -1;
    int swap = 0;
};
World g_world;

const PadSampleServices kFakeServices = {
    [] { return g_world.replay; },
    [](uint8_t out[4]) { std::memcpy(out, g_world.replay_analog, 4); },
    [](uint16_t) { return g_world.dualshock_phase; },
    [] { return g_world.route_owns; },
    [](uint16_t* out) {
        if (g_world.route_port2 < 0) return false;
        *out = uint16_t(g_world.route_port2);
        return true;
    },
    [](uint16_t* out) {
        if (g_world.mash < 0) return false;
        *out = uint16_t(g_world.mash);
        return true;
    },
    [] { return g_world.swap; },
};

class PadSamplingTest : public PadFixture {
protected:
    void SetUp() override {
        PadFixture::SetUp();
        if (IsSkipped()) return;
        g_world = World{};
        pad_sampling_test_set_services(&kFakeServices);
        for (int p = 0; p < 2; ++p) {
            sio_set_pad_connected(p, 1);
            sio_set_pad_analog(p, 0, 1, 2, 3, 4);
            sio_set_pad_state_slot(p, 0x1234);
        }
    }
    std::vector<int> port(int p) {
        uint8_t s[4];
        sio_get_pad_sticks(p, s);
        return {sio_get_pad_buttons_slot(p), s[0], s[1], s[2], s[3]};
    }
};

TEST_F(PadSamplingTest, OwnershipPrecedence) {
    // Player 1 holds Cross on the keyboard, so a local pad shows 0xBFFF.
    keyboard_player(0, kPadModelAnalog);
    input_.press(SDL_SCANCODE_X);
    struct Case {
        const char* name;
        World world;
        int override_word;
        std::vector<int> port0, port1;
    } cases[] = {
        {"local pad", {}, -1, {0xBFFF, 128, 128, 128, 128}, {0x1234, 1, 2, 3, 4}},
        {"replay beats an override", {.replay = true}, 0xFFF7, {0xFFF7, 10, 20, 30, 40}, {0xFFFF, 128, 128, 128, 128}},
        {"override beats the local pad", {}, 0xFFFE, {0xFFFE, 128, 128, 128, 128}, {0x1234, 1, 2, 3, 4}},
        {"mashing when there is no override", {.mash = 0xEFFF}, -1, {0xEFFF, 128, 128, 128, 128},
         {0x1234, 1, 2, 3, 4}},
        {"override beats mashing", {.mash = 0xEFFF}, 0xFFFE, {0xFFFE, 128, 128, 128, 128}, {0x1234, 1, 2, 3, 4}},
        {"a route owning the ports drives both", {.route_owns = true, .route_port2 = 0xFFDF}, 0xFFFD,
         {0xFFFD, 128, 128, 128, 128}, {0xFFDF, 128, 128, 128, 128}},
        {"a route without a port-2 word leaves port 2", {.route_owns = true}, 0xFFFD, {0xFFFD, 128, 128, 128, 128},
         {0x1234, 1, 2, 3, 4}},
        {"the route's DualShock phase writes nothing here", {.dualshock_phase = true, .route_owns = true}, 0xFFFD,
         {0x1234, 1, 2, 3, 4}, {0x1234, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        for (int p = 0; p < 2; ++p) {
            sio_set_pad_analog(p, 0, 1, 2, 3, 4);
            sio_set_pad_state_slot(p, 0x1234);
        }
        g_world = c.world;
        g_host_modes.player_count = 1;
        sample_pad_into_sio(c.override_word);
        EXPECT_EQ(port(0), c.port0) << c.name;
        EXPECT_EQ(port(1), c.port1) << c.name;
    }
}

TEST_F(PadSamplingTest, OverrideWordFollowsPlayerOnesModel) {
    struct Case {
        int model;
        uint16_t word;
        std::vector<int> sticks;
        int8_t requested;
    } cases[] = {
        {kPadModelAnalog, 0xFFEF, {0xFFEF, 128, 0, 128, 128}, SIO_PAD_ANALOG},   // up
        {kPadModelAnalog, 0xFF1F, {0xFF1F, 255, 255, 128, 128}, SIO_PAD_ANALOG}, // right beats left; down
        {kPadModelAnalog, 0xFF7F, {0xFF7F, 0, 128, 128, 128}, SIO_PAD_ANALOG},   // left
        {kPadModelDigital, 0xFFEF, {0xFFEF, 128, 128, 128, 128}, -1},            // already digital
    };
    for (const Case& c : cases) {
        set_player_device(&g_players[0], "keyboard", c.model);
        sio_set_pad_analog(0, 0, 1, 2, 3, 4);
        apply_input_override_to_sio(c.word);
        EXPECT_EQ(port(0), c.sticks) << std::hex << c.word;
        EXPECT_EQ(g_pad.ports[0].requested, c.requested) << std::hex << c.word;
    }
}

uint32_t g_answer = 0;
std::vector<PSXModControllerPolicyQuery> g_queries;
uint32_t answer_policy(const PSXModControllerPolicyQuery* q) {
    g_queries.push_back(*q);
    return g_answer;
}

TEST_F(PadSamplingTest, OverridePolicyAnswerDecidesTheMode) {
    set_player_device(&g_players[0], "keyboard", kPadModelAnalog);
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, answer_policy, 1, 1), 1);
    g_queries.clear();
    g_answer = 2;
    apply_input_override_to_sio(0xFFEF);
    ASSERT_EQ(g_queries.size(), 1u);
    EXPECT_EQ(g_queries[0].dpad_active, 1u);
    EXPECT_EQ(g_queries[0].stick_active, 0u);
    EXPECT_EQ(g_queries[0].suggested_mode, 1u);
    EXPECT_EQ(port(0), (std::vector<int>{0xFFEF, 128, 128, 128, 128}));
    g_answer = 0;
    testing::internal::CaptureStderr();
    apply_input_override_to_sio(0xFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: mod controller policy returned invalid mode 0 (player 1)\n");
    EXPECT_EQ(g_queries.back().dpad_active, 0u);
    EXPECT_EQ(g_pad.ports[0].requested, SIO_PAD_ANALOG);  // kept the model's mode
}

TEST_F(PadSamplingTest, PortSwapAndCount) {
    keyboard_player(0, kPadModelAnalog);
    keyboard_player(1, kPadModelAnalog);
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_F9);
    input_.press(SDL_SCANCODE_F9);  // player 2's Cross

    g_world.swap = 1;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pads_swapped(), 1);
    g_world.swap = 0;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pads_swapped(), 0);

    struct Case {
        int count;
        int kind0;
        int port1;
    } cases[] = {
        {1, kPlayerKeyboard, 0x1234}, {2, kPlayerKeyboard, 0xBFFF}, {0, kPlayerKeyboard, 0x1234},
        {5, kPlayerKeyboard, 0xBFFF}, {1, kPlayerMouse, 0xBFFF},
    };
    for (const Case& c : cases) {
        g_players[0].kind = c.kind0;
        sio_set_pad_state_slot(1, 0x1234);
        g_host_modes.player_count = c.count;
        g_host_modes.headless = true;  // keeps the mouse port reader out
        sample_pad_into_sio(-1);
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port1) << c.count << " " << c.kind0;
    }
}

TEST_F(PadSamplingTest, HeadlessSamplingNeverReadsHostDevices) {
    keyboard_player(0, kPadModelAnalog);
    input_.press(SDL_SCANCODE_X);
    sample_headless_pad_into_sio(-1);
    EXPECT_EQ(port(0), (std::vector<int>{0xFFFF, 1, 2, 3, 4}));
    EXPECT_EQ(port(1), (std::vector<int>{0xFFFF, 1, 2, 3, 4}));
    sample_headless_pad_into_sio(0xFFEF);
    EXPECT_EQ(port(0), (std::vector<int>{0xFFEF, 128, 0, 128, 128}));
    g_world.mash = 0x7FFF;
    sample_headless_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x7FFF);
    g_world.replay = true;
    sample_headless_pad_into_sio(0xFFFE);
    EXPECT_EQ(port(0), (std::vector<int>{0xFFFE, 10, 20, 30, 40}));
}

TEST_F(PadSamplingTest, PortOneOverrideReleasesOnce) {
    sio_set_pad_connected(1, 0);
    apply_input_override_port(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    apply_input_override_port(0x1FFBF);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(1), SIO_PAD_DIGITAL);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFBF);
    apply_input_override_port(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    sio_set_pad_state_slot(1, 0x1234);
    apply_input_override_port(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
}

TEST_F(PadSamplingTest, HeldPadsFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        const char* line;
        int port0, port1;
    } cases[] = {
        {nullptr, "", 0x1234, 0x1234},
        {"fff7", "kestrix: PSX_HOLD_PADS 1 port(s)\n", 0xFFF7, 0x1234},
        {"fff7,BFFF", "kestrix: PSX_HOLD_PADS 2 port(s)\n", 0xFFF7, 0xBFFF},
        {"zz", "", 0x1234, 0x1234},
    };
    for (const Case& c : cases) {
        pad_sampling_test_reset();
        if (c.value)
            ::setenv("PSX_HOLD_PADS", c.value, 1);
        else
            ::unsetenv("PSX_HOLD_PADS");
        sio_set_pad_connected(1, 0);
        for (int frame = 0; frame < 3; ++frame) {
            sio_set_pad_state_slot(0, 0x1234);
            sio_set_pad_state_slot(1, 0x1234);
            testing::internal::CaptureStdout();
            env_pad_hold_apply();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), frame == 0 ? c.line : "") << c.line;
            EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port0) << frame;
            EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port1) << frame;
        }
        EXPECT_EQ(sio_get_pad_connected(1), c.port1 != 0x1234 ? 1 : 0);
    }
    // A replay owning player 1 is never overridden.
    g_world.replay = true;
    sio_set_pad_state_slot(0, 0x1234);
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
    ::unsetenv("PSX_HOLD_PADS");
}

struct ManualClock {
    uint64_t ns = 10'000'000'000ull;
};
uint64_t manual_now(void* u) { return static_cast<ManualClock*>(u)->ns; }

TEST_F(PadSamplingTest, SavestateGuardKeepsPortsNeutralWhileTheConfirmingKeyIsHeld) {
    ManualClock clock;
    base_host_clock_set_source(manual_now, &clock);
    keyboard_player(0, kPadModelAnalog);
    auto ms = [&](uint64_t v) { clock.ns += v * 1'000'000ull; };

    EXPECT_FALSE(savestate_input_guard_active());
    // Return confirmed the menu choice (and is player 1's Start).
    input_.press(SDL_SCANCODE_RETURN);
    savestate_input_guard_arm();
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    ms(50);
    EXPECT_TRUE(savestate_input_guard_active());
    ms(300);
    EXPECT_TRUE(savestate_input_guard_active());
    input_.release(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(savestate_input_guard_active());
    input_.press(SDL_SCANCODE_RETURN);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);  // disarmed: Start again

    // Within the first 90 ms nothing needs to be held; after 700 ms nothing
    // holds it any more.
    input_.clear();
    savestate_input_guard_arm();
    ms(89);
    EXPECT_TRUE(savestate_input_guard_active());
    ms(2);
    EXPECT_FALSE(savestate_input_guard_active());
    input_.press(SDL_SCANCODE_L);
    savestate_input_guard_arm();
    ms(700);
    EXPECT_TRUE(savestate_input_guard_active());
    ms(1);
    EXPECT_FALSE(savestate_input_guard_active());

    // Any button of any connected gamepad holds it; the guard's own pad
    // handle is reused, not leaked.
    input_.clear();
    auto& pad = attach();
    pad.button(SDL_GAMEPAD_BUTTON_EAST);
    savestate_input_guard_arm();
    ms(100);
    EXPECT_TRUE(savestate_input_guard_active());
    EXPECT_TRUE(savestate_input_guard_active());
    pad.button(SDL_GAMEPAD_BUTTON_EAST, false);
    EXPECT_FALSE(savestate_input_guard_active());
    EXPECT_EQ(dev_any_gamepads().size(), 1u);
    base_host_clock_set_source(nullptr, nullptr);
}

TEST_F(PadSamplingTest, KeyboardWordNeedsFocus) {
    keyboard_player(0, kPadModelAnalog);
    input_.press(SDL_SCANCODE_X);
    EXPECT_EQ(pad_from_keyboard(1), 0xBFFF);
    EXPECT_EQ(pad_from_keyboard(7), 0xFFFF);
}

}  // namespace
