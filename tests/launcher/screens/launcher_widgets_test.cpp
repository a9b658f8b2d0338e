// The panel registry, tab-row layout and shoulder steps, left shortening of
// texts, and the Start-from texts and thumbnails, without a window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_start_from.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_start_list.h"
#include "launcher/screens/launcher_widgets.h"

namespace launcher_widgets_test {
namespace {

TEST(LauncherPanels, RegistryOrderAndLookup) {
    const char* const order[] = {"game",  "controller", "identity", "save",    "tpak",
                                 "video", "audio",      "input",    "system",  "solar",
                                 "hotkeys", "controller_config"};
    const LauncherPanel* p = launcher_panels_all();
    for (const char* id : order) {
        ASSERT_NE(p->id, nullptr);
        EXPECT_STREQ(p->id, id);
        EXPECT_EQ(launcher_panel_find(id), p);
        ++p;
    }
    EXPECT_EQ(p->id, nullptr);
    EXPECT_EQ(p->draw, nullptr);
    for (const char* miss : {"Game", "", "game ", "gam"}) EXPECT_EQ(launcher_panel_find(miss), nullptr) << miss;
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
}

TEST(LauncherPanels, Availability) {
    auto m = std::make_unique<LauncherModel>();
    EXPECT_EQ(launcher_panel_available(nullptr, m.get()), 0);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), m.get()), 1);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("solar"), m.get()), 0);
    m->solar_offered = true;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("solar"), m.get()), 1);
    // Save: memory cards always, a native save only when offered, nothing without a profile.
    const LauncherPanel* save = launcher_panel_find("save");
    EXPECT_EQ(launcher_panel_available(save, m.get()), 0);
    m->profile = &kSystemProfilePsx;
    EXPECT_EQ(launcher_panel_available(save, m.get()), kSystemProfilePsx.save_panel == 2 ? 1 : 0);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 0);
    m->identity_offered = true;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 1);
    // The Transfer Pak panel needs the controller panel hidden.
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), m.get()), 0);
}

TEST(LauncherWidgets, TabColumnsFallBack) {
    const struct {
        int count, max_per_row;
        float tab_w, width;
        int cols;
    } cases[] = {
        {5, 4, 50, 400, 4},   // rows of 4 and 1
        {5, 4, 120, 400, 2},  // 4 do not fit: 2 columns
        {5, 4, 250, 400, 1},  // 2 do not fit either
        {2, 4, 250, 400, 1},  // the first try was already 2
        {1, 4, 500, 400, 1},
        {3, 0, 10, 400, 1},   // at least one column
    };
    for (const auto& c : cases)
        EXPECT_EQ(rui_tab_columns(c.count, c.max_per_row, c.tab_w, c.width, 4), c.cols)
            << c.count << " " << c.tab_w;
}

TEST(LauncherWidgets, ShoulderStep) {
    const struct {
        bool text, active, popup, face_left, right, left;
        int step;
    } cases[] = {
        {false, false, false, false, true, false, 1},  {false, false, false, false, false, true, -1},
        {false, false, false, false, true, true, 0},   {true, false, false, false, true, false, 0},
        {false, true, false, false, true, false, 0},   {false, false, true, false, true, false, 0},
        {false, false, false, true, true, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rui_tab_step(c.text, c.active, c.popup, c.face_left, c.right, c.left), c.step);
}

// The shoulder step wraps at both ends and keeps a selection in range.
TEST(LauncherWidgets, TabStepWraps) {
    ImGuiContext* ctx = ImGui::CreateContext();
    const LauncherTheme theme = launcher_theme_by_name("psx");
    launcher_fonts_build(&theme, 1.0f, LauncherFontPaths{});
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    const char* labels[] = {"P1", "P2", "P3", "P4", "P5"};
    const RuiPlayerTabsLook look = dash_tabs_look(&theme);
    const struct {
        int selected, step, result;
    } cases[] = {{4, 1, 0}, {0, -1, 4}, {2, 0, 2}, {9, 0, 4}, {-3, 1, 1}};
    for (const auto& c : cases) {
        ImGui::NewFrame();
        ImGui::Begin("tabs");
        EXPECT_EQ(rui_tab_rows("t", 5, c.selected, labels, nullptr, 400, look, 4, c.step), c.result)
            << c.selected << " " << c.step;
        ImGui::End();
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(ctx);
}

// Every UTF-8 character counts one unit wide.
float char_count(const char* s) {
    float n = 0;
    for (; *s; ++s) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80;
    return n;
}

TEST(LauncherWidgets, ElideLeft) {
    const struct {
        const char* text;
        float width;
        const char* out;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abc", 1, "\xE2\x80\xA6"},
        {"abcdef", 4, "\xE2\x80\xA6" "def"},
        // Never starts inside a character.
        {"/j\xC3\xA9u/\xC3\xA9t\xC3\xA9", 4, "\xE2\x80\xA6\xC3\xA9t\xC3\xA9"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_STREQ(elide_left_measured(c.text, c.width, out, sizeof out, char_count), c.out) << c.text;
    }
}

LauncherStartEntry entry(int kind, const char* label) {
    LauncherStartEntry e{};
    e.kind = kind;
    std::snprintf(e.label, sizeof e.label, "%s", label);
    e.mtime = -1;
    return e;
}

TEST(LauncherStartList, RowTexts) {
    LauncherStartEntry s = entry(1, "Slot 3");
    EXPECT_EQ(start_entry_title(s), "Slot 3");
    s.disc = 2;
    EXPECT_EQ(start_entry_title(s), "Slot 3 \xC2\xB7 Disc 2");
    LauncherStartEntry r = entry(2, "run");
    r.disc = 2;  // replays never name the disc in the title
    EXPECT_EQ(start_entry_title(r), "run");
    r.records = 3725 * 60;
    r.power_on = 1;
    const std::string sub = start_entry_subtitle(r);
    EXPECT_NE(sub.find("1:02 \xC2\xB7 from power-on"), std::string::npos) << sub;
    EXPECT_EQ(sub.find("not finished"), std::string::npos);
    r.power_on = 0;
    r.partial = 1;
    EXPECT_NE(start_entry_subtitle(r).find("from a save state \xC2\xB7 not finished"), std::string::npos);
}

class ThumbFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kx_thumb_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::vector<uint8_t>& bytes) {
        const std::string p = (dir_ / "state.bin").string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(ThumbFile, PixelsAreSwappedAndChecked) {
    const std::string p = write({9, 9, 1, 2, 3, 0, 4, 5, 6, 7});
    EXPECT_EQ(start_thumb_pixels(p.c_str(), 2, 2, 1), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
    // Short by one byte, past the end, and a size that wraps 32 bits.
    EXPECT_TRUE(start_thumb_pixels(p.c_str(), 3, 2, 1).empty());
    EXPECT_TRUE(start_thumb_pixels(p.c_str(), 100, 1, 1).empty());
    EXPECT_TRUE(start_thumb_pixels(p.c_str(), 0, 0x10000, 0x10000).empty());
    EXPECT_TRUE(start_thumb_pixels((dir_ / "missing").string().c_str(), 0, 1, 1).empty());
}

// Features of the lobby header: enabled flags, one fetch that fails.
std::vector<int> g_features;
int32_t feature_count(void*) { return int32_t(g_features.size()); }
int32_t feature_get(void*, int32_t i, DidezoLauncherCModFeature* f) {
    if (g_features[size_t(i)] < 0) return 0;
    std::snprintf(f->name, sizeof f->name, "F%d", i);
    f->enabled = g_features[size_t(i)];
    return 1;
}

TEST(LauncherMainWindowText, LobbyModsLine) {
    auto m = std::make_unique<LauncherModel>();
    char line[192];
    lobby_mods_line(m.get(), line, sizeof line);
    EXPECT_STREQ(line, "LOBBY");
    DidezoLauncherCModProvider p{};
    p.feature_count = feature_count;
    p.feature_get = feature_get;
    m->mod_provider = &p;
    const struct {
        std::vector<int> features;
        const char* line;
    } cases[] = {
        {{}, "Mods: vanilla match"},
        {{0, 0}, "Mods: vanilla match"},
        {{0, 1}, "Mods: F1"},
        {{-1, 1, 0, 1, 1}, "Mods: F1 +2 more"},
    };
    for (const auto& c : cases) {
        g_features = c.features;
        lobby_mods_line(m.get(), line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

}  // namespace
}  // namespace launcher_widgets_test
