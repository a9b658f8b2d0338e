// The game panel: the room its cover gets, the disc verdict, the picking row,
// the disc selector, the cover gallery with its pixel budget and the identity
// panel; drawn headless, and two small goldens of the dashboard.
#include "launcher/screens/launcher_game_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/cover/launcher_cover.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace launcher_game_panel_test {
namespace {

std::unique_ptr<LauncherModel> psx_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->media_word = "Disc";
    return m;
}

void verified(LauncherModel* m, int verdict = 1) {
    m->image_selected = true;
    m->disc_verdict = verdict;
    std::strcpy(m->disc_serial, "SLUS-00594");
    std::strcpy(m->disc_region, "NTSC-U");
    m->disc_recognised = true;
}

TEST(GamePanel, CoverHeight) {
    static LauncherSystemProfile untabbed_disc = kSystemProfilePsx;
    untabbed_disc.tabbed_players = 0;
    static DidezoLauncherCDisc discs[2] = {};
    const struct {
        const char* name;
        void (*setup)(LauncherModel*);
        float dash, status, rom_note;
        bool builtin;
        float height;
    } cases[] = {
        {"disc", [](LauncherModel*) {}, 600, 0, 0, false, 580 - 372},
        {"serial note",
         [](LauncherModel* m) {
             verified(m, 3);
             m->disc_expected_kind = 2;
         },
         600, 0, 0, false, 580 - 420},
        {"tabbed set",
         [](LauncherModel* m) {
             m->discs = discs;
             m->disc_count = 2;
         },
         600, 0, 0, false, 580 - 372 - 92},
        {"untabbed set",
         [](LauncherModel* m) {
             m->profile = &untabbed_disc;
             m->discs = discs;
             m->disc_count = 2;
         },
         600, 0, 0, false, 580 - 372 - 62},
        {"battery save", [](LauncherModel* m) { m->native_save_offered = true; }, 600, 0, 0, false, 580 - 372 - 96},
        {"password", [](LauncherModel* m) { m->password_paths[2] = "pw.bin"; }, 600, 0, 0, false, 580 - 372 - 96},
        {"bios missing",
         [](LauncherModel* m) {
             m->bundled_bios_name = "SCPH-1001";
             m->bios_applies = true;
         },
         600, 0, 0, false, 580 - 372 - 110},
        {"msu-1", [](LauncherModel* m) { m->msu1_offered = true; }, 800, 0, 0, false, 780 - 372 - 198},
        {"built-in row", [](LauncherModel*) {}, 600, 0, 0, true, 580 - 372 - 84},
        {"status", [](LauncherModel*) {}, 600, 31, 0, false, 580 - 372 - 31},
        {"rom note", [](LauncherModel* m) { m->profile = &kSystemProfileSnes; }, 600, 0, 57, false, 580 - 198 - 57},
        {"rom note on a disc", [](LauncherModel*) {}, 600, 0, 57, false, 580 - 372},
        {"tall", [](LauncherModel*) {}, 2000, 0, 0, false, 368},
    };
    for (const auto& c : cases) {
        auto m = psx_model();
        c.setup(m.get());
        EXPECT_FLOAT_EQ(game_cover_height(m.get(), c.dash, 10, c.status, c.rom_note, c.builtin), c.height) << c.name;
    }
}

TEST(GamePanel, VerdictHeadlineAndChecklist) {
    const LauncherTheme th = launcher_theme_by_name("psx");
    const struct {
        const char* name;
        void (*setup)(LauncherModel*);
        const char* headline;
        int icon;
        const float* colour;
        std::vector<std::string> rows;  // "label=value mark" with mark -, v (ok), x (cross), X (red cross)
    } cases[] = {
        {"none", [](LauncherModel*) {}, "No disc selected", 3, th.text_muted,
         {"Serial=\xE2\x80\x94 -", "Region=\xE2\x80\x94 -", "ISO header=\xE2\x80\x94 -"}},
        {"verified", [](LauncherModel* m) { verified(m); }, "Disc verified", 0, th.good,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v"}},
        {"warnings", [](LauncherModel* m) { verified(m, 2); }, "Disc verified (warnings)", 1, th.warn,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v"}},
        {"refused serial",
         [](LauncherModel* m) {
             verified(m, 3);
             m->disc_expected_kind = 2;
             m->disc_recognised = false;
         },
         "Disc verification failed", 2, kRefusalRed,
         {"Serial=SLUS-00594 X", "Region=NTSC-U v", "ISO header=Mismatch x"}},
        {"refused by setup",
         [](LauncherModel* m) {
             verified(m, 3);
             m->setup_disc_refused = true;
         },
         "Disc verification failed", 2, kRefusalRed,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v",
          "Disc image=Not the image this kit was made from X"}},
        {"other verdict", [](LauncherModel* m) { verified(m, 7); }, "Disc not recognized", 3, th.warn,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v"}},
        {"tracks",
         [](LauncherModel* m) {
             verified(m);
             m->netplay_offered = true;
             m->disc_tracks = 3;
             m->disc_netplay_ok = 1;
         },
         "Disc verified", 0, th.good,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v", "Tracks=3 v"}},
        {"track note only",
         [](LauncherModel* m) {
             verified(m);
             m->netplay_offered = true;
             std::strcpy(m->disc_detail, "Audio tracks differ");
         },
         "Disc verified", 0, th.good,
         {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v", "Tracks=\xE2\x80\x94 x"}},
        {"no tracks, no note",
         [](LauncherModel* m) {
             verified(m);
             m->netplay_offered = true;
         },
         "Disc verified", 0, th.good, {"Serial=SLUS-00594 v", "Region=NTSC-U v", "ISO header=OK v"}},
    };
    for (const auto& c : cases) {
        auto m = psx_model();
        c.setup(m.get());
        const VerdictHeadline h = verdict_headline(m.get(), &th);
        EXPECT_STREQ(h.text, c.headline) << c.name;
        EXPECT_EQ(h.icon, c.icon) << c.name;
        EXPECT_EQ(h.colour, c.colour) << c.name;
        ChecklistRow rows[5];
        char tracks[16];
        const int n = verdict_checklist(m.get(), rows, tracks);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) {
            const char mark = !rows[i].mark ? '-' : rows[i].ok ? 'v' : rows[i].colour == kRefusalRed ? 'X' : 'x';
            got.push_back(std::string(rows[i].label) + "=" + rows[i].value + " " + mark);
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
    EXPECT_FLOAT_EQ(kRefusalRed[0], 0.945f);
    EXPECT_FLOAT_EQ(kRefusalRed[1], 0.322f);
    EXPECT_FLOAT_EQ(kRefusalRed[2], 0.322f);
}

int32_t verify_first(const char* path, DidezoLauncherCDiscVerify* out) {
    if (std::strcmp(path, "/discs/one.cue") != 0) return 0;
    std::strcpy(out->serial, "SLUS-01000");
    return 1;
}

TEST(GamePanel, CoverSerials) {
    DidezoLauncherCDisc discs[2] = {{0, nullptr, "/discs/one.cue"}, {0, nullptr, "/discs/two.cue"}};
    const struct {
        const char* first_path;
        int selected;
        bool verify;
        std::vector<std::string> serials;
    } cases[] = {
        {"/discs/one.cue", 1, true, {"SLUS-01001", "SLUS-01000"}},
        {"/discs/one.cue", 0, true, {"SLUS-01001"}},   // the first disc is the current one
        {"/discs/bad.cue", 1, true, {"SLUS-01001"}},   // the first disc does not verify
        {"/discs/one.cue", 1, false, {"SLUS-01001"}},  // no verify callback
    };
    for (const auto& c : cases) {
        auto m = psx_model();
        discs[0].path = c.first_path;
        m->discs = discs;
        m->disc_count = 2;
        m->disc_selected = c.selected;
        std::strcpy(m->disc_serial, "SLUS-01001");
        if (c.verify) m->disc_verify = verify_first;
        char out[4][16];
        const int n = cover_serials(m.get(), out);
        EXPECT_EQ(std::vector<std::string>(out, out + n), c.serials) << c.first_path << " " << c.selected;
    }
}

// A fake catalogue: texture sizes by file name, with counters.
struct FakeArt {
    std::map<std::string, std::vector<std::string>> by_serial;
    std::map<std::string, std::pair<int, int>> sizes;
    int scans = 0, loads = 0, released = 0;
    GameGalleryIo io() {
        GameGalleryIo io;
        io.scan = [this](const std::string&, const std::string& serial) {
            ++scans;
            return by_serial[serial];
        };
        io.load = [this](const std::string& path) {
            ++loads;
            const auto it = sizes.find(path);
            if (it == sizes.end()) return LauncherTexture{};
            return LauncherTexture{uint32_t(loads), it->second.first, it->second.second};
        };
        io.release = [this](LauncherTexture* t) {
            ++released;
            *t = LauncherTexture{};
        };
        return io;
    }
};

// The panel drawn headless in a dashboard 700 tall.
class GamePanelDraw : public testing::Test {
protected:
    void SetUp() override {
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
        game_gallery_clear();
        g_main_window_height = 700;
    }
    void TearDown() override {
        game_panel_run_end();
        game_gallery_test_set_io({});
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
        g_main_window_height = 0;
    }
    void draw() { panel_game_draw(m.get(), &ui.theme); }
    // Children that size themselves settle over a few frames; until then
    // their items are clipped.
    void frame() {
        for (int i = 0; i < 3; ++i) ui.frame([this] { draw(); }, 400, 1100);
    }
    void click(const std::string& label) {
        frame();
        const kxtest::UiItem* it = ui.find(label);
        ASSERT_NE(it, nullptr) << label;
        ui.click(*it, [this] { draw(); }, 400, 1100);
    }
    // Combos report no label: an item of the child "game" is found by the id
    // its label hashes to there.
    bool in_game_child(const char* label) const {
        for (const kxtest::UiItem& w : ui.items())
            if (w.label.rfind("##host/game_", 0) == 0) {
                const ImGuiID id = ImHashStr(label, 0, ImHashStr(w.label.c_str()));
                for (const kxtest::UiItem& it : ui.items())
                    if (it.id == id) return true;
            }
        return false;
    }
    std::unique_ptr<LauncherModel> m = psx_model();
    kxtest::HeadlessUi ui{900, 800};
    // A test that hands the gallery this catalogue leaves its textures to
    // TearDown, whose release still calls into it: it lives as long as the
    // fixture.
    FakeArt art;
};

TEST_F(GamePanelDraw, PickingRowAndDiscSelector) {
    DidezoLauncherCDisc discs[2] = {{0, nullptr, nullptr}, {0, nullptr, nullptr}};
    const struct {
        const char* name;
        int disc_count, selected;
        bool locked, failed;
        const char* browse;
        bool builtin, selector;
    } cases[] = {
        {"single", 1, 0, false, false, "Browse For Disc", false, false},
        {"set, disc 2", 2, 1, false, false, "Browse For Disc 2", false, true},
        {"locked", 2, 1, true, false, nullptr, false, false},
        {"picker failed", 1, 0, false, true, "Browse For Disc", true, false},
    };
    for (const auto& c : cases) {
        m = psx_model();
        m->discs = discs;
        m->disc_count = c.disc_count;
        m->disc_selected = c.selected;
        m->disc_selection_locked = c.locked;
        pickers_test_reset_failed();
        if (c.failed) {
            const PickerNative failing = {[] { return 1; },
                                          [](const char*, const char* const*, int, const char*, char*, size_t) {
                                              return -1;
                                          },
                                          nullptr, nullptr};
            pickers_test_set_native(&failing);
            ui_pick(m.get(), PickRequest{});
            pickers_test_set_native(nullptr);
            builtin_picker() = BuiltinPickerState{};
        }
        frame();
        const kxtest::UiItem* browse = ui.find("Browse For");
        if (c.browse) {
            ASSERT_NE(browse, nullptr) << c.name;
            EXPECT_EQ(browse->label, c.browse) << c.name;
            EXPECT_FLOAT_EQ(browse->h(), 34) << c.name;
        } else {
            EXPECT_EQ(browse, nullptr) << c.name;
        }
        EXPECT_EQ(ui.find("Browse For Disc (built-in)") != nullptr, c.builtin) << c.name;
        EXPECT_EQ(in_game_child("##disc_selection"), c.selector) << c.name;
    }
    // The built-in row goes straight to the browser, titled by the medium.
    click("Browse For Disc (built-in)");
    EXPECT_TRUE(builtin_picker().open);
    EXPECT_STREQ(builtin_picker().title, "Select Disc");
    EXPECT_EQ(builtin_picker().patterns, (std::vector<std::string>{"*.cue", "*.bin", "*.iso", "*.car", "*.chd"}));
}

TEST_F(GamePanelDraw, GalleryBudgetAndRebuild) {
    art.by_serial["SLUS-00594"] = {"front.png", "huge.png", "broken.png", "back.png"};
    art.by_serial["SLUS-00595"] = {"one.png"};
    art.sizes = {{"front.png", {4096, 4096}},  // 16,777,216
                 {"huge.png", {4096, 4097}},   // would pass 33,554,432
                 {"back.png", {4096, 4096}},   // fits exactly
                 {"one.png", {300, 400}}};
    game_gallery_test_set_io(art.io());
    verified(m.get());
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(art.scans, 1);  // frames without a serial change load nothing
    EXPECT_EQ(art.loads, 4);
    EXPECT_EQ(game_gallery().textures.size(), 2u);
    EXPECT_EQ(game_gallery().textures[1].height, 4096);
    EXPECT_EQ(art.released, 1);  // the one over budget
    ASSERT_NE(ui.find("##cover_previous"), nullptr);
    ASSERT_NE(ui.find("##cover_next"), nullptr);
    ASSERT_NE(ui.find("##enlarge_cover"), nullptr);
    // "previous" on the first wraps to the last.
    click("##cover_previous");
    EXPECT_EQ(game_gallery().index, 1);
    click("##cover_next");
    EXPECT_EQ(game_gallery().index, 0);

    std::strcpy(m->disc_serial, "SLUS-00595");
    frame();
    EXPECT_EQ(art.scans, 2);
    EXPECT_EQ(art.released, 3);
    EXPECT_EQ(game_gallery().textures.size(), 1u);
    EXPECT_EQ(game_gallery().index, 0);
    EXPECT_EQ(ui.find("##cover_previous"), nullptr);  // one image: no arrows
    click("##enlarge_cover");
    frame();
    EXPECT_TRUE(game_gallery().modal_open);
    EXPECT_NE(ui.find("Close"), nullptr);
    click("Close");
    EXPECT_FALSE(game_gallery().modal_open);
}

TEST_F(GamePanelDraw, ShortDashboardDrawsNoCover) {
    art.by_serial["SLUS-00594"] = {"front.png"};
    art.sizes = {{"front.png", {300, 400}}};
    game_gallery_test_set_io(art.io());
    verified(m.get());
    frame();
    const float margins = 2 * ImGui::GetStyle().WindowPadding.y;
    for (const float dash : {900.0f, 700.0f, 372 + margins + 96, 372 + margins + 95}) {
        g_main_window_height = dash;
        frame();
        const kxtest::UiItem* cover = ui.find("##enlarge_cover");
        if (dash - margins - 372 >= 96) {
            ASSERT_NE(cover, nullptr) << dash;
            EXPECT_FLOAT_EQ(cover->h(), std::min(dash - margins - 372, 368.0f)) << dash;
        } else {
            EXPECT_EQ(cover, nullptr) << dash;
        }
        // Beside a cover the corner buttons stack; without one they share the
        // first row, clear of the rows the disc check marks at the right.
        const kxtest::UiItem* fetch = ui.find("##cover_fetch");
        const kxtest::UiItem* icon = ui.find("##desk_icon");
        ASSERT_TRUE(fetch && icon) << dash;
        if (cover) EXPECT_GE(icon->y0, fetch->y1) << dash;
        else EXPECT_TRUE(icon->y0 == fetch->y0 && icon->x0 >= fetch->x1) << dash;
    }
}

// A serial problem's note is handed to the main window to scroll into view.
TEST_F(GamePanelDraw, SerialNoteIsRevealed) {
    verified(m.get(), 3);
    m->disc_expected_kind = 2;
    g_reveal_request = false;
    frame();
    EXPECT_TRUE(g_reveal_request);
    EXPECT_GT(g_reveal_bottom, g_reveal_top);
    g_reveal_request = false;
    m->disc_expected_kind = 0;  // no serial problem: no note to show
    frame();
    EXPECT_FALSE(g_reveal_request);
}

TEST_F(GamePanelDraw, ToastLastsEightSeconds) {
    frame();
    game_toast("Cover saved.");
    for (int f = 0; f < 60 * 8 - 2; ++f) ImGui::NewFrame(), ImGui::EndFrame();
    EXPECT_STREQ(game_toast_text(), "Cover saved.");
    for (int f = 0; f < 4; ++f) ImGui::NewFrame(), ImGui::EndFrame();
    EXPECT_STREQ(game_toast_text(), "");
    // The end of a launcher run drops a toast that still shows.
    game_toast("Fetching the cover...");
    game_panel_run_end();
    EXPECT_STREQ(game_toast_text(), "");
}

TEST_F(GamePanelDraw, FetchDisabledWithoutTheTool) {
    const char* saved = g_launcher_cover_curl;
    g_launcher_cover_curl = "/nonexistent/curl";
    game_panel_run_end();
    frame();
    g_launcher_cover_curl = saved;
    game_panel_run_end();
    const kxtest::UiItem* fetch = ui.find("##cover_fetch");
    ASSERT_NE(fetch, nullptr);
    EXPECT_TRUE(fetch->disabled());
    EXPECT_FALSE(ui.find("##desk_icon")->disabled());
}

TEST_F(GamePanelDraw, IdentityPanel) {
    EXPECT_EQ(avail_identity(m.get()), 0);
    m->identity_offered = true;
    EXPECT_EQ(avail_identity(m.get()), 1);
    for (int i = 0; i < 3; ++i) ui.frame([this] { panel_identity_draw(m.get(), &ui.theme); }, 400, 300);
    const kxtest::UiItem* name = ui.find("##identity_name");
    ASSERT_NE(name, nullptr);
    EXPECT_GT(name->w(), 300);
}

// The dashboard as the player first sees it, and with a verified disc.
TEST(GamePanelGolden, Dashboard) {
    for (const bool disc : {false, true}) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 820, 600);
        if (disc) {
            h.make_launchable();
            verified(h.model.get());
            std::strcpy(h.model->image_name, "Game (USA).cue");
        }
        std::string result = "not drawn";
        h.run([&](int f) {
            if (f != 4) return;
            const testing::AssertionResult r = h.matches_golden(disc ? "dashboard_verified" : "dashboard_no_disc");
            result = r ? "" : r.message();
            h.quit();
        });
        EXPECT_EQ(result, "") << disc;
    }
}

}  // namespace
}  // namespace launcher_game_panel_test
