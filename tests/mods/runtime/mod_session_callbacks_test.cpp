// Session start of the committed plan's plugins (resets, override arming,
// activation callbacks, hook tables, the PCM overlay) and the callbacks they
// get during play: VBlank, disc requests, option changes, the vsync warning.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/projection_reset_check.h"
#include "base/launch_timing.h"
#include "core/exec_services.h"
#include "core/mod_function_entry.h"
#include "core/present_overlays.h"
#include "host/host_pause.h"
#include "devices/spu.h"
#include "devices/spu_clock.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_func_override.h"
#include "exec/abi/psx_mod_options.h"
#include "exec/mod_hooks.h"
#include "mods/mod_disc_request.h"
#include "mods/mod_plugin_options.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_override_registration.h"
#include "mods/runtime/mod_runtime_state.h"
#include "hdtex/hd_textures.h"
#include "gpu/mod_gpu_hooks.h"
#include "gpu/projection_hook.h"
#include "net/netplay_services.h"
#include "render/gl/projection_capture.h"

namespace session_callbacks {

namespace {

using namespace KestrixV4;

std::vector<std::string> g_log;
bool g_open_seen = false;

int32_t handled(CPUState*) { return 1; }
void entry_hook(CPUState*, uint32_t) {}

void activate_a() {
    g_log.push_back("activate a");
    g_open_seen = runtime_mods().activating_plugins;
    mod_register_function_entry_plugin("p.a", 0x80011000u, entry_hook);
}
void activate_b() { g_log.push_back("activate b"); }
void vblank_a() { g_log.push_back("vblank a"); }
void vblank_b() { g_log.push_back("vblank b:" + (runtime_mods().current_plugin ? runtime_mods().current_plugin->id : "")); }
void pcm_double(int16_t* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) samples[i] = int16_t(samples[i] * 2);
}
void activate_throws() { throw std::runtime_error("boom"); }
int disc_provider(int* disc) {
    *disc = 2;
    return 1;
}
int noop(const char*, const char*) { return 0; }
int noop2(const char*, const char*) { return 1; }

class ModSessionCallbacks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    void reset() {
        mod_clear_plugins_for_tests();
        mod_function_overrides_reset_for_tests();
        func_override_reset_for_tests();
        clear_function_entry_hooks();
        RuntimeMods& mods = runtime_mods();
        mods.initialized = false;
        mods.own_view_plan = false;
        mods.activating_plugins = false;
        mods.committed_plan = {};
        mods.manager.catalog.clear();
        mods.last_error.clear();
        fntrace_set_game_started(0);
        netplay_test_set_active(0);
        g_log.clear();
        g_open_seen = false;
        mod_runtime_activate_plugins();  // clears the previous test's session
    }
    void plan(std::vector<ModResolution::Plugin> plugins) {
        RuntimeMods& mods = runtime_mods();
        mods.initialized = true;
        mods.committed_plan.ok = true;
        mods.committed_plan.plugins = std::move(plugins);
    }
    static std::vector<HostLaunchTimingRecord> newest(std::size_t n) {
        std::vector<HostLaunchTimingRecord> out(n);
        uint64_t total = 0, overwritten = 0;
        out.resize(host_launch_timing_snapshot(out.data(), n, &total, &overwritten));
        return out;
    }
};

TEST_F(ModSessionCallbacks, ActivationArmsRunsAndBuildsTables) {
    const std::string long_package(70, 'p');
    plan({{"p.a", long_package, "feat"}, {"p.b", "pkg.b", "feat.b"}});
    mod_register_activation_plugin("p.a", activate_a);
    mod_register_activation_plugin("p.b", activate_b);
    mod_register_pcm_plugin("p.b", pcm_double);
    ASSERT_EQ(psx_mod_register_function_override("p.a:f", 0x80012000u, handled, nullptr, 0, 0), 1);
    ASSERT_EQ(psx_mod_register_function_override("other:f", 0x80013000u, handled, nullptr, 0, 0), 1);

    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"activate a", "activate b"}));
    EXPECT_TRUE(g_open_seen);
    EXPECT_FALSE(runtime_mods().activating_plugins);
    EXPECT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(func_override_count(), 1);
    ASSERT_EQ(mod_function_overrides().size(), 2u);
    EXPECT_TRUE(mod_function_overrides()[0].armed);
    EXPECT_FALSE(mod_function_overrides()[1].armed);
    // The entry hook registered during activation is in the tables.
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80011000u), 1);

    int16_t block[4] = {1, 2, 3, 4};
    spu_pcm_overlay_apply(block, 4);
    EXPECT_EQ(block[3], 8);

    const auto records = newest(3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].stage, plugin_callback);
    EXPECT_EQ(std::string(records[0].package), long_package.substr(0, 63));
    EXPECT_EQ(records[0].labels_truncated, 1u);
    EXPECT_EQ(records[1].stage, plugin_callback);
    EXPECT_EQ(std::string(records[1].feature), "feat.b");
    EXPECT_EQ(records[1].labels_truncated, 0u);
    EXPECT_EQ(records[2].stage, plugin_activation);
    EXPECT_EQ(records[2].ok, 1u);
}

// The previous session's HUD and texture-pack replacements must not reach
// the next one, also when the new plan has no plugins.
TEST_F(ModSessionCallbacks, ActivationDropsTheHudAndTexturePackSession) {
    int hud_draws = 0;
    psx_host_set_hud_draw_cb([](int, int, void* user) { ++*static_cast<int*>(user); }, &hud_draws);
    static uint8_t pixel[4] = {};
    const HdImage offered{pixel, 1, 1, 4, 1, 2, 0, 0, 1, 1, 0, nullptr};
    gpu_hd_textures_test_offer(&offered);
    const int limits[4] = {0, 0, 1, 1};
    HdImage image{};
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(0, 0, 0, limits, 0, 0, &image), 1);
    psx_host_hud_draw(640, 480);
    ASSERT_EQ(hud_draws, 1);

    plan({});
    mod_runtime_activate_plugins();
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(hud_draws, 1);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0, 0, 0, limits, 0, 0, &image), 0);
}

// Arming a session's plugins starts projection sets over: the last frame of
// the session before is nothing to match, and no set keeps the hook.
TEST_F(ModSessionCallbacks, ActivationLeavesProjectionSetsNothingToMatch) {
    plan({});
    expect_projection_sets_start_over(mod_runtime_activate_plugins);
}

TEST_F(ModSessionCallbacks, PlanWithoutPluginsLeavesNoPluginTables) {
    mod_register_pcm_plugin("p.x", pcm_double);
    mod_register_function_entry_plugin("p.x", 0x80011000u, entry_hook);
    plan({});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    int16_t block[2] = {5, 6};
    spu_pcm_overlay_apply(block, 2);
    EXPECT_EQ(block[1], 6);
}

TEST_F(ModSessionCallbacks, FailedActivationDisablesThePlan) {
    struct Case {
        const char* name;
        int overrides;  // registered for the plan plugin
        bool own_view;
        bool throws;
        std::string error;
    };
    const Case cases[] = {
        {"a 129th override", 129, false, false, "Cannot arm function override p.a:f128 (registration error 1)"},
        {"own-view plan with an override", 1, true, false, "Cannot arm function override p.a:f0 (registration error 2)"},
        {"activation callback throws", 0, false, true, "Plugin p.a failed during activation: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        plan({{"p.a", "pkg", "feat"}, {"p.b", "pkg", "feat.b"}});
        runtime_mods().own_view_plan = c.own_view;
        mod_register_activation_plugin("p.a", c.throws ? activate_throws : activate_a);
        mod_register_activation_plugin("p.b", activate_b);
        for (int i = 0; i < c.overrides; ++i)
            ASSERT_EQ(psx_mod_register_function_override(("p.a:f" + std::to_string(i)).c_str(),
                                                         0x80100000u + uint32_t(i) * 4u, handled, nullptr, 0, 0),
                      1);
        mod_runtime_activate_plugins();
        ASSERT_NE(mod_runtime_activation_error(), nullptr);
        EXPECT_EQ(mod_runtime_activation_error(), c.error);
        EXPECT_EQ(runtime_mods().last_error, c.error);
        EXPECT_TRUE(g_log.empty());
        EXPECT_FALSE(runtime_mods().committed_plan.ok);
        EXPECT_FALSE(runtime_mods().activating_plugins);
        EXPECT_EQ(func_override_count(), 0);
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
        for (const ModFunctionOverride& o : mod_function_overrides()) EXPECT_FALSE(o.armed);
    }
}

TEST_F(ModSessionCallbacks, VBlankRunsPlanPluginsUnderTheirContext) {
    plan({{"p.a", "pkg", "a"}, {"p.b", "pkg", "b"}});
    mod_register_vblank_plugin("p.a", vblank_a);
    mod_register_vblank_plugin("p.b", vblank_b);
    mod_register_vblank_plugin("p.other", vblank_a);
    mod_runtime_on_vblank();
    EXPECT_EQ(g_log, (std::vector<std::string>{"vblank a", "vblank b:p.b"}));
    EXPECT_EQ(runtime_mods().current_plugin, nullptr);

    g_log.clear();
    runtime_mods().own_view_plan = true;
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ModSessionCallbacks, DiscRequestOnlyOfflineAfterTheGameStarted) {
    struct Case {
        const char* name;
        bool provider;
        bool netplay;
        bool started;
        int result;
        int disc;
    };
    const Case cases[] = {
        {"no provider", false, false, true, 0, 0},
        {"netplay", true, true, true, 0, 0},
        {"before the game started", true, false, false, 0, 0},
        {"offline after start", true, false, true, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        plan({{"p.a", "pkg", "a"}});
        if (c.provider) mod_register_activation_plugin("p.a", [] { psx_mod_set_disc_request_provider(disc_provider); });
        mod_runtime_activate_plugins();
        ASSERT_EQ(mod_runtime_activation_error(), nullptr);
        fntrace_set_game_started(c.started ? 1 : 0);
        netplay_test_set_active(c.netplay ? 1 : 0);
        int disc = 7;
        EXPECT_EQ(mod_runtime_disc_request(&disc), c.result);
        EXPECT_EQ(disc, c.disc);
        netplay_test_set_active(0);
    }
    EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);
}

TEST_F(ModSessionCallbacks, OptionChangedRegistrationKeepsTheLatest) {
    EXPECT_EQ(psx_mod_register_option_changed_plugin(nullptr, noop), 0);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("", noop), 0);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("t.opt", nullptr), 0);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("t.opt", noop), 1);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("t.opt", noop2), 1);
    EXPECT_EQ(mod_option_changed_callback("t.opt"), &noop2);
}

TEST_F(ModSessionCallbacks, VsyncWarningOncePerUndeclaredFeature) {
    ModPackage package;
    package.id = "vs.pkg";
    package.version = "1.0.0";
    ModFeature quiet, declared;
    quiet.id = "quiet";
    declared.id = "declared";
    declared.vsync_off = true;
    package.features = {quiet, declared};
    runtime_mods().manager.catalog[package.id][package.version] = package;
    const ModResolution::Plugin quiet_plugin{"p.q", "vs.pkg", "quiet"}, declared_plugin{"p.d", "vs.pkg", "declared"};

    auto note_as = [](const ModResolution::Plugin* p) {
        runtime_mods().current_plugin = p;
        ::testing::internal::CaptureStdout();
        mod_runtime_note_vsync_forced_off();
        runtime_mods().current_plugin = nullptr;
        return ::testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(note_as(nullptr), "");
    EXPECT_EQ(note_as(&quiet_plugin),
              "kestrix: mod vs.pkg/quiet forces vsync off but its manifest does not declare [[feature]] vsync = "
              "\"off\"; the launcher can show that only from now on, not before the first session\n");
    EXPECT_EQ(note_as(&quiet_plugin), "");
    EXPECT_EQ(note_as(&declared_plugin), "");
}

}  // namespace

}  // namespace session_callbacks
