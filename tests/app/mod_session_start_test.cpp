// The session start gives every session the user's pacing values back.
#include "app/mod_session_start.h"

#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_audio_sync.h"
#include "exec/abi/psx_code_sites.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_override_registration.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

using KestrixV4::runtime_mods;

// A committed plan of one plugin whose activation callback is `activation`.
struct OnePluginPlan {
    explicit OnePluginPlan(void (*activation)()) {
        KestrixV4::mod_clear_plugins_for_tests();
        KestrixV4::mod_register_activation_plugin("t.session", activation);
        auto& mods = runtime_mods();
        mods.initialized = true;
        mods.plan_committed = true;
        mods.committed_plan.ok = true;
        mods.committed_plan.plugins = {{"t.session", "pkg", "feat"}};
    }
    ~OnePluginPlan() {
        auto& mods = runtime_mods();
        mods.initialized = false;
        mods.plan_committed = false;
        mods.own_view_plan = false;
        mods.committed_plan = {};
        KestrixV4::mod_clear_plugins_for_tests();
        KestrixV4::mod_function_overrides_reset_for_tests();
        func_override_reset_for_tests();
    }
};

TEST(ModSessionStart, LaterSessionsStartWithTheUsersPacing) {
    mod_session_reset_for_test();
    const int32_t vsync = g_host_settings.vsync, aw = g_host_settings.aspect_w, ah = g_host_settings.aspect_h;
    const bool interp = g_host_settings.frame_interpolation;
    g_host_settings.vsync = 1;
    g_host_settings.frame_interpolation = true;
    g_host_settings.aspect_w = 16;
    g_host_settings.aspect_h = 9;

    StartupRun run;
    int latency = 120;
    ASSERT_TRUE(mod_session_start(false, latency, run));
    EXPECT_EQ(latency, 120);  // audio sync keeps the request

    // The first session's mod switched vertical sync off and changed the look.
    g_host_settings.vsync = 0;
    g_host_settings.frame_interpolation = false;
    g_host_settings.aspect_w = 4;
    g_host_settings.aspect_h = 3;
    g_turbo_loads_enabled = 1;
    ASSERT_TRUE(mod_session_start(false, latency, run));
    EXPECT_EQ(g_host_settings.vsync, 1);
    EXPECT_TRUE(g_host_settings.frame_interpolation);
    EXPECT_EQ(g_host_settings.aspect_w, 16);
    EXPECT_EQ(g_host_settings.aspect_h, 9);
    EXPECT_EQ(g_turbo_loads_enabled, 0);  // no plugin asked for load acceleration
    // A port no plugin asked a device for keeps the launcher's choice.
    EXPECT_EQ(run.user.device_index[0], -1);

    g_host_settings.vsync = vsync;
    g_host_settings.frame_interpolation = interp;
    g_host_settings.aspect_w = aw;
    g_host_settings.aspect_h = ah;
    mod_session_reset_for_test();
}

// A session starts with the real audio sync switched off, so the latency asked
// for stands until a plugin turns sync on again.
TEST(ModSessionStart, SwitchesAudioSyncOff) {
    mod_session_reset_for_test();
    psx_audio_sync_set_enabled(1);
    ASSERT_EQ(psx_audio_sync_set_target(100), 1);
    ASSERT_EQ(psx_audio_sync_target(120), 100);

    StartupRun run;
    int latency = 120;
    ASSERT_TRUE(mod_session_start(false, latency, run));
    EXPECT_EQ(psx_audio_sync_enabled(), 0);
    EXPECT_EQ(latency, 120);
    mod_session_reset_for_test();
}

// Immediate selectors are offline-only: a plugin choosing one in a netplay
// session fails the start; choosing selector 0 does not.
TEST(ModSessionStart, ImmediateSelectorsAreOfflineOnly) {
    struct Case {
        const char* name;
        bool netplay;
        void (*plugin)();
        bool starts;
    };
    const Case cases[] = {
        {"online, selector 1", true, [] { psx_mod_set_immediate_selector(2, 1); }, false},
        {"online, selector 0", true, [] { psx_mod_set_immediate_selector(2, 0); }, true},
        {"offline, selector 1", false, [] { psx_mod_set_immediate_selector(2, 1); }, true},
    };
    for (const Case& c : cases) {
        mod_session_reset_for_test();
        OnePluginPlan plan(c.plugin);
        StartupRun run;
        int latency = 120;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mod_session_start(c.netplay, latency, run), c.starts) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("kestrix: immediate-selector enhancements are offline-only\n") != std::string::npos, !c.starts)
            << c.name << ": " << err;
    }
    psx_mod_immediate_reset();
    mod_session_reset_for_test();
}

// An own-view plan cannot arm a function override: the activation error is
// printed and the session does not start.
TEST(ModSessionStart, ActivationErrorRefusesTheSession) {
    mod_session_reset_for_test();
    {
        OnePluginPlan plan([] {});
        runtime_mods().own_view_plan = true;
        ASSERT_EQ(psx_mod_register_function_override("t.session:f", 0x80010000u, [](CPUState*) { return 1; },
                                                     nullptr, 0, 0),
                  1);
        StartupRun run;
        int latency = 120;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(mod_session_start(false, latency, run));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "kestrix: Cannot arm function override t.session:f (registration error 2)\n"),
                  std::string::npos);
    }
    mod_session_reset_for_test();
}

}  // namespace
