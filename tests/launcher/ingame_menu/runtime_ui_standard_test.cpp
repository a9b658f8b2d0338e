#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/ingame_menu/menu_host_fixture.h"
#include "launcher/ingame_menu/runtime_ui.h"

namespace {

struct Built {
    DidezoRuntimeUi* ui;
    explicit Built(DidezoRuntimeUi* u) : ui(u) {}
    ~Built() { didezo_runtime_ui_destroy(ui); }
    DidezoRuntimeUi* operator->() const { return ui; }
};

DidezoRuntimeUiStandardSpec standard(MenuHost& host, uint64_t mask) {
    DidezoRuntimeUiStandardSpec s{};
    s.base = host.spec(nullptr, 0, "Standard");
    s.item_mask = mask;
    return s;
}

std::vector<std::string> labels_of(const DidezoRuntimeUiItem& it) {
    std::vector<std::string> v;
    for (size_t i = 0; i < it.choice_count; ++i) v.push_back(it.choice_labels[i]);
    return v;
}

}  // namespace

TEST(RuntimeUiStandard, WholeCatalogueInItsOrder) {
    struct Want {
        const char* key;
        const char* section;
        const char* label;
        const char* help;
        uint32_t kind;
        int32_t min, max, step;
    };
    const Want want[] = {
        {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2, 0, 2, 1},
        {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1, 1, 8, 1},
        {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", 2, 0, 2, 1},
        {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", 0, 0, 1, 1},
        {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 1, 0, 100, 10},
        {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 1, 0, 100, 10},
        {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", 0, 0,
         1, 1},
        {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", 0, 0, 1, 1},
        {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", 2, 0, 1, 1},
        {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", 2, 0, 3, 1},
        {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1, 1, 4,
         1},
        {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", 0,
         0, 1, 1},
        {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", 0, 0, 1, 1},
        {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", 0, 0, 1, 1},
        {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 1, 0, 100, 5},
        {"system.resume", "System", "Resume game", "Close settings and return to the game.", 3, 0, 0, 0},
        {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, 1, 3, 1},
        {"system.save_state", "System", "Save state", "Save the current state.", 3, 0, 0, 0},
        {"system.load_state", "System", "Load state", "Load the current state slot.", 3, 0, 0, 0},
        {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", 0, 0, 1, 1},
        {"system.reset", "System", "Reset game", "Reset the emulated machine.", 3, 0, 0, 0},
        {"system.return_to_launcher", "System", "Return to launcher",
         "Close the game, open the launcher. Press twice.", 3, 0, 0, 0},
        {"system.quit", "System", "Quit game", "Close the game. Press twice.", 3, 0, 0, 0},
    };
    MenuHost host;
    auto spec = standard(host, (1ull << 22) - 1);
    spec.resolution_scale_max = 4;
    spec.state_slot_max = 3;
    Built ui(didezo_runtime_ui_create_standard(&spec));
    ASSERT_NE(ui.ui, nullptr);
    ASSERT_EQ(ui->item_count, std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const DidezoRuntimeUiItem& it = ui->items[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.key);
        EXPECT_STREQ(it.key, w.key);
        EXPECT_STREQ(it.path, w.section);
        EXPECT_STREQ(it.label, w.label);
        EXPECT_STREQ(it.description, w.help);
        EXPECT_EQ(it.kind, w.kind);
        EXPECT_EQ(it.min, w.min);
        EXPECT_EQ(it.max, w.max);
        EXPECT_EQ(it.step, w.step);
        const std::string key = w.key;
        const char* confirm = ui->confirm_texts[i];
        if (key == "system.return_to_launcher")
            EXPECT_STREQ(confirm, "Press again for the launcher");
        else if (key == "system.quit")
            EXPECT_STREQ(confirm, "Press again to quit");
        else
            EXPECT_EQ(confirm, nullptr);
    }
    EXPECT_EQ(labels_of(ui->items[0]), (std::vector<std::string>{"Windowed", "Borderless", "Exclusive"}));
    EXPECT_EQ(labels_of(ui->items[8]), (std::vector<std::string>{"Nearest", "Linear"}));
    EXPECT_EQ(labels_of(ui->items[9]), (std::vector<std::string>{"Nearest", "Bilinear", "Sharp", "Bicubic"}));
    EXPECT_EQ(std::vector<std::string>(ui->sections, ui->sections + ui->section_count),
              (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
}

TEST(RuntimeUiStandard, Selections) {
    MenuHost host;
    auto none = standard(host, 0);
    EXPECT_EQ(didezo_runtime_ui_create_standard(&none), nullptr);
    EXPECT_EQ(didezo_runtime_ui_create_standard(nullptr), nullptr);
    auto unknown = standard(host, 1ull << 40);
    EXPECT_EQ(didezo_runtime_ui_create_standard(&unknown), nullptr);

    // A bit without a catalogue entry adds nothing, not a zeroed item.
    auto partly = standard(host, 1ull | 1ull << 40);
    Built p(didezo_runtime_ui_create_standard(&partly));
    ASSERT_NE(p.ui, nullptr);
    EXPECT_EQ(p->item_count, 1u);
    EXPECT_EQ(p->section_count, 1u);

    auto look = standard(host, 1ull << 19);
    Built l(didezo_runtime_ui_create_standard(&look));
    ASSERT_EQ(l->item_count, 2u);
    EXPECT_STREQ(l->items[0].key, "display.menu_dim");
    EXPECT_STREQ(l->items[1].key, "display.menu_opacity");
    EXPECT_EQ(l->section_count, 1u);
    EXPECT_EQ(l->confirm_texts, nullptr);

    struct ViewCase {
        uint32_t options;
        const char* native;
        std::vector<std::string> labels;
        std::vector<int32_t> values;
    };
    const ViewCase views[] = {{0, nullptr, {"Native"}, {0}},
                              {0, "Original", {"Original"}, {0}},
                              {4, nullptr, {"Native", "Adaptive"}, {0, 2}},
                              {6, nullptr, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}}};
    for (const ViewCase& c : views) {
        SCOPED_TRACE(c.options);
        auto s = standard(host, 1ull << 2 | 1ull << 1);
        s.view_mode_options = c.options;
        s.native_label = c.native;
        Built v(didezo_runtime_ui_create_standard(&s));
        ASSERT_EQ(v->item_count, 2u);
        EXPECT_EQ(v->items[0].max, 8);  // window_scale_max 0 gives 1..8
        const DidezoRuntimeUiItem& mode = v->items[1];
        EXPECT_EQ(labels_of(mode), c.labels);
        EXPECT_EQ(std::vector<int32_t>(mode.choice_values, mode.choice_values + mode.choice_count), c.values);
    }

    // Sections by first appearance; host items follow, never confirmed.
    const DidezoRuntimeUiItem extra[] = {{"game.cheat", "Cheats", "Cheat", nullptr, 0, 0, 1, 1, nullptr, 0, nullptr},
                                         {"game.exit", "System", "Exit", nullptr, 3, 0, 0, 0, nullptr, 0, nullptr}};
    auto mixed = standard(host, 1ull << 0 | 1ull << 11 | 1ull << 12 | 1ull << 18);
    mixed.extra_items = extra;
    mixed.extra_count = 2;
    Built m(didezo_runtime_ui_create_standard(&mixed));
    ASSERT_EQ(m->item_count, 6u);
    EXPECT_EQ(std::vector<std::string>(m->sections, m->sections + m->section_count),
              (std::vector<std::string>{"Display", "Audio", "System", "Cheats"}));
    EXPECT_STREQ(m->items[4].key, "game.cheat");
    EXPECT_EQ(m->confirm_texts[4], nullptr);
    EXPECT_EQ(m->confirm_texts[5], nullptr);
    EXPECT_STREQ(m->confirm_texts[3], "Press again to quit");

    // Extra items alone build a menu.
    auto only_extra = standard(host, 0);
    only_extra.extra_items = extra;
    only_extra.extra_count = 1;
    Built e(didezo_runtime_ui_create_standard(&only_extra));
    ASSERT_NE(e.ui, nullptr);
    EXPECT_EQ(e->item_count, 1u);
}

// The quit action needs two accepts while the prompt still shows; after the
// prompt expired, a second accept only shows it again.
TEST(RuntimeUiStandard, QuitNeedsASecondPress) {
    MenuHost host;
    auto spec = standard(host, 1ull << 18);
    Built ui(didezo_runtime_ui_create_standard(&spec));
    didezo_runtime_ui_open_section(ui.ui, "System");
    host.take_log();
    didezo_runtime_ui_handle_input(ui.ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);
    EXPECT_STREQ(ui->status_text, "Press again to quit");
    EXPECT_EQ(ui->status_ticks, 180u);
    EXPECT_EQ(host.take_log(), "");
    didezo_runtime_ui_handle_input(ui.ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 1);  // a repeat is not a press
    EXPECT_EQ(host.take_log(), "");
    didezo_runtime_ui_handle_input(ui.ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);
    EXPECT_EQ(host.take_log(), "action system.quit");
    EXPECT_STREQ(ui->status_text, "Done");
    EXPECT_EQ(ui->status_ticks, 90u);

    std::vector<uint32_t> px(64 * 64);
    didezo_runtime_ui_handle_input(ui.ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);
    for (int frame = 0; frame < 180; ++frame) didezo_runtime_ui_render_argb8888(ui.ui, px.data(), 64, 64, 256);
    EXPECT_EQ(ui->status_ticks, 0u);
    didezo_runtime_ui_handle_input(ui.ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);
    EXPECT_EQ(host.take_log(), "");
    EXPECT_STREQ(ui->status_text, "Press again to quit");
}
