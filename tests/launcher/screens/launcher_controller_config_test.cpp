// The controller configuration view: player tabs, the one- and two-column
// arrangements, the source, mouse, motion and shortcut cards, the runtime
// controller options from a fake provider, and the pak and solar panels of
// a profile that offers them (never drawn for the PS1 profile).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_controller_config.h"
#include "launcher/screens/launcher_controller_page.h"
#include "launcher/screens/launcher_pak_cards.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "support/config_fixtures.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace launcher_controller_config_test {
namespace {

using kxtest::UiItem;

// ---- a provider serving the runtime's "general" feature ----

std::vector<DidezoLauncherCModOption> g_general;
DidezoLauncherCModFeature g_extra{};  // a second feature, e.g. one with the camera mark

DidezoLauncherCModFeature general_feature() {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", "psx.runtime.settings");
    std::snprintf(f.id, sizeof f.id, "%s", "general");
    f.enabled = 1;
    f.option_count = int32_t(g_general.size());
    return f;
}

DidezoLauncherCModProvider fake_provider() {
    DidezoLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(g_extra.id[0] ? 2 : 1); };
    p.feature_get = [](void*, int32_t i, DidezoLauncherCModFeature* out) {
        if (i == 0) *out = general_feature();
        else if (i == 1 && g_extra.id[0]) *out = g_extra;
        else return 0;
        return 1;
    };
    p.feature_option_get = [](void*, const char*, const char* f, int32_t i, DidezoLauncherCModOption* out) {
        if (std::strcmp(f, "general") != 0 || i < 0 || size_t(i) >= g_general.size()) return 0;
        *out = g_general[size_t(i)];
        return 1;
    };
    p.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 1; };
    p.error = [](void*) { return ""; };
    return p;
}

void serve_options(const std::vector<const char*>& ids) {
    g_general.clear();
    for (const char* id : ids) {
        DidezoLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "%s", id);
        std::snprintf(o.label, sizeof o.label, "%s label", id);
        std::snprintf(o.value, sizeof o.value, "%s", "false");
        o.kind = 0;
        g_general.push_back(o);
    }
}

// ---- texts seen through the probe ----

std::vector<std::string> g_lines;
void on_line(const char* text, const float*, float, float, float, float) { g_lines.emplace_back(text); }

const char* const kShortcuts[2] = {"Fast-forward", "Rewind"};

class ControllerConfig : public testing::Test {
protected:
    void SetUp() override {
        serve_options({});
        g_extra = DidezoLauncherCModFeature{};
        provider = fake_provider();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        m->mod_provider = &provider;
        m->image_selected = true;
        std::snprintf(m->image_path, sizeof m->image_path, "%s", "game.cue");
        m->disc_verdict = 1;
        m->settings.input_source[0] = 1;
        m->view = 2;
        rui_set_text_probe(on_line);
        g_lines.clear();
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        g_launcher_keybinds_path = nullptr;
        g_launcher_config_path = nullptr;
    }
    // Two frames: auto-sized cards settle in the second.
    void draw(float width = 900) {
        ui.frame([&] { panel_controller_config_draw(m.get(), &ui.theme); }, width);
        g_lines.clear();
        ui.frame([&] { panel_controller_config_draw(m.get(), &ui.theme); }, width);
    }
    void click(const UiItem& it, float width = 900) {
        ui.click(it, [&] { panel_controller_config_draw(m.get(), &ui.theme); }, width);
    }
    bool line(const std::string& text) const {
        for (const auto& l : g_lines)
            if (l == text) return true;
        return false;
    }
    // The outermost child window named `name`.
    const UiItem* child(const std::string& name) const {
        const UiItem* best = nullptr;
        size_t depth = 0;
        for (const UiItem& it : ui.items()) {
            if (it.label.find("/" + name + "_") == std::string::npos) continue;
            const size_t d = size_t(std::count(it.label.begin(), it.label.end(), '/'));
            if (!best || d < depth) best = &it, depth = d;
        }
        return best;
    }
    std::vector<UiItem> tabs() const {
        std::vector<UiItem> v;
        for (const UiItem& it : ui.items())
            if (it.label == "##segment") v.push_back(it);
        return v;
    }
    void offer_shortcuts() {
        m->assist_action_count = 2;
        m->shortcut_labels = kShortcuts;
    }
    DidezoLauncherCModProvider provider{};
    std::unique_ptr<LauncherModel> m;
    kxtest::HeadlessUi ui{1700, 1400};
};

// Eight tabs, those beyond the visible players disabled; below 732 pixels
// they break into two rows of four; a click opens that player.
TEST_F(ControllerConfig, PlayerTabs) {
    for (const float width : {900.0f, 700.0f}) {
        draw(width);
        const std::vector<UiItem> t = tabs();
        ASSERT_EQ(t.size(), 8u) << width;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(t[size_t(i)].disabled(), i >= 2) << width << " tab " << i;
            EXPECT_FLOAT_EQ(t[size_t(i)].h(), 30.0f);
        }
        const bool two_rows = width < 732;
        EXPECT_EQ(t[4].y0 > t[3].y0, two_rows) << width;
        EXPECT_FLOAT_EQ(t[1].x0 - t[0].x1, 4.0f);
        if (two_rows) {
            EXPECT_FLOAT_EQ(t[4].x0, t[0].x0);
        }
    }
    draw();
    click(tabs()[2]);  // disabled: player 3 of two
    EXPECT_EQ(m->capture_player, 0);
    m->view = 0;
    click(tabs()[1]);
    EXPECT_EQ(m->capture_player, 1);
    EXPECT_EQ(m->view, 2);
}

// Two columns only for a fullscreen game in a view at least 760 wide; one
// column keeps the card order whatever the width.
TEST_F(ControllerConfig, OneOrTwoColumns) {
    offer_shortcuts();
    const struct {
        int fullscreen;
        float width;
        bool two;
    } cases[] = {{0, 1600, false}, {2, 1600, true}, {1, 900, true}, {1, 700, false}, {0, 700, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(cfg_two_columns(c.fullscreen, c.width), c.two);
        m->settings.fullscreen = c.fullscreen;
        draw(c.width);
        const UiItem* src = child("cfg_src");
        const UiItem* binds = child("cfg_binds");
        const UiItem* assist = child("cfg_assist_binds");
        ASSERT_TRUE(src && binds && assist) << c.width;
        EXPECT_EQ(child("cfg_left") != nullptr, c.two) << c.fullscreen << " " << c.width;
        if (c.two) {
            EXPECT_GT(assist->x0, src->x1) << c.width;
            EXPECT_FLOAT_EQ(assist->y0, src->y0);
            EXPECT_GT(binds->y0, src->y1);
        } else {
            EXPECT_FLOAT_EQ(assist->x0, src->x0) << c.width;
            EXPECT_GT(binds->y0, src->y1);
            EXPECT_GT(assist->y0, binds->y1);
        }
    }
}

// The right column puts its gap only between cards it drew.
TEST_F(ControllerConfig, RightColumnGapsOnlyBetweenDrawnCards) {
    m->settings.fullscreen = 2;
    m->keyboard_mouse_offered = true;
    draw(1600);
    const UiItem* right = child("cfg_right");
    const UiItem* mouse = child("cfg_mouse");
    ASSERT_TRUE(right && mouse);
    EXPECT_EQ(child("cfg_assist_binds"), nullptr);
    EXPECT_FLOAT_EQ(mouse->y0, right->y0);

    offer_shortcuts();
    draw(1600);
    const UiItem* assist = child("cfg_assist_binds");
    mouse = child("cfg_mouse");
    ASSERT_TRUE(assist && mouse);
    EXPECT_NEAR(mouse->y0 - assist->y1, ui.theme.space_m, 1.0f);
}

TEST_F(ControllerConfig, SourceCardHeadingAndGamepadButtons) {
    draw();
    EXPECT_TRUE(line("CONTROLLER - PLAYER 1"));
    const UiItem* combo = ui.find("##csrc");
    ASSERT_NE(combo, nullptr);
    EXPECT_GE(combo->w(), 120.0f);
    for (const char* b : {"Rename Gamepad", "Delete Gamepad"}) {
        const UiItem* it = ui.find(b);
        ASSERT_NE(it, nullptr) << b;
        EXPECT_TRUE(it->disabled()) << b;
        EXPECT_FLOAT_EQ(it->w(), 150.0f);
        EXPECT_FLOAT_EQ(it->h(), 30.0f);
    }
    // Hovering a disabled one says why.
    static std::vector<std::string> s_tips;
    s_tips.clear();
    rui_set_tooltip_probe([](unsigned, const char* text) { s_tips.emplace_back(text); });
    ImGui::GetIO().AddMousePosEvent(ui.find("Delete Gamepad")->cx(), ui.find("Delete Gamepad")->cy());
    draw();
    rui_set_tooltip_probe(nullptr);
    EXPECT_NE(std::find(s_tips.begin(), s_tips.end(), "Choose a gamepad as the input source first."), s_tips.end());
    ImGui::GetIO().AddMousePosEvent(-1, -1);

    // The combo keeps 120 in a narrow card.
    draw(260);
    EXPECT_GE(ui.find("##csrc")->w(), 120.0f);

    // The seat paired with the mouse names its port.
    m->player_count = 1;
    m->ps1_mouse_offered = true;
    m->settings.input_source[1] = 3;
    draw();
    EXPECT_TRUE(line("CONTROLLER - PLAYER 1 - PORT 1")) << (g_lines.empty() ? "" : g_lines[0]);
}

// The saved-profile buttons of the SNES and N64 gamepads wait for a gamepad
// source too; the PS1 card has none of them.
TEST_F(ControllerConfig, OtherProfilesGamepadButtons) {
    const struct {
        const LauncherSystemProfile* profile;
        const char* buttons[3];
    } cases[] = {
        {&kSystemProfileSnes, {"Save Profile", "Rename", "Delete Profile"}},
        {&kSystemProfileN64, {"Save Profile", "Rename Gamepad", "Delete Gamepad"}},
    };
    for (const auto& c : cases) {
        m->profile = c.profile;
        draw();
        for (const char* b : c.buttons) {
            ASSERT_NE(ui.find(b), nullptr) << b;
            EXPECT_TRUE(ui.find(b)->disabled()) << b;
        }
        EXPECT_FLOAT_EQ(ui.find(c.buttons[2])->w(), 130.0f);
    }
    m->profile = &kSystemProfilePsx;
    draw();
    EXPECT_EQ(ui.find("Save Profile"), nullptr);
}

// Rename copies the stored name, OK stays disabled while the field is
// empty, and confirming renames the pad in the PS1 gamepad file.
TEST_F(ControllerConfig, RenameGamepad) {
    kxtest::TempDir dir;
    const std::string keybinds = (dir.path() / "keybinds.ini").string();
    launcher_binds_load(m.get(), (dir.path() / "config.ini").c_str(), keybinds.c_str());
    m->settings.input_source[0] = 2;
    std::snprintf(m->settings.device_guid[0], 40, "%s", "03000000aaaa00000000000000000009");
    // A gamepad player's name is loaded before the view draws.
    m->gamepad_name[0][0] = '\0';
    draw();
    EXPECT_STRNE(m->gamepad_name[0], "");
    std::snprintf(m->gamepad_name[0], 64, "%s", "Desk pad");
    draw();
    ASSERT_FALSE(ui.find("Rename Gamepad")->disabled());
    ASSERT_FALSE(ui.find("Delete Gamepad")->disabled());
    click(*ui.find("Rename Gamepad"));
    draw();
    ASSERT_NE(ui.find("##rename_pad"), nullptr);
    ASSERT_NE(ui.find("OK"), nullptr);
    EXPECT_FALSE(ui.find("OK")->disabled());  // the stored name
    const UiItem field = *ui.find("##rename_pad");
    click(field);
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    draw();
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddKeyEvent(ImGuiKey_Backspace, true);
    draw();
    io.AddKeyEvent(ImGuiKey_Backspace, false);
    draw();
    EXPECT_TRUE(ui.find("OK")->disabled());  // emptied
    io.AddInputCharactersUTF8("Arcade");
    draw();
    draw();
    EXPECT_FALSE(ui.find("OK")->disabled());
    click(*ui.find("OK"));
    EXPECT_STREQ(m->gamepad_name[0], "Arcade");
    draw();
    EXPECT_EQ(ui.find("##rename_pad"), nullptr);
}

// 75 stored opens the range to 100; at 40 it is back to 50 on the next frame.
TEST_F(ControllerConfig, DeadzoneRangeFollowsTheStoredValue) {
    EXPECT_EQ(cfg_deadzone_max(50), 50);
    EXPECT_EQ(cfg_deadzone_max(51), 100);
    m->settings.deadzone_pct[0] = 75;
    draw();
    UiItem dz = *ui.find("##dz");
    UiItem right_end = dz;
    right_end.x0 = right_end.x1 - 2;
    click(right_end);
    EXPECT_GE(m->settings.deadzone_pct[0], 95);  // the top of 0..100

    m->settings.deadzone_pct[0] = 40;
    draw();
    dz = *ui.find("##dz");
    right_end = dz;
    right_end.x0 = right_end.x1 - 2;
    click(right_end);
    EXPECT_GE(m->settings.deadzone_pct[0], 45);
    EXPECT_LE(m->settings.deadzone_pct[0], 50);  // the top of 0..50
}

// The runtime's controller options: mouse options only for the PS1 mouse,
// the JogCon option only for a gamepad named so in any case; all disabled
// while mods cannot change.
TEST_F(ControllerConfig, RuntimeControllerOptions) {
    serve_options({"controller.rumble", "controller.mouse_speed",
                   "controller.experimental_jogcon_force_feedback_invert", "video.fast_boot"});
    const struct {
        int source;
        const char* name;
        bool mouse, jogcon;
    } cases[] = {
        {1, "", false, false},
        {3, "", true, false},
        {2, "JOGCON wheel", false, true},
        {2, "Namco JogCon", false, true},
        {2, "Jog pad", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg_controller_option_listed("controller.mouse_speed", c.source, c.name), c.mouse);
        EXPECT_EQ(cfg_controller_option_listed("controller.experimental_jogcon_force_feedback_invert", c.source,
                                               c.name),
                  c.jogcon);
        m->settings.input_source[0] = c.source;
        std::snprintf(m->settings.device_guid[0], 40, "%s", c.source == 2 ? "03000000aaaa00000000000000000009" : "");
        std::snprintf(m->gamepad_name[0], 64, "%s", c.name);
        draw();
        EXPECT_NE(ui.find("controller.rumble label"), nullptr) << c.name;
        EXPECT_EQ(ui.find("controller.mouse_speed label") != nullptr, c.mouse) << c.source << " " << c.name;
        EXPECT_EQ(ui.find("controller.experimental_jogcon") != nullptr, c.jogcon) << c.source << " " << c.name;
        EXPECT_EQ(ui.find("video.fast_boot label"), nullptr);
    }
    m->settings.input_source[0] = 1;
    draw();
    const UiItem* row = ui.find("controller.rumble label");
    ASSERT_NE(row, nullptr);
    const bool open_mods = !row->disabled();
    m->image_selected = false;
    m->image_path[0] = '\0';
    draw();
    ASSERT_NE(ui.find("controller.rumble label"), nullptr);
    EXPECT_TRUE(open_mods);
    EXPECT_TRUE(ui.find("controller.rumble label")->disabled());
}

TEST_F(ControllerConfig, MouseCardForAKeyboardSource) {
    const struct {
        bool offered;
        int source;
        bool shown;
    } cases[] = {{true, 1, true}, {true, 2, false}, {false, 1, false}};
    for (const auto& c : cases) {
        m->keyboard_mouse_offered = c.offered;
        m->settings.input_source[0] = c.source;
        draw();
        EXPECT_EQ(line("MOUSE"), c.shown) << c.offered << " " << c.source;
        EXPECT_EQ(ui.find("##msens") != nullptr, c.shown);
    }
    m->keyboard_mouse_offered = true;
    m->settings.input_source[0] = 1;
    draw();
    EXPECT_EQ(ui.count("##mbtn"), 3);
    EXPECT_FLOAT_EQ(ui.find("##msens")->w(), 200.0f);
    click(*ui.find("Invert Y"));
    EXPECT_EQ(m->settings.mouse_invert_y, 1);
    EXPECT_EQ(m->settings.mouse_invert_x, 0);
}

TEST(ControllerMotion, OutputAndPlayerOnePad) {
    const struct {
        float rate, sens, out;
    } outputs[] = {{1.0f, 1.0f, -128.0f}, {-2.0f, 0.5f, 128.0f}, {10.0f, 4.0f, -1536.0f}, {-10.0f, 4.0f, 1536.0f},
                   {0.0f, 2.0f, 0.0f}};
    for (const auto& o : outputs) EXPECT_FLOAT_EQ(cfg_gyro_output(o.rate, o.sens), o.out) << o.rate;

    LauncherGamepadReport pads[2]{};
    pads[0].id = 4;
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", "aaaa");
    pads[1].id = 7;
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "%s", "bbbb");
    const struct {
        int source, id;
        const char* guid;
        int want;  // index into pads, -1 none
    } cases[] = {
        {2, 7, "", 1},        // instance id only
        {2, 99, "aaaa", 0},   // the GUID
        {2, 99, "", -1},      // neither
        {1, 4, "aaaa", -1},   // not a gamepad source
        {2, 4, "bbbb", 0},    // the first match wins
    };
    for (const auto& c : cases) {
        auto m = std::make_unique<LauncherModel>();
        m->settings.input_source[0] = c.source;
        m->gamepad_id[0] = c.id;
        std::snprintf(m->settings.device_guid[0], 40, "%s", c.guid);
        const LauncherGamepadReport* got = cfg_player1_pad(m.get(), pads, 2);
        EXPECT_EQ(got, c.want < 0 ? nullptr : &pads[c.want]) << c.id << " " << c.guid;
    }
}

TEST_F(ControllerConfig, MotionCardForPlayerOneWithGyro) {
    m->pad_gyro = true;
    draw();
    EXPECT_TRUE(line("MOTION"));
    EXPECT_TRUE(line("No gyro controller detected"));
    EXPECT_TRUE(line("Output +0 / 1536   Sensor +0.00 rad/s"));
    EXPECT_NE(ui.find("##gyro_meter"), nullptr);
    m->capture_player = 1;
    draw();
    EXPECT_FALSE(line("MOTION"));
    // The camera card waits for a provider that marks a feature.
    m->capture_player = 0;
    draw();
    EXPECT_EQ(child("cfg_camera"), nullptr);
}

// Cards of other games: the 3D camera for a feature carrying the camera
// mark, and the Zapper.
TEST_F(ControllerConfig, CameraAndZapperCards) {
    std::snprintf(g_extra.package_id, sizeof g_extra.package_id, "%s", "voxel.mod");
    std::snprintf(g_extra.id, sizeof g_extra.id, "%s", "voxel");
    g_extra.reserved = 1;
    g_extra.enabled = 0;
    draw();
    EXPECT_EQ(child("cfg_camera"), nullptr);  // marked but off
    g_extra.enabled = 1;
    draw();
    ASSERT_NE(child("cfg_camera"), nullptr);
    EXPECT_EQ(ui.count("###cam"), 0);  // labels carry the key text first
    int keys = 0;
    for (const UiItem& it : ui.items()) keys += it.label.find("###cam") != std::string::npos;
    EXPECT_EQ(keys, 12);
    m->capture_player = 1;
    draw();
    EXPECT_EQ(child("cfg_camera"), nullptr);  // player 1 only
    m->capture_player = 0;
    g_extra.enabled = 0;  // room for the Zapper card in the frame

    m->zapper_offered = true;
    draw();
    EXPECT_TRUE(line("ZAPPER (LIGHT GUN)"));
    click(*ui.find("Show crosshair"));
    EXPECT_TRUE(m->zapper_crosshair);
    EXPECT_FALSE(m->zapper_mouse);
}

TEST_F(ControllerConfig, ShortcutCardHostAndPlayerTwo) {
    offer_shortcuts();
    draw();
    EXPECT_TRUE(line("HOST SHORTCUTS"));
    EXPECT_TRUE(line("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    ASSERT_NE(ui.find("(unbound)###key"), nullptr);
    EXPECT_FALSE(ui.find("(unbound)###key")->disabled());
    m->assist_tools_offered = true;
    m->capture_player = 1;
    draw();
    EXPECT_TRUE(line("ASSIST SHORTCUTS"));
    EXPECT_TRUE(line("Host shortcuts fire from Player 1's controller."));
    EXPECT_TRUE(ui.find("(unbound)###key")->disabled());
    m->assist_action_count = 0;
    draw();
    EXPECT_EQ(child("cfg_assist_binds"), nullptr);
}

// Typed speeds are clamped to 1.0..5.0 and stored in units of the scale.
TEST_F(ControllerConfig, FastForwardSpeed) {
    const struct {
        float typed;
        int stored;
    } cases[] = {{9.9f, 50}, {0.2f, 10}, {2.34f, 23}, {std::nanf(""), -1}, {INFINITY, -1}};
    for (const auto& c : cases) EXPECT_EQ(cfg_fast_forward_entry(c.typed, 10), c.stored) << c.typed;

    offer_shortcuts();
    m->fast_forward_scale = 10;
    m->fast_forward_min = 10;
    m->fast_forward_max = 50;
    m->settings.fast_forward_speed = 20;
    draw();
    ASSERT_NE(ui.find("##ff_slider"), nullptr);
    EXPECT_FLOAT_EQ(ui.find("##ff_slider")->w(), 220.0f);
    click(*ui.find("4x"));
    EXPECT_EQ(m->settings.fast_forward_speed, 40);
    draw();
    click(*ui.find("+"));
    EXPECT_EQ(m->settings.fast_forward_speed, 41);
    m->settings.fast_forward_speed = 50;
    draw();
    click(*ui.find("+"));  // 5.1 is past the top
    EXPECT_EQ(m->settings.fast_forward_speed, 50);
    m->fast_forward_scale = 1;
    draw();
    EXPECT_EQ(ui.find("##ff_slider"), nullptr);
}

// ---- the pak and solar panels ----

int g_inspect_result = 0;
int32_t inspect(const char*, const char*, void* out) {
    if (g_inspect_result) {
        LauncherTpakInfo info{};
        std::snprintf(info.title, sizeof info.title, "%s", "POCKET MONSTERS");
        std::snprintf(info.save_description, sizeof info.save_description, "%s", "Battery 32 KiB");
        std::snprintf(info.cart_id, sizeof info.cart_id, "%s", "APSJ");
        info.colour = 2;
        std::memcpy(out, &info, sizeof info);
    }
    return g_inspect_result;
}

class PakPanels : public testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfileN64;
        m->player_count = 4;
        m->pak_port_limit = 4;
        m->tpak_inspect = inspect;
        m->hide_player_tabs = true;
        g_inspect_result = 0;
        rui_set_text_probe(on_line);
        solar_panel_test_reset();
    }
    void TearDown() override {
        rui_set_text_probe(nullptr);
        pickers_test_set_native(nullptr);
    }
    // The host window's width is the display's, as in ui.click.
    void draw(const std::function<void()>& fn, float width = 0) {
        ui.frame(fn, width);
        g_lines.clear();
        ui.frame(fn, width);
    }
    bool line(const std::string& text) const {
        for (const auto& l : g_lines)
            if (l == text) return true;
        return false;
    }
    std::unique_ptr<LauncherModel> m;
    kxtest::HeadlessUi ui{1400, 1000};
};

TEST_F(PakPanels, NeverDrawnForPs1) {
    auto psx = std::make_unique<LauncherModel>();
    psx->profile = &kSystemProfilePsx;
    psx->player_count = 2;
    psx->hide_player_tabs = true;
    psx->settings.pak_enabled[0] = 1;
    EXPECT_EQ(launcher_model_pak_ports(psx.get()), 0);
    EXPECT_EQ(avail_tpak(psx.get()), 0);
    EXPECT_EQ(avail_solar(psx.get()), 0);
    for (const char* const* list : {kSystemProfilePsx.panels_dashboard, kSystemProfilePsx.panels_settings,
                                    kSystemProfilePsx.panels_controller})
        for (; list && *list; ++list) {
            EXPECT_STRNE(*list, "tpak");
            EXPECT_STRNE(*list, "solar");
        }
    draw([&] {
        panel_controller_config_draw(psx.get(), &ui.theme);
        panel_tpak_draw(psx.get(), &ui.theme);
        EXPECT_EQ(cfg_card_pak(psx.get(), &ui.theme, 0), 0);
    });
    EXPECT_EQ(ui.find("##pakkind"), nullptr);
    EXPECT_EQ(ui.find("Insert cartridge..."), nullptr);
}

// The dashboard's controller card offers the pak picker where ports exist.
TEST_F(PakPanels, ControllerPagePicker) {
    m->hide_player_tabs = false;
    draw([&] { panel_controller_draw(m.get(), &ui.theme); });
    EXPECT_NE(ui.find("##pakkind"), nullptr);
    auto psx = std::make_unique<LauncherModel>();  // the PS1 game offers no pak ports
    psx->profile = &kSystemProfilePsx;
    psx->player_count = 2;
    draw([&] { panel_controller_draw(psx.get(), &ui.theme); });
    EXPECT_NE(ui.find("##src"), nullptr);
    EXPECT_EQ(ui.find("##pakkind"), nullptr);
}

// Picking the kind, an empty pak, a cartridge the game could not inspect,
// one it could, and Remove keeping the pak on.
TEST_F(PakPanels, TransferPakCard) {
    m->capture_player = 1;
    const auto card = [&] { cfg_card_pak(m.get(), &ui.theme, 1); };
    char heading[64];
    EXPECT_STREQ(pak_card_heading(m.get(), 1, heading, sizeof heading), "PLAYER 2 - NONE");
    draw(card);
    ASSERT_NE(ui.find("##pakkind"), nullptr);
    EXPECT_TRUE(line("CONTROLLER PAK"));
    EXPECT_EQ(ui.find("Insert cartridge..."), nullptr);
    ui.click(*ui.find("##pakkind"), card);
    draw(card);
    ASSERT_NE(ui.find("Transfer Pak"), nullptr);
    ui.click(*ui.find("Transfer Pak"), card);
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 1));
    EXPECT_STREQ(pak_card_heading(m.get(), 1, heading, sizeof heading), "PLAYER 2 - TRANSFER PAK");
    draw(card);
    EXPECT_TRUE(line("Empty"));
    EXPECT_TRUE(line("No cartridge"));
    ASSERT_NE(ui.find("Insert cartridge..."), nullptr);

    // The picker's request, answered with a cartridge the game cannot read.
    static std::string s_title, s_patterns;
    static PickerNative native{};
    native.available = [] { return 1; };
    native.pick_file = [](const char* title, const char* const* patterns, int count, const char*, char* buf,
                          size_t size) {
        s_title = title;
        s_patterns.clear();
        for (int i = 0; i < count; ++i) s_patterns += std::string(patterns[i]) + " ";
        std::snprintf(buf, size, "%s", "/carts/blue version.gbc");
        return 1;
    };
    pickers_test_set_native(&native);
    ui.click(*ui.find("Insert cartridge..."), card);
    draw(card);
    EXPECT_EQ(s_title, "Select Game Boy cartridge");
    EXPECT_EQ(s_patterns, "*.gb *.gbc ");
    EXPECT_STREQ(m->settings.pak_rom_path[1], "/carts/blue version.gbc");
    EXPECT_TRUE(line("blue version.gbc"));
    EXPECT_TRUE(line("No save data"));
    EXPECT_NE(ui.find("Change cartridge..."), nullptr);
    EXPECT_TRUE(line("Default (runtime chooses)"));

    g_inspect_result = 1;
    launcher_model_set_tpak_rom(m.get(), 1, "/carts/pm.gb");
    draw(card);
    EXPECT_TRUE(line("POCKET MONSTERS"));
    EXPECT_TRUE(line("Battery 32 KiB  \xC2\xB7  ID APSJ"));

    ui.click(*ui.find("Remove"), card);
    draw(card);
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 1));
    EXPECT_TRUE(line("Empty"));
    EXPECT_TRUE(line("No cartridge"));
    EXPECT_NE(ui.find("Insert cartridge..."), nullptr);
}

// Three paks with room for two cards: the third starts a second row.
TEST_F(PakPanels, PakPanelRows) {
    const struct {
        float width, gap;
        int cards, want;
    } cols[] = {{700, 12, 3, 2}, {1000, 12, 3, 3}, {200, 12, 3, 1}, {1400, 12, 2, 2}, {612, 12, 4, 2}};
    for (const auto& c : cols) EXPECT_EQ(tpak_columns(c.width, c.gap, c.cards), c.want) << c.width;

    for (int p : {0, 1, 3}) m->settings.pak_enabled[p] = 1;
    EXPECT_EQ(avail_tpak(m.get()), 1);
    draw([&] { panel_tpak_draw(m.get(), &ui.theme); }, 700);
    std::vector<UiItem> cards;
    for (const UiItem& it : ui.items())
        if (it.label.find("/pk") != std::string::npos && it.label.find("/pak") == std::string::npos)
            cards.push_back(it);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_FLOAT_EQ(cards[0].y0, cards[1].y0);
    EXPECT_GT(cards[1].x0, cards[0].x1);
    EXPECT_GT(cards[2].y0, cards[0].y1);
    EXPECT_FLOAT_EQ(cards[2].x0, cards[0].x0);
    m->hide_player_tabs = false;
    EXPECT_EQ(avail_tpak(m.get()), 0);  // the controller panel is shown instead
}

TEST_F(PakPanels, SolarSensor) {
    m->solar_offered = true;
    EXPECT_EQ(avail_solar(m.get()), 1);
    std::snprintf(m->settings.solar_zip, sizeof m->settings.solar_zip, "%s", "10115");
    const auto panel = [&] { panel_solar_draw(m.get(), &ui.theme); };
    draw(panel);
    EXPECT_TRUE(line("SOLAR SENSOR") || ui.find("Live \xE2\x9C\x93"));
    ASSERT_NE(ui.find("Live \xE2\x9C\x93"), nullptr);
    EXPECT_TRUE(line("10115"));
    EXPECT_TRUE(line("us"));  // no country stored
    EXPECT_NE(ui.find("##solarfullsun"), nullptr);
    EXPECT_EQ(m->settings.solar_full_sun, 0);  // shown as 900, not stored

    // Cancel keeps the stored code; Save stores the typed one.
    for (const bool save : {false, true}) {
        ui.click(*ui.find("Edit"), panel);
        draw(panel);
        ASSERT_NE(ui.find("##solarzip"), nullptr);
        ui.click(*ui.find("##solarzip"), panel);
        ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
        ImGui::GetIO().AddKeyEvent(ImGuiKey_A, true);
        draw(panel);
        ImGui::GetIO().AddKeyEvent(ImGuiKey_A, false);
        ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
        ImGui::GetIO().AddInputCharactersUTF8("80331");
        draw(panel);
        draw(panel);
        ui.click(*ui.find(save ? "Save" : "Cancel"), panel);
        draw(panel);
        EXPECT_EQ(ui.find("##solarzip"), nullptr);
        EXPECT_STREQ(m->settings.solar_zip, save ? "80331" : "10115");
    }

    const UiItem sun = *ui.find("##solarfullsun");
    UiItem left = sun;
    left.x1 = left.x0 + 2;
    ui.click(left, panel);
    EXPECT_GE(m->settings.solar_full_sun, 300);
    EXPECT_LE(m->settings.solar_full_sun, 320);

    ui.click(*ui.find("Fixed"), panel);
    EXPECT_EQ(m->settings.solar_source, 1);
    draw(panel);
    EXPECT_NE(ui.find("Fixed \xE2\x9C\x93"), nullptr);
    EXPECT_NE(ui.find("##solarlevel"), nullptr);
    EXPECT_EQ(ui.find("##solarzip"), nullptr);
}

// ---- small goldens: one column windowed, two columns borderless ----

TEST(ControllerConfigGolden, OneAndTwoColumns) {
    const struct {
        int fullscreen, width, height;
        const char* golden;
    } cases[] = {{0, 900, 760, "controller_config_windowed"}, {2, 1600, 700, "controller_config_borderless"}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.width, c.height);
        h.model->player_count = 2;
        h.model->view = 2;
        h.model->settings.fullscreen = c.fullscreen;
        h.model->settings.input_source[0] = 1;
        h.model->keyboard_mouse_offered = true;
        h.model->assist_action_count = 2;
        h.model->shortcut_labels = kShortcuts;
        std::string result = "not compared";
        h.run([&](int f) {
            if (f != 4) return;
            const testing::AssertionResult r = h.matches_golden(c.golden);
            result = r ? "" : r.message();
            h.quit();
        });
        EXPECT_EQ(result, "") << c.golden;
    }
}

}  // namespace
}  // namespace launcher_controller_config_test
