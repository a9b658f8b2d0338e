// The settings rows, the display and audio cards, the shader presets and the
// mod option widgets, drawn headless over models that offer each row and a
// fake mod provider that can refuse writes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_audio_card.h"
#include "launcher/screens/launcher_capture.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_mod_options.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "support/headless_ui.h"

namespace fs = std::filesystem;

namespace launcher_settings_cards_test {
namespace {

struct Row {
    std::string label;
    float x0, y0, x1, y1, cx, cy;
    bool disabled;
};
std::vector<Row> g_rows;
std::vector<std::pair<unsigned, std::string>> g_tips;

void on_row(const SettingsRowInfo& r) {
    g_rows.push_back({r.label, r.x0, r.y0, r.x1, r.y1, r.control_x, r.control_y, r.disabled});
}
void on_tip(unsigned id, const char* text) { g_tips.emplace_back(id, text); }

// Rows, tooltips and the compact flag are reset around every test.
class SettingsCards : public testing::Test {
protected:
    void SetUp() override {
        settings_set_row_probe(on_row);
        rui_set_tooltip_probe(on_tip);
        g_psx_compact_settings = false;
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfileSnes;
        m->settings.window_scale = 2;
        m->settings.vsync = 1;
    }
    void TearDown() override {
        settings_set_row_probe(nullptr);
        rui_set_tooltip_probe(nullptr);
        g_psx_compact_settings = false;
        mod_binding_capture() = ModBindingCapture{};
    }
    void draw(const std::function<void()>& fn, float w = 600) {
        g_rows.clear();
        g_tips.clear();
        ui.frame(fn, w);
    }
    void display(float w = 600) {
        draw([&] { draw_display_controls(m.get(), &ui.theme); }, w);
    }
    // Clicks the last frame's first item whose label starts with `label`.
    void press(const std::string& label, const std::function<void()>& fn, float w = 600) {
        const kxtest::UiItem* it = ui.find(label);
        ASSERT_NE(it, nullptr) << label;
        const kxtest::UiItem copy = *it;
        ui.click(copy, fn, w);
    }
    kxtest::UiItem item(const std::string& label) const {
        const kxtest::UiItem* it = ui.find(label);
        EXPECT_NE(it, nullptr) << label;
        return it ? *it : kxtest::UiItem{};
    }
    // The id an item named `name` gets at the top of the host window.
    unsigned id_of(const char* name) {
        unsigned id = 0;
        ui.frame([&] { id = ImGui::GetID(name); });
        return id;
    }
    const kxtest::UiItem* by_id(unsigned id) const {
        for (const kxtest::UiItem& it : ui.items())
            if (it.id == id) return &it;
        return nullptr;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> v;
        for (const Row& r : g_rows) v.push_back(r.label);
        return v;
    }
    const Row* row(const std::string& l) const {
        for (const Row& r : g_rows)
            if (r.label == l) return &r;
        return nullptr;
    }
    bool tipped(const std::string& text) const {
        for (const auto& t : g_tips)
            if (t.second == text) return true;
        return false;
    }
    // Hovers a point for `frames` frames (long enough for the normal delay).
    void hover(float x, float y, const std::function<void()>& fn, int frames = 40, float w = 600) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        for (int i = 0; i < frames; ++i) draw(fn, w);
    }
    kxtest::HeadlessUi ui{900, 900};
    std::unique_ptr<LauncherModel> m;
};

// ---- A mod provider whose writes can be refused ----

struct FakeMods {
    std::vector<DidezoLauncherCModFeature> features;
    std::map<std::string, std::vector<DidezoLauncherCModOption>> options;  // by feature id
    std::vector<DidezoLauncherCModChoice> choices;
    std::vector<std::string> writes;  // "feature/option=value"
    bool refuse = false;
    std::string error;
};
FakeMods* g_mods = nullptr;

DidezoLauncherCModProvider fake_provider() {
    DidezoLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(g_mods->features.size()); };
    p.feature_get = [](void*, int32_t i, DidezoLauncherCModFeature* out) {
        if (i < 0 || size_t(i) >= g_mods->features.size()) return 0;
        *out = g_mods->features[size_t(i)];
        return 1;
    };
    p.feature_option_get = [](void*, const char*, const char* f, int32_t i, DidezoLauncherCModOption* out) {
        auto& v = g_mods->options[f];
        if (i < 0 || size_t(i) >= v.size()) return 0;
        *out = v[size_t(i)];
        return 1;
    };
    p.feature_choice_get = [](void*, const char*, const char*, const char*, int32_t i, DidezoLauncherCModChoice* out) {
        if (i < 0 || size_t(i) >= g_mods->choices.size()) return 0;
        *out = g_mods->choices[size_t(i)];
        return 1;
    };
    p.feature_set_option = [](void*, const char*, const char* f, const char* o, const char* v) {
        g_mods->writes.push_back(std::string(f) + "/" + o + "=" + v);
        return g_mods->refuse ? 0 : 1;
    };
    p.error = [](void*) { return g_mods->error.c_str(); };
    return p;
}

DidezoLauncherCModFeature feature(const char* pkg, const char* id, bool enabled) {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", id);
    f.enabled = enabled;
    return f;
}

DidezoLauncherCModOption option(const char* id, int kind, const char* value, int64_t lo = 0, int64_t hi = 0,
                                int64_t step = 1) {
    DidezoLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "%s", id);
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.kind = kind;
    o.min = lo, o.max = hi, o.step = step;
    return o;
}

class ModCards : public SettingsCards {
protected:
    void SetUp() override {
        SettingsCards::SetUp();
        g_mods = &mods;
        provider = fake_provider();
        m->mod_provider = &provider;
    }
    void TearDown() override {
        g_mods = nullptr;
        SettingsCards::TearDown();
    }
    FakeMods mods;
    DidezoLauncherCModProvider provider{};
};

// ---- Settings rows ----

TEST_F(SettingsCards, NormalRowsKeepTheGapAndTheMinimumWidth) {
    float w_long = 0, w_short = 0;
    const std::string long_label(120, 'W');
    draw([&] {
        w_long = settings_fit_w(long_label.c_str(), &ui.theme, 40, true);
        row_label_right(long_label.c_str(), &ui.theme, w_long);
        ImGui::Button("##c", ImVec2(w_long, 30));
        w_short = settings_fit_w("Volume", &ui.theme, 40, false);
        row_label_right("Volume", &ui.theme, w_short);
        ImGui::Button("##d", ImVec2(w_short, 30));
    });
    ASSERT_EQ(g_rows.size(), 2u);
    EXPECT_FLOAT_EQ(w_long, 150);
    EXPECT_GE(g_rows[0].cx - g_rows[0].x1, ui.theme.space_m - 0.5f);
    // A short label: the control ends at the right edge.
    EXPECT_FLOAT_EQ(w_short, 150);
    EXPECT_NEAR(g_rows[1].cx + w_short, 600, 1.0f);
}

TEST_F(SettingsCards, CompactRowsWrapInTheirColumnWithoutTooltips) {
    g_psx_compact_settings = true;
    float w = 0;
    const char* label = "Internal resolution of the picture drawn by the renderer";
    auto fn = [&] {
        w = settings_fit_w(label, &ui.theme, 999, true);
        row_label_right(label, &ui.theme, w);
        ImGui::Button("##c", ImVec2(w, 30));
    };
    draw(fn, 600);
    ASSERT_EQ(g_rows.size(), 1u);
    const float col = std::min(600 * 0.48f, 190.0f);
    EXPECT_FLOAT_EQ(w, std::min(600 - col, 230.0f));
    EXPECT_FLOAT_EQ(g_rows[0].cx, col);
    EXPECT_LE(g_rows[0].x1, col);
    EXPECT_GT(g_rows[0].y1 - g_rows[0].y0, ImGui::GetTextLineHeight() * 1.5f);  // wrapped
    EXPECT_NEAR(g_rows[0].cy, g_rows[0].y0 - ImGui::GetStyle().FramePadding.y, 0.5f);  // on the first line
    // Narrow: the column is 48 % of the width.
    draw(fn, 300);
    EXPECT_FLOAT_EQ(g_rows[0].cx, 300 * 0.48f);
    // A label with a tooltip in the normal layout shows none here.
    auto vol = [&] {
        row_label_right("Volume", &ui.theme, 150);
        ImGui::Dummy(ImVec2(150, 30));
    };
    draw(vol);
    hover(g_rows[0].x0 + 2, g_rows[0].y0 + 2, vol);
    EXPECT_TRUE(g_tips.empty());
}

TEST_F(SettingsCards, LabelTooltips) {
    const char* const labels[] = {"Volume",           "Sample rate",       "High-quality SPU", "VSync",
                                  "Renderer",         "Internal resolution", "Dynamic resolution",
                                  "Lowest resolution", "Antialiasing",     "FMV filtering",    "Language"};
    for (const char* l : labels) {
        auto fn = [&] {
            row_label_right(l, &ui.theme, 150);
            ImGui::Dummy(ImVec2(150, 30));
        };
        draw(fn);
        hover(g_rows[0].x0 + 2, g_rows[0].y0 + 2, fn, 2);
        EXPECT_EQ(g_tips.size(), 1u) << l;
    }
    auto plain = [&] {
        row_label_right("Window scale", &ui.theme, 150);
        ImGui::Dummy(ImVec2(150, 30));
    };
    draw(plain);
    hover(g_rows[0].x0 + 2, g_rows[0].y0 + 2, plain, 2);
    EXPECT_TRUE(g_tips.empty());
}

TEST_F(SettingsCards, ComboRowKeepsAValueNoRowCarries) {
    int result = 0;
    auto fn = [&] { result = settings_combo_row("Run-ahead", &ui.theme, "##ra", kRunAheadChoices, 5, 9); };
    for (int i = 0; i < 3; ++i) {
        draw(fn);
        EXPECT_EQ(result, 9);
    }
    // Opening the combo and picking a row returns that row's value.
    const unsigned combo = id_of("##ra");
    draw(fn);
    ASSERT_NE(by_id(combo), nullptr);
    const kxtest::UiItem c = *by_id(combo);
    ui.click(c, fn, 600);
    ui.frame(fn, 600);  // the popup's first frame only measures it
    const kxtest::UiItem two = item("2 frames");
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(two.cx(), two.cy());
    ui.frame(fn, 600);
    io.AddMouseButtonEvent(0, true);
    ui.frame(fn, 600);
    io.AddMouseButtonEvent(0, false);
    ui.frame(fn, 600);
    EXPECT_EQ(result, 2);
}

// ---- Display card ----

TEST_F(SettingsCards, ShortSetOfAModelOfferingNothing) {
    display();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Window scale", "Fullscreen", "Linear filtering"}));
    m->render_pipeline_offered = true;
    m->settings.renderer = 1;
    display();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Window scale", "Render thread", "Present thread", "Smooth motion",
                                                  "Fullscreen", "Linear filtering"}));
    // Present thread and Smooth motion wait for the render thread; their
    // tooltips still show.
    EXPECT_FALSE(row("Render thread")->disabled);
    EXPECT_TRUE(row("Present thread")->disabled);
    EXPECT_TRUE(row("Smooth motion")->disabled);
    const kxtest::UiItem present = item("##present_thread");
    EXPECT_TRUE(present.disabled());
    hover(present.cx(), present.cy(), [&] { draw_display_controls(m.get(), &ui.theme); });
    EXPECT_TRUE(tipped("Shows finished frames from another thread so waiting for the display never stalls "
                       "drawing.\nNeeds Render thread. Applies at next launch."));
    m->settings.render_thread = 1;
    display();
    EXPECT_FALSE(row("Present thread")->disabled);
    m->frame_generation_hidden = true;
    m->linear_filter_hidden = true;
    display();
    EXPECT_EQ(row("Smooth motion"), nullptr);
    EXPECT_EQ(row("Linear filtering"), nullptr);
}

TEST_F(SettingsCards, WindowScaleOnlyWhileWindowed) {
    for (int fs : {0, 1, 2}) {
        m->settings.fullscreen = fs;
        display();
        ASSERT_NE(row("Window scale"), nullptr);
        EXPECT_EQ(row("Window scale")->disabled, fs != 0) << fs;
    }
    // A stored 0 is shown as 1x and not written back.
    m->settings.fullscreen = 0;
    m->settings.window_scale = 0;
    display();
    display();
    EXPECT_EQ(m->settings.window_scale, 0);
}

TEST_F(SettingsCards, FullSetInOrder) {
    static const char* const layouts[] = {"Single", "Split"};
    static const char* const views[] = {"4:3", "16:9"};
    m->window_size_offered = true;
    m->integer_scale_offered = true;
    m->automatic_quality_offered = true;
    m->internal_resolution_offered = true;  // without a list: supersampling
    m->display_layout_labels = layouts;
    m->display_layout_count = 2;
    m->view_mode_labels = views;
    m->view_mode_count = 2;
    m->filter_offered = true;
    m->frame_blend_offered = true;
    m->antialiasing_offered = true;
    m->fmv_filter_offered = true;
    m->affine_offered = true;
    m->screen_kind_offered = true;
    m->scanlines_offered = true;
    m->settings.scanlines = 1;
    m->frame_interp_offered = true;
    m->settings.renderer = 1;
    m->settings.frame_interp = 1;
    m->vsync_offered = true;
    m->skip_fmv_offered = true;
    m->rewind_offered = true;
    m->run_ahead_offered = true;
    m->hdpack_offered = true;
    display();
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"Window size", "Integer scaling", "Automatic quality", "Supersampling",
                                        "Fullscreen", "Screen layout", "Aspect ratio", "Scaling filter",
                                        "Frame blending", "Antialiasing", "FMV filtering",
                                        "Affine background smoothing", "Screen model", "Frame interpolation",
                                        "Presentation target", "VSync", "Skip FMVs", "Rewind", "Rewind buffer",
                                        "Rewind interval", "Run-ahead"}));
    EXPECT_NE(ui.find("##scanlines"), nullptr);
    EXPECT_NE(ui.find("##scanline_strength"), nullptr);
    const unsigned vsync = id_of("##vsync_mode");
    display();
    EXPECT_NE(by_id(vsync), nullptr);
    EXPECT_NE(ui.find("HD textures"), nullptr);
    // Rewind off: its two rows stay, disabled.
    EXPECT_TRUE(row("Rewind buffer")->disabled);
    EXPECT_TRUE(row("Rewind interval")->disabled);
    m->settings.rewind_enabled = 1;
    display();
    EXPECT_FALSE(row("Rewind buffer")->disabled);
    // The software renderer hides frame interpolation.
    m->settings.renderer = 0;
    display();
    EXPECT_EQ(row("Frame interpolation"), nullptr);
    EXPECT_EQ(row("Presentation target"), nullptr);
}

TEST_F(SettingsCards, FmvFilteringNearestWhileAntialiasingIsOff) {
    m->antialiasing_offered = true;
    m->fmv_filter_offered = true;
    m->settings.fmv_filter = 2;
    m->settings.antialiasing = 0;
    auto fn = [&] { draw_display_controls(m.get(), &ui.theme); };
    display();
    const kxtest::UiItem nearest = item("Nearest");
    EXPECT_TRUE(nearest.disabled());
    ui.click(nearest, fn, 600);
    EXPECT_EQ(m->settings.fmv_filter, 2);
    hover(nearest.cx(), nearest.cy(), fn, 2);
    EXPECT_TRUE(tipped("Antialiasing is off, so video is presented with hard pixels."));
    m->settings.antialiasing = 1;
    display();
    EXPECT_EQ(ui.find("Nearest"), nullptr);
}

TEST_F(ModCards, VsyncForcedOffByAModInBothSets) {
    mods.features.push_back(feature("pkg.a", "lowlag", true));
    mods.features.back().vsync_off = 1;
    m->vsync_offered = true;
    const unsigned over = id_of("##vsync_overridden"), mode = id_of("##vsync_mode"), box = id_of("##vsync");
    for (bool full : {false, true}) {
        m->skip_fmv_offered = full;
        display();
        const kxtest::UiItem* combo = by_id(over);
        ASSERT_NE(combo, nullptr) << full;
        EXPECT_TRUE(combo->disabled());
        EXPECT_EQ(by_id(mode), nullptr);
        EXPECT_EQ(by_id(box), nullptr);
    }
    mods.features.back().enabled = 0;
    display();
    EXPECT_NE(by_id(mode), nullptr);
    m->skip_fmv_offered = false;
    display();
    EXPECT_NE(by_id(box), nullptr);
}

TEST(DisplayCard, HdPackShortName) {
    const struct {
        const char *path, *name;
    } cases[] = {{"/packs/hd/", "hd/"}, {"/packs/hd", "hd"}, {"C:\\packs\\tex", "tex"}, {"hd", "hd"}, {"/", "/"}};
    for (const auto& c : cases) EXPECT_EQ(hd_pack_short_name(c.path), c.name) << c.path;
}

// ---- Shader presets ----

class ShaderPresets : public SettingsCards {
protected:
    void SetUp() override {
        SettingsCards::SetUp();
        dir = fs::temp_directory_path() / ("kx_shaders_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        shader_presets_test_set_folder(dir.string());
        m->shader_offered = true;
    }
    void TearDown() override {
        shader_presets_test_set_folder("");
        fs::remove_all(dir);
        SettingsCards::TearDown();
    }
    void touch(const std::string& rel) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << "void main(){}\n";
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (const auto& e : shader_presets()) v.push_back(e.name);
        return v;
    }
    fs::path dir;
};

TEST_F(ShaderPresets, ScanFiltersNamesAndSorts) {
    for (const char* f : {"crt/royale-fast.glslp", "Scanline.GLSLP", "b.glsl", "a/b.glsl", "_work.glsl",
                          ".git/hooks/x.glsl", "notes.txt", "sub/_draft/y.glsl", "my_soft-look.glsl"})
        touch(f);
    refresh_shader_presets();
    EXPECT_EQ(names(), (std::vector<std::string>{"A B", "B", "Crt Royale Fast", "My Soft Look", "Scanline"}));
    // A missing folder gives an empty list.
    shader_presets_test_set_folder((dir / "missing").string());
    refresh_shader_presets();
    EXPECT_TRUE(shader_presets().empty());
}

TEST_F(ShaderPresets, RowPreviewCustomClearAndFolder) {
    touch("crt.glsl");
    auto fn = [&] { draw_shader_row(m.get(), &ui.theme, 0); };
    draw(fn);
    const kxtest::UiItem* clear = ui.find("Clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->disabled());  // the preview reads "None"
    // A stored path elsewhere: "Custom" offered, disabled, in the open list.
    std::snprintf(m->settings.shader_path, sizeof m->settings.shader_path, "%s", "/nowhere/else.glsl");
    draw(fn);
    EXPECT_FALSE(ui.find("Clear")->disabled());
    const unsigned combo = id_of("##shader_preset");
    draw(fn);
    ASSERT_NE(by_id(combo), nullptr);
    const kxtest::UiItem c = *by_id(combo);
    ui.click(c, fn, 600);
    // The last entry, after the presets: "Custom", disabled.
    const auto& items = ui.items();
    const auto crt_at = std::find_if(items.begin(), items.end(), [](const kxtest::UiItem& i) { return i.label == "Crt"; });
    ASSERT_NE(crt_at, items.end());
    ASSERT_NE(crt_at + 1, items.end());
    EXPECT_TRUE((crt_at + 1)->disabled());
    EXPECT_NE(ui.find("Crt"), nullptr);
    // A preset added now shows in the open list without a restart.
    touch("new-look.glsl");
    ImGui::GetIO().AddMousePosEvent(1, 1);
    draw(fn);
    EXPECT_NE(ui.find("New Look"), nullptr);
    // Picking the preset stores a path that matches it again.
    const kxtest::UiItem crt = item("Crt");
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(crt.cx(), crt.cy());
    draw(fn);
    io.AddMouseButtonEvent(0, true);
    draw(fn);
    io.AddMouseButtonEvent(0, false);
    draw(fn);
    ASSERT_NE(m->settings.shader_path[0], 0);
    EXPECT_TRUE(shader_path_matches((dir / "crt.glsl").string(), m->settings.shader_path));
    // Clear empties it; Folder creates the folder and asks the shell hook.
    press("Clear", fn);
    EXPECT_EQ(m->settings.shader_path[0], 0);
    static std::string opened;
    ImGui::GetPlatformIO().Platform_OpenInShellFn = [](ImGuiContext*, const char* p) {
        opened = p;
        return true;
    };
    const fs::path fresh = dir / "fresh";
    shader_presets_test_set_folder(fresh.string());
    draw(fn);
    press("Folder", fn);
    ImGui::GetPlatformIO().Platform_OpenInShellFn = nullptr;
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(opened, fresh.string());
}

TEST_F(ShaderPresets, BrowseStoresTheChosenFile) {
    static std::string title, label;
    static std::vector<std::string> patterns;
    struct Native {
        static int avail() { return 1; }
        static int file(const char* t, const char* const* p, int n, const char* l, char* buf, size_t size) {
            title = t;
            label = l ? l : "";
            patterns.assign(p, p + n);
            std::snprintf(buf, size, "%s", "/home/me/looks/warm.glslp");
            return 1;
        }
    };
    const PickerNative native = {Native::avail, Native::file, nullptr, nullptr};
    pickers_test_set_native(&native);
    auto fn = [&] { draw_shader_row(m.get(), &ui.theme, 0); };
    draw(fn);
    press("Browse", fn);
    draw(fn);
    pickers_test_set_native(nullptr);
    EXPECT_EQ(title, "Select GLSL shader");
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.glsl", "*.glslp"}));
    EXPECT_EQ(label, "GLSL shader (.glsl .glslp)");
    EXPECT_STREQ(m->settings.shader_path, "/home/me/looks/warm.glslp");
}

// ---- Audio card ----

TEST_F(SettingsCards, AudioRowsAndVolumeSteps) {
    static const char* const devices[] = {"Speakers", ""};
    static const char* const langs[] = {"English", "Deutsch"};
    m->audio_devices = devices;
    m->audio_device_count = 2;
    m->audio_options_offered = true;
    m->languages = langs;
    m->language_count = 2;
    auto fn = [&] { draw_audio_controls(m.get(), &ui.theme); };
    draw(fn);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Sample rate", "Volume", "High-quality SPU", "Language"}));
    const unsigned dev = id_of("##audiodev");
    draw(fn);
    ASSERT_NE(by_id(dev), nullptr);
    // "(system default)" clears a chosen device; empty names are not listed.
    std::snprintf(m->settings.audio_device, sizeof m->settings.audio_device, "%s", "Speakers");
    const kxtest::UiItem combo = *by_id(dev);
    ui.click(combo, fn, 600);
    draw(fn);
    EXPECT_NE(ui.find("Speakers"), nullptr);
    press("(system default)", fn);
    EXPECT_STREQ(m->settings.audio_device, "");
    m->profile = &kSystemProfilePsx;
    draw(fn);
    EXPECT_EQ(row("Sample rate"), nullptr);
    const struct {
        int from;
        const char* button;
        int to;
    } steps[] = {{100, "plus", 100}, {0, "minus", 0}, {50, "plus", 55}, {50, "minus", 45}, {98, "plus", 100}};
    for (const auto& s : steps) {
        m->settings.volume = s.from;
        draw(fn);
        std::vector<kxtest::UiItem> buttons;  // minus, then plus
        for (const kxtest::UiItem& it : ui.items())
            if (it.label == "##centered") buttons.push_back(it);
        ASSERT_EQ(buttons.size(), 2u);
        const kxtest::UiItem copy = buttons[std::string(s.button) == "plus" ? 1 : 0];
        ui.click(copy, fn, 600);
        EXPECT_EQ(m->settings.volume, s.to) << s.from << " " << s.button;
    }
}

TEST(AudioBuffer, PositionsAndCaptions) {
    const struct {
        int ms, pos;
        const char* caption;
    } cases[] = {{20, 0, "Experimental / Unstable"}, {25, 1, "Experimental"}, {70, 10, "Recommended"},
                 {75, 11, "More reserve"},          {200, 32, "More reserve"}, {5, 0, "Experimental"},
                 {180, 32, "More reserve"}};
    for (const auto& c : cases) {
        EXPECT_EQ(audio_buffer_position(c.ms), c.pos) << c.ms;
        EXPECT_STREQ(audio_buffer_caption(c.ms), c.caption) << c.ms;
    }
}

TEST_F(ModCards, AudioBufferRowsWriteThroughTheProvider) {
    mods.features.push_back(feature("psx.audio.low-latency", "low-latency-audio", true));
    mods.options["low-latency-audio"] = {option("target_ms", 2, "200", 20, 180, 5), option("other", 2, "1", 0, 9)};
    auto fn = [&] { draw_audio_controls(m.get(), &ui.theme); };
    draw(fn);
    ASSERT_NE(row("Audio Buffer"), nullptr);
    const kxtest::UiItem* reset = ui.find("Reset to Defaults");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(ui.find("other"), nullptr);
    // Reset writes 70 every time, also when it is already 70.
    const kxtest::UiItem r = *reset;
    ui.click(r, fn, 600);
    mods.options["low-latency-audio"][0] = option("target_ms", 2, "70", 20, 180, 5);
    ui.click(r, fn, 600);
    EXPECT_EQ(mods.writes, (std::vector<std::string>{"low-latency-audio/target_ms=70", "low-latency-audio/target_ms=70"}));
    // A refused write goes to the status line.
    mods.refuse = true;
    mods.error = "state file is read-only";
    ui.click(r, fn, 600);
    EXPECT_STREQ(m->mod_notice, "state file is read-only");
    // A disabled feature shows its rows disabled and never writes.
    mods.refuse = false;
    mods.writes.clear();
    mods.features[0].enabled = 0;
    draw(fn);
    ASSERT_NE(ui.find("Reset to Defaults"), nullptr);
    EXPECT_TRUE(ui.find("Reset to Defaults")->disabled());
    EXPECT_TRUE(ui.find("##slider")->disabled());
    press("Reset to Defaults", fn);
    EXPECT_TRUE(mods.writes.empty());
}

// ---- Mod option widgets ----

TEST(ModOptions, IntegerCommitGrid) {
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    const struct {
        int64_t v, min, max, step, out;
    } cases[] = {{57, 0, 100, 10, 50},  {250, 0, 100, 10, 100}, {-5, 0, 100, 10, 0},  {100, 0, 100, 10, 100},
                 {13, 3, 100, 5, 13},   {12, 3, 100, 5, 8},     {7, 0, 9, 1, 7},      {7, 0, 9, 0, 7},
                 {hi, lo, hi, 10, hi - ((uint64_t(hi) - uint64_t(lo)) % 10)},         {lo, lo, hi, 3, lo}};
    for (const auto& c : cases)
        EXPECT_EQ(mod_integer_commit(c.v, c.min, c.max, c.step), c.out) << c.v << " step " << c.step;
}

TEST(ModOptions, BindingTexts) {
    char buf[64];
    const struct {
        const char *slot, *text;
    } cases[] = {{"none", "Add..."},          {"", "Add..."},          {"wheel:up", "Wheel up"},
                 {"wheel:down", "Wheel down"}, {"mouse:1", "Left mouse"}, {"mouse:5", "Mouse X2"},
                 {"mouse:6", "mouse:6"},       {"key:0", "key:0"},        {"key:4", "A"},
                 {"key:4x", "key:4x"},         {"pad:3", "pad:3"}};
    for (const auto& c : cases) EXPECT_STREQ(mod_binding_slot_text(c.slot, buf, sizeof buf), c.text) << c.slot;
    const struct {
        const char* slots[3];
        const char* joined;
    } joins[] = {{{"key:4", "none", "none"}, "key:4"},
                 {{"none", "key:4", "none"}, "none,key:4"},
                 {{"key:4", "none", "mouse:1"}, "key:4,none,mouse:1"},
                 {{"none", "none", "none"}, "none"}};
    for (const auto& j : joins) {
        mod_binding_join(j.slots, buf, sizeof buf);
        EXPECT_STREQ(buf, j.joined);
    }
}

TEST_F(ModCards, IntegerOptionCommitsTypedValuesOnTheGrid) {
    const auto f = feature("pkg", "feat", true);
    auto o = option("level", 2, "abc", 0, 100, 10);
    auto fn = [&] { draw_mod_feature_option(m.get(), f, o); };
    draw(fn);
    const kxtest::UiItem field = item("##integer");
    EXPECT_TRUE(mods.writes.empty());  // a non-number shows the minimum, unwritten
    ImGuiIO& io = ImGui::GetIO();
    for (const auto& typed : std::vector<std::pair<std::string, std::string>>{{"57", "50"}, {"250", "100"}}) {
        mods.writes.clear();
        ui.click(field, fn, 600);
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(ImGuiKey_A, true);
        draw(fn);
        io.AddKeyEvent(ImGuiKey_A, false);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        io.AddInputCharactersUTF8(typed.first.c_str());
        draw(fn);
        io.AddKeyEvent(ImGuiKey_Enter, true);
        draw(fn);
        io.AddKeyEvent(ImGuiKey_Enter, false);
        draw(fn);
        ASSERT_FALSE(mods.writes.empty()) << typed.first;
        EXPECT_EQ(mods.writes.back(), "feat/level=" + typed.second);
        std::snprintf(o.value, sizeof o.value, "%s", typed.second.c_str());
        draw(fn);
    }
}

TEST(ModOptions, ScaledSliderDecimalsAndNearestInteger) {
    const struct {
        int64_t scale;
        int decimals;
    } scales[] = {{2, 1}, {10, 1}, {19, 1}, {20, 2}, {100, 2}, {1000, 3}, {1000000, 6}};
    for (const auto& c : scales) EXPECT_EQ(mod_scale_decimals(c.scale), c.decimals) << c.scale;
    // 2.35 is not exact in binary: truncating would store 234.
    EXPECT_EQ(mod_scaled_value(2.35, 100), 235);
    EXPECT_EQ(mod_scaled_value(10.0, 100), 1000);
    EXPECT_EQ(mod_scaled_value(-0.07, 100), -7);
}

TEST_F(ModCards, BindingCaptureResetAndDroppedCapture) {
    const auto f = feature("pkg", "feat", true);
    auto o = option("fire", 4, "key:4", 0, 0);
    std::snprintf(o.default_value, sizeof o.default_value, "%s", "mouse:1");
    auto fn = [&] { draw_mod_feature_option(m.get(), f, o); };
    draw(fn, 900);
    press("Add...", fn, 900);
    EXPECT_NE(mod_binding_capture().owner, 0);
    draw(fn, 900);
    EXPECT_NE(ui.find("Press..."), nullptr);
    // The frame loop captures a key: the second slot takes it.
    mod_binding_capture().text = "key:5";
    draw(fn, 900);
    ASSERT_EQ(mods.writes.size(), 1u);
    EXPECT_EQ(mods.writes.back(), "feat/fire=key:4,key:5");
    EXPECT_EQ(mod_binding_capture().owner, 0);
    // A capture whose widget is not drawn in the next frame is dropped.
    draw(fn, 900);
    press("Add...", fn, 900);
    ASSERT_NE(mod_binding_capture().owner, 0);
    draw([] {}, 900);
    draw([] {}, 900);
    mod_binding_capture().text = "key:6";
    draw(fn, 900);
    EXPECT_EQ(mods.writes.size(), 1u);
    EXPECT_EQ(mod_binding_capture().owner, 0);
    // Reset writes the default.
    press("Reset", fn, 900);
    EXPECT_EQ(mods.writes.back(), "feat/fire=mouse:1");
}

TEST_F(ModCards, DisabledOptionsNeverWriteAndRefusalsReachTheStatusLine) {
    const auto f = feature("pkg", "feat", true);
    auto o = option("turbo", 0, "false");
    std::snprintf(o.description, sizeof o.description, "%s", "Fires repeatedly.");
    o.disabled = 1;
    auto fn = [&] { draw_mod_feature_option(m.get(), f, o); };
    draw(fn);
    const kxtest::UiItem box = *ui.find("turbo");
    EXPECT_TRUE(box.disabled());
    ui.click(box, fn, 600);
    hover(box.cx(), box.cy(), fn, 2);
    EXPECT_TRUE(mods.writes.empty());
    EXPECT_TRUE(g_tips.empty());
    o.disabled = 0;
    hover(box.cx(), box.cy(), fn, 2);
    EXPECT_TRUE(tipped("Fires repeatedly."));
    mods.refuse = true;
    for (const auto& why : std::vector<std::pair<std::string, std::string>>{
             {"locked by the running game", "locked by the running game"}, {"", "The mod operation failed."}}) {
        mods.error = why.first;
        ui.click(box, fn, 600);
        EXPECT_EQ(mods.writes.back(), "feat/turbo=true");
        EXPECT_STREQ(m->mod_notice, why.second.c_str());
    }
}

TEST_F(ModCards, TextOptionBrowseOnlyWhenRegistered) {
    const auto f = feature("pkg", "feat", true);
    auto o = option("path", 3, "/old/file.bin");
    auto fn = [&] { draw_mod_feature_option(m.get(), f, o); };
    draw(fn);
    EXPECT_NE(ui.find("##text"), nullptr);
    EXPECT_EQ(ui.find("Browse"), nullptr);
    EXPECT_EQ(ui.find("Clear"), nullptr);
    DidezoLauncherModTextPathV1 spec{};
    std::snprintf(spec.title, sizeof spec.title, "%s", "Binary");
    ASSERT_NE(didezo_launcher_register_mod_text_path_v1(&provider, "pkg", "feat", "path", &spec), 0);
    draw(fn);
    EXPECT_NE(ui.find("Browse"), nullptr);
    ASSERT_NE(ui.find("Clear"), nullptr);
    press("Clear", fn);
    didezo_launcher_unregister_mod_text_paths(&provider);
    EXPECT_EQ(mods.writes, (std::vector<std::string>{"feat/path="}));
}

}  // namespace
}  // namespace launcher_settings_cards_test
