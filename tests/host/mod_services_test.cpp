// Host services for mods: the setters' accepted and refused arguments with
// their log lines, the direct shortcut binding, rumble under netplay and the
// save-state notifications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/projection_reset_check.h"
#include "exec/abi/cpu_state.h"
#include "gpu/projection_hook.h"
#include "host/audio_output.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/host_osd.h"
#include "host/present_services.h"
#include "host/state_load_notify.h"
#include "host/host_settings.h"
#include "host/mod_services.h"
#include "host/rumble_output.h"
#include "net/netplay_boot.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "render/gl/projection_capture.h"
#include "state/savestate.h"

namespace {

class ModServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings_reset();
        mod_host_selections_reset_for_test();
        host_osd_reset();
    }
    void TearDown() override {
        netplay_test_set_active(0);
        host_settings_reset();
        mod_host_selections_reset_for_test();
        host_osd_reset();
    }
};

struct SetterCase {
    const char* what;
    std::function<int()> call;
    int result;
    const char* out;  // expected standard output ("" for none)
    const char* err;  // expected standard error ("" for none)
};

TEST_F(ModServicesTest, SettersAcceptAndRefuseWithTheirLines) {
    const SetterCase cases[] = {
        {"aspect 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "kestrix: mod selected fixed display aspect 4:3\n", ""},
        {"aspect 16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
         "kestrix: mod selected fixed display aspect 16:9\n", ""},
        {"aspect 3:4", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0, "",
         "kestrix: mod rejected invalid display aspect 3:4\n"},
        {"aspect 100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
         "kestrix: mod rejected invalid display aspect 100:9\n"},
        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "kestrix: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "kestrix: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", ""},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
         "kestrix: mod rejected invalid adaptive display aspect 0:9\n"},
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "kestrix: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "kestrix: mod selected uncapped native guest VBlank pacing\n", ""},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "kestrix: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "kestrix: mod rejected invalid native VBlank rate 1001 FPS\n"},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "kestrix: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
         "(no motion vectors)\n",
         ""},
        {"interpolation 30", [] { return psx_mod_set_frame_interpolation(30); }, 0, "",
         "kestrix: mod rejected invalid interpolated frame rate 30 FPS\n"},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "kestrix: frame-interpolation blend = hold (render passes supply in-between frames)\n", ""},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "kestrix: mod rejected invalid frame-interpolation blend 3\n"},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "kestrix: frame-interpolation source = guest frame flips\n", ""},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
         "kestrix: mod rejected invalid frame-interpolation source 2\n"},
        {"auto skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1,
         "kestrix: mod enabled automatic FMV skipping\n", ""},
        {"auto skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "kestrix: mod rejected invalid auto-skip-FMV value 2\n"},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "kestrix: mod rejected empty bezel artwork path\n"},
        {"disc (0, 256)", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", ""},
        {"disc (2, 999)", [] { return psx_mod_set_disc_speed(2, 999); }, 1, "", ""},
        {"disc (0, 0)", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "kestrix: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc (0, 257)", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "kestrix: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"load (1024, 60)", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", ""},
        {"load (1025, 0)", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "kestrix: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
        {"load (4, 61)", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "kestrix: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
    };
    for (const SetterCase& c : cases) {
        SetUp();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = c.call();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

TEST_F(ModServicesTest, SelectionsRecordWhatTheHostConsumes) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_host_settings.vsync = 1;
    ASSERT_EQ(psx_mod_set_native_vblank_rate(60), 1);
    EXPECT_EQ(g_host_settings.vsync, 1);  // 60 keeps vsync
    ASSERT_EQ(psx_mod_set_native_vblank_rate(61), 1);
    EXPECT_EQ(g_host_settings.vsync, 0);  // above the display's rate it cannot wait for vsync
    EXPECT_NEAR(mod_host_selections().native_vblank_period_ms, 1000.0 / 61.0, 1e-9);

    ASSERT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1);
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    EXPECT_EQ(mod_host_selections().adaptive_aspect, 0);  // a fixed aspect ends the adaptive one

    ASSERT_EQ(psx_mod_set_disc_speed(0, 256), 1);
    EXPECT_EQ(mod_host_selections().disc_speed_divisor, 0);
    EXPECT_EQ(mod_host_selections().disc_instant_budget, 256);
    ASSERT_EQ(psx_mod_set_disc_speed(2, 999), 1);
    EXPECT_EQ(mod_host_selections().disc_speed_divisor, 2);
    EXPECT_EQ(mod_host_selections().disc_instant_budget, -1);
    EXPECT_EQ(psx_mod_set_disc_speed(0, 0), 0);
    EXPECT_EQ(mod_host_selections().disc_speed_divisor, 2);  // a refusal keeps the previous value

    ASSERT_EQ(psx_mod_set_load_acceleration(1024, 60), 1);
    mod_host_selections_session_reset();
    EXPECT_EQ(mod_host_selections().load_accel_multiplier, -1);
    EXPECT_EQ(mod_host_selections().disc_speed_divisor, -1);

    psx_mod_allow_direct_shortcut(3);
    psx_mod_allow_direct_shortcut(4);
    EXPECT_EQ(mod_direct_shortcut_mask(), 0x8u);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST_F(ModServicesTest, DirectShortcutBindsOneGamepadButton) {
    struct Case {
        const char* action;
        const char* button;
        int32_t HostSettings::*binding;
    } cases[] = {
        {"rewind", "leftstick", &HostSettings::rewind_pad},
        {"save_state_menu", "leftstick", &HostSettings::save_state_menu_pad},
        {"fast_forward", "leftstick", &HostSettings::fast_forward_pad},
        {"fast_forward_toggle", "leftstick", &HostSettings::fast_forward_toggle_pad},
    };
    for (const Case& c : cases) {
        host_settings_reset();
        apply_title_direct_shortcut(c.action, c.button);
        EXPECT_EQ(g_host_settings.*c.binding, 1000 + (1 << 7)) << c.action;
        int action = -1, button = -1;
        EXPECT_TRUE(title_direct_shortcut(&action, &button)) << c.action;
        EXPECT_EQ(button, 7);
    }
    host_settings_reset();
    const int32_t before = g_host_settings.rewind_pad;
    for (const char* button : {"nosuchbutton", ""}) {
        testing::internal::CaptureStderr();
        apply_title_direct_shortcut("rewind", button);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("kestrix: [controller] direct_shortcut 'rewind' / button '") + button +
                      "' not recognised; ignored\n");
    }
    testing::internal::CaptureStderr();
    apply_title_direct_shortcut("jump", "a");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'jump' / button 'a' not recognised"), std::string::npos);
    EXPECT_EQ(g_host_settings.rewind_pad, before);
    EXPECT_FALSE(title_direct_shortcut(nullptr, nullptr));
}

TEST_F(ModServicesTest, RumbleForARemotePortUnderNetplayIsAcceptedAndIgnored) {
    // A host's match on loopback (slot 0 plays port 0); nobody answers.
    const NetplayHostPort saved = *netplay_host_port();
    NetplayHostPort quiet{};
    quiet.force_sw_gpu = [] { return 0; };
    netplay_host_port_set(&quiet);
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    psx_netplay_set_address(cfg.bind, "127.0.0.1:0");
    psx_netplay_set_address(cfg.peer, "127.0.0.1:9");
    testing::internal::CaptureStderr();
    const int started = psx_netplay_start(&cfg);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 0);
    ASSERT_EQ(psx_netplay_local_port(), 0);
    const int remote = 1;
    EXPECT_EQ(psx_mod_set_host_rumble(uint32_t(remote), 1, 200), 1);
    ModRumbleRequest r{};
    EXPECT_FALSE(mod_host_rumble_request(0, &r));
    EXPECT_FALSE(mod_host_rumble_request(1, &r));
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 200), 0);
    // The local port's request lands on the local player's pad.
    EXPECT_EQ(psx_mod_set_host_rumble(uint32_t(psx_netplay_local_port()), 1, 300), 1);
    ASSERT_TRUE(mod_host_rumble_request(0, &r));
    EXPECT_EQ(r.strength, 255);
    EXPECT_EQ(r.pending, 1);
    psx_netplay_shutdown();
    netplay_host_port_set(&saved);
}

TEST_F(ModServicesTest, SaveStateNotificationsNameTheSlot) {
    struct Case {
        int is_load, slot, ok;
        const char* text;
    } cases[] = {
        {0, 12, 1, "Quick saved"},     {0, 12, 0, "Quick save failed"},  {1, 12, 1, "Quick loaded"},
        {1, 12, 0, "Quick load failed"}, {1, 2, 0, "Load failed slot 3"}, {0, 0, 1, "Saved slot 1"},
        {1, 11, 1, "Loaded slot 12"},  {0, 4, 0, "Save failed slot 5"},
    };
    for (const Case& c : cases) {
        host_osd_reset();
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_STREQ(host_osd_message(), c.text);
    }
}

TEST_F(ModServicesTest, StateLoadsDropWhatCameBeforeAndArmTheProbe) {
    struct Case {
        const char* what;
        void (*load)();
        uint64_t rollback_loads;
        const char* probe;  // PSX_POST_LOAD_PROBE, null for unset
        const char* err;
    } cases[] = {
        {"save state, probe off", psx_frontend_on_savestate_loaded, 0, nullptr, ""},
        {"save state, probe on", psx_frontend_on_savestate_loaded, 0, "1",
         "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"},
        {"rollback snapshot", psx_frontend_on_rb_snap_loaded, 1, "1", ""},
    };
    for (const Case& c : cases) {
        if (c.probe)
            ::setenv("PSX_POST_LOAD_PROBE", c.probe, 1);
        else
            ::unsetenv("PSX_POST_LOAD_PROBE");
        post_load_probe_start(0, PostLoadProbeSample{});
        g_host_audio.flush_request = false;
        g_host_frame = HostFrameState{};
        const uint64_t loads = host_state_load_count();
        const uint64_t rollbacks = host_rollback_snapshot_loads();
        testing::internal::CaptureStderr();
        c.load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(host_state_load_count(), loads + 1) << c.what;
        EXPECT_EQ(host_rollback_snapshot_loads(), rollbacks + c.rollback_loads) << c.what;
        EXPECT_TRUE(g_host_audio.flush_request) << c.what;
        // Only a save-state load (or a rollback during a movie) presents fresh.
        EXPECT_EQ(g_host_frame.state_just_loaded, c.rollback_loads ? 0 : 1) << c.what;
        EXPECT_EQ(post_load_probe_remaining(), c.err[0] ? 300 : 0) << c.what;
    }
    ::unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_start(0, PostLoadProbeSample{});
}

// After a state load the frame captured before it is not the previous frame
// of a projection set, and no set keeps the geometry unit's hook.
TEST_F(ModServicesTest, StateLoadLeavesProjectionSetsNothingToMatch) {
    expect_projection_sets_start_over(psx_frontend_on_savestate_loaded);
    g_host_frame = HostFrameState{};
    g_host_audio.flush_request = false;
}

}  // namespace
