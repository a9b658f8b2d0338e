// Settings editors and labels of the launcher model, as one table of
// (editor, start value, values it goes through), plus the renderer rules,
// the label enumeration and restoring defaults.
#include "launcher/launcher_model_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<LauncherModel> blank() { return std::make_unique<LauncherModel>(); }

// A model shaped like the PS1 game's: both wide aspects, no view labels.
std::unique_ptr<LauncherModel> ps1() {
    auto m = blank();
    m->profile = &kSystemProfilePsx;
    m->aspect_mask = 0x6;
    m->widescreen_offered = true;
    m->rewind_offered = true;
    m->vsync_offered = true;
    return m;
}

TEST(LauncherModelSettings, CyclesAndLabels) {
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> setup;
        std::function<int32_t&(LauncherModel&)> field;
        int32_t start;
        void (*edit)(LauncherModel*);
        std::vector<int32_t> values;
        const char* (*label)(const LauncherModel*);
        std::vector<std::string> labels;  // the label at start, then after each edit
    };
    auto none = [](LauncherModel&) {};
    const Case cases[] = {
        {"view mode of the PS1 game", none, [](auto& m) -> int32_t& { return m.settings.aspect; }, 0,
         launcher_model_cycle_view_mode, {1, 2, 0}, launcher_model_view_mode_label,
         {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "4:3 (Native)"}},
        {"aspect mask with 21:9 only", [](auto& m) { m.aspect_mask = 0x4; },
         [](auto& m) -> int32_t& { return m.settings.aspect; }, 0, launcher_model_cycle_aspect, {2, 0},
         launcher_model_aspect_label, {"4:3 (Native)", "21:9 (Ultrawide)", "4:3 (Native)"}},
        {"sample rate", none, [](auto& m) -> int32_t& { return m.settings.audio_rate; }, 44100,
         launcher_model_cycle_freq, {48000, 32040, 32000, 44100}, nullptr, {}},
        {"sample rate from an unknown value", none, [](auto& m) -> int32_t& { return m.settings.audio_rate; }, 22050,
         launcher_model_cycle_freq, {32000}, nullptr, {}},
        {"window width", none, [](auto& m) -> int32_t& { return m.settings.window_width; }, 1366,
         launcher_model_cycle_window_size, {1280, 1600, 1920, 960}, nullptr, {}},
        {"antialiasing from 1", none, [](auto& m) -> int32_t& { return m.settings.antialiasing; }, 1,
         launcher_model_cycle_aa, {0, 2, 4, 8, 0}, launcher_model_aa_label, {"On", "Off", "2x", "4x", "8x", "Off"}},
        {"antialiasing from 8", none, [](auto& m) -> int32_t& { return m.settings.antialiasing; }, 8,
         launcher_model_cycle_aa, {0}, nullptr, {}},
        {"deadzone", none, [](auto& m) -> int32_t& { return m.settings.deadzone_pct[1]; }, 47,
         [](LauncherModel* m) {
             m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1];
             launcher_model_cycle_deadzone_pct(m);
         },
         {50, 0, 5}, nullptr, {}},
        {"vsync with VRR", [](auto& m) { m.vrr_offered = true; }, [](auto& m) -> int32_t& { return m.settings.vsync; },
         1, launcher_model_cycle_vsync, {2, 3, 4, 1}, launcher_model_vsync_label, {"On", "Off", "Adaptive", "VRR", "On"}},
        {"vsync without VRR", none, [](auto& m) -> int32_t& { return m.settings.vsync; }, 4,
         launcher_model_cycle_vsync, {2, 3, 1}, nullptr, {}},
        {"vsync toggle from adaptive", none, [](auto& m) -> int32_t& { return m.settings.vsync; }, 3,
         launcher_model_toggle_vsync, {2, 1}, nullptr, {}},
        {"vsync 4 ignored without VRR", none, [](auto& m) -> int32_t& { return m.settings.vsync; }, 1,
         [](LauncherModel* m) { launcher_model_set_vsync(m, 4); }, {1}, nullptr, {}},
        {"rewind interval keeps 30", none, [](auto& m) -> int32_t& { return m.settings.rewind_interval; }, 15,
         launcher_model_cycle_rewind_interval, {30, 1, 4}, launcher_model_rewind_interval_label,
         {"15", "30", "1", "4"}},
        {"rewind depth from 75", none, [](auto& m) -> int32_t& { return m.settings.rewind_depth; }, 75,
         launcher_model_cycle_rewind_depth, {100, 150}, launcher_model_rewind_depth_label, {"50", "100", "150"}},
        {"fullscreen", none, [](auto& m) -> int32_t& { return m.settings.fullscreen; }, 0,
         launcher_model_cycle_fullscreen, {1, 2, 0}, launcher_model_fullscreen_label,
         {"Off", "Borderless", "Exclusive", "Off"}},
        {"window scale", none, [](auto& m) -> int32_t& { return m.settings.window_scale; }, 5,
         launcher_model_cycle_scale, {6, 1}, nullptr, {}},
        {"supersampling", none, [](auto& m) -> int32_t& { return m.settings.supersampling; }, 0,
         launcher_model_cycle_supersampling, {2, 3, 4, 1}, launcher_model_supersampling_label,
         {"1x", "2x", "3x", "4x", "1x"}},
        {"interpolation rate", none, [](auto& m) -> int32_t& { return m.settings.interp_fps; }, 165,
         launcher_model_cycle_interp_fps, {240, 0, 90}, launcher_model_interp_fps_label,
         {"165 fps", "240 fps", "Display refresh", "90 fps"}},
        {"FMV filter", [](auto& m) { m.fmv_filter_offered = true; },
         [](auto& m) -> int32_t& { return m.settings.fmv_filter; }, 0, launcher_model_cycle_fmv_filter, {1, 2, 3, 4, 1},
         launcher_model_fmv_filter_label, {"Bicubic", "Nearest", "Bilinear", "Sharp", "Bicubic", "Nearest"}},
        {"FMV filter not offered", none, [](auto& m) -> int32_t& { return m.settings.fmv_filter; }, 3,
         launcher_model_cycle_fmv_filter, {3}, nullptr, {}},
        {"screen kinds of the fixed table", [](auto& m) { m.profile = nullptr; },
         [](auto& m) -> int32_t& { return m.settings.screen_kind; }, -1, launcher_model_cycle_screen_kind, {1, 2, 3, 0},
         launcher_model_screen_kind_label, {"Raw", "CRT", "Composite", "Trinitron", "Raw"}},
        {"texture filter without a list", none, [](auto& m) -> int32_t& { return m.settings.texture_filter; }, 0,
         launcher_model_toggle_texture_filter, {1, 0}, launcher_model_texture_filter_label,
         {"Nearest", "Bilinear", "Nearest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = ps1();
        c.setup(*m);
        c.field(*m) = c.start;
        if (c.label) {
            EXPECT_EQ(c.label(m.get()), c.labels.at(0));
        }
        for (size_t i = 0; i < c.values.size(); ++i) {
            c.edit(m.get());
            EXPECT_EQ(c.field(*m), c.values[i]) << "step " << i;
            if (c.label && i + 1 < c.labels.size()) {
                EXPECT_EQ(c.label(m.get()), c.labels[i + 1]) << "step " << i;
            }
        }
    }
}

TEST(LauncherModelSettings, FormattedLabels) {
    auto m = ps1();
    m->settings.window_width = 1280;
    m->settings.aspect = 1;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \xC3\x97 720");
    m->settings.aspect = 2;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \xC3\x97 548");
    m->settings.window_width = 0;
    m->settings.aspect = 0;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "960 \xC3\x97 720");
    m->settings.deadzone_pct[0] = 70;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
}

TEST(LauncherModelSettings, ViewModeWithLabelsAndAdaptive) {
    const char* const views[] = {"Original", "Wide"};
    auto m = ps1();
    m->view_mode_labels = views;
    m->view_mode_count = 2;
    m->adaptive_view_offered = true;
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(launcher_model_view_mode_label(m.get()));
        launcher_model_cycle_view_mode(m.get());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Original", "Wide", "Adaptive", "Original"}));

    // Simple games: Native, 16:9 fixed, Adaptive.
    auto s = blank();
    s->widescreen_offered = s->adaptive_view_offered = true;
    seen.clear();
    for (int i = 0; i < 4; ++i) {
        seen.push_back(launcher_model_view_mode_label(s.get()));
        launcher_model_cycle_view_mode(s.get());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
}

TEST(LauncherModelSettings, RendererWithoutIds) {
    const char* const labels[] = {"Software", "OpenGL"};
    auto m = ps1();
    m->renderer_choice_offered = true;
    m->renderer_labels = labels;
    m->renderer_count = 2;
    m->settings.renderer = 2;  // Vulkan from a build that offered it
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL");
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0);
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 5), "");

    auto bare = ps1();
    bare->profile = nullptr;
    bare->renderer_choice_offered = true;
    bare->settings.renderer = 7;
    launcher_model_apply_renderer_settings(bare.get());
    EXPECT_EQ(bare->settings.renderer, 1);
    EXPECT_EQ(launcher_model_renderer_count(bare.get()), 2);
    EXPECT_STREQ(launcher_model_renderer_label_at(bare.get(), 0), "Software");
    EXPECT_STREQ(launcher_model_renderer_label_at(bare.get(), 3), "OpenGL");
}

TEST(LauncherModelSettings, StartUpRendererOfThePs1Game) {
    // A build without Vulkan sees index 2 from one that had it.
    const char* const labels[] = {"Software", "OpenGL 3.3"};
    DidezoLauncherCGameInfo gi{};
    gi.title = "Demo";
    gi.platform_name = "PLAYSTATION";
    gi.renderer_choice_offered = 1;
    gi.renderer_labels = labels;
    gi.renderer_count = 2;
    DidezoLauncherCSettings s{};
    s.renderer = 2;
    auto m = blank();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL 3.3");
}

TEST(LauncherModelSettings, RendererIdsAndShaderPresets) {
    const char* const ids[] = {"gl", "vk", "sw"};
    const char* const labels[] = {"OpenGL", "", "Software"};
    auto m = ps1();
    m->renderer_choice_offered = m->shader_offered = true;
    m->renderer_ids = ids;
    m->renderer_labels = labels;
    m->renderer_count = 3;
    std::strcpy(m->settings.renderer_id, "sw");
    launcher_model_apply_renderer_settings(m.get());
    EXPECT_EQ(m->settings.renderer, 2);
    launcher_model_toggle_renderer(m.get());
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "vk");  // empty label shows the id
    launcher_model_set_renderer_id(m.get(), "nope");
    EXPECT_EQ(m->settings.renderer, 0);

    launcher_model_set_shader_path(m.get(), "/presets/crt.slangp");
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_STREQ(m->settings.renderer_id, "vk");
    m->renderer_count = 1;
    launcher_model_set_shader_path(m.get(), "/presets/crt.slangp");
    EXPECT_STREQ(m->settings.renderer_id, "");
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
}

struct FakeFeatures {
    std::vector<DidezoLauncherCModFeature> features;
    static int32_t count(void* ctx) { return int32_t(static_cast<FakeFeatures*>(ctx)->features.size()); }
    static int32_t get(void* ctx, int32_t i, DidezoLauncherCModFeature* out) {
        *out = static_cast<FakeFeatures*>(ctx)->features.at(size_t(i));
        return 1;
    }
};

TEST(LauncherModelSettings, VsyncForcedOffByAMod) {
    FakeFeatures fake;
    auto feature = [](const char* id, const char* name, int enabled, int vsync_off) {
        DidezoLauncherCModFeature f{};
        std::strcpy(f.id, id);
        std::strcpy(f.name, name);
        f.enabled = enabled;
        f.vsync_off = vsync_off;
        return f;
    };
    fake.features = {feature("a", "Off one", 0, 1), feature("b", "Plain", 1, 0), feature("c", "", 1, 1),
                     feature("d", "Later", 1, 1)};
    DidezoLauncherCModProvider provider{};
    provider.context = &fake;
    auto m = ps1();
    m->mod_provider = &provider;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);  // no feature entries
    provider.feature_count = FakeFeatures::count;
    provider.feature_get = FakeFeatures::get;
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "c");
    fake.features[2].name[0] = 'N';
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "N");
}

TEST(LauncherModelSettings, LabelEnumerationLeavesTheModel) {
    auto m = ps1();
    std::vector<std::string> seen;
    auto emit = [](const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); };
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen,
                                              launcher_model_fullscreen_label, emit, &seen),
              3);
    EXPECT_EQ(seen, (std::vector<std::string>{"Off", "Borderless", "Exclusive"}));
    EXPECT_EQ(m->settings.fullscreen, 0);
    // The walk starts from the model's value and leaves it as it was.
    m->settings.fullscreen = 1;
    seen.clear();
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen,
                                              launcher_model_fullscreen_label, emit, &seen),
              3);
    EXPECT_EQ(seen.front(), "Borderless");
    EXPECT_EQ(m->settings.fullscreen, 1);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), nullptr, launcher_model_fullscreen_label, emit, &seen), 0);
}

TEST(LauncherModelSettings, RestoreDefaults) {
    auto m = ps1();
    launcher_model_request_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_confirm_open);
    m->defaults_available = true;
    m->record_replay_offered = true;
    m->defaults.volume = 80;
    m->defaults.rewind_interval = 30;
    m->defaults.rewind_depth = 75;
    m->defaults.run_ahead = 9;
    m->settings.record_replay = 1;
    launcher_model_request_restore_defaults(m.get());
    EXPECT_TRUE(m->restore_confirm_open);
    launcher_model_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_confirm_open);
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(m->settings.record_replay, 1);
    EXPECT_EQ(m->settings.rewind_interval, 30);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "30");
}

TEST(LauncherModelSettings, RowsNotOfferedAreLeftAlone) {
    auto m = blank();
    m->settings.scanlines = 0;
    launcher_model_toggle_scanlines(m.get());
    launcher_model_toggle_record_replay(m.get());
    launcher_model_set_run_ahead(m.get(), 3);
    launcher_model_toggle_rewind_enabled(m.get());
    launcher_model_set_vsync(m.get(), 1);
    launcher_model_set_shader_path(m.get(), "x");
    EXPECT_EQ(m->settings.scanlines, 0);
    EXPECT_EQ(m->settings.record_replay, 0);
    EXPECT_EQ(m->settings.run_ahead, 0);
    EXPECT_EQ(m->settings.rewind_enabled, 0);
    EXPECT_EQ(m->settings.vsync, 0);
    EXPECT_STREQ(m->settings.shader_path, "");

    m->scanlines_offered = m->record_replay_offered = true;
    m->start_selected = 2;
    launcher_model_toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanline_strength, 50);
    launcher_model_toggle_record_replay(m.get());
    EXPECT_EQ(m->start_selected, -1);
    launcher_model_cycle_view_mode(nullptr);
    launcher_model_toggle_affine_filter(nullptr);
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

}  // namespace
