// The PS1 settings page, the hotkeys panel and the settings, assist tools and
// credits views, drawn headless over a fake mod provider that serves the
// runtime settings, the enhancement packages and rewind and can refuse.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_hotkeys_panel.h"
#include "launcher/screens/launcher_psx_settings.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_settings_view.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace fs = std::filesystem;

namespace launcher_psx_settings_test {
namespace {

// ---- fake provider: features keyed "package/feature" ----

struct PsxFakeOption {
    DidezoLauncherCModOption option;
    std::vector<std::string> choices;
};
struct PsxFakeMods {
    std::vector<DidezoLauncherCModFeature> features;
    std::map<std::string, std::vector<PsxFakeOption>> options;
    std::vector<std::string> writes;  // "feature/option=value" or "feature:on|off"
    int refuse_at = -1;               // the write (0-based) that is refused
    std::string error;
    int calls = 0;
};
PsxFakeMods* g_psx_mods = nullptr;

std::string key(const char* p, const char* f) { return std::string(p) + "/" + f; }

DidezoLauncherCModFeature* feature_of(const char* p, const char* f) {
    for (auto& x : g_psx_mods->features)
        if (!std::strcmp(x.package_id, p) && !std::strcmp(x.id, f)) return &x;
    return nullptr;
}
PsxFakeOption* option_of(const char* p, const char* f, const char* o) {
    for (auto& x : g_psx_mods->options[key(p, f)])
        if (!std::strcmp(x.option.id, o)) return &x;
    return nullptr;
}
bool refused() { return g_psx_mods->calls++ == g_psx_mods->refuse_at; }

DidezoLauncherCModProvider psx_fake_provider() {
    DidezoLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(g_psx_mods->features.size()); };
    p.feature_get = [](void*, int32_t i, DidezoLauncherCModFeature* out) {
        if (i < 0 || size_t(i) >= g_psx_mods->features.size()) return 0;
        *out = g_psx_mods->features[size_t(i)];
        out->option_count = int32_t(g_psx_mods->options[key(out->package_id, out->id)].size());
        return 1;
    };
    p.feature_option_get = [](void*, const char* pk, const char* f, int32_t i, DidezoLauncherCModOption* out) {
        auto& v = g_psx_mods->options[key(pk, f)];
        if (i < 0 || size_t(i) >= v.size()) return 0;
        *out = v[size_t(i)].option;
        return 1;
    };
    p.feature_choice_get = [](void*, const char* pk, const char* f, const char* o, int32_t i,
                              DidezoLauncherCModChoice* out) {
        PsxFakeOption* x = option_of(pk, f, o);
        if (!x || i < 0 || size_t(i) >= x->choices.size()) return 0;
        *out = DidezoLauncherCModChoice{};
        std::snprintf(out->value, sizeof out->value, "%s", x->choices[size_t(i)].c_str());
        return 1;
    };
    p.feature_set_option = [](void*, const char* pk, const char* f, const char* o, const char* v) {
        if (refused()) return 0;
        g_psx_mods->writes.push_back(std::string(f) + "/" + o + "=" + v);
        if (PsxFakeOption* x = option_of(pk, f, o)) std::snprintf(x->option.value, sizeof x->option.value, "%s", v);
        return 1;
    };
    p.feature_enable = [](void*, const char* pk, const char* f, int32_t on) {
        if (refused()) return 0;
        g_psx_mods->writes.push_back(std::string(f) + (on ? ":on" : ":off"));
        if (auto* x = feature_of(pk, f)) x->enabled = on;
        return 1;
    };
    p.error = [](void*) { return g_psx_mods->error.c_str(); };
    return p;
}

void add_feature(const char* package, const char* id, bool enabled) {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", id);
    f.enabled = enabled;
    g_psx_mods->features.push_back(f);
    g_psx_mods->options[key(package, id)];
}
void add_option(const char* package, const char* feature, const char* id, const char* value, int kind = 3,
                std::vector<std::string> choices = {}) {
    PsxFakeOption x{};
    std::snprintf(x.option.id, sizeof x.option.id, "%s", id);
    std::snprintf(x.option.label, sizeof x.option.label, "%s label", id);
    std::snprintf(x.option.value, sizeof x.option.value, "%s", value);
    x.option.kind = kind;
    x.option.choice_count = int32_t(choices.size());
    x.choices = std::move(choices);
    g_psx_mods->options[key(package, feature)].push_back(x);
}

constexpr const char* kRt = "psx.runtime.settings";
constexpr const char* kIr = "psx.enhancement.internal-resolution";
constexpr const char* kFilt = "psx.enhancement.image-filtering";

// Every preset option at its "Faithful" value, the features in preset state.
void serve_faithful_world() {
    add_feature(kIr, "internal-resolution", true);
    add_option(kIr, "internal-resolution", "resolution", "1x", 1, {"1x", "2x", "4x", "9x", "1080p"});
    add_feature(kFilt, "image-filtering", true);
    add_option(kFilt, "image-filtering", "smoothing", "sharp", 1, {"sharp", "smooth"});
    add_option(kFilt, "image-filtering", "texture_filtering", "nearest", 1, {"nearest", "bilinear"});
    add_option(kFilt, "image-filtering", "fmv_filtering", "nearest", 1, {"nearest", "bicubic"});
    add_feature("psx.enhancement.pgxp", "pgxp", false);
    add_feature("psx.enhancement.crt-filter", "crt-filter", false);
    add_feature("psx.feature.rewind", "rewind", false);
    add_feature(kRt, "general", true);
    add_option(kRt, "general", "video.fast_boot", "true", 0);
    add_option(kRt, "general", "video.bios_hle", "false", 0);
    add_option(kRt, "general", "audio.reverb", "true", 0);
    add_feature(kRt, "display", true);
    const char* rows[11][2] = {{"video.geometry_correction", "false"}, {"video.perspective_texturing", "false"},
                               {"video.antialiasing_mode", "off"},     {"video.dithering", "on"},
                               {"video.texture_lod", "off"},           {"video.anisotropic_filtering", "1"},
                               {"video.fmv_chroma_smoothing", "false"}, {"video.accurate_blending", "true"},
                               {"video.bloom", "0"},                   {"video.post_shader", ""},
                               {"video.supersample", "1"}};
    for (auto& r : rows) add_option(kRt, "display", r[0], r[1]);
}

std::vector<std::string> g_lines;
void on_line(const char* text, const float*, float, float, float, float) { g_lines.emplace_back(text); }

class PsxSettingsScreens : public testing::Test {
protected:
    void SetUp() override {
        mods = std::make_unique<PsxFakeMods>();
        g_psx_mods = mods.get();
        provider = psx_fake_provider();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->mod_provider = &provider;
        m->image_selected = true;
        std::snprintf(m->image_path, sizeof m->image_path, "%s", "game.cue");
        m->disc_verdict = 1;
        m->renderer_choice_offered = true;
        m->frame_interp_offered = true;
        m->settings.renderer = 1;
        rui_set_text_probe(on_line);
        g_lines.clear();
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        g_psx_mods = nullptr;
        g_psx_compact_settings = false;
    }
    void draw(const std::function<void()>& fn, float w = 900) {
        g_lines.clear();
        ui.frame(fn, w);
    }
    // The last frame's first item whose label contains `part` (child windows
    // are recorded with their parents' path).
    const kxtest::UiItem* has(const std::string& part) const {
        for (const kxtest::UiItem& it : ui.items())
            if (it.label.find(part) != std::string::npos) return &it;
        return nullptr;
    }
    // The outermost child window named `name` (nested children carry its name
    // in their path too).
    const kxtest::UiItem* child(const std::string& name) const {
        const kxtest::UiItem* best = nullptr;
        for (const kxtest::UiItem& it : ui.items())
            if (it.label.find("/" + name + "_") != std::string::npos &&
                (!best || std::count(it.label.begin(), it.label.end(), '/') <
                              std::count(best->label.begin(), best->label.end(), '/')))
                best = &it;
        return best;
    }
    // The tabs of the first tab row, left to right (tab items carry no label).
    std::vector<kxtest::UiItem> tabs(float y) const {
        std::vector<kxtest::UiItem> v;
        for (const kxtest::UiItem& it : ui.items())
            if (it.label.empty() && it.y0 == y && it.h() < 40) v.push_back(it);
        return v;
    }
    bool line(const std::string& text) const {
        for (const auto& l : g_lines)
            if (l == text) return true;
        return false;
    }
    std::unique_ptr<PsxFakeMods> mods;
    DidezoLauncherCModProvider provider{};
    std::unique_ptr<LauncherModel> m;
    kxtest::HeadlessUi ui{1400, 900};
};

TEST(PsxOptionPlacement, GroupsAndAdvancedFollowTheTable) {
    struct Case {
        const char* id;
        const char* group;
        bool advanced;
    } cases[] = {
        {"audio.reverb", "Audio", false},
        {"controller.multitap", "Input", false},
        {"video.geometry_correction", "Picture", false},
        {"video.perspective_texturing", "Picture", false},
        {"video.pgxp_culling", "Display", false},
        {"video.fast_boot", "System", false},
        {"video.bios_hle", "System", true},
        {"video.low_latency_input", "System", true},
        {"runtime.bios_hle_keep_intro", "System", true},
        {"memcard.dir", "System", false},
        {"video.fov_scale", "Image", true},
        {"video.texture_lod", "Image", true},
        {"video.anisotropic_filtering", "Image", true},
        {"video.fmv_chroma_smoothing", "Image", true},
        {"video.accurate_blending", "Image", true},
        {"video.dithering", "Image", false},
        {"video.antialiasing_mode", "Effects", false},
        {"video.bloom", "Effects", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(psx_option_group(c.id), c.group) << c.id;
        EXPECT_EQ(psx_option_advanced(c.id), c.advanced) << c.id;
    }
}

TEST(PsxOptionPlacement, ChoiceTextsCarryTheScreenHeight) {
    struct Case {
        const char* value;
        const char* label;
        const char* shown;
    } cases[] = {{"9x", "", "9x (4K)"}, {"3x", "Triple", "Triple (720p)"}, {"2x", "", "2x"}, {"18x", "", "18x (8K)"}};
    for (const Case& c : cases) {
        DidezoLauncherCModChoice ch{};
        std::snprintf(ch.value, sizeof ch.value, "%s", c.value);
        std::snprintf(ch.label, sizeof ch.label, "%s", c.label);
        char out[160];
        psx_ir_choice_text(ch, out, sizeof out);
        EXPECT_STREQ(out, c.shown);
    }
}

TEST(PsxOptionPlacement, GeneralColumnsDropAtTheBreakpoints) {
    EXPECT_EQ(psx_general_columns(1180, true), 4);
    EXPECT_EQ(psx_general_columns(1180, false), 3);
    EXPECT_EQ(psx_general_columns(1179, true), 2);
    EXPECT_EQ(psx_general_columns(760, false), 2);
    EXPECT_EQ(psx_general_columns(759, true), 1);
}

TEST_F(PsxSettingsScreens, PresetReadsFaithfulBestOrCustom) {
    serve_faithful_world();
    EXPECT_TRUE(psx_preset_available(m.get()));
    // Rows 12 to 15 agree in both presets: all-Faithful never reads "Best".
    EXPECT_STREQ(psx_current_preset(m.get()), "Faithful");
    m->settings.renderer = 0;
    EXPECT_STREQ(psx_current_preset(m.get()), "Custom");
    m->settings.renderer = 1;
    feature_of("psx.enhancement.pgxp", "pgxp")->enabled = 1;
    EXPECT_STREQ(psx_current_preset(m.get()), "Custom");
    feature_of("psx.enhancement.pgxp", "pgxp")->enabled = 0;
    psx_apply_preset(m.get(), true);
    EXPECT_STREQ(psx_current_preset(m.get()), "Best");
    std::snprintf(option_of(kRt, "display", "video.dithering")->option.value, 128, "%s", "on");
    EXPECT_STREQ(psx_current_preset(m.get()), "Custom");
    // A choice list missing the "Best" value makes the presets unavailable.
    option_of(kFilt, "image-filtering", "smoothing")->choices = {"sharp"};
    option_of(kFilt, "image-filtering", "smoothing")->option.choice_count = 1;
    EXPECT_FALSE(psx_preset_available(m.get()));
    EXPECT_STREQ(psx_current_preset(m.get()), "Custom");
}

TEST_F(PsxSettingsScreens, ApplyPresetWritesInOrderAndStopsAtARefusal) {
    serve_faithful_world();
    m->settings.aspect = 1;
    m->settings.widescreen = 1;
    m->settings.frame_generation = 1;
    psx_apply_preset(m.get(), true);
    ASSERT_EQ(mods->writes.size(), 19u);
    EXPECT_EQ(mods->writes[0], "internal-resolution/resolution=4x");
    EXPECT_EQ(mods->writes[14], "display/video.supersample=1");
    EXPECT_EQ(mods->writes[15], "internal-resolution:on");
    EXPECT_EQ(mods->writes[18], "crt-filter:off");
    EXPECT_EQ(m->settings.aspect, 0);
    EXPECT_EQ(m->settings.widescreen, 0);
    EXPECT_EQ(m->settings.frame_generation, 0);

    struct Case {
        int refuse_at;
        const char* error;
        size_t written;
        const char* notice;
    } cases[] = {{2, "disk full", 2, "disk full"}, {16, "", 16, "The mod operation failed."}};
    for (const Case& c : cases) {
        mods->writes.clear();
        mods->calls = 0;
        mods->refuse_at = c.refuse_at;
        mods->error = c.error;
        m->mod_notice[0] = '\0';
        m->settings.aspect = 1;
        psx_apply_preset(m.get(), false);
        EXPECT_EQ(mods->writes.size(), c.written);
        EXPECT_STREQ(m->mod_notice, c.notice);
        EXPECT_EQ(m->settings.aspect, 1) << "a refused preset leaves the launcher settings alone";
    }
}

TEST_F(PsxSettingsScreens, DisplayPageSwitchesFeaturesOnAndClearsTheCompactFlag) {
    serve_faithful_world();
    feature_of(kIr, "internal-resolution")->enabled = 0;
    feature_of(kFilt, "image-filtering")->enabled = 0;
    option_of(kIr, "internal-resolution", "resolution")->option.value[0] = '\0';
    draw([&] { draw_psx_settings_page(m.get(), &ui.theme, 1); });
    ASSERT_GE(mods->writes.size(), 3u);
    EXPECT_EQ(mods->writes[0], "internal-resolution/resolution=1x");
    EXPECT_EQ(mods->writes[1], "internal-resolution:on");
    EXPECT_EQ(mods->writes[2], "image-filtering:on");
    EXPECT_FALSE(g_psx_compact_settings);
    EXPECT_NE(ui.find("Faithful"), nullptr);
    EXPECT_NE(ui.find("##renderer"), nullptr);

    // While a job runs nothing is switched on and the presets are off.
    feature_of(kIr, "internal-resolution")->enabled = 0;
    mods->writes.clear();
    m->job_running = true;
    draw([&] { draw_psx_settings_page(m.get(), &ui.theme, 1); });
    EXPECT_EQ(std::count(mods->writes.begin(), mods->writes.end(), "internal-resolution:on"), 0);
    ASSERT_NE(ui.find("Best"), nullptr);
    EXPECT_TRUE(ui.find("Best")->disabled());
}

TEST_F(PsxSettingsScreens, DisplaySubTabReopensOnDisplay) {
    serve_faithful_world();
    auto page = [&] { draw_psx_settings_page(m.get(), &ui.theme, 1); };
    draw(page);
    draw(page);
    const kxtest::UiItem* best = ui.find("Best");
    ASSERT_NE(best, nullptr);
    const std::vector<kxtest::UiItem> row = tabs(has("psxdisp_l")->y0 - 42);
    ASSERT_EQ(row.size(), 3u);
    ui.click(row[1], page);
    draw(page);
    EXPECT_NE(has("psxpgxp_l"), nullptr);
    EXPECT_NE(has("psx.enhancement.pgxp"), nullptr) << "the PGXP CPU / CULLING card";
    // A frame without the page, then back: the Display sub-tab again.
    draw([] {});
    draw(page);
    draw(page);
    EXPECT_NE(has("psxdisp_l"), nullptr);
    EXPECT_EQ(has("psxpgxp_l"), nullptr);
}

// At the width a 1024 x 768 window leaves the page, the Display tab's
// controls stay inside their cards without overlapping, and the Image Quality
// card has one dithering row: the settings file's, not the filter's as well.
TEST_F(PsxSettingsScreens, DisplayPageFitsA1024WideWindow) {
    serve_faithful_world();
    add_option(kFilt, "image-filtering", "dithering", "native", 1, {"off", "native", "fine"});
    static std::vector<std::string> rows;
    settings_set_row_probe([](const SettingsRowInfo& r) { rows.emplace_back(r.label); });
    auto page = [&] { draw_psx_settings_page(m.get(), &ui.theme, 1); };
    draw(page, 976);
    rows.clear();  // the second frame, laid out
    draw(page, 976);
    settings_set_row_probe(nullptr);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "video.dithering label"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "dithering label"), 0);

    // Cards are the page's child windows; controls are the widgets whose
    // corner lies in a card (combos, sliders, checkboxes).
    std::vector<kxtest::UiItem> cards, controls;
    for (const kxtest::UiItem& it : ui.items())
        if (it.label.find('/') != std::string::npos) cards.push_back(it);
    const auto card_of = [&](const kxtest::UiItem& c) {
        const kxtest::UiItem* card = nullptr;
        for (const kxtest::UiItem& w : cards)
            if (w.x0 <= c.x0 && c.x0 < w.x1 && w.y0 <= c.y0 && c.y0 < w.y1 && (!card || w.w() * w.h() < card->w() * card->h()))
                card = &w;
        return card;
    };
    for (const kxtest::UiItem& it : ui.items()) {
        const bool widget = it.label.rfind("##", 0) == 0 || it.label.empty();
        if (widget && it.label != "##host" && it.w() < 300 && it.h() < 60 && card_of(it)) controls.push_back(it);
    }
    ASSERT_GE(controls.size(), 6u) << "the two cards' rows";
    for (const kxtest::UiItem& c : controls) {
        const kxtest::UiItem* card = card_of(c);
        EXPECT_LE(c.x1, card->x1) << c.label << " at " << c.x0 << "," << c.y0 << " leaves " << card->label;
        for (const kxtest::UiItem& o : controls)
            if (&o != &c && o.x0 < c.x1 && c.x0 < o.x1 && o.y0 < c.y1 && c.y0 < o.y1)
                ADD_FAILURE() << c.label << " at " << c.x0 << "," << c.y0 << " overlaps " << o.label;
    }
}

TEST_F(PsxSettingsScreens, GeneralPageShowsItsCardsAndSkipBios) {
    serve_faithful_world();
    static std::vector<std::string> rows;
    rows.clear();
    settings_set_row_probe([](const SettingsRowInfo& r) { rows.emplace_back(r.label); });
    draw([&] { draw_psx_settings_page(m.get(), &ui.theme, 0); }, 1300);
    settings_set_row_probe(nullptr);
    EXPECT_FALSE(g_psx_compact_settings);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Skip BIOS"), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "video.fast_boot label"), rows.end());
    EXPECT_EQ(ui.count("Advanced"), 1) << "only System holds an advanced option";
    const kxtest::UiItem* sys = has("/System_");
    const kxtest::UiItem* audio = has("/Audio_");
    const kxtest::UiItem* rewind = has("/psx.feature.rewind_");
    ASSERT_TRUE(sys && audio && rewind);
    EXPECT_LT(sys->x1, audio->x0) << "cards side by side at 1300";
    EXPECT_LT(audio->x1, rewind->x0);
    EXPECT_EQ(has("Input card"), nullptr) << "no input option is offered";
}

// ---- hotkeys ----

class HotkeysPanelScreens : public testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        for (auto& t : m->hotkey_texts) std::snprintf(t, sizeof t, "%s", "(unbound)");
        dir = fs::temp_directory_path() / ("kx_hotkeys_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        config = (dir / "config.ini").string();
        saved = g_launcher_config_path;
        g_launcher_config_path = config.c_str();
    }
    void TearDown() override {
        g_launcher_config_path = saved;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::unique_ptr<LauncherModel> m;
    fs::path dir;
    std::string config;
    const char* saved = nullptr;
    kxtest::HeadlessUi ui{1400, 900};
};

TEST_F(HotkeysPanelScreens, ChipRowsFollowTheKeyCount) {
    const unsigned mask = hotkeys_shown_mask(m.get());
    EXPECT_EQ(mask, 0x7ffc391u);
    HotkeyChipRow none = hotkey_chip_row(m.get(), mask, 0);
    EXPECT_EQ(none.chip_count, 1);
    EXPECT_STREQ(none.chips[0].caption, "(unbound)");
    EXPECT_TRUE(none.add_enabled);
    EXPECT_FALSE(none.remove_enabled);
    EXPECT_FLOAT_EQ(none.chip_width, 150);

    std::snprintf(m->hotkey_texts[4], 260, "%s", "Tab, F1, F2, F3");
    HotkeyChipRow four = hotkey_chip_row(m.get(), mask, 4);
    EXPECT_EQ(four.chip_count, 4);
    EXPECT_FLOAT_EQ(four.chip_width, 57);
    EXPECT_FALSE(four.add_enabled);
    EXPECT_TRUE(four.remove_enabled);
    EXPECT_STREQ(four.chips[3].caption, "F3");
}

TEST_F(HotkeysPanelScreens, SharedCombinationWarnsOnBothHotkeys) {
    const unsigned mask = hotkeys_shown_mask(m.get());
    std::snprintf(m->hotkey_texts[7], 260, "%s", "Ctrl+F5");
    std::snprintf(m->hotkey_texts[18], 260, "%s", "F8, Ctrl+F5");
    EXPECT_EQ(hotkey_chip_row(m.get(), mask, 7).chips[0].conflict, 18);
    EXPECT_EQ(hotkey_chip_row(m.get(), mask, 18).chips[1].conflict, 7);
    EXPECT_EQ(hotkey_chip_row(m.get(), mask, 18).chips[0].conflict, -1);
    // Hotkey 1 is not shown on the PS1 profile, so it never conflicts.
    std::snprintf(m->hotkey_texts[1], 260, "%s", "F8");
    EXPECT_EQ(hotkey_chip_row(m.get(), mask, 18).chips[0].conflict, -1);
}

TEST_F(HotkeysPanelScreens, ColumnsAndChipClicks) {
    EXPECT_EQ(hotkeys_psx_columns(599), 1);
    EXPECT_EQ(hotkeys_psx_columns(600), 2);
    EXPECT_EQ(hotkeys_psx_columns(900), 3);
    EXPECT_EQ(hotkeys_psx_columns(5000), 3);
    auto panel = [&] { panel_hotkeys_draw(m.get(), &ui.theme); };
    ui.frame(panel);
    ui.frame(panel);  // the auto-sized child shows its rows from the second frame
    EXPECT_EQ(ui.count("(unbound)###chip"), 18);
    ASSERT_NE(ui.find("+"), nullptr);
    EXPECT_TRUE(ui.find("-")->disabled());
    const kxtest::UiItem plus = *ui.find("+");
    ui.click(plus, panel);
    EXPECT_TRUE(m->hotkey_capturing);
    EXPECT_EQ(m->hotkey_capture_index, 0);
    EXPECT_EQ(m->hotkey_capture_slot, 0);
    ui.frame(panel);
    EXPECT_NE(ui.find("[ press... ]###chip"), nullptr);
}

// Every chip shows its caption whole: the text's glyphs lie inside the chip's
// sides (a clipped caption ends exactly on one) and sit in its middle.
TEST_F(HotkeysPanelScreens, CaptionsSitInsideTheirChips) {
    std::snprintf(m->hotkey_texts[0], 260, "%s", "F11, Alt+Return, Ctrl+F");
    std::snprintf(m->hotkey_texts[4], 260, "%s", "Keypad +, Shift+Keypad -");
    auto panel = [&] { panel_hotkeys_draw(m.get(), &ui.theme); };
    ui.frame(panel);
    ui.frame(panel);
    const ImDrawData* draw = ImGui::GetDrawData();
    ASSERT_NE(draw, nullptr);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int chips = 0;
    for (const kxtest::UiItem& it : ui.items()) {
        if (it.label.find("###chip") == std::string::npos && it.label != "+" && it.label != "-") continue;
        ++chips;
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const ImDrawList* list : draw->CmdLists)
            for (const ImDrawVert& v : list->VtxBuffer) {
                if (v.uv.x == white.x && v.uv.y == white.y) continue;
                if (v.pos.x < it.x0 || v.pos.x > it.x1 || v.pos.y < it.y0 - 2 || v.pos.y > it.y1 + 6) continue;
                x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
                x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
            }
        ASSERT_LT(x0, x1) << it.label << ": no caption drawn";
        EXPECT_GT(x0, it.x0) << it.label;
        EXPECT_LT(x1, it.x1) << it.label;
        // Glyph boxes carry the font's line height: centred, not pushed
        // out at the bottom.
        EXPECT_NEAR((y0 + y1) * 0.5f, (it.y0 + it.y1) * 0.5f, 1.5f) << it.label;
    }
    EXPECT_GE(chips, 18 * 3);
}

TEST_F(HotkeysPanelScreens, ResetTouchesOnlyTheShownHotkeys) {
    {
        std::FILE* f = std::fopen(config.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("[KeyMap]\nReset = F2\nRewind = Q\n", f);
        std::fclose(f);
    }
    launcher_binds_reset_hotkeys(m.get(), hotkeys_shown_mask(m.get()));
    std::string text;
    {
        std::FILE* f = std::fopen(config.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[8192];
        text.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    EXPECT_NE(text.find("[KeyMap]"), std::string::npos);
    // Eighteen shown hotkeys written back; "Reset" is not shown and keeps its key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 19) << text;
    EXPECT_NE(text.find("Reset = F2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rewind = Q"), std::string::npos) << text;
}

// ---- the settings, assist tools and credits views ----

class SettingsViewScreens : public PsxSettingsScreens {};

TEST_F(SettingsViewScreens, EnteringTheViewOpensGeneral) {
    serve_faithful_world();
    auto view = [&] { draw_settings_view(m.get(), &ui.theme); };
    draw(view);
    draw(view);
    ASSERT_NE(has("/System_"), nullptr);
    const std::vector<kxtest::UiItem> row = tabs(ui.items().empty() ? 0 : has("/System_")->y0 - 8 - 26);
    std::vector<kxtest::UiItem> top;
    for (const kxtest::UiItem& it : ui.items())
        if (it.label.empty() && it.y0 < has("/System_")->y0 && it.h() < 40 && it.w() > 20) top.push_back(it);
    ASSERT_GE(top.size(), 3u);
    ui.click(top[2], view);
    draw(view);
    EXPECT_NE(has("/hotkeys_"), nullptr);
    draw(view);
    EXPECT_EQ(has("/System_"), nullptr) << "switching inside the view keeps the tab";
    draw([] {});
    draw(view);
    draw(view);
    EXPECT_NE(has("/System_"), nullptr);
    EXPECT_EQ(has("/hotkeys_"), nullptr);
}

TEST_F(SettingsViewScreens, AssistViewWithoutActionsOrSpeed) {
    m->fast_forward_scale = 10;
    m->fast_forward_min = 1;
    m->fast_forward_max = 8;
    m->assist_binds_shown = true;
    draw([&] { draw_assist_view(m.get(), &ui.theme); });
    EXPECT_EQ(ui.find("##assist_fast_forward_speed"), nullptr);
    EXPECT_EQ(has("###key"), nullptr);
    EXPECT_FALSE(line("ASSIST CONTROLS") || line("HOST SHORTCUTS"));
    EXPECT_EQ(ui.find("Reset"), nullptr);
    ASSERT_NE(ui.find("Enable Assist Tools / Cheats"), nullptr);
    // The switch lives in the settings record the launcher hands to the game.
    const kxtest::UiItem box = *ui.find("Enable Assist Tools / Cheats");
    ui.click(box, [&] { draw_assist_view(m.get(), &ui.theme); });
    EXPECT_EQ(m->settings.assist_enabled, 1);
    DidezoLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.assist_enabled, 1);
}

TEST_F(SettingsViewScreens, AssistTableLabelsAndControllerColumn) {
    static const char* const kNames[2] = {"Infinite lives", "Skip level"};
    m->shortcut_labels = kNames;
    m->assist_action_count = 2;
    m->assist_binds_shown = true;
    m->assist_tools_offered = true;
    m->settings.assist_keys[0] = SDL_SCANCODE_F1;
    m->settings.assist_pad[0] = 3;
    m->settings.assist_pad[1] = 1000 + 12;
    m->settings.input_source[0] = 1;
    draw([&] { draw_assist_view(m.get(), &ui.theme); });
    draw([&] { draw_assist_view(m.get(), &ui.theme); });
    EXPECT_NE(ui.find("F1###key"), nullptr);
    EXPECT_NE(ui.find("(unbound)###key"), nullptr);
    EXPECT_EQ(ui.find("select + "), nullptr) << "no Controller column on the keyboard";
    EXPECT_TRUE(line("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    EXPECT_NE(ui.find("Reset Assist Controls"), nullptr);

    LauncherGamepadReport pad{};
    pad.id = 5;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "abc");
    m->settings.input_source[0] = 2;
    EXPECT_FALSE(assist_controller_column(m.get(), &pad, 1));
    m->settings.gamepad_instance[0] = 6;
    EXPECT_TRUE(assist_controller_column(m.get(), &pad, 1));
    m->settings.gamepad_instance[0] = 0;
    std::snprintf(m->settings.device_guid[0], 40, "%s", "abc");
    EXPECT_TRUE(assist_controller_column(m.get(), &pad, 1));
    EXPECT_FALSE(assist_controller_column(m.get(), &pad, 0));
    draw([&] { draw_assist_view(m.get(), &ui.theme); });
    EXPECT_TRUE(line("Controller shortcuts hidden: Player 1's gamepad is not connected."));

    m->capturing = m->capture_assist = true;
    m->capture_button = 1;
    draw([&] { draw_assist_view(m.get(), &ui.theme); });
    EXPECT_NE(ui.find("[ press a key... ]###key"), nullptr);
    EXPECT_TRUE(line("Listening... (Esc cancels, Backspace unbinds)"));
}

TEST_F(SettingsViewScreens, CreditsTextOrItsPlaceholder) {
    draw([&] { draw_credits_view(m.get(), &ui.theme); });
    EXPECT_TRUE(line("Credits have not been supplied for this title."));
    m->credits_text = "Made by the team.";
    draw([&] { draw_credits_view(m.get(), &ui.theme); });
    EXPECT_TRUE(line("Made by the team."));
}

}  // namespace
}  // namespace launcher_psx_settings_test

namespace launcher_psx_settings_test {
namespace {

// Small pictures of the PS1 settings view: General at three card columns
// and at two, and the Display tab.
TEST(PsxSettingsPictures, GeneralPage) {
    const struct {
        const char* golden;
        int width, height;
    } cases[] = {
        {"psx_settings_general_wide", 1300, 640},
        {"psx_settings_general_760", 840, 600},
    };
    for (const auto& c : cases) {
        PsxFakeMods mods;
        g_psx_mods = &mods;
        serve_faithful_world();
        DidezoLauncherCModProvider provider = psx_fake_provider();
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.width, c.height);
        h.model->mod_provider = &provider;
        h.model->renderer_choice_offered = true;
        h.model->frame_interp_offered = true;
        h.model->settings.renderer = 1;
        h.model->view = 1;
        std::string result = "not compared";
        h.run([&](int f) {
            if (f != 3) return;
            const testing::AssertionResult r = h.matches_golden(c.golden);
            result = r ? "" : r.message();
            h.quit();
        });
        EXPECT_EQ(result, "") << c.golden;
        g_psx_mods = nullptr;
    }
}

// The Display tab, reached by a click as a player would, with the picture
// presets above the Display sub-tab.
TEST(PsxSettingsPictures, DisplayPageWithPresets) {
    PsxFakeMods mods;
    g_psx_mods = &mods;
    serve_faithful_world();
    DidezoLauncherCModProvider provider = psx_fake_provider();
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1300, 700);
    h.make_launchable();  // a verified disc lets the presets change mods
    std::snprintf(h.model->image_path, sizeof h.model->image_path, "%s", "game.cue");
    h.model->mod_provider = &provider;
    h.model->renderer_choice_offered = true;
    h.model->frame_interp_offered = true;
    h.model->settings.renderer = 1;
    h.model->view = 1;
    std::string result = "not compared";
    bool faithful_shown = false;
    h.run([&](int f) {
        // A tab takes a press only when the pointer rested on it a frame before.
        if (f == 1 || f == 2) {
            const kxtest::ScreenItem* tab = h.find(f, "Display");
            if (!tab) return h.quit();
            const float r = h.platform.pixel_ratio;
            if (f == 1) h.move(tab->cx() * r, tab->cy() * r);
            else h.click(tab->cx() * r, tab->cy() * r);
        } else if (f == 3) {
            h.release();
        } else if (f == 8) {
            const kxtest::ScreenItem* faithful = h.find(8, "Faithful");
            faithful_shown = faithful != nullptr;
            EXPECT_TRUE(faithful && !faithful->disabled()) << "the presets can be applied";
            const testing::AssertionResult r = h.matches_golden("psx_settings_display_presets");
            result = r ? "" : r.message();
            h.quit();
        }
    });
    EXPECT_TRUE(faithful_shown) << "the click did not open the Display tab";
    EXPECT_EQ(result, "");
    g_psx_mods = nullptr;
}

}  // namespace
}  // namespace launcher_psx_settings_test

namespace launcher_psx_settings_test {
namespace {

// Other profiles: the video and audio panels side by side when the row fits
// twice, one under the other otherwise, with the saving notice first.
TEST_F(SettingsViewScreens, OtherProfilesPlaceVideoAndAudioByWidth) {
    m->profile = &kSystemProfileSnes;
    m->settings_notice = true;
    for (const float w : {1300.0f, 500.0f}) {
        auto view = [&] { draw_settings_view(m.get(), &ui.theme); };
        for (int i = 0; i < 3; ++i) draw(view, w);  // nested auto-sized children settle
        const kxtest::UiItem* l = child("set_l");
        const kxtest::UiItem* r = child("set_r");
        ASSERT_TRUE(l && r) << w;
        EXPECT_FALSE(g_settings_two_columns) << "the flag lives only while the panels draw";
        if (w > 1000) {
            EXPECT_FLOAT_EQ(l->y0, r->y0);
            EXPECT_GT(r->x0, l->x1);
            EXPECT_FLOAT_EQ(r->h(), 240) << "audio without extras keeps the fixed height";
            EXPECT_FLOAT_EQ(l->h(), video_card_grows(m.get()) ? has("/set_l_")->h() : 240);
        } else {
            EXPECT_FLOAT_EQ(l->x0, r->x0);
            EXPECT_GT(r->y0, l->y1);
        }
        EXPECT_NE(has("/hotkeys_"), nullptr) << "the hotkeys panel closes the page";
    }
}

// A named height stays listed only while it is the current scale.
TEST_F(PsxSettingsScreens, NamedHeightListedOnlyWhileCurrent) {
    serve_faithful_world();
    auto page = [&] { draw_psx_settings_page(m.get(), &ui.theme, 1); };
    std::snprintf(option_of(kIr, "internal-resolution", "resolution")->option.value, 128, "%s", "1080p");
    auto open_list = [&] {
        draw(page);
        draw(page);
        const kxtest::UiItem* combo = ui.find("##choice");
        ASSERT_NE(combo, nullptr);
        const kxtest::UiItem copy = *combo;
        ui.click(copy, page);
        draw(page);
    };
    open_list();
    EXPECT_NE(ui.find("1080p"), nullptr);
    EXPECT_NE(ui.find("9x (4K)"), nullptr) << "an empty label shows the id with its height";
    ASSERT_NE(ui.find("4x"), nullptr);
    const kxtest::UiItem four = *ui.find("4x");
    mods->writes.clear();
    ui.click(four, page);
    ASSERT_EQ(mods->writes.size(), 1u);
    EXPECT_EQ(mods->writes[0], "internal-resolution/resolution=4x");
    open_list();
    EXPECT_NE(ui.find("9x (4K)"), nullptr);
    EXPECT_EQ(ui.find("1080p"), nullptr) << "no longer current, so no longer listed";
}

}  // namespace
}  // namespace launcher_psx_settings_test
