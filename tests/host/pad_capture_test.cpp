// Local pad capture on virtual gamepads and a fake keyboard, the
// controller-presentation policy, and the pad-extension pipeline through a
// fake table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_input.h"
#include "pad_fixture.h"

namespace {

using kxtest::PadFixture;

std::vector<int> bytes_of(const PsxNetPad& p) { return {p.buttons, p.a0, p.a1, p.a2, p.a3, p.mode, p.present}; }

class PadCaptureTest : public PadFixture {};

TEST_F(PadCaptureTest, SouthOnTheVirtualPadClearsCrossOnPort0NextFrame) {
    auto& pad = attach();
    gamepad_player(0, kPadModelAnalog);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(PadCaptureTest, LeftStickDrivesTheDpadOnlyInDigitalMode) {
    auto& pad = attach();
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    struct Case {
        int model;
        uint16_t buttons;
        uint8_t lx;
        uint8_t mode;
    } cases[] = {
        {kPadModelDigital, 0xFFFF & ~0x0020, 128, 0},
        {kPadModelDigitalNoConfig, 0xFFFF & ~0x0020, 128, 0},
        {kPadModelAnalog, 0xFFFF, 255, 1},
    };
    for (const Case& c : cases) {
        close_player(&g_players[0]);
        gamepad_player(0, c.model);
        const PsxNetPad p = capture(0);
        EXPECT_EQ(p.buttons, c.buttons) << c.model;
        EXPECT_EQ(p.a0, c.lx) << c.model;
        EXPECT_EQ(p.a1, 128) << c.model;
        EXPECT_EQ(p.mode, c.mode) << c.model;
        EXPECT_EQ(p.present, 1);
    }
    // Forced sticks read the stick with analog evaluation even for a digital pad.
    close_player(&g_players[0]);
    gamepad_player(0, kPadModelDigital);
    const PsxNetPad f = capture(0, false, true);
    EXPECT_EQ(f.buttons, 0xFFFF);
    EXPECT_EQ(f.a0, 255);
    EXPECT_EQ(f.mode, 0);
}

TEST_F(PadCaptureTest, LivePadModeFollowsTheSerialPortsMode) {
    g_pad_mode_fixed = false;
    auto& pad = attach();
    gamepad_player(0, kPadModelAnalog);
    ASSERT_TRUE(live_pad_mode(0));
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    sio_set_pad_analog(0, 0, 128, 128, 128, 128);
    EXPECT_EQ(capture(0).buttons, 0xFFFF & ~0x0020);
    sio_set_pad_analog(0, 1, 128, 128, 128, 128);
    const PsxNetPad a = capture(0);
    EXPECT_EQ(a.buttons, 0xFFFF);
    EXPECT_EQ(a.a0, 255);
    EXPECT_EQ(a.mode, 1);
}

TEST_F(PadCaptureTest, KeyboardBindingsMergeByPlayer) {
    // Player 2 uses a gamepad that is not there; its own F9 binding presses
    // Cross on port 1 all the same.
    set_player_device(&g_players[1], "auto", kPadModelAnalog);
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_F9);
    input_.press(SDL_SCANCODE_F9);
    EXPECT_EQ(capture(1).buttons, 0xFFFF & ~0x4000);
    input_.clear();

    // Player 1's Cross key (X by default) merges into port 0 beside a
    // gamepad, except while the Steam desktop echo guard sees the Valve pad held.
    struct Case {
        uint16_t vendor, product;
        uint16_t want;
    } cases[] = {
        {0x045E, 0x028E, 0xFFFF & ~0x4000 & ~0x2000},
        {0x28DE, 0x1205, 0xFFFF & ~0x2000},
    };
    for (const Case& c : cases) {
        close_player(&g_players[0]);
        pads_.clear();
        auto& pad = attach("Pad", c.vendor, c.product);
        gamepad_player(0, kPadModelAnalog);
        pad.button(SDL_GAMEPAD_BUTTON_EAST);
        input_.press(SDL_SCANCODE_X);
        EXPECT_EQ(capture(0).buttons, c.want) << std::hex << c.vendor;
        input_.clear();
    }
}

TEST_F(PadCaptureTest, PortsWithoutAPadGiveNoCapture) {
    struct Case {
        const char* device;
        int port;
        bool any_device;
        bool want;
    } cases[] = {
        {"mouse", 0, false, false}, {"guncon", 1, false, false}, {"none", 0, false, false},
        {"none", 0, true, true},    {"none", 1, true, false},    {"keyboard", 1, false, true},
    };
    for (const Case& c : cases) {
        reset_state();
        if (c.any_device) ::setenv("PSX_DEV_INPUT", "1", 1);
        dev_any_input_test_reset();
        set_player_device(&g_players[c.port], c.device, kPadModelAnalog);
        PsxNetPad pad;
        EXPECT_EQ(capture_pad_slot_view(c.port, &pad, false, false), c.want) << c.device << " " << c.port;
        if (!c.want) {
            EXPECT_EQ(pad.buttons, 0xFFFF);
            EXPECT_EQ(pad.present, 0);
        }
        PsxNetPad ex;
        EXPECT_EQ(capture_pad_slot_exclusive(c.port, &ex), c.want && std::string(c.device) != "none");
    }
}

TEST_F(PadCaptureTest, HostUiCaptureAndSuppressionGiveANeutralPresentPad) {
    keyboard_player(0, kPadModelNegcon);
    input_.press(SDL_SCANCODE_X);  // Cross
    input_.press(SDL_SCANCODE_Q);  // L1
    const PsxNetPad live = capture(0);
    EXPECT_EQ(live.mode, 3);
    EXPECT_EQ(live.a1, 255);  // L
    EXPECT_EQ(live.a2, 255);  // I
    EXPECT_EQ(live.a3, 0);    // II
    psx_host_set_ui_capture(1);
    for (bool suppress : {false, true}) {
        const PsxNetPad p = capture(0, suppress);
        EXPECT_EQ(p.buttons, 0xFFFF);
        EXPECT_EQ(p.a0, 128);
        EXPECT_EQ(p.a1, 0);
        EXPECT_EQ(p.a2, 0);
        EXPECT_EQ(p.a3, 0);
        EXPECT_EQ(p.mode, 3);
        EXPECT_EQ(p.present, 1);
    }
    psx_host_set_ui_capture(0);
    const PsxNetPad s = capture(0, true);
    EXPECT_EQ(s.buttons, 0xFFFF);
}

TEST_F(PadCaptureTest, NegconTriggersBecomeAnalogButtons) {
    auto& pad = attach();
    gamepad_player(0, kPadModelNegcon);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0);  // half pulled: the joystick range is -32768..32767
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 32767);
    PsxNetPad p = capture(0);
    EXPECT_EQ(p.mode, 3);
    EXPECT_EQ(p.a0, 255);  // twist ignores Y
    EXPECT_EQ(p.a1, 0);
    EXPECT_EQ(SDL_GetGamepadAxis(g_players[0].gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 16383);
    EXPECT_EQ(p.a2, 127);  // (16383 * 255 + 16383) / 32767
    EXPECT_EQ(p.a3, 255);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH);  // Cross wins over the trigger
    p = capture(0);
    EXPECT_EQ(p.a2, 255);
    EXPECT_EQ(pad_trigger_byte(-5), 0);
    EXPECT_EQ(pad_trigger_byte(1), 0);
    EXPECT_EQ(pad_trigger_byte(16384), 128);
    EXPECT_EQ(pad_trigger_byte(32767), 255);
}

TEST_F(PadCaptureTest, HostSlotsOfThePadExtension) {
    auto& pad = attach();
    gamepad_player(0, kPadModelDigital);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);

    // Host pad: the real stick and analog evaluation even for a digital pad.
    uint16_t b = 0;
    uint8_t a[4] = {};
    ASSERT_TRUE(pad_ext_host_pad(nullptr, 0, &b, a));
    EXPECT_EQ(b, 0xFFFF & ~0x0100);  // the pulled trigger is L2
    EXPECT_EQ(a[0], 255);
    EXPECT_FALSE(pad_ext_host_pad(nullptr, 2, &b, a));

    uint32_t flags = 9, lt = 9, rt = 9;
    pad_ext_host_extras(nullptr, 0, &flags, &lt, &rt);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(lt, 255u);
    EXPECT_EQ(rt, 0u);
    pad_ext_host_extras(nullptr, 1, &flags, &lt, &rt);
    EXPECT_EQ(flags, 0u);

    // A removed source: the profile is asserted again and the pad is neutral.
    PsxNetPad p;
    pad_ext_source_release(nullptr, 0, &p);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.present, 1);
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    // A source that is not connected passes its state on and unplugs the port.
    const PSXModControllerState st{28, 0xFFEF, 1, 2, 3, 4, 1};
    pad_ext_source_resolve(nullptr, 0, &st, 0, &p);
    EXPECT_EQ(p.buttons, 0xFFEF);
    EXPECT_EQ(p.a0, 1);
    EXPECT_EQ(p.a3, 4);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.present, 0);
    EXPECT_EQ(sio_get_pad_connected(0), 0);

    // The host table resolves the same pad the capture gives.
    PsxNetPad via;
    ASSERT_TRUE(pad_ext_resolve(pad_ext_host_ops(), 0, &via));
    EXPECT_EQ(bytes_of(via), bytes_of(capture(0)));
}

PSXModControllerPolicyQuery g_last_query;
uint32_t g_policy_answer = 2;
int g_policy_calls = 0;
uint32_t test_policy(const PSXModControllerPolicyQuery* q) {
    g_last_query = *q;
    ++g_policy_calls;
    return g_policy_answer;
}

TEST_F(PadCaptureTest, PolicyDecidesTheModeAndSeesTheQuery) {
    auto& pad = attach();
    gamepad_player(0, kPadModelAnalog);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP);
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, test_policy, 1, 1), 1);
    g_policy_answer = 2;
    PsxNetPad p = capture(0);
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.a0, 128);  // digital: centred, stick drives the d-pad
    EXPECT_EQ(p.buttons, 0xFFFF & ~0x0010 & ~0x0020);
    EXPECT_EQ(g_last_query.struct_size, 48u);
    EXPECT_EQ(g_last_query.player, 1u);
    EXPECT_EQ(g_last_query.port, 0u);
    EXPECT_EQ(g_last_query.current_mode, 1u);
    EXPECT_EQ(g_last_query.suggested_mode, 1u);
    EXPECT_EQ(g_last_query.stick_active, 1u);
    EXPECT_EQ(g_last_query.dpad_active, 1u);
    EXPECT_EQ(g_last_query.buttons, 0xFFFFu & ~0x0010u);  // analog evaluation
    EXPECT_EQ(g_last_query.lx, 255u);

    g_policy_answer = 1;
    p = capture(0);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.a0, 255);

    // An invalid answer keeps the suggested mode; the line is printed for the
    // 1st and the 601st answer only.
    g_policy_answer = 7;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 601; ++i) p = capture(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.mode, 1);
    const std::string line = "kestrix: mod controller policy returned invalid mode 7 (player 1)\n";
    EXPECT_EQ(err, line + line);
}

// ---- pad extension through a fake table ----

struct FakeExt {
    bool guard = false;
    bool capture_ok = true;
    PsxNetPad local{0xFFBF, 10, 20, 30, 40, 1, 1};
    bool has_source = false;
    bool source_delivers = false;
    int32_t release = 0;
    PSXModControllerState state{28, 0xFFEF, 1, 2, 3, 4, 1};
    bool has_transform = false;
    bool transform_result = false;
    PSXModPadOutput output{40, 0x7FFF, 1, 50, 60, 70, 80, 5, 6, 7};
    bool has_host_pad = false;
    uint16_t host_buttons = 0xFFFE;
    uint8_t host_analog[4] = {1, 2, 3, 4};

    int captures = 0, suppressed = 0, releases = 0, resolves = 0, resolve_guard = -1, mouse_resets = 0, folds = 0,
        transforms = 0;
    PSXModPadFrame frame{};
    PSXModPadOutput prev{};
};

FakeExt& fx(void* u) { return *static_cast<FakeExt*>(u); }

PadExtOps fake_ops(FakeExt& f) {
    PadExtOps ops{};
    ops.user = &f;
    ops.guard_active = [](void* u) { return fx(u).guard; };
    ops.capture_local = [](void* u, int32_t, PsxNetPad* pad, int32_t suppress) {
        ++fx(u).captures;
        fx(u).suppressed += suppress;
        if (!fx(u).capture_ok) return false;
        *pad = fx(u).local;
        return true;
    };
    if (f.has_source)
        ops.source_sample = [](void* u, int32_t, PSXModControllerState* s, int32_t* release) {
            *s = fx(u).state;
            *release = fx(u).release;
            return fx(u).source_delivers;
        };
    ops.source_release = [](void* u, int32_t, PsxNetPad* pad) {
        ++fx(u).releases;
        *pad = PsxNetPad{};
        pad->present = 1;
    };
    ops.source_resolve = [](void* u, int32_t, const PSXModControllerState* s, int32_t guard, PsxNetPad* pad) {
        ++fx(u).resolves;
        fx(u).resolve_guard = guard;
        pad->a0 = uint8_t(s->lx);
        pad->mode = 1;
        pad->present = 1;
    };
    ops.mouse_reset = [](void* u) { ++fx(u).mouse_resets; };
    ops.mouse_fold = [](void* u, int32_t, int32_t, uint16_t, uint8_t* rx, uint8_t* ry) {
        ++fx(u).folds;
        *rx = 99;
        *ry = 98;
    };
    ops.host_extras = [](void*, int32_t, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
        *flags = 7;
        *lt = 11;
        *rt = 12;
    };
    if (f.has_transform)
        ops.pad_transform = [](void* u, int32_t, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                               PSXModPadOutput* out) {
            ++fx(u).transforms;
            fx(u).frame = *frame;
            fx(u).prev = *prev;
            if (fx(u).transform_result) *out = fx(u).output;
            return fx(u).transform_result;
        };
    if (f.has_host_pad)
        ops.host_pad = [](void* u, int32_t, uint16_t* b, uint8_t a[4]) {
            *b = fx(u).host_buttons;
            std::memcpy(a, fx(u).host_analog, 4);
            return true;
        };
    return ops;
}

std::vector<int> bytes(const PsxNetPad& p) {
    return {p.buttons, p.a0, p.a1, p.a2, p.a3, p.mode, p.present};
}

TEST(PadExtResolve, PrecedenceOfSourcesTransformsGuardAndMouse) {
    struct Case {
        const char* name;
        int port;
        void (*setup)(FakeExt&);
        bool result;
        std::vector<int> pad;  // buttons, a0..a3, mode, present
        int releases, resolves, mouse_resets, folds, transforms;
    } cases[] = {
        {"local capture, port 0 folds the mouse", 0, [](FakeExt&) {}, true, {0xFFBF, 10, 20, 99, 98, 1, 1}, 0, 0, 0,
         1, 0},
        {"local capture, port 1 leaves the mouse alone", 1, [](FakeExt&) {}, true, {0xFFBF, 10, 20, 30, 40, 1, 1}, 0,
         0, 0, 0, 0},
        {"no capture resets the mouse on port 0", 0, [](FakeExt& f) { f.capture_ok = false; }, false,
         {0xFFFF, 128, 128, 128, 128, 0, 0}, 0, 0, 1, 0, 0},
        {"no capture on port 1", 1, [](FakeExt& f) { f.capture_ok = false; }, false,
         {0xFFFF, 128, 128, 128, 128, 0, 0}, 0, 0, 0, 0, 0},
        {"a removed source gives one released pad", 0,
         [](FakeExt& f) { f.has_source = f.source_delivers = true, f.release = 1; }, true,
         {0xFFFF, 128, 128, 128, 128, 0, 1}, 1, 0, 1, 0, 0},
        {"a source's buttons merge with the local ones", 1,
         [](FakeExt& f) { f.has_source = f.source_delivers = true; }, true, {0xFFAF, 1, 128, 128, 128, 1, 1}, 0, 1,
         0, 0, 0},
        {"a source that does not deliver falls back to local", 1, [](FakeExt& f) { f.has_source = true; }, true,
         {0xFFBF, 10, 20, 30, 40, 1, 1}, 0, 0, 0, 0, 0},
        {"a guard resets the mouse instead of folding", 0, [](FakeExt& f) { f.guard = true; }, true,
         {0xFFBF, 10, 20, 30, 40, 1, 1}, 0, 0, 1, 0, 0},
        {"a transform that declines keeps the pad", 1,
         [](FakeExt& f) { f.has_transform = true; }, true, {0xFFBF, 10, 20, 30, 40, 1, 1}, 0, 0, 0, 0, 1},
        {"an analog transform output", 1, [](FakeExt& f) { f.has_transform = f.transform_result = true; }, true,
         {0x7FFF, 50, 60, 70, 80, 1, 1}, 0, 0, 0, 0, 1},
        {"a digital transform output centres the sticks", 1,
         [](FakeExt& f) { f.has_transform = f.transform_result = true, f.output.type = 0; }, true,
         {0x7FFF, 128, 128, 128, 128, 0, 1}, 0, 0, 0, 0, 1},
        {"a NeGcon transform output orders twist, L, I, II; no mouse", 0,
         [](FakeExt& f) { f.has_transform = f.transform_result = true, f.output.type = 3; }, true,
         {0x7FFF, 50, 7, 5, 6, 3, 1}, 0, 0, 1, 0, 1},
        {"a guarded transform output is neutral", 1,
         [](FakeExt& f) { f.guard = f.has_transform = f.transform_result = true; }, true,
         {0xFFFF, 128, 128, 128, 128, 1, 1}, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        FakeExt f;
        c.setup(f);
        const PadExtOps ops = fake_ops(f);
        PsxNetPad pad;
        EXPECT_EQ(pad_ext_resolve(&ops, c.port, &pad), c.result) << c.name;
        EXPECT_EQ(bytes(pad), c.pad) << c.name;
        EXPECT_EQ(f.releases, c.releases) << c.name;
        EXPECT_EQ(f.resolves, c.resolves) << c.name;
        EXPECT_EQ(f.mouse_resets, c.mouse_resets) << c.name;
        EXPECT_EQ(f.folds, c.folds) << c.name;
        EXPECT_EQ(f.transforms, c.transforms) << c.name;
        EXPECT_EQ(f.suppressed, f.guard && f.captures ? f.captures : 0) << c.name;
        if (f.resolves) {
            EXPECT_EQ(f.resolve_guard, f.guard ? 1 : 0) << c.name;
        }
    }
}

TEST(PadExtResolve, TransformFrameCarriesHostPadExtrasAndTheSourceFlag) {
    struct Case {
        const char* name;
        void (*setup)(FakeExt&);
        uint32_t buttons, lx, flags, lt, rt;
    } cases[] = {
        {"analog pad: its own values", [](FakeExt&) {}, 0xFFBF, 10, 7, 11, 12},
        {"digital pad: the host pad's buttons and real sticks",
         [](FakeExt& f) { f.local.mode = 0; }, 0xFFFE, 1, 7, 11, 12},
        {"digital pad under the guard: no host pad, no triggers",
         [](FakeExt& f) { f.local.mode = 0, f.guard = true; }, 0xFFBF, 10, 7, 0, 0},
        {"from a source: flag 8, no host pad",
         [](FakeExt& f) { f.has_source = f.source_delivers = true, f.local.mode = 0; }, 0xFFAF, 1, 15, 11, 12},
    };
    for (const Case& c : cases) {
        FakeExt f;
        f.has_transform = f.has_host_pad = true;
        c.setup(f);
        const PadExtOps ops = fake_ops(f);
        PsxNetPad pad;
        ASSERT_TRUE(pad_ext_resolve(&ops, 1, &pad)) << c.name;
        EXPECT_EQ(f.frame.struct_size, 44u);
        EXPECT_EQ(f.frame.port, 1u);
        EXPECT_EQ(f.frame.buttons, c.buttons) << c.name;
        EXPECT_EQ(f.frame.lx, c.lx) << c.name;
        EXPECT_EQ(f.frame.host_flags, c.flags) << c.name;
        EXPECT_EQ(f.frame.left_trigger, c.lt) << c.name;
        EXPECT_EQ(f.frame.right_trigger, c.rt) << c.name;
        EXPECT_EQ(f.prev.struct_size, 40u);
        EXPECT_EQ(f.prev.negcon_i + f.prev.negcon_ii + f.prev.negcon_l, 0u);
    }
}

TEST(PadExtResolve, TableWithoutRequiredSlotsResolvesNothing) {
    FakeExt f;
    PadExtOps ops = fake_ops(f);
    ops.mouse_fold = nullptr;
    PsxNetPad pad;
    EXPECT_FALSE(pad_ext_resolve(&ops, 0, &pad));
    EXPECT_FALSE(pad_ext_resolve(nullptr, 0, &pad));
}

TEST(PadExtLive, EveryGuardFlagStopsLocalInput) {
    EXPECT_FALSE(pad_ext_live(nullptr));
    PadExtGuard g{};
    EXPECT_TRUE(pad_ext_live(&g));
    for (size_t i = 0; i < sizeof g / sizeof(int32_t); ++i) {
        PadExtGuard one{};
        reinterpret_cast<int32_t*>(&one)[i] = 1;
        EXPECT_FALSE(pad_ext_live(&one)) << i;
    }
    g_host_modes.headless = false;
    EXPECT_TRUE(local_mouse_live(-1));
    EXPECT_FALSE(local_mouse_live(0xFFFF));
    psx_host_set_ui_capture(1);
    EXPECT_FALSE(local_mouse_live(-1));
    psx_host_set_ui_capture(0);
}

}  // namespace
