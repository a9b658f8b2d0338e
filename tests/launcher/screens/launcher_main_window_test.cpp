// The launcher's main window in a real window: navigation between the views,
// the lobby sync, the dashboard columns, PLAY and its tooltips.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/launcher_start_from.h"
#include "launcher/screens/launcher_start_list.h"
#include "support/launcher_screen_harness.h"
#include "support/png_write.h"

namespace {

// Clicks the item whose label starts with `label` on frame 1 and returns the
// model's view once the click is over; -1 when the item is missing.
int view_after_click(kxtest::LauncherScreenHarness& h, const std::string& label) {
    bool found = false;
    h.run([&](int f) {
        if (f == 1) {
            const kxtest::ScreenItem* it = h.find(1, label);
            if (!it) return h.quit();
            found = true;
            const float r = h.platform.pixel_ratio;
            h.click(it->cx() * r, it->cy() * r);
        } else if (f == 2) {
            h.release();
        } else if (f == 4) {
            h.quit();
        }
    });
    return found ? h.model->view : -1;
}

int32_t g_in_lobby = 0;
int32_t in_lobby(void*) { return g_in_lobby; }
int g_list_requests = 0;

TEST(LauncherMainWindow, ViewsMoveByTheirControls) {
    static const char kCredits[] = "Made by people";
    const struct {
        int view;
        bool mods, netplay, can_open_mods;
        const char* control;
        int to;
    } cases[] = {
        {0, false, false, false, "Settings", 1},
        {0, true, false, true, "Mods", 4},
        {0, true, false, false, "Mods", 0},  // disabled without a valid disc
        {0, false, false, false, "Assist Tools", 5},
        {0, false, false, false, "Credits", 6},
        {1, false, false, false, "< Back", 0},
        {2, false, false, false, "< Back", 0},
        {4, false, false, false, "< Back", 0},
        {6, false, false, false, "< Back", 0},
        {3, false, true, false, "< Back", 8},
        {9, false, true, false, "< Back", 8},
        {0, false, true, false, "NETPLAY", 8},
        {1, false, true, false, "NETPLAY", 8},
        {2, false, true, false, "NETPLAY", 8},
    };
    DidezoLauncherCModProvider provider{};
    DidezoLauncherCNetplayCallbacks np{};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        h.model->view = c.view;
        h.model->assist_tools_offered = true;
        h.model->credits_text = kCredits;
        if (c.mods) h.model->mod_provider = &provider;
        if (c.can_open_mods) {
            h.make_launchable();
            std::strcpy(h.model->image_path, "game.cue");
        }
        if (c.netplay) {
            h.model->netplay_offered = true;
            h.model->netplay_callbacks = &np;
            // A named player: the lobby browser would otherwise ask for a name first.
            std::strcpy(h.model->player_name, "Ann");
        }
        EXPECT_EQ(view_after_click(h, c.control), c.to) << c.view << " " << c.control;
    }
}

TEST(LauncherMainWindow, HeaderButtonsAndDisabledMods) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    DidezoLauncherCModProvider provider{};
    h.model->mod_provider = &provider;
    h.model->assist_tools_offered = true;
    h.model->credits_text = "c";
    std::string tip;
    h.run([&](int f) {
        if (f == 1) {
            const char* names[] = {"Settings", "Mods", "Assist Tools", "Credits"};
            float x = -1;
            for (const char* n : names) {
                const kxtest::ScreenItem* it = h.find(1, n);
                ASSERT_NE(it, nullptr) << n;
                EXPECT_FLOAT_EQ(it->x1 - it->x0, 110) << n;
                EXPECT_FLOAT_EQ(it->y1 - it->y0, 34) << n;
                if (x >= 0) {
                    EXPECT_FLOAT_EQ(it->x0 - x, 6) << n;
                }
                x = it->x1;
            }
            const kxtest::ScreenItem* mods = h.find(1, "Mods");
            EXPECT_TRUE(mods->disabled());
            const float r = h.platform.pixel_ratio;
            h.click(mods->cx() * r, mods->cy() * r);
        } else if (f == 3) {
            if (const kxtest::ScreenItem* mods = h.find(3, "Mods")) tip = mods->tooltip;
            h.release();
            h.quit();
        }
    });
    EXPECT_EQ(tip, "Please select a valid game disc first.");
    EXPECT_EQ(h.model->view, 0);
}

TEST(LauncherMainWindow, LobbySync) {
    DidezoLauncherCNetplayCallbacks np{};
    np.in_lobby = in_lobby;
    np.request_list = [](void*) { ++g_list_requests; };
    const struct {
        bool slot;
        int32_t lobby;
        bool lan_room;
        int from, to;
    } cases[] = {
        {true, 1, false, 0, 7}, {true, 0, false, 7, 3}, {false, 0, true, 3, 7}, {false, 0, false, 7, 3},
        {true, 0, true, 0, 0},  // the slot decides over the LAN room flag
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h);
        np.in_lobby = c.slot ? in_lobby : nullptr;
        g_in_lobby = c.lobby;
        h.model->netplay_offered = true;
        h.model->netplay_callbacks = &np;
        h.model->view = c.from;
        h.model->lan_room_active = c.lan_room;
        h.model->list_requested = true;
        h.model->room_settings_open = h.model->room_mods_open = true;
        std::strcpy(h.model->player_name, "Ann");
        g_list_requests = 0;
        h.run([&](int f) {
            if (f == 1) h.quit();
        });
        EXPECT_EQ(h.model->view, c.to) << c.from;
        if (c.from == 7 && c.to == 3) {
            // The room browser asks for a fresh list at once.
            EXPECT_GE(g_list_requests, 1);
            EXPECT_FALSE(h.model->lan_room_active);
            EXPECT_FALSE(h.model->room_settings_open);
            EXPECT_FALSE(h.model->room_mods_open);
        }
    }
}

bool window_active(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, part)) return true;
    return false;
}

TEST(LauncherMainWindow, ColumnsFromAWidthOf820) {
    for (const int width : {819, 820}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, width, 600);
        bool left = false, right = false;
        float body_h = 0, avail = 0;
        h.run([&](int f) {
            if (f != 1) return;
            left = window_active("dash_l");
            right = window_active("dash_r");
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (w->Active && std::strstr(w->Name, "/body_")) body_h = w->Size.y;
            avail = float(h.platform.logical_height);
            h.quit();
        });
        EXPECT_EQ(left, width >= 820) << width;
        EXPECT_EQ(right, width >= 820) << width;
        EXPECT_GT(body_h, 80) << width;
        EXPECT_LT(body_h, avail - 92) << width;
    }
}

// The tabbed right column: panels in order without a leading gap, and the
// Start-from list at its end when there is no room for a third column.
TEST(LauncherMainWindow, TabbedRightColumn) {
    for (const bool hidden : {false, true}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 1100, 700);
        h.model->hide_player_tabs = hidden;
        h.model->start_from_offered = true;
        std::vector<float> panel_tops;
        float column_top = -1;
        bool list_in_column = false;
        h.run([&](int f) {
            if (f != 3) return;
            for (const kxtest::ScreenItem& it : h.items(3)) {
                const std::string& n = it.label;
                if (n.find("/dash_r_") == std::string::npos) continue;
                if (n.find("/", n.find("/dash_r_") + 1) == std::string::npos) column_top = it.y0;
                else if (n.find("##panel") != std::string::npos) panel_tops.push_back(it.y0);
                else if (const size_t s = n.find("/save_"); s != std::string::npos && n.find("/", s + 1) == std::string::npos)
                    panel_tops.push_back(it.y0);
                else if (n.find("/pc_tab_") != std::string::npos && n.find("/", n.find("/pc_tab_") + 1) == std::string::npos)
                    panel_tops.push_back(it.y0);  // the controller panel's card
                else if (n.find("/start_from_") != std::string::npos) list_in_column = true;
            }
            h.quit();
        });
        ASSERT_EQ(panel_tops.size(), hidden ? 1u : 2u) << hidden;
        EXPECT_FLOAT_EQ(panel_tops[0], column_top) << hidden;
        EXPECT_TRUE(list_in_column) << hidden;
    }
}

TEST(LauncherMainWindow, PlayStatesAndTooltips) {
    const struct {
        const char* name;
        void (*setup)(LauncherModel*);
        bool enabled;
        const char* tooltip;
    } cases[] = {
        {"no image", [](LauncherModel*) {}, false, "Select a valid ROM first"},
        {"size --",
         [](LauncherModel* m) {
             m->image_selected = true;
             std::strcpy(m->size_text, "--");
         },
         false, "Select a valid ROM first"},
        {"bios",
         [](LauncherModel* m) {
             m->bios_applies = true;
             m->bios_built_in = true;
         },
         false, "Select a valid BIOS first."},
        {"unverified disc",
         [](LauncherModel* m) {
             m->image_selected = true;
             std::strcpy(m->size_text, "650 MB");
             m->disc_verdict = 3;
         },
         false, nullptr},
        {"launchable", [](LauncherModel*) {}, true, ""},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        if (c.enabled) h.make_launchable();
        c.setup(h.model.get());
        bool disabled = false;
        std::string tip = "unset";
        h.run([&](int f) {
            if (f == 1) {
                const kxtest::ScreenItem* play = h.find(1, "##play");
                ASSERT_NE(play, nullptr);
                EXPECT_FLOAT_EQ(play->x1 - play->x0, 210);
                EXPECT_FLOAT_EQ(play->y1 - play->y0, 46);
                disabled = play->disabled();
                const float r = h.platform.pixel_ratio;
                h.click(play->cx() * r, play->cy() * r);
            } else if (f == 3) {
                if (const kxtest::ScreenItem* play = h.find(3, "##play")) tip = play->tooltip;
                h.release();
                h.quit();
            }
        });
        EXPECT_EQ(disabled, !c.enabled) << c.name;
        if (c.tooltip) {
            EXPECT_EQ(tip, c.tooltip) << c.name;
        } else {
            EXPECT_NE(tip.find("Select a verified"), std::string::npos) << c.name << ": " << tip;
        }
    }
}

// Small pictures: the dashboard header, and the footer's PLAY enabled,
// disabled and while a launch is announced.
TEST(LauncherMainWindow, HeaderAndFooterPictures) {
    const struct {
        const char* golden;
        bool launchable;
        int announce_at;  // frame whose hook requests the launch; -1 never
        kxtest::LauncherScreenHarness::Crop crop;
    } cases[] = {
        {"header_view0", false, -1, {0, 0, 640, 100}},
        {"footer_play_enabled", true, -1, {400, 300, 240, 100}},
        {"footer_play_disabled", false, -1, {400, 300, 240, 100}},
        {"footer_play_announced", true, 2, {400, 300, 240, 100}},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 640, 400);
        h.model->title = "Golden Game";
        if (c.launchable) h.make_launchable();
        std::string result = "not compared";
        h.run([&](int f) {
            if (f == c.announce_at) launcher_model_launch_request(h.model.get());
            if (f != 3) return;
            if (c.announce_at >= 0) {
                EXPECT_EQ(h.model->launch_state, 2) << c.golden;
            }
            const testing::AssertionResult r = h.matches_golden(c.golden, 6, c.crop);
            result = r ? "" : r.message();
            h.quit();
        });
        EXPECT_EQ(result, "") << c.golden;
    }
}

TEST(LauncherMainWindow, BiosBlockingPlayOpensThePrompt) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 600);
    h.make_launchable();
    h.model->bios_applies = true;
    h.model->bios_needs_prepare = true;
    std::strcpy(h.model->settings.bios_path, "bios.bin");
    bool popup = false;
    h.run([&](int f) {
        if (f == 1) {
            const kxtest::ScreenItem* play = h.find(1, "##play");
            ASSERT_NE(play, nullptr);
            EXPECT_FALSE(play->disabled());
            const float r = h.platform.pixel_ratio;
            h.click(play->cx() * r, play->cy() * r);
        } else if (f == 2) {
            h.release();
        } else if (f == 4) {
            popup = window_active("BIOS not ready to Play");
            h.quit();
        }
    });
    EXPECT_TRUE(h.model->bios_play_prompt_open);
    EXPECT_TRUE(popup);
    EXPECT_EQ(h.model->launch_state, 0);
}

TEST(LauncherMainWindow, FooterControls) {
    const struct {
        const char* control;
        void (*setup)(LauncherModel*);
        bool (*done)(const LauncherModel*);
    } cases[] = {
        {"QUIT GAME", [](LauncherModel* m) { m->game_running = true; },
         [](const LauncherModel* m) { return m->exit_request == 2; }},
        {"Skip launcher on boot", [](LauncherModel*) {}, [](const LauncherModel* m) { return m->skip_confirm_open; }},
        {"Record replay", [](LauncherModel* m) { m->record_replay_offered = true; },
         [](const LauncherModel* m) { return m->settings.record_replay != 0; }},
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        c.setup(h.model.get());
        EXPECT_GE(view_after_click(h, c.control), 0) << c.control;
        EXPECT_TRUE(c.done(h.model.get())) << c.control;
    }
}

// Backspace moves keyboard focus to the footer: NETPLAY when shown, else PLAY.
TEST(LauncherMainWindow, BackspaceFocusesTheFooter) {
    for (const bool netplay : {false, true}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 900, 600);
        DidezoLauncherCNetplayCallbacks np{};
        if (netplay) {
            h.model->netplay_offered = true;
            h.model->netplay_callbacks = &np;
        }
        std::string focused;
        h.run([&](int f) {
            if (f == 1) h.key(SDLK_BACKSPACE, true);
            if (f == 2) h.key(SDLK_BACKSPACE, false);
            if (f == 4) {
                const ImGuiID id = ImGui::GetCurrentContext()->NavId;
                for (const kxtest::ScreenItem& it : h.items(4))
                    if (it.id == id && !it.label.empty()) focused = it.label;
                h.quit();
            }
        });
        EXPECT_EQ(focused, netplay ? "NETPLAY" : "##play") << netplay;
    }
}

}  // namespace

namespace {

class StartFromScreen : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / "kx_start_from_screen";
        std::filesystem::create_directories(dir_);
        thumbs_ = (dir_ / "state.bin").string();
        std::vector<char> bytes(64 + 2 * 56 * 42 * 4, char(0x40));
        std::ofstream(thumbs_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void TearDown() override {
        start_thumbs_clear();
        std::filesystem::remove_all(dir_);
    }
    LauncherStartEntry entry(int kind, const char* label, uint32_t offset) const {
        LauncherStartEntry e{};
        e.kind = kind;
        std::snprintf(e.label, sizeof e.label, "%s", label);
        std::snprintf(e.thumb_path, sizeof e.thumb_path, "%s", thumbs_.c_str());
        e.thumb_offset = offset;
        e.thumb_width = 56;
        e.thumb_height = 42;
        return e;
    }
    std::filesystem::path dir_;
    std::string thumbs_;
};

TEST_F(StartFromScreen, RowsThumbnailsAndSelection) {
    // Tall enough that every row is on screen below the memory-card slots.
    for (const int width : {1400}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, width, 1000);
        h.model->start_from_offered = true;
        LauncherStartEntry e[3] = {entry(1, "Slot 1", 0), entry(1, "Slot 2", 64), entry(2, "Run", 0)};
        e[1].disc = 2;
        e[2].thumb_path[0] = '\0';
        e[2].codegen = 2;
        launcher_model_set_start_entries(h.model.get(), e, 3, nullptr);
        int reads_early = -1, reads_late = -1;
        const kxtest::ScreenItem* row = nullptr;
        h.run([&](int f) {
            // Nested children that size themselves (the card slots) settle
            // over a few frames.
            if (f == 5) {
                reads_early = start_thumbs_reads();
                EXPECT_NE(h.find(5, "##power_on"), nullptr);
                for (const char* id : {"##start0", "##start1"}) {
                    row = h.find(5, id);
                    ASSERT_NE(row, nullptr) << id;
                    EXPECT_FLOAT_EQ(row->y1 - row->y0, 58) << id;
                }
                const float r = h.platform.pixel_ratio;
                h.click(row->cx() * r, row->cy() * r);
            } else if (f == 6) {
                h.release();
            } else if (f == 8) {
                if (const char* shot = std::getenv("KX_TEST_SHOT")) {
                    int w = 0, hh = 0;
                    const std::vector<uint8_t> rgb = h.read_rgb(&w, &hh);
                    test_write_png_rgb(shot, w, hh, rgb);
                }
                reads_late = start_thumbs_reads();
                h.quit();
            }
        });
        // Two keys: one file at two offsets; the replay has no thumbnail.
        EXPECT_EQ(reads_early, 2) << width;
        EXPECT_EQ(reads_late, 2) << width;
        EXPECT_EQ(launcher_model_start_selected(h.model.get()), 1) << width;
        start_thumbs_clear();
    }
}

}  // namespace
