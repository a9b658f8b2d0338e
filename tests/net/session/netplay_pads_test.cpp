// The netplay pad path against the real serial port: normalising, staging
// one sample per tick, the session's sample and publish hooks and where each
// seat's pad lands. The match is a session record set up by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devices/sio.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"

namespace netplay_pads_test {

PsxNetPad pad(uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t mode) {
    return PsxNetPad{buttons, a0, a1, a2, a3, mode, 0};
}

rnet_input_frame frame_of(const PsxNetPad& p, uint16_t length = 8, uint8_t valid = 1) {
    rnet_input_frame f{};
    f.length = length;
    std::memcpy(f.payload, &p, sizeof p);
    f.valid = valid;
    return f;
}

class NetplayPadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 100;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np_side = NetplaySideState{};
        for (int& p : g_np_side.port_map) p = -1;
    }
    void TearDown() override {
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
        sio_set_multitap(0);
        sio_set_multitap_analog(0);
    }
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayPadsTest, NormalisingSnapsTheDeadZoneByMode) {
    struct Case {
        PsxNetPad in, want;
    } const cases[] = {
        {pad(0xFFF7, 104, 152, 105, 151, 1), pad(0xFFF7, 104, 152, 128, 128, 1)},
        {pad(0xFFFF, 120, 120, 120, 120, 2), pad(0xFFFF, 128, 128, 128, 128, 2)},
        {pad(0xFFFF, 120, 120, 10, 20, 3), pad(0xFFFF, 128, 120, 10, 20, 3)},
        {pad(0xFFFF, 0, 255, 0, 255, 7), pad(0xFFFF, 128, 128, 128, 128, 0)},
        {pad(0xFFFF, 0, 255, 0, 255, 0), pad(0xFFFF, 128, 128, 128, 128, 0)},
    };
    for (const Case& c : cases) {
        PsxNetPad p = c.in;
        EXPECT_EQ(psx_netplay_normalize_pad(&p), &p);
        EXPECT_EQ(p.a0, c.want.a0);
        EXPECT_EQ(p.a1, c.want.a1);
        EXPECT_EQ(p.a2, c.want.a2);
        EXPECT_EQ(p.a3, c.want.a3);
        EXPECT_EQ(p.mode, c.want.mode);
        EXPECT_EQ(p.present, 1);
        EXPECT_EQ(p.buttons, c.want.buttons);
    }
    EXPECT_EQ(psx_netplay_normalize_pad(nullptr), nullptr);
}

TEST_F(NetplayPadsTest, FirstSampleOfATickIsSentLaterOnesOnlyLive) {
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
    const PsxNetPad first = pad(0xFFEF, 128, 128, 128, 128, 1);
    const PsxNetPad second = pad(0xBFFF, 128, 128, 128, 128, 1);
    psx_netplay_stage_local(&first);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
    psx_netplay_stage_local(&second);
    rnet_input_frame f{};
    host_sample_local(100, &f, &g_np);
    PsxNetPad sent{};
    std::memcpy(&sent, f.payload, sizeof sent);
    EXPECT_EQ(f.tick, 100u);
    EXPECT_EQ(f.length, 8);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(sent.buttons, 0xFFEF);
    uint16_t live = 0;
    EXPECT_TRUE(psx_netplay_live_pad_buttons(&live));
    EXPECT_EQ(live, 0xBFFF);
    // The next tick takes a new sample.
    session_->sim_tick = 101;
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
    psx_netplay_stage_local(&second);
    host_sample_local(101, &f, &g_np);
    std::memcpy(&sent, f.payload, sizeof sent);
    EXPECT_EQ(sent.buttons, 0xBFFF);
    psx_netplay_stage_local(nullptr);
    EXPECT_FALSE(psx_netplay_live_pad_buttons(&live));
    EXPECT_EQ(live, 0xFFFF);
    host_sample_local(101, &f, &g_np);
    std::memcpy(&sent, f.payload, sizeof sent);
    EXPECT_EQ(sent.buttons, 0xFFFF);
    EXPECT_EQ(sent.mode, 1);
}

TEST_F(NetplayPadsTest, HostSpectatingStagesTheQuietPadAndNeverFeedsSlotZero) {
    g_np.host_spectates = 1;
    g_np_side.host_spectates = 1;
    g_np.seat_count = 3;
    const PsxNetPad held = pad(0x0000, 0, 0, 0, 0, 1);
    psx_netplay_stage_local(&held);
    EXPECT_EQ(g_np.staged_pad.buttons, 0xFFFF);
    EXPECT_EQ(g_np.staged_pad.mode, 0);
    const rnet_input_frame frames[3] = {frame_of(pad(0xFFFE, 128, 128, 128, 128, 0)),
                                        frame_of(pad(0xFFFD, 128, 128, 128, 128, 0)),
                                        frame_of(pad(0xFFFB, 128, 128, 128, 128, 0))};
    host_publish(100, frames, 3, &g_np);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFD);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFB);
}

TEST_F(NetplayPadsTest, SettledFramesReachTheirPorts) {
    struct Case {
        const char* name;
        int map0, map1;
        rnet_input_frame f0, f1;
        uint16_t want0, want1;
        uint8_t sticks1[4];
    } const cases[] = {
        {"straight", -2, -2, frame_of(pad(0xFFFE, 0, 0, 0, 0, 0)), frame_of(pad(0xFFFD, 10, 200, 30, 40, 1)),
         0xFFFE, 0xFFFD, {10, 200, 30, 40}},
        {"slot 0 mapped to port -1, slot 1 to 2", -1, 2, frame_of(pad(0xFFFE, 0, 0, 0, 0, 0)),
         frame_of(pad(0xFFFD, 10, 200, 30, 40, 1)), 0xFFFF, 0xFFFF, {128, 128, 128, 128}},
        {"swapped", 1, 0, frame_of(pad(0xFFFE, 0, 0, 0, 0, 0)), frame_of(pad(0xFFFD, 10, 200, 30, 40, 1)),
         0xFFFD, 0xFFFE, {128, 128, 128, 128}},
        {"short and invalid arrive neutral", -2, -2, frame_of(pad(0x0000, 0, 0, 0, 0, 0), 7),
         frame_of(pad(0x0000, 0, 0, 0, 0, 0), 8, 0), 0xFFFF, 0xFFFF, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        sio_init();
        if (c.map0 != -2) {
            g_np_side.port_map_present = 1;
            g_np_side.port_map[0] = c.map0;
            g_np_side.port_map[1] = c.map1;
        } else {
            g_np_side.port_map_present = 0;
        }
        const rnet_input_frame frames[2] = {c.f0, c.f1};
        host_publish(100, frames, 2, &g_np);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.want0) << c.name;
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.want1) << c.name;
        uint8_t sticks[4] = {};
        sio_get_pad_sticks(1, sticks);
        EXPECT_EQ(0, std::memcmp(sticks, c.sticks1, 4)) << c.name;
        PsxNetPad seen{};
        ASSERT_TRUE(psx_netplay_sim_pad(1, &seen)) << c.name;
        EXPECT_EQ(seen.buttons, c.f1.valid && c.f1.length >= 8 ? 0xFFFD : 0xFFFF) << c.name;
        EXPECT_EQ(seen.mode, c.f1.valid && c.f1.length >= 8 ? 1 : 1) << c.name;
    }
}

TEST_F(NetplayPadsTest, MultitapWithoutAnalogDeliversDigital) {
    sio_set_multitap(1);
    sio_set_multitap_analog(0);
    if (!sio_pad_on_multitap(0)) GTEST_SKIP() << "the serial port models no multitap";
    const PsxNetPad analog = pad(0xFFFE, 10, 20, 30, 40, 1);
    apply_pad_slot(0, &analog);
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sticks[3], 0x80);
    EXPECT_EQ(sio_get_pad_config_capable(0), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE);
}

TEST_F(NetplayPadsTest, ScriptedInputIsQuietThenPressesOneDirectionAndOneFaceButton) {
    // Golden: one value per 8-tick step from tick 0.
    struct Case {
        uint32_t seed, from;
        uint16_t want[8];
    } const cases[] = {
        {7, 0, {0xFFFF, 0xFFFF, 0x7FEF, 0x7FEF, 0x7FEF, 0xBFEF, 0xFFFF, 0xFFFF}},
        {12345, 0, {0xFFFF, 0xFFFF, 0x7FEF, 0xFFFF, 0xDFEF, 0xEFDF, 0xEFEF, 0xEF7F}},
        {7, 33, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FEF, 0xBFEF, 0xFFFF, 0xFFFF}},
    };
    for (const Case& c : cases)
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(np_test_input_buttons(i * 8 + 7, c.seed, c.from, false), c.want[i]) << c.seed << " " << i;
    for (uint32_t t = 0; t < 4096; ++t) {
        const uint16_t b = np_test_input_buttons(t, 7, 0, false);
        EXPECT_EQ(b, np_test_input_buttons(t & ~7u, 7, 0, false));
        const uint16_t pressed = uint16_t(~b);
        if (pressed) {
            EXPECT_EQ(__builtin_popcount(pressed & 0x00F0), 1) << t;
            EXPECT_EQ(__builtin_popcount(pressed & 0xF000), 1) << t;
            EXPECT_EQ(pressed & 0x0F0F, 0) << t;
        }
    }
    EXPECT_EQ(np_test_input_buttons(10, 7, 11, true), 0xFFFF);
    EXPECT_EQ(np_test_input_buttons(11, 7, 11, true), 0xBFFF);
}


// What the fake host answers for the pad word cases.
struct FakeHost {
    int pad_mode = -1;
    bool any_input = false;
    uint32_t policy = 0;  // 0: no policy installed
    bool headless = false;
    uint32_t asked_mode = 0;
    int asked_dpad = -1;
} g_host;

const NetplayHostPort* install_fake_host() {
    static const NetplayHostPort* saved = nullptr;
    saved = netplay_host_port();
    NetplayHostPort port{};
    port.player_pad_mode = [](int) { return g_host.pad_mode; };
    port.any_input_enabled = [] { return g_host.any_input; };
    port.controller_policy = [](uint32_t mode, uint16_t, int dpad) {
        g_host.asked_mode = mode;
        g_host.asked_dpad = dpad;
        return g_host.policy;
    };
    port.headless = [] { return g_host.headless; };
    netplay_host_port_set(&port);
    return saved;
}

// A pad word becomes the staged pad by player 1's pad model, any-device mode
// and the mod's presentation policy; the d-pad drives the analog axes.
TEST_F(NetplayPadsTest, PadWordTakesPlayerOnesModeAndTheControllerPolicy) {
    struct Case {
        const char* name;
        int pad_mode;
        bool any_input;
        uint32_t policy;
        uint16_t word;
        uint8_t mode, a0, a1;
        uint32_t asked;  // the mode the policy was asked with (0: not asked)
    } const cases[] = {
        {"analog, right and down held", 1, false, 0, 0xFFFF & ~0x0060, 1, 0xFF, 0xFF, 0},
        {"analog, left and up held", 1, false, 0, 0xFFFF & ~0x0090, 1, 0x00, 0x00, 0},
        {"analog, right wins over left", 1, false, 0, 0xFFFF & ~0x00A0, 1, 0xFF, 0x80, 0},
        {"digital settings", 0, false, 0, 0xFFFF & ~0x0020, 0, 0x80, 0x80, 0},
        {"digital without configuration", 2, false, 0, 0xFFFF & ~0x0020, 2, 0x80, 0x80, 0},
        {"NeGcon", 3, false, 0, 0xFFFF, 3, 0x80, 0x80, 0},
        {"no device", -1, false, 0, 0xFFFF & ~0x0020, 0, 0x80, 0x80, 0},
        {"no device, any-device mode", -1, true, 0, 0xFFFF & ~0x0020, 1, 0xFF, 0x80, 0},
        {"policy presents digital", 1, false, 2, 0xFFFF & ~0x0020, 0, 0x80, 0x80, 1},
        {"policy presents analog", 0, false, 1, 0xFFFF & ~0x0040, 1, 0x80, 0xFF, 1},
        {"policy asked digital for mode 2", 2, false, 2, 0xFFFF, 2, 0x80, 0x80, 2},
        {"invalid policy answer keeps the mode", 1, false, 7, 0xFFFF & ~0x0020, 1, 0xFF, 0x80, 1},
    };
    const NetplayHostPort* saved = install_fake_host();
    NetplayHostPort restore = *saved;
    for (const Case& c : cases) {
        g_host = FakeHost{};
        g_host.pad_mode = c.pad_mode;
        g_host.any_input = c.any_input;
        g_host.policy = c.policy;
        g_np.stage_latch = 0;
        np_sample_and_stage_local(c.word);
        ASSERT_TRUE(g_np.staged_pad_valid) << c.name;
        EXPECT_EQ(g_np.staged_pad.buttons, c.word) << c.name;
        EXPECT_EQ(g_np.staged_pad.mode, c.mode) << c.name;
        EXPECT_EQ(g_np.staged_pad.a0, c.a0) << c.name;
        EXPECT_EQ(g_np.staged_pad.a1, c.a1) << c.name;
        EXPECT_EQ(g_np.staged_pad.a2, 0x80) << c.name;
        if (c.policy) {
            EXPECT_EQ(g_host.asked_mode, c.asked) << c.name;
            EXPECT_EQ(g_host.asked_dpad, (c.word & 0x00F0) != 0x00F0 ? 1 : 0) << c.name;
        }
    }
    netplay_host_port_set(&restore);
}

// Headless, with no pad word: a negotiating title presents the released
// pad in player 1's layout, any other the neutral pad.
TEST_F(NetplayPadsTest, HeadlessPeerStagesTheReleasedOrTheNeutralPad) {
    const NetplayHostPort* saved = install_fake_host();
    NetplayHostPort restore = *saved;
    for (const bool negotiation : {false, true}) {
        g_host = FakeHost{};
        g_host.headless = true;
        g_host.pad_mode = 0;
        KestrixV4::mod_runtime_set_netplay_content_negotiation(negotiation);
        g_np.stage_latch = 0;
        np_sample_and_stage_local(-1);
        EXPECT_EQ(g_np.staged_pad.buttons, 0xFFFF);
        EXPECT_EQ(g_np.staged_pad.mode, negotiation ? 0 : 1) << negotiation;
    }
    KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
    netplay_host_port_set(&restore);
}

// The rollback driver's hooks: one slot's frame fields and the history's
// entries of a tick reach their ports, absent entries change nothing.
TEST_F(NetplayPadsTest, RollbackHooksDeliverHistoryPadsToTheirPorts) {
    np_rb_apply_frame_slot(1, 100, 0xFFFE, int8_t(0x7F), int8_t(-0x80), 1, 0x10, 0x20);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFE);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 0xFF);
    EXPECT_EQ(sticks[1], 0x00);
    EXPECT_EQ(sticks[2], 0x10);
    EXPECT_EQ(sticks[3], 0x20);
    EXPECT_EQ(g_np_side.last_pad_tick[1], 100u);

    rnet_ih_reset(&g_np.history, 2);
    rnet_ih_entry e{};
    e.tick = 101;
    e.buttons = 0xFFF7;
    e.present = 1;
    e.mode = 7;  // not a pad type: digital
    ASSERT_TRUE(rnet_ih_put(&g_np.history, 0, &e));
    np_publish_hist_sio(101);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(g_np_side.last_pad_tick[0], 101u);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFE) << "slot 1 had no entry for the tick";
    EXPECT_EQ(g_np_side.last_pad_tick[1], 100u);

    PsxNetPad p;
    netplay_ih_frame_to_pad(nullptr, &p);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.present, 1);
}


// The mod runtime's netplay input plugin rewrites the local pad; its answer
// picks the layout. A spectator, a seat past the two ports and a plan without
// an input plugin leave the pad alone.
TEST_F(NetplayPadsTest, InputPluginRewritesTheLocalPadInItsLayout) {
    static PSXModPadOutput s_answer;
    static PSXModPadFrame s_seen;
    const NetplayHostPort* saved = install_fake_host();
    NetplayHostPort restore = *saved;
    NetplayHostPort port = *netplay_host_port();
    port.pad_transform = [](int, const PSXModPadFrame* frame, const PSXModPadOutput*, PSXModPadOutput* out) {
        s_seen = *frame;
        *out = s_answer;
        return true;
    };
    port.host_extras = [](int, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
        *flags = 1;
        *lt = 200;
        *rt = 10;
    };
    netplay_host_port_set(&port);
    g_host = FakeHost{};
    g_host.pad_mode = 1;
    KestrixV4::RuntimeMods& mods = KestrixV4::runtime_mods();
    const bool saved_view = mods.own_view_plan, saved_ok = mods.committed_plan.ok;
    const auto saved_plugins = mods.committed_plan.plugins;
    mods.own_view_plan = true;
    mods.committed_plan.ok = true;
    KestrixV4::ModResolution::Plugin plugin;
    plugin.input = true;
    mods.committed_plan.plugins = {plugin};

    struct Case {
        const char* name;
        uint32_t type;
        int slot, spectator;
        bool input_plugin;
        uint8_t mode, a0, a1, a2, a3;
        uint16_t buttons;
    } const cases[] = {
        {"digital answer centres the axes", 0, 0, 0, true, 0, 0x80, 0x80, 0x80, 0x80, 0xFFFE},
        {"analog answer keeps its sticks", 1, 0, 0, true, 1, 0x10, 0xF0, 0x20, 0xE0, 0xFFFE},
        {"NeGcon answer: twist, L, I, II", 3, 1, 0, true, 3, 0x10, 0x33, 0x11, 0x22, 0xFFFE},
        {"spectator", 1, 0, 1, true, 1, 0xFF, 0x80, 0x80, 0x80, 0xFFDF},
        {"third seat", 1, 2, 0, true, 1, 0xFF, 0x80, 0x80, 0x80, 0xFFDF},
        {"no input plugin", 1, 0, 0, false, 1, 0xFF, 0x80, 0x80, 0x80, 0xFFDF},
    };
    for (const Case& c : cases) {
        s_answer = PSXModPadOutput{sizeof(PSXModPadOutput), 0xFFFE, c.type, 0x10, 0xF0, 0x20, 0xE0, 0x11, 0x22, 0x33};
        s_seen = PSXModPadFrame{};
        g_np.local_slot = c.slot;
        g_np.spectator = c.spectator;
        mods.committed_plan.plugins[0].input = c.input_plugin;
        g_np.stage_latch = 0;
        np_sample_and_stage_local(0xFFDF);  // right held
        const PsxNetPad& p = g_np.staged_pad;
        EXPECT_EQ(p.buttons, c.buttons) << c.name;
        EXPECT_EQ(p.mode, c.mode) << c.name;
        EXPECT_EQ(p.a0, c.a0) << c.name;
        EXPECT_EQ(p.a1, c.a1) << c.name;
        EXPECT_EQ(p.a2, c.a2) << c.name;
        EXPECT_EQ(p.a3, c.a3) << c.name;
    }
    // With a pad word the host's extra pad data is not asked for.
    EXPECT_EQ(s_seen.host_flags, 0u);
    g_np.local_slot = 0;
    g_np.spectator = 0;
    mods.committed_plan.plugins[0].input = true;
    g_np.stage_latch = 0;
    np_sample_and_stage_local(-1);
    EXPECT_EQ(s_seen.host_flags, 1u);
    EXPECT_EQ(s_seen.left_trigger, 200u);

    mods.committed_plan.plugins = saved_plugins;
    mods.committed_plan.ok = saved_ok;
    mods.own_view_plan = saved_view;
    netplay_host_port_set(&restore);
}

}  // namespace netplay_pads_test
