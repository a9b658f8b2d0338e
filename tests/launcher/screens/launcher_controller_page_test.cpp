// The dashboard's controller panel: its two arrangements, pairing, the
// untabbed form, the input-source lists and pad types, and the netplay seat
// guess. Screens run in a real window under Xvfb with virtual gamepads.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/pad_binds_store.h"
#include "launcher/screens/launcher_controller_page.h"
#include "launcher/screens/launcher_screen_text.h"
#include "support/config_fixtures.h"
#include "support/launcher_screen_harness.h"
#include "support/scoped_env.h"

namespace launcher_controller_page_test {
namespace {

using kxtest::TempDir;

struct Txt {
    std::string text;
    const float* colour;
    float x0, y0, x1, y1;
};
std::vector<Txt> g_texts;
void on_text(const char* t, const float* c, float x0, float y0, float x1, float y1) {
    g_texts.push_back({t, c, x0, y0, x1, y1});
}
const Txt* text_of(const std::string& prefix) {
    for (const Txt& t : g_texts)
        if (t.text.compare(0, prefix.size(), prefix) == 0) return &t;
    return nullptr;
}

// Texts seen through the probe for the length of one test.
struct TextProbe {
    TextProbe() {
        g_texts.clear();
        rui_set_text_probe(on_text);
    }
    ~TextProbe() { rui_set_text_probe(nullptr); }
};

ImRect window_work(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, part)) return w->WorkRect;
    return ImRect();
}

void click_item(kxtest::LauncherScreenHarness& h, const kxtest::ScreenItem* it, int button = SDL_BUTTON_LEFT) {
    const float r = h.platform.pixel_ratio;
    h.click(it->cx() * r, it->cy() * r, button);
}

LauncherGamepadReport report(int id, const char* name, const char* guid) {
    LauncherGamepadReport r{};
    r.id = id;
    std::snprintf(r.name, sizeof r.name, "%.63s", name);
    std::snprintf(r.guid, sizeof r.guid, "%.39s", guid);
    return r;
}

std::string guid_text(SDL_JoystickID id) {
    char g[40] = "";
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), g, sizeof g);
    return g;
}

TEST(ControllerPanel, WideAndNarrowArrangements) {
    const struct {
        int window;
        bool wide;
        int source;
    } cases[] = {{1100, true, 0}, {1100, true, 1}, {460, false, 0}, {460, false, 1}};
    for (const auto& c : cases) {
        // One column stacks the card below the game panel: a tall window
        // keeps it in view.
        kxtest::ScopedEnv bounds("LNG_FORCE_USABLE_BOUNDS", "1600x1600");
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.window, c.wide ? 700 : 1400);
        TextProbe probe;
        h.model->player_count = 2;
        h.model->pad_mode_offered = h.model->per_player_pad_mode = true;
        h.model->settings.input_source[0] = c.source;
        const float s = h.theme.space_s;
        h.run([&](int f) {
            if (f == 3) {
                const ImRect work = window_work("player0");
                const float W = work.GetWidth();
                if (W <= 0) {
                    ADD_FAILURE() << "no card at " << c.window;
                    return h.quit();
                }
                EXPECT_EQ(W >= 480, c.wide) << W;
                float px0, py0, px1, py1;
                controller_panel_picture_rect(&px0, &py0, &px1, &py1);
                const kxtest::ScreenItem* type = h.find(3, "##padtype");
                const kxtest::ScreenItem* src = h.find(3, "##src");
                const kxtest::ScreenItem* conf = h.find(3, "Configure");
                if (!type || !src || !conf) {
                    ADD_FAILURE() << "items missing at " << c.window;
                    return h.quit();
                }
                EXPECT_FLOAT_EQ(conf->y1 - conf->y0, 32);
                if (c.wide) {
                    EXPECT_LE(px1 - px0, 132.01f);
                    EXPECT_LE(py1 - py0, 86.01f);
                    EXPECT_NEAR(px0, work.Min.x, 0.5f);
                    EXPECT_NEAR(type->x0, work.Min.x + 150, 0.5f);
                    EXPECT_NEAR(type->x1 - type->x0, 150, 0.5f);
                    EXPECT_NEAR(src->x1 - src->x0, std::min(W - 150 - s - 150, 300.0f), 1.0f);
                    EXPECT_NEAR(conf->x1 - conf->x0, 150, 0.5f);
                } else {
                    EXPECT_LE(px1 - px0, 120.01f);
                    EXPECT_LE(py1 - py0, 78.01f);
                    EXPECT_NEAR((px0 + px1) * 0.5f, (work.Min.x + work.Max.x) * 0.5f, 1.0f);
                    EXPECT_GT(type->y0, py1);
                    EXPECT_NEAR(type->x0, work.Min.x, 0.5f);
                    EXPECT_NEAR(type->x1 - type->x0, 0.4f * (W - s), 1.0f);
                    EXPECT_NEAR(src->x1 - src->x0, 0.6f * (W - s), 1.0f);
                    EXPECT_NEAR(conf->x1 - conf->x0, (W - s) * 0.5f, 1.0f);
                }
                const Txt* status = text_of(c.source ? "connected" : "not assigned");
                EXPECT_NE(status, nullptr);
                if (status) {
                    EXPECT_EQ(status->colour, c.source ? h.theme.good : h.theme.text_muted);
                    EXPECT_NEAR((status->y0 + status->y1) * 0.5f, conf->cy(), 1.0f);
                }
                EXPECT_EQ(text_of(c.source ? "not assigned" : "connected"), nullptr);
                EXPECT_NE(text_of("Type"), nullptr);
                EXPECT_NE(text_of("Input"), nullptr);
                h.quit();
            }
            g_texts.clear();
        });
    }
}

TEST(ControllerPanel, ConfigureOpensTheShownPlayer) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1100, 700);
    h.model->player_count = 2;
    h.model->player_tab = 1;
    h.run([&](int f) {
        if (f == 3) {
            const kxtest::ScreenItem* conf = h.find(3, "Configure");
            if (!conf) return h.quit();
            click_item(h, conf);
        } else if (f == 4) {
            h.release();
        } else if (f == 6) {
            h.quit();
        }
    });
    EXPECT_EQ(h.model->view, 2);
    EXPECT_EQ(h.model->capture_player, 1);
}

// One player: no player buttons; two: a button per player.
TEST(ControllerPanel, UntabbedPlayerButtons) {
    static LauncherSystemProfile untabbed = kSystemProfilePsx;
    untabbed.tabbed_players = 0;
    for (const int players : {1, 2}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1100, 700);
        h.model->profile = &untabbed;
        h.model->player_count = players;
        bool buttons = false, card = false;
        float height = 0;
        h.run([&](int f) {
            if (f != 3) return;
            const kxtest::ScreenItem* b = h.find(3, "PLAYER ");
            buttons = b != nullptr;
            if (b) height = b->y1 - b->y0;
            card = h.find(3, "##src") != nullptr && h.find(3, "Configure") != nullptr;
            h.quit();
        });
        EXPECT_EQ(buttons, players == 2);
        EXPECT_TRUE(card);
        if (buttons) {
            EXPECT_FLOAT_EQ(height, 30);
        }
    }
}

TEST(ControllerPanel, MousePairing) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1100, 700);
    TextProbe probe;
    h.model->player_count = 1;
    h.model->ps1_mouse_offered = true;
    h.model->pad_mode_offered = h.model->per_player_pad_mode = true;
    h.model->settings.input_source[0] = 3;
    h.model->settings.input_source[1] = 1;
    bool seen = false;
    h.run([&](int f) {
        if (f == 3) {
            std::vector<const kxtest::ScreenItem*> ports;
            for (const kxtest::ScreenItem& it : h.items(3))
                if (it.label == "##segment") ports.push_back(&it);
            if (ports.size() != 2u) {
                ADD_FAILURE() << ports.size() << " port buttons";
                return h.quit();
            }
            EXPECT_FLOAT_EQ(ports[0]->y1 - ports[0]->y0, 28);
            EXPECT_NEAR(ports[1]->x0 - ports[0]->x1, 4, 0.01f);
            EXPECT_NEAR(ports[0]->x1 - ports[0]->x0, ports[1]->x1 - ports[1]->x0, 0.01f);
            EXPECT_NE(h.find(3, "##pairpad"), nullptr);
            EXPECT_NE(text_of("Controller in port 2"), nullptr);
            EXPECT_NE(text_of("connected"), nullptr);
            seen = true;
            click_item(h, ports[1]);
        } else if (f == 4) {
            h.release();
        } else if (f == 6) {
            h.quit();
        }
        g_texts.clear();
    });
    EXPECT_TRUE(seen);
    // Port 2 takes the mouse; the keyboard moves to port 1.
    EXPECT_EQ(h.model->settings.input_source[1], 3);
    EXPECT_EQ(h.model->settings.input_source[0], 1);
}

// Opens player `tab`'s input combo and returns the items of its list.
struct ComboItems {
    std::vector<kxtest::ScreenItem> items;
    std::string pointer_tip;
};
ComboItems open_source_combo(kxtest::LauncherScreenHarness& h, const char* hover_label = nullptr) {
    ComboItems out;
    h.run([&](int f) {
        if (f == 3) {
            const kxtest::ScreenItem* src = h.find(3, "##src");
            if (!src) return h.quit();
            click_item(h, src);
        } else if (f == 4) {
            h.release();
        } else if (f == 6) {
            out.items = h.items(6);
            const kxtest::ScreenItem* hover = hover_label ? h.find(6, hover_label) : nullptr;
            if (!hover) return h.quit();
            h.move(hover->cx() * h.platform.pixel_ratio, hover->cy() * h.platform.pixel_ratio);
        } else if (f == 8) {
            if (const kxtest::ScreenItem* it = h.find(8, hover_label)) out.pointer_tip = it->tooltip;
            h.quit();
        }
    });
    return out;
}

const kxtest::ScreenItem* item_in(const ComboItems& c, const std::string& label) {
    for (const kxtest::ScreenItem& it : c.items)
        if (it.label == label) return &it;
    return nullptr;
}

// A pointer device on player 2 greys both pointer entries of player 1's list,
// not player 2's own; the tooltip shows on the last one, even disabled.
TEST(InputSources, OnePointerPlayer) {
    for (const int tab : {0, 1}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1100, 700);
        h.model->player_count = 2;
        h.model->ps1_mouse_offered = h.model->guncon_offered = true;
        h.model->settings.input_source[1] = 4;
        h.model->player_tab = tab;
        const ComboItems c = open_source_combo(h, "GunCon");
        const kxtest::ScreenItem* mouse = item_in(c, "PS1 Mouse");
        const kxtest::ScreenItem* gun = item_in(c, "GunCon");
        ASSERT_TRUE(mouse && gun) << tab;
        EXPECT_EQ(mouse->disabled(), tab == 0);
        EXPECT_EQ(gun->disabled(), tab == 0);
        EXPECT_EQ(c.pointer_tip,
                  "Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an off-screen shot.");
        const kxtest::ScreenItem* none = item_in(c, "(no gamepad connected)");
        ASSERT_NE(none, nullptr);
        EXPECT_TRUE(none->disabled());
    }
}

// Two identical virtual pads on a profile other than PS1.
TEST(InputSources, IdenticalPadsAreNumbered) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1100, 700);
    h.model->profile = &kSystemProfileSnes;
    h.model->player_count = 2;
    const SDL_JoystickID a = h.attach_pad("Twin Pad", 0x1234, 0x5678);
    const SDL_JoystickID b = h.attach_pad("Twin Pad", 0x1234, 0x5678);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(guid_text(a), guid_text(b));
    const ComboItems c = open_source_combo(h);
    EXPECT_NE(item_in(c, "Twin Pad"), nullptr);
    EXPECT_NE(item_in(c, "Twin Pad (2)"), nullptr);
    EXPECT_EQ(item_in(c, "(no gamepad connected)"), nullptr);
}

// A remembered PS1 pad that is not plugged in, and a plugged-in pad that
// player 2 already uses.
TEST(InputSources, RememberedAndTakenPs1Pads) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 1100, 700);
    TempDir dir;
    launcher_binds_load(h.model.get(), (dir.path() / "config.ini").c_str(), (dir.path() / "keybinds.ini").c_str());
    rui_psx_pad_binds_save_profile(launcher_binds_psx_input_path(), "0300aaaa000000000000000000000000", "Old Pad", 1,
                                   10);
    const SDL_JoystickID pad = h.attach_pad("Taken Pad", 0x2222, 0x3333);
    ASSERT_TRUE(pad);
    h.model->player_count = 2;
    launcher_model_set_source(h.model.get(), 1, 2, int(pad), "Taken Pad", guid_text(pad).c_str());
    const ComboItems c = open_source_combo(h);
    const kxtest::ScreenItem* old = item_in(c, "Old Pad (disconnected)");
    const kxtest::ScreenItem* taken = item_in(c, "Taken Pad");
    ASSERT_TRUE(old && taken);
    EXPECT_FALSE(old->disabled());
    EXPECT_TRUE(taken->disabled());
}

class SourceEntries : public testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        launcher_binds_load(m.get(), (dir.path() / "config.ini").c_str(), (dir.path() / "keybinds.ini").c_str());
    }
    std::vector<SourcePadEntry> entries(int player, const std::vector<LauncherGamepadReport>& pads) {
        std::vector<SourcePadEntry> out(kSourcePadMax);
        out.resize(size_t(source_pad_entries(m.get(), player, pads.data(), int(pads.size()), out.data())));
        return out;
    }
    TempDir dir;
    std::unique_ptr<LauncherModel> m;
};

TEST_F(SourceEntries, Ps1Labels) {
    const char* input = launcher_binds_psx_input_path();
    rui_psx_pad_binds_save_profile(input, "03000000aaaa00000000000000000001", "My Stick", 1, 10);
    rui_psx_pad_binds_remember(input, "03000000aaaa00000000000000000002", "Stored Name", 10);
    rui_psx_pad_binds_remember(input, "03000000aaaa00000000000000000003", "Away Pad", 10);
    const std::vector<LauncherGamepadReport> pads = {
        report(7, "SDL Stick", "03000000aaaa00000000000000000001"), report(8, "SDL Plain", "03000000aaaa00000000000000000002"), report(9, "Gamepad", "03000000aaaa00000000000000000004"),
        report(10, "Extra", ""),  // no GUID: not listed
    };
    const auto e = entries(0, pads);
    const struct {
        const char* guid;
        const char* text;
        bool connected;
    } want[] = {
        {"03000000aaaa00000000000000000001", "My Stick", true},             // a name the player chose wins
        {"03000000aaaa00000000000000000002", "SDL Plain", true},             // else the connected pad's own name
        {"03000000aaaa00000000000000000003", "Away Pad (disconnected)", false},
        {"03000000aaaa00000000000000000004", "Controller", true},
    };
    ASSERT_EQ(e.size(), std::size(want));
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_STREQ(e[i].guid, want[i].guid) << i;
        EXPECT_STREQ(e[i].text, want[i].text) << i;
        EXPECT_EQ(e[i].connected, want[i].connected) << i;
    }
}

TEST_F(SourceEntries, SelectionAndOtherPlayers) {
    const std::vector<LauncherGamepadReport> pads = {report(7, "A", "g-a"), report(8, "B", "g-b")};
    launcher_model_set_source(m.get(), 0, 2, 7, "A", "g-a");
    launcher_model_set_source(m.get(), 1, 2, 8, "B", "g-b");
    const auto mine = entries(0, pads);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_TRUE(mine[0].selected && !mine[0].disabled);
    EXPECT_TRUE(!mine[1].selected && mine[1].disabled);
    // A player beyond the shown ones takes nothing away.
    m->player_count = 1;
    const auto alone = entries(0, pads);
    EXPECT_FALSE(alone[1].disabled);
}

TEST_F(SourceEntries, OtherProfilesAndLimits) {
    m->profile = &kSystemProfileSnes;
    std::vector<LauncherGamepadReport> pads = {report(1, "Pad", "same"), report(2, "Pad", "same"),
                                               report(3, "", "other"), report(4, "Pad", "same")};
    auto e = entries(0, pads);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_STREQ(e[0].text, "Pad");
    EXPECT_STREQ(e[1].text, "Pad (2)");
    EXPECT_STREQ(e[2].text, "Controller");
    EXPECT_STREQ(e[3].text, "Pad (3)");
    // Player 2 holds the second twin: instances tell the twins apart.
    m->player_count = 2;
    launcher_model_set_source(m.get(), 1, 2, 2, "Pad", "same");
    e = entries(0, pads);
    EXPECT_FALSE(e[0].disabled);
    EXPECT_TRUE(e[1].disabled);
    pads.clear();
    char guid[40][40];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(guid[i], sizeof guid[i], "g%02d", i);
        pads.push_back(report(100 + i, "P", guid[i]));
    }
    EXPECT_EQ(entries(0, pads).size(), size_t(kSourcePadMax));
    EXPECT_TRUE(entries(0, {}).empty());
}

TEST(PadModes, Options) {
    static LauncherSystemProfile no_list = kSystemProfilePsx;
    no_list.id = "gen";
    no_list.pad_modes = nullptr;
    no_list.pad_mode_count = 0;
    const struct {
        const LauncherSystemProfile* profile;
        bool selectable, negcon;
        int fixed;
        std::vector<std::pair<int, std::string>> want;
    } cases[] = {
        {&kSystemProfilePsx, false, true, 2, {{2, "D-Pad"}}},
        {&kSystemProfilePsx, false, true, 1, {{1, "Analog"}}},
        {&kSystemProfilePsx, false, true, 0, {{0, "NeGcon"}}},
        {&kSystemProfilePsx, true, false, 2, {{1, "Auto"}}},
        {&kSystemProfilePsx, true, true, 2, {{1, "Auto"}, {3, "NeGcon"}}},
        {&no_list, true, true, 0, {{1, "Analog"}, {2, "D-Pad"}}},  // neGcon is the PS1's only
    };
    for (const auto& c : cases) {
        auto m = std::make_unique<LauncherModel>();
        m->profile = c.profile;
        m->pad_mode_offered = true;
        m->per_player_pad_mode = c.selectable;
        m->negcon_offered = c.negcon;
        m->default_pad_mode = c.fixed;
        PadModeOpt opts[kPadModeOptMax];
        const int n = pad_mode_options(m.get(), opts);
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < n; ++i) got.emplace_back(opts[i].mode, opts[i].label);
        EXPECT_EQ(got, c.want) << c.selectable << " " << c.fixed;
    }
}

// A keyboard player on a profile without a mode list: the combo reads D-Pad
// and its Analog item is disabled; the neGcon item explains itself.
TEST(PadModes, KeyboardWithoutModeListAndNegconTip) {
    static LauncherSystemProfile no_list = kSystemProfilePsx;
    no_list.pad_modes = nullptr;
    no_list.pad_mode_count = 0;
    for (const bool keyboard : {true, false}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1100, 700);
        h.model->profile = keyboard ? &no_list : &kSystemProfilePsx;
        h.model->player_count = 2;
        h.model->pad_mode_offered = h.model->per_player_pad_mode = true;
        h.model->negcon_offered = true;
        h.model->settings.input_source[0] = keyboard ? 1 : 2;
        h.model->settings.pad_mode[0] = 1;
        std::string preview, tip;
        const kxtest::ScreenItem* analog = nullptr;
        std::vector<kxtest::ScreenItem> items;
        h.run([&](int f) {
            if (f == 3) {
                const kxtest::ScreenItem* type = h.find(3, "##padtype");
                if (!type) return h.quit();
                click_item(h, type);
            } else if (f == 4) {
                h.release();
            } else if (f == 6) {
                items = h.items(6);
                const kxtest::ScreenItem* neg = h.find(6, "NeGcon");
                if (!neg) return h.quit();
                h.move(neg->cx() * h.platform.pixel_ratio, neg->cy() * h.platform.pixel_ratio);
            } else if (f == 8) {
                if (const kxtest::ScreenItem* neg = h.find(8, "NeGcon")) tip = neg->tooltip;
                h.quit();
            }
        });
        for (const kxtest::ScreenItem& it : items)
            if (it.label == (keyboard ? "Analog" : "Auto")) analog = &it;
        ASSERT_NE(analog, nullptr) << keyboard;
        EXPECT_EQ(analog->disabled(), keyboard);
        EXPECT_EQ(tip.rfind("Namco neGcon for racing games.", 0), 0u) << tip;
    }
}

// The shown value of the combo for the keyboard case, without a window.
TEST(PadModes, MappedModeShowsDigital) {
    static LauncherSystemProfile no_list = kSystemProfilePsx;
    no_list.pad_modes = nullptr;
    no_list.pad_mode_count = 0;
    auto m = std::make_unique<LauncherModel>();
    m->profile = &no_list;
    m->pad_mode_offered = m->per_player_pad_mode = true;
    m->settings.input_source[0] = 1;
    m->settings.pad_mode[0] = 1;
    // Analog cannot be chosen for the keyboard either.
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    PadModeOpt opts[kPadModeOptMax];
    ASSERT_EQ(pad_mode_options(m.get(), opts), 2);
    EXPECT_STREQ(opts[1].label, "D-Pad");
}

struct FakeRoom {
    DidezoLauncherCNetplayLaunch launch{};
    bool fills = false;
    const char* own_name = "";
    std::vector<DidezoLauncherCNetplayMember> members;
};
int32_t fill(void* u, DidezoLauncherCNetplayLaunch* out) {
    auto* r = static_cast<FakeRoom*>(u);
    if (!r->fills) return 0;
    *out = r->launch;
    return 1;
}
const char* name_of(void* u) { return static_cast<FakeRoom*>(u)->own_name; }
int32_t count(void* u) { return int32_t(static_cast<FakeRoom*>(u)->members.size()); }
int32_t member(void* u, int32_t i, DidezoLauncherCNetplayMember* out) {
    auto* r = static_cast<FakeRoom*>(u);
    if (i < 0 || size_t(i) >= r->members.size() || r->members[size_t(i)].slot == -99) return 0;
    *out = r->members[size_t(i)];
    return 1;
}
DidezoLauncherCNetplayMember room_member(const char* name, int slot) {
    DidezoLauncherCNetplayMember m{};
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.slot = slot;
    return m;
}

TEST(NetplaySeat, Guess) {
    const struct {
        const char* why;
        bool offered, user, fills;
        int active, slot;
        const char* model_name;
        const char* table_name;
        std::vector<DidezoLauncherCNetplayMember> members;
        int want;
    } cases[] = {
        {"launch record", true, true, true, 1, 2, "", "", {}, 2},
        {"netplay off", false, true, true, 1, 2, "", "", {}, 0},
        {"no user data", true, false, true, 1, 2, "", "", {}, 0},
        {"record not valid", true, true, true, 0, 2, "Ann", "", {room_member("Bob", 0), room_member("Ann", 1)}, 1},
        {"negative seat", true, true, true, 1, -1, "Ann", "", {room_member("Ann", 3)}, 3},
        {"table's name", true, true, false, 0, 0, "", "Cy", {room_member("Ann", 0), room_member("Cy", 5)}, 5},
        {"member without seat", true, true, false, 0, 0, "Cy", "", {room_member("Ann", 0), room_member("Cy", -1)}, 1},
        {"unfilled skipped", true, true, false, 0, 0, "Cy", "", {room_member("Cy", -99), room_member("Cy", 4)}, 4},
        {"exact names only", true, true, false, 0, 0, "cy", "", {room_member("Cy", 4)}, 0},
        {"nobody", true, true, false, 0, 0, "", "", {room_member("", 4)}, 0},
    };
    for (const auto& c : cases) {
        FakeRoom room;
        room.fills = c.fills;
        room.launch.active = c.active;
        room.launch.slot = c.slot;
        room.own_name = c.table_name;
        room.members = c.members;
        DidezoLauncherCNetplayCallbacks np{};
        np.user_data = c.user ? &room : nullptr;
        np.fill_launch = fill;
        np.player_name = name_of;
        np.member_count = count;
        np.member_get = member;
        auto m = std::make_unique<LauncherModel>();
        m->netplay_offered = c.offered;
        m->netplay_callbacks = &np;
        std::snprintf(m->player_name, sizeof m->player_name, "%s", c.model_name);
        EXPECT_EQ(np_guess_local_seat(m.get()), c.want) << c.why;
    }
}

TEST(NetplaySeat, CardHeading) {
    FakeRoom room;
    room.fills = true;
    room.launch.active = 1;
    room.launch.slot = 2;
    DidezoLauncherCNetplayCallbacks np{};
    np.user_data = &room;
    np.fill_launch = fill;
    auto m = std::make_unique<LauncherModel>();
    m->netplay_callbacks = &np;
    char out[64];
    EXPECT_STREQ(controller_card_heading(m.get(), 0, out, sizeof out), "PLAYER 1");
    m->netplay_offered = true;
    EXPECT_STREQ(controller_card_heading(m.get(), 0, out, sizeof out), "PLAYER 3 / NETPLAY");
    EXPECT_STREQ(controller_card_heading(m.get(), 1, out, sizeof out), "PLAYER 2");
}

// Small goldens: the PS1 panel in both arrangements.
TEST(ControllerPanel, Goldens) {
    const struct {
        int window;
        const char* golden;
    } cases[] = {{1100, "controller_panel_wide"}, {460, "controller_panel_narrow"}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, c.window, 700);
        h.model->player_count = 2;
        h.model->pad_mode_offered = h.model->per_player_pad_mode = true;
        h.model->settings.input_source[0] = 1;
        h.run([&](int f) {
            if (f != 5) return;
            ImRect r;
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (w->Active && std::strstr(w->Name, "pc_tab") && !std::strstr(w->Name, "player")) r = w->Rect();
            const testing::AssertionResult ok =
                h.matches_golden(c.golden, 6, {r.Min.x, r.Min.y, r.GetWidth(), r.GetHeight()});
            EXPECT_TRUE(ok) << c.golden;
            h.quit();
        });
    }
}

}  // namespace
}  // namespace launcher_controller_page_test
