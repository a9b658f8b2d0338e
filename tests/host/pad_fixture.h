// Shared set-up of the pad capture and sampling tests: default maps and key
// bindings, no players, a fresh serial port, a fake keyboard and virtual
// gamepads on demand.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/startup_services.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_pause.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/mod_services.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"
#include "support/config_fixtures.h"

namespace kxtest {

class PadFixture : public SdlGamepadTest {
protected:
    void SetUp() override {
        SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        g_data_dir = dir_.path();
        psx_keybinds_reset_all();
        g_controller_deadzone = 3277;
        g_controller_anti_deadzone = 0;
        testing::internal::CaptureStdout();
        load_input_config("/nowhere/kestrix");
        testing::internal::GetCapturedStdout();
        reset_state();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            close_player(&g_players[0]);
            close_player(&g_players[1]);
            dev_any_gamepads_close();
            reset_state();
            g_data_dir.clear();
            psx_keybinds_reset_all();
        }
        pads_.clear();
        SdlGamepadTest::TearDown();
    }
    void reset_state() {
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
        ::unsetenv("PSX_DEV_INPUT");
        ::unsetenv("PSX_HOLD_PADS");
        dev_any_input_test_reset();
        player_profiles_test_reset();
        g_pad_mode_fixed = true;
        g_host_modes = HostFrameModes{};
        g_host_frame = HostFrameState{};
        psx_host_set_ui_capture(0);
        mod_controller_services_reset();
        controller_policy_test_reset();
        pad_sampling_test_reset();
        pad_sampling_test_set_services(nullptr);
        for (int p = 0; p < 2; ++p) sio_set_port_device(p, SIO_DEVICE_PAD);
        sio_set_pads_swapped(0);
        sio_init();
        input_.clear();
    }
    VirtualPad& attach(const char* name = "Pad A", uint16_t vendor = 0x045E, uint16_t product = 0x028E) {
        pads_.push_back(std::make_unique<VirtualPad>(name, vendor, product));
        return *pads_.back();
    }
    // A gamepad player on the port with the given pad model, its pad opened.
    void gamepad_player(int port, int model) {
        set_player_device(&g_players[port], "auto", model);
        testing::internal::CaptureStdout();
        open_player(&g_players[port], port);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[port].gamepad, nullptr);
    }
    void keyboard_player(int port, int model) { set_player_device(&g_players[port], "keyboard", model); }
    PsxNetPad capture(int port, bool suppress = false, bool force = false) {
        PsxNetPad pad;
        pad.present = 9;
        EXPECT_TRUE(capture_pad_slot_view(port, &pad, suppress, force));
        return pad;
    }

    TempDir dir_;
    FakeInput input_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
};

}  // namespace kxtest
