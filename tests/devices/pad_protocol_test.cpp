// Controller protocol byte exchanges through the serial-port registers:
// digital and analog polls, configuration mode, rumble, the other devices,
// and the host-side setters and getters.
#include <functional>
#include <string>

#include "sio_test_util.h"

using namespace sio_test;

namespace {

struct PadSelection {
    int port;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    const char* acks;  // one '1' or '0' per byte
};

struct ProtocolCase {
    const char* name;
    std::function<void()> setup;
    std::vector<PadSelection> selections;
    std::function<void()> check;
};

void connected_pad(int type = SIO_PAD_DIGITAL) {
    sio_set_pad_connected(0, 1);
    sio_set_pad_type(0, type, 0x10, 0x20, 0x30, 0x40);
    sio_set_pad_state_slot(0, 0xBEEF);
}

void into_config_mode() {
    const std::vector<Exchanged> r = transact(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    ASSERT_EQ(sio_get_pad_config_mode(0), 1);
}

class PadProtocolTest : public SioTest {};

void run_case(const ProtocolCase& c) {
    SCOPED_TRACE(c.name);
    clear_model_env();
    fresh_port();
    if (c.setup) c.setup();
    for (size_t s = 0; s < c.selections.size(); ++s) {
        const PadSelection& sel = c.selections[s];
        const std::vector<Exchanged> got = transact(sel.port, sel.tx);
        ASSERT_EQ(sel.rx.size(), sel.tx.size()) << "selection " << s;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rx, sel.rx[i]) << "selection " << s << " byte " << i;
            EXPECT_EQ(got[i].ack, sel.acks[i] == '1') << "selection " << s << " ack of byte " << i;
        }
    }
    if (c.check) c.check();
}

TEST_F(PadProtocolTest, ByteExchanges) {
    const std::vector<ProtocolCase> cases = {
        {"digital poll answers four bytes and acknowledges all but the last", [] { connected_pad(); },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, "11110"}}, nullptr},
        {"analog poll sends the sticks as RX RY LX LY", [] { connected_pad(SIO_PAD_ANALOG); },
         {{0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20},
           "111111110"}},
         nullptr},
        {"an unconnected port answers nothing", nullptr,
         {{0, {0x01, 0x42}, {0xFF, 0xFF}, "00"}}, nullptr},
        {"a byte other than 0x01 does not address the pad", [] { connected_pad(); },
         {{0, {0x02, 0x42}, {0xFF, 0xFF}, "00"}}, nullptr},
        {"the other port is not connected", [] { connected_pad(); },
         {{1, {0x01, 0x42}, {0xFF, 0xFF}, "00"}}, nullptr},
        {"swapped ports: port 1's pad answers on port 0",
         [] {
             sio_set_pad_connected(1, 1);
             sio_set_pad_state_slot(1, 0x1234);
             sio_set_pads_swapped(1);
         },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, "11110"}}, nullptr},
        {"bytes after the reply are not answered", [] { connected_pad(); },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE, 0xFF}, "111100"}}, nullptr},
        {"0x43 enters configuration mode; 0x44 selects analog and locks", [] { connected_pad(); },
         {{0, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, "11110"},
          {0,
           {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           "111111110"},
          {0,
           {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           "111111110"},
          {0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20},
           "111111110"}},
         [] {
             EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
             EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
             EXPECT_EQ(sio_get_pad_config_mode(0), 0);
             sio_set_pad_connected(0, 1);
             EXPECT_EQ(sio_toggle_pad_mode(0), 0) << "a locked pad refuses the host toggle";
         }},
        {"0x45 in configuration mode reports the mode", [] { connected_pad(SIO_PAD_ANALOG); into_config_mode(); },
         {{0,
           {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00},
           "111111110"}},
         nullptr},
        {"0x45 of a digital pad in configuration mode", [] { connected_pad(); into_config_mode(); },
         {{0,
           {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00},
           "111111110"}},
         nullptr},
        {"0x46 with parameter 1 and 0x4C with parameter 1", [] { connected_pad(); into_config_mode(); },
         {{0,
           {0x01, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14},
           "111111110"},
          {0,
           {0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00},
           "111111110"},
          {0,
           {0x01, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A},
           "111111110"},
          {0,
           {0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00},
           "111111110"},
          {0,
           {0x01, 0x46, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           "111111110"}},
         nullptr},
        {"rumble mapping then a poll drives both motors", [] { connected_pad(); into_config_mode(); },
         {{0,
           {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          {0,
           {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          {0,
           {0x01, 0x42, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20},
           "111111110"}},
         [] {
             uint8_t small = 0, large = 0;
             sio_get_pad_rumble(0, &small, &large);
             EXPECT_EQ(small, 0xAA);
             EXPECT_EQ(large, 0xBB);
             sio_set_pad_connected(0, 0);
             sio_get_pad_rumble(0, &small, &large);
             EXPECT_EQ(small, 0);
             EXPECT_EQ(large, 0);
         }},
        {"configuration commands outside configuration mode send the ID without acknowledge",
         [] { connected_pad(); },
         {{0, {0x01, 0x4D, 0x00}, {0xFF, 0x41, 0xFF}, "100"},
          {0, {0x01, 0x44, 0x00}, {0xFF, 0x41, 0xFF}, "100"}},
         nullptr},
        {"an unknown command to a configuration-capable pad", [] { connected_pad(); },
         {{0, {0x01, 0x40, 0x00}, {0xFF, 0xFF, 0xFF}, "100"}}, nullptr},
        {"an unknown command to a plain digital pad answers its ID",
         [] {
             connected_pad();
             sio_set_pad_config_capable(0, 0);
         },
         {{0, {0x01, 0x40}, {0xFF, 0x41}, "10"}, {0, {0x01, 0x43}, {0xFF, 0x41}, "10"}}, nullptr},
        {"an unknown command in configuration mode", [] { connected_pad(); into_config_mode(); },
         {{0, {0x01, 0x48}, {0xFF, 0xFF}, "10"}}, nullptr},
        {"legacy replies never enter configuration mode",
         [] {
             connected_pad();
             sio_set_legacy_cfg(1);
         },
         {{0,
           {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           "111111110"},
          {0,
           {0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00},
           "111111110"},
          {0, {0x01, 0x44}, {0xFF, 0xFF}, "10"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0); }},
        {"a requested type is applied at the next address byte", [] { connected_pad(); },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, "11110"}},
         [] {
             sio_request_pad_type(0, SIO_PAD_ANALOG);
             EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL) << "not at once";
             const std::vector<Exchanged> r = transact(0, {0x01, 0x42});
             EXPECT_EQ(r[1].rx, 0x73);
         }},
        {"a request made in configuration mode waits until the pad leaves it",
         [] {
             connected_pad();
             into_config_mode();
             sio_request_pad_type(0, SIO_PAD_ANALOG);
         },
         {{0, {0x01, 0x42}, {0xFF, 0xF3}, "11"},
          {0,
           {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           "111111110"},
          {0, {0x01, 0x42}, {0xFF, 0x73}, "11"}},
         nullptr},
        {"the host toggle flips digital and analog at the next address byte",
         [] {
             connected_pad();
             ASSERT_EQ(sio_toggle_pad_mode(0), 1);
         },
         {{0, {0x01, 0x42}, {0xFF, 0x73}, "11"}},
         [] {
             EXPECT_EQ(sio_toggle_pad_mode(0), 1);
             EXPECT_EQ(sio_toggle_pad_mode(0), 1) << "a second toggle cancels the first";
             const std::vector<Exchanged> r = transact(0, {0x01, 0x42});
             EXPECT_EQ(r[1].rx, 0x73);
         }},
        {"mouse motion is reported in clamped steps",
         [] {
             sio_set_port_device(0, SIO_DEVICE_MOUSE);
             sio_set_pad_connected(0, 1);
             sio_mouse_add_motion(0, 300, -5);
             sio_set_mouse_buttons(0, 1, 0);
         },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0xFB}, "1111110"},
          {0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0x00}, "1111110"},
          {0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x2E, 0x00}, "1111110"},
          {0, {0x01, 0x43}, {0xFF, 0xFF}, "10"}},
         nullptr},
        {"NeGcon record", [] {
             sio_set_port_device(0, SIO_DEVICE_NEGCON);
             sio_set_pad_connected(0, 1);
             sio_set_negcon_state(0, 0x0000, 0x90, 0x11, 0x22, 0x33);
         },
         {{0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x23, 0x5A, 0x07, 0xC7, 0x90, 0x11, 0x22, 0x33},
           "111111110"}},
         nullptr},
        {"GunCon record; a GunCon state for another device kind is ignored",
         [] {
             sio_set_guncon_state(0, 0x0000, 0x123, 0x45);
             sio_set_port_device(0, SIO_DEVICE_GUNCON);
             sio_set_pad_connected(0, 1);
         },
         {{0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x63, 0x5A, 0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00},
           "111111110"}},
         [] {
             sio_set_guncon_state(0, 0x0000, 0x123, 0x45);
             const std::vector<Exchanged> r = transact(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
             const uint8_t want[] = {0xFF, 0x63, 0x5A, 0xF7, 0x9F, 0x23, 0x01, 0x45, 0x00};
             for (int i = 0; i < 9; ++i) EXPECT_EQ(r[size_t(i)].rx, want[i]) << "byte " << i;
         }},
        {"NeGcon-form pad", [] {
             connected_pad(SIO_PAD_NEGCON_FORM);
             sio_set_pad_negcon(0, 0x44, 0x55, 0x66);
         },
         {{0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x23, 0x5A, 0xEF, 0xBE, 0x10, 0x44, 0x55, 0x66},
           "111111110"},
          {0, {0x01, 0x43}, {0xFF, 0x23}, "10"}},
         nullptr},
        {"JogCon poll reports rotation and force feedback",
         [] {
             connected_pad(SIO_PAD_JOGCON);
             sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
             into_config_mode();
             transact(0, {0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             transact(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
         },
         {{0,
           {0x01, 0x42, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xE3, 0x5A, 0xEF, 0xBE, 0xF0, 0xFF, 0x00, 0x00},
           "111111110"},
          {0,
           {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0xE3, 0x5A, 0xEF, 0xBE, 0xF0, 0xFF, 0x50, 0x00},
           "111111110"}},
         [] {
             uint8_t hi = 0, lo = 0;
             sio_get_pad_jogcon_motor(0, &hi, &lo);
             EXPECT_EQ(hi, 0x0);
             EXPECT_EQ(lo, 0x0);
         }},
    };
    for (const ProtocolCase& c : cases) run_case(c);
}

TEST_F(PadProtocolTest, JogConForceNibblesFromPoll) {
    connected_pad(SIO_PAD_JOGCON);
    into_config_mode();
    transact(0, {0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    transact(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    transact(0, {0x01, 0x42, 0x00, 0x5C});
    uint8_t hi = 0, lo = 0;
    sio_get_pad_jogcon_motor(0, &hi, &lo);
    EXPECT_EQ(hi, 0x5);
    EXPECT_EQ(lo, 0xC);
    // Rotation grew since the last poll: direction 1 beside the force.
    sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
    std::vector<Exchanged> r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].rx, 0x10);
    EXPECT_EQ(r[6].rx, 0x00);
    EXPECT_EQ(r[7].rx, 0x51);
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[7].rx, 0x02) << "rotation shrank; the last poll wrote force 0";
    sio_set_pad_type(0, SIO_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    sio_get_pad_jogcon_motor(0, &hi, &lo);
    EXPECT_EQ(hi, 0) << "a type change clears the force nibbles";
}

TEST_F(PadProtocolTest, AckModelOneAnswersZeroToTheFirstAddressByte) {
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    fresh_port();
    connected_pad();
    EXPECT_EQ(transact(0, {0x01, 0x42})[0].rx, 0x00);
    EXPECT_EQ(transact(0, {0x01, 0x42})[0].rx, 0xFF);
}

TEST_F(PadProtocolTest, ModeButtonModels) {
    struct Case {
        const char* model;
        bool selected_at_press;
        int type_after_press;
        int type_after_deselect;
    };
    const Case cases[] = {
        {"nymashock-1.29.0", false, SIO_PAD_ANALOG, SIO_PAD_ANALOG},
        {"nymashock-1.29.0", true, SIO_PAD_DIGITAL, SIO_PAD_ANALOG},
        {"octoshock-2.4.2", false, SIO_PAD_DIGITAL, SIO_PAD_ANALOG},
        {"octoshock-2.4.2", true, SIO_PAD_DIGITAL, SIO_PAD_ANALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.selected_at_press ? " selected" : " idle"));
        setenv("PSX_INPUT_ROUTE_MODE_MODEL", c.model, 1);
        fresh_port();
        connected_pad();
        if (c.selected_at_press) ctrl(kSelectPort0);
        sio_set_pad_mode_button(0, 1);
        EXPECT_EQ(sio_get_pad_analog(0), c.type_after_press);
        ctrl(kSelectPort0);
        ctrl(0);
        EXPECT_EQ(sio_get_pad_analog(0), c.type_after_deselect);
        sio_set_pad_mode_button(0, 0);
        ctrl(kSelectPort0);
        ctrl(0);
        EXPECT_EQ(sio_get_pad_analog(0), c.type_after_deselect) << "a held press flips once";
    }
    unsetenv("PSX_INPUT_ROUTE_MODE_MODEL");
    fresh_port();
    connected_pad();
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_mode_button(0), 0) << "without a model the button is not taken";
}

TEST_F(PadProtocolTest, PadCommandModelRefusesWithoutTheId) {
    setenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f", 1);
    fresh_port();
    connected_pad();
    sio_set_pad_config_capable(0, 0);
    const std::vector<Exchanged> r = transact(0, {0x01, 0x40});
    EXPECT_EQ(r[1].rx, 0xFF);
    EXPECT_FALSE(r[1].ack);
}

TEST_F(PadProtocolTest, StartUpResetsPadsButKeepsDeviceKinds) {
    sio_set_port_device(1, SIO_DEVICE_GUNCON);
    connected_pad(SIO_PAD_ANALOG);
    into_config_mode();
    sio_set_pad_config_capable(0, 0);
    sio_init();
    EXPECT_EQ(sio_get_pad_connected(0), 0) << "no pad is connected until the host connects one";
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_port_device(1), SIO_DEVICE_GUNCON);
    sio_connect_pad(1);
    const std::vector<Exchanged> r = transact(1, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[1].rx, 0x63);
    EXPECT_EQ(r[5].rx, 0x01) << "the GunCon record is reset";
}

TEST_F(PadProtocolTest, HostSettersRejectBadPorts) {
    for (int port : {-1, 2, 7}) {
        sio_set_pad_state_slot(port, 0x0000);
        sio_set_pad_sticks(port, 1, 2, 3, 4);
        sio_set_pad_connected(port, 1);
        sio_connect_pad(port);
        sio_set_pad_type(port, 1, 0, 0, 0, 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
        uint8_t sticks[4] = {};
        sio_get_pad_sticks(port, sticks);
        EXPECT_EQ(sticks[0], 0x80);
        EXPECT_EQ(sticks[3], 0x80);
        uint8_t negcon[3] = {1, 1, 1};
        sio_get_pad_negcon(port, negcon);
        EXPECT_EQ(negcon[0], 0);
        EXPECT_EQ(sio_get_pad_connected(port), 0);
        EXPECT_EQ(sio_get_pad_analog(port), 0);
        EXPECT_EQ(sio_toggle_pad_mode(port), 0);
        uint8_t s = 9, l = 9;
        sio_get_pad_rumble(port, &s, &l);
        EXPECT_EQ(s, 0);
        EXPECT_EQ(l, 0);
        PadPressStats st{};
        EXPECT_EQ(sio_get_resolved_digital_pad(port, &st), 0);
    }
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
}

TEST_F(PadProtocolTest, PressStatisticsCountNewPresses) {
    sio_set_pad_connected(0, 1);
    PadPressStats st{};
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &st), 1);
    const uint32_t gen = st.generation;
    EXPECT_NE(gen, 0u);
    sio_set_pad_state_slot(0, 0xFFFE);  // bit 0 pressed
    sio_set_pad_state_slot(0, 0xFFFE);  // held: no new press
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(0, 0xBFFE);  // bits 0 and 14
    sio_get_resolved_digital_pad(0, &st);
    EXPECT_EQ(st.pressed, 0x4001u);
    EXPECT_EQ(st.counts[0], 2u);
    EXPECT_EQ(st.counts[14], 1u);
    EXPECT_EQ(st.generation, gen);

    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_resolved_digital_pad(0, &st), 0) << "only a digital pad resolves";
    EXPECT_EQ(st.generation, gen + 1) << "a type change resets the record";
    EXPECT_EQ(st.counts[0], 0u);
    EXPECT_EQ(st.pressed, 0x4001u) << "pressed is taken from the buttons";

    sio_reset_dualshock(0);
    sio_get_resolved_digital_pad(0, &st);
    EXPECT_EQ(st.pressed, 0u);
    EXPECT_EQ(st.generation, gen + 2);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
}

TEST_F(PadProtocolTest, DeviceKindAndNetplayCanonicalState) {
    sio_set_port_device(0, 9);
    EXPECT_EQ(sio_get_port_device(0), SIO_DEVICE_PAD) << "an unknown kind is a pad";
    sio_set_port_device(1, SIO_DEVICE_MOUSE);
    sio_set_mouse_buttons(1, 1, 1);
    sio_mouse_add_motion(1, 5000, -5000);
    sio_set_pad_type(0, SIO_PAD_ANALOG, 1, 2, 3, 4);
    sio_set_pads_swapped(1);
    sio_set_pad_state_slot(0, 0x0000);

    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pads_swapped(), 0);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(sio_get_port_device(p), SIO_DEVICE_PAD);
        EXPECT_EQ(sio_get_pad_connected(p), 1);
        EXPECT_EQ(sio_get_pad_analog(p), SIO_PAD_DIGITAL);
        EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
        uint8_t st[4];
        sio_get_pad_sticks(p, st);
        EXPECT_EQ(st[0], 0x80);
        PadPressStats ps{};
        EXPECT_EQ(sio_get_resolved_digital_pad(p, &ps), 1);
        EXPECT_EQ(ps.pressed, 0u);
    }
    const std::vector<Exchanged> r = transact(1, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[1].rx, 0x41) << "the former mouse port is a digital pad now";
}

TEST_F(PadProtocolTest, MouseMotionIsHeld) {
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    sio_set_pad_connected(0, 1);
    sio_mouse_add_motion(0, 2000, -2000);
    std::vector<Exchanged> r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].rx, 0x7F);
    EXPECT_EQ(r[6].rx, 0x80);
    for (int i = 0; i < 8; ++i) r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].rx, 0x08) << "2000 was held to 1024: 8 polls of 127 leave 8";
    EXPECT_EQ(r[6].rx, 0x00) << "-2000 was held to -1024: 8 polls of -128";
    sio_mouse_clear_motion(0);
    r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].rx, 0x00);
    EXPECT_EQ(r[6].rx, 0x00);
    sio_set_port_device(0, SIO_DEVICE_PAD);
    sio_mouse_add_motion(0, 10, 10);  // not a mouse: ignored
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    r = transact(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r[5].rx, 0x00);
}

TEST_F(PadProtocolTest, MultitapAndSwitches) {
    sio_set_multitap(1);
    sio_set_multitap_port(0, 1);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_get_multitap_port(0), 0);
    EXPECT_EQ(sio_pad_on_multitap(0), 0);
    sio_set_multitap_analog(5);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
    sio_set_legacy_cfg(7);
    EXPECT_EQ(sio_get_legacy_cfg(), 1);
    sio_set_pads_swapped(3);
    EXPECT_EQ(sio_get_pads_swapped(), 1);
    sio_init();
    EXPECT_EQ(sio_get_pads_swapped(), 1) << "start-up keeps the swap";
    EXPECT_EQ(sio_get_legacy_cfg(), 1) << "and the legacy switch";
    EXPECT_EQ(sio_get_multitap_analog(), 1);
}

}  // namespace
