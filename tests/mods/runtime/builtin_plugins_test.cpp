// The built-in enhancement plugins armed against filled option values: what
// each asks of the host setters and the request record, the option-changed
// callbacks and their appliers, and that a live change rewrites only its own
// group.
#include "mods/mod_builtin_plugins.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "exec/abi/cpu_state.h"
#include "exec/pgxp.h"
#include "gpu/gpu_session.h"
#include "hdtex/hd_textures.h"
#include "host/mod_services.h"
#include "mods/mod_plugin_options.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"

namespace {

using namespace KestrixV4;
using Values = std::map<std::string, std::string>;

const char* const kBuiltinIds[] = {
    "psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.crt-filter", "psx.debug-server", "psx.enhanced-audio",
    "psx.fast-loading", "psx.hd-textures", "psx.image-filtering", "psx.internal-resolution", "psx.pgxp",
    "psx.post-processing", "psx.rewind",
};


int g_live = 0, g_resolution = 0;
void count_live() { ++g_live; }
int count_resolution() { return ++g_resolution; }

class BuiltinPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"PSX_DEBUG_SERVER", "PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING",
                              "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
            unsetenv(n);
        mod_clear_plugins_for_tests();
        mod_register_builtin_plugins();
        clear();
    }
    void TearDown() override {
        clear();
        psx_host_enh_set_live_applier(nullptr);
        psx_host_enh_set_resolution_applier(nullptr);
    }
    static void clear() {
        mod_plugin_options_clear_for_tests();
        gpu_hd_textures_test_clear_configure_calls();
        psx_host_enh_reset();
        mod_host_selections_reset_for_test();
        mod_session_requests() = ModSessionRequests{};
        psx_pgxp_session_reset();
        debug_server_request(0);
        g_live = g_resolution = 0;
    }

    // The plugin's package and feature made current, with these values.
    static void fill(const std::string& package, const std::string& feature, const Values& values) {
        mod_plugin_options_clear_for_tests();
        gpu_hd_textures_test_clear_configure_calls();
        mod_plugin_options_set_current_for_tests(package, feature);
        for (const auto& [option, value] : values)
            mod_plugin_options_set_value_for_tests(package, feature, option, value);
    }
    static PsxHostEnhRequests record() {
        PsxHostEnhRequests r{};
        psx_host_enh_requests(&r);
        return r;
    }
};

TEST_F(BuiltinPlugins, AllThirteenAreRegisteredAndFourWatchOptionChanges) {
    for (const char* id : kBuiltinIds) EXPECT_TRUE(mod_plugin_registered(id)) << id;
    EXPECT_EQ(mod_registered_plugin_ids().size(), std::size(kBuiltinIds));
    for (const char* id : kBuiltinIds) {
        const bool watches = std::string(id) == "psx.crt-filter" || std::string(id) == "psx.image-filtering" ||
                             std::string(id) == "psx.internal-resolution" || std::string(id) == "psx.post-processing";
        EXPECT_EQ(mod_option_changed_callback(id) != nullptr, watches) << id;
    }
}

TEST_F(BuiltinPlugins, FastLoadingRequestsLoadAcceleration) {
    struct Case {
        const char* what;
        Values values;
        int wall;  // -1: refused, nothing stored
    } const cases[] = {
        {"nothing set", {}, 4},
        {"uncapped", {{"uncapped", "true"}}, 0},
        {"uncapped only when exactly true", {{"uncapped", "True"}, {"multiplier", "8x"}}, 4},
        {"a multiplier", {{"multiplier", "8"}}, 8},
        {"zero is no multiplier", {{"multiplier", "0"}}, 4},
        {"too long a value counts as absent", {{"multiplier", std::string(31, '0') + "8"}}, 4},
        {"the host refuses above 1024", {{"multiplier", "2048"}}, -1},
        {"beyond 32 bits is still refused", {{"multiplier", "99999999999"}}, -1},
    };
    for (const Case& c : cases) {
        clear();
        fill("psx.enhancement.fast-loading", "fast-loading", c.values);
        testing::internal::CaptureStderr();
        mod_invoke_activation_plugin("psx.fast-loading");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(mod_host_selections().load_accel_multiplier, c.wall) << c.what;
        if (c.wall >= 0) {
            EXPECT_EQ(mod_host_selections().load_accel_release_frames, 0) << c.what;
            EXPECT_EQ(err, "") << c.what;
        } else {
            EXPECT_NE(err.find("kestrix: mod rejected load acceleration (multiplier "), std::string::npos) << c.what;
        }
    }
}

TEST_F(BuiltinPlugins, CdSpeedRequestsDiscSpeed) {
    struct Case {
        const char* what;
        Values values;
        bool stored;
        unsigned speed, budget;
    } const cases[] = {
        {"nothing set", {}, true, 4, 0},
        {"instant without a budget", {{"instant", "true"}}, true, 0, 32},
        {"instant with a budget", {{"instant", "true"}, {"instant_budget", "200"}}, true, 0, 200},
        {"a zero budget is none", {{"instant", "true"}, {"instant_budget", "0"}}, true, 0, 32},
        {"not instant", {{"instant", "false"}, {"multiplier", "2"}, {"instant_budget", "9"}}, true, 2, 0},
        {"a bad multiplier", {{"multiplier", "2x"}}, true, 4, 0},
        {"the host refuses a large budget", {{"instant", "true"}, {"instant_budget", "300"}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        clear();
        fill("psx.enhancement.cd-speed", "cd-speed", c.values);
        testing::internal::CaptureStderr();
        mod_invoke_activation_plugin("psx.cd-speed");
        const std::string err = testing::internal::GetCapturedStderr();
        const ModHostSelections& r = mod_host_selections();
        EXPECT_EQ(r.disc_speed_divisor, c.stored ? int(c.speed) : -1) << c.what;
        EXPECT_EQ(r.disc_instant_budget, c.stored && c.speed == 0 ? int(c.budget) : -1) << c.what;
        if (!c.stored) {
            EXPECT_EQ(err, "kestrix: mod rejected disc speed (divisor 0, instant budget 300)\n");
        }
    }
}

TEST_F(BuiltinPlugins, PgxpCorrectionsStayOnUnlessFalse) {
    struct Case {
        Values values;
        int cpu, culling, geometry, perspective;
    } const cases[] = {
        {{}, 0, 0, 1, 1},
        {{{"geometry", "false"}}, 0, 0, 0, 1},
        {{{"perspective", "false"}, {"geometry", "off"}}, 0, 0, 1, 0},
        {{{"cpu_mode", "true"}, {"culling", "TRUE"}}, 1, 0, 1, 1},
        {{{"culling", "true"}}, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        clear();
        fill("psx.enhancement.pgxp", "pgxp", c.values);
        mod_invoke_activation_plugin("psx.pgxp");
        int cpu = -1, culling = -1;
        EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
        EXPECT_EQ(cpu, c.cpu);
        EXPECT_EQ(culling, c.culling);
        // Arming with the corrections forced off reads the session request
        // without switching anything on.
        PgxpSessionConfig off{};
        off.geometry_explicit = off.texture_explicit = 1;
        PgxpSessionDecision d{};
        psx_pgxp_session_arm(&off, &d);
        EXPECT_EQ(d.session_requested, 1);
        EXPECT_EQ(d.session_geometry, c.geometry);
        EXPECT_EQ(d.session_texture, c.perspective);
    }
}

TEST_F(BuiltinPlugins, BezelNeedsItsArtwork) {
    fill("psx.enhancement.bezel", "bezel", {});
    testing::internal::CaptureStdout();
    mod_invoke_activation_plugin("psx.bezel");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: bezel artwork enabled with no image selected\n");
    EXPECT_EQ(mod_host_selections().bezel_path, "");

    mod_plugin_options_set_resource_for_tests("psx.enhancement.bezel", "bezel", "artwork", "/art/tv.png");
    testing::internal::CaptureStdout();
    mod_invoke_activation_plugin("psx.bezel");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: mod selected bezel artwork /art/tv.png\n");
    EXPECT_EQ(mod_host_selections().bezel_path, "/art/tv.png");
}

TEST_F(BuiltinPlugins, RamAndDebugServerRequests) {
    mod_invoke_activation_plugin("psx.8mb-ram");
    psx_ram_apply_size_request();
    EXPECT_EQ(g_psx_ram_size, 0x800000u);
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    EXPECT_EQ(g_psx_ram_size, 0x200000u);

    ASSERT_EQ(debug_server_requested(), 0);
    mod_invoke_activation_plugin("psx.debug-server");
    EXPECT_EQ(debug_server_requested(), 1);
}

TEST_F(BuiltinPlugins, HdTexturesSwitches) {
    struct Case {
        Values values;
        int replacements, dumping;
    } const cases[] = {
        {{}, 1, 0},
        {{{"replacements", "true"}, {"dump", "true"}}, 1, 1},
        {{{"replacements", "false"}}, 0, 0},
        {{{"replacements", "yes"}}, 0, 0},
        {{{"dump", "1"}}, 1, 0},
    };
    for (const Case& c : cases) {
        fill("psx.enhancement.hd-textures", "hd-textures", c.values);
        mod_plugin_options_set_resource_for_tests("psx.enhancement.hd-textures", "hd-textures", "pack", "/packs/g");
        testing::internal::CaptureStderr();
        mod_invoke_activation_plugin("psx.hd-textures");
        testing::internal::GetCapturedStderr();
        const auto& calls = gpu_hd_textures_test_configure_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, "/packs/g");
        EXPECT_EQ(calls[0].replacements, c.replacements);
        EXPECT_EQ(calls[0].dumping, c.dumping);
    }

    fill("psx.enhancement.hd-textures", "hd-textures", {});
    testing::internal::CaptureStderr();
    mod_invoke_activation_plugin("psx.hd-textures");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: HD textures require a selected pack folder\n");
    EXPECT_TRUE(gpu_hd_textures_test_configure_calls().empty());
}

TEST_F(BuiltinPlugins, LookPluginsFillTheRecord) {
    fill("psx.enhancement.crt-filter", "crt-filter",
         {{"screen_model", "composite"}, {"scanlines", "on"}, {"scanline_strength", "0"}});
    mod_invoke_activation_plugin("psx.crt-filter");
    fill("psx.enhancement.image-filtering", "image-filtering",
         {{"smoothing", "smooth"}, {"texture_filtering", "xbr"}, {"fmv_filtering", "bicubic"}, {"dithering", "fine"}});
    mod_invoke_activation_plugin("psx.image-filtering");
    fill("psx.feature.rewind", "rewind", {{"buffer", "150"}});
    mod_invoke_activation_plugin("psx.rewind");
    mod_invoke_activation_plugin("psx.enhanced-audio");
    PsxHostEnhRequests r = record();
    EXPECT_EQ(r.crt_requested, 1);
    EXPECT_EQ(r.crt_screen_kind, 2);
    EXPECT_EQ(r.crt_scanlines, 1);
    EXPECT_EQ(r.crt_scanline_strength, 50);
    EXPECT_EQ(r.image_requested, 1);
    EXPECT_EQ(r.image_smoothing, 1);
    EXPECT_EQ(r.image_texture_filter, 3);
    EXPECT_EQ(r.image_fmv_filter, 3);
    EXPECT_EQ(r.image_dithering, 2);
    EXPECT_EQ(r.rewind_requested, 1);
    EXPECT_EQ(r.rewind_depth, 150);
    EXPECT_EQ(r.rewind_interval, 15);
    EXPECT_EQ(r.audio_requested, 1);
    EXPECT_EQ(r.resolution_requested, 0);
    EXPECT_EQ(r.post_requested, 0);
}

TEST_F(BuiltinPlugins, InternalResolutionGroup) {
    struct Case {
        const char* what;
        Values values;
        int32_t resolution, minimum, supersample, dynamic;
    } const cases[] = {
        {"nothing set asks for 4x", {}, -104, 0, 0, 0},
        {"upper-case key", {{"resolution", "4K"}, {"minimum", "4K"}}, -104, 2160, 0, 0},
        {"default", {{"resolution", "default"}, {"minimum", "AUTO"}, {"supersample", "1.25"}}, 0, 0, 1250, 0},
        {"dynamic off", {{"resolution", "display"}, {"dynamic_resolution", "off"}}, -1, 0, 0, 1},
        {"dynamic on", {{"resolution", "8x"}, {"dynamic_resolution", "on"}, {"minimum", "8640"}}, -108, 8640, 0, 2},
    };
    for (const Case& c : cases) {
        clear();
        fill("psx.enhancement.internal-resolution", "internal-resolution", c.values);
        mod_invoke_activation_plugin("psx.internal-resolution");
        const PsxHostEnhRequests r = record();
        EXPECT_EQ(r.resolution_requested, 1) << c.what;
        EXPECT_EQ(r.resolution, c.resolution) << c.what;
        EXPECT_EQ(r.resolution_minimum, c.minimum) << c.what;
        EXPECT_EQ(r.resolution_supersample, c.supersample) << c.what;
        EXPECT_EQ(r.resolution_dynamic, c.dynamic) << c.what;
    }
}

TEST_F(BuiltinPlugins, PostProcessingGroup) {
    struct Case {
        const char* what;
        Values values;
        int32_t aa, bloom, strength, shader;
        const char* path;
    } const cases[] = {
        {"nothing set", {}, -1, -1, 25, -1, ""},
        {"shader on passes the preset", {{"shader", "on"}, {"antialiasing", "fxaa"}}, 1, -1, 25, 1, "/fx/crt.glslp"},
        {"shader off passes none", {{"shader", "off"}, {"bloom", "on"}, {"bloom_strength", "200"}}, -1, 1, 200, 0, ""},
        {"leading number", {{"bloom_strength", "150%"}}, -1, -1, 150, -1, ""},
        {"zero", {{"bloom_strength", "0"}}, -1, -1, 25, -1, ""},
        {"above the range", {{"bloom_strength", "201"}}, -1, -1, 25, -1, ""},
        {"no number", {{"bloom_strength", "x5"}}, -1, -1, 25, -1, ""},
    };
    for (const Case& c : cases) {
        clear();
        fill("psx.enhancement.post-processing", "post-processing", c.values);
        mod_plugin_options_set_resource_for_tests("psx.enhancement.post-processing", "post-processing", "shader",
                                                  "/fx/crt.glslp");
        mod_invoke_activation_plugin("psx.post-processing");
        const PsxHostEnhRequests r = record();
        EXPECT_EQ(r.post_requested, 1) << c.what;
        EXPECT_EQ(r.post_antialiasing, c.aa) << c.what;
        EXPECT_EQ(r.post_bloom, c.bloom) << c.what;
        EXPECT_EQ(r.post_bloom_strength, c.strength) << c.what;
        EXPECT_EQ(r.post_shader, c.shader) << c.what;
        EXPECT_STREQ(r.post_shader_path, c.path) << c.what;
    }
}

// Byte range of one group of the record.
struct Group {
    const char* plugin;
    const char* package;
    const char* feature;
    const char* option;
    const char* changed_value;
    size_t begin, end;
    bool resolution_applier;
};

TEST_F(BuiltinPlugins, LiveChangeRewritesOnlyItsGroupThenApplies) {
    const Group groups[] = {
        {"psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter", "screen_model", "raw",
         offsetof(PsxHostEnhRequests, crt_requested), offsetof(PsxHostEnhRequests, image_requested), false},
        {"psx.image-filtering", "psx.enhancement.image-filtering", "image-filtering", "dithering", "off",
         offsetof(PsxHostEnhRequests, image_requested), offsetof(PsxHostEnhRequests, audio_requested), false},
        {"psx.internal-resolution", "psx.enhancement.internal-resolution", "internal-resolution", "resolution",
         "2x", offsetof(PsxHostEnhRequests, resolution_requested), offsetof(PsxHostEnhRequests, post_requested), true},
        {"psx.post-processing", "psx.enhancement.post-processing", "post-processing", "antialiasing", "fxaa_hq",
         offsetof(PsxHostEnhRequests, post_requested), sizeof(PsxHostEnhRequests), false},
    };
    psx_host_enh_set_live_applier(count_live);
    psx_host_enh_set_resolution_applier(count_resolution);
    for (const Group& g : groups) {
        clear();
        // Every group armed, each from its own package's options.
        for (const Group& other : groups) {
            mod_plugin_options_set_current_for_tests(other.package, other.feature);
            mod_invoke_activation_plugin(other.plugin);
        }
        mod_invoke_activation_plugin("psx.rewind");
        mod_invoke_activation_plugin("psx.enhanced-audio");
        const PsxHostEnhRequests before = record();

        mod_plugin_options_set_value_for_tests(g.package, g.feature, g.option, g.changed_value);
        EXPECT_EQ(mod_option_changed_callback(g.plugin)(g.option, g.changed_value), 1);
        const PsxHostEnhRequests after = record();
        const auto* a = reinterpret_cast<const unsigned char*>(&before);
        const auto* b = reinterpret_cast<const unsigned char*>(&after);
        EXPECT_EQ(std::memcmp(a, b, g.begin), 0) << g.plugin << " touched an earlier group";
        EXPECT_EQ(std::memcmp(a + g.end, b + g.end, sizeof before - g.end), 0) << g.plugin << " touched a later group";
        EXPECT_NE(std::memcmp(a + g.begin, b + g.begin, g.end - g.begin), 0) << g.plugin << " did not rewrite its group";
        EXPECT_EQ(g_live, g.resolution_applier ? 0 : 1) << g.plugin;
        EXPECT_EQ(g_resolution, g.resolution_applier ? 1 : 0) << g.plugin;
    }
}

}  // namespace
