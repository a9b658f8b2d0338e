// The netplay pad path against the real serial port: normalising, staging
// one sample per tick, the session's sample and publish hooks and where each
// seat's pad lands. The match is a session record set up by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devices/sio.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"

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

}  // namespace netplay_pads_test
