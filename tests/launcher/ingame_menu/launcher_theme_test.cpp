#include "launcher/ingame_menu/launcher_theme.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The theme table as published: R G B per colour (alpha 1), columns default,
// PS, CD-i, GBA, NDS, N64, NES, GBC, GB, Genesis.
struct ColourRow {
    const char* field;
    const char* rgb[10];
};
const ColourRow kTable[] = {
    {"bg",
     {"0.039 0.051 0.086", "0.039 0.047 0.078", "0.025 0.043 0.059", "0.047 0.043 0.09", "0.035 0.043 0.055",
      "0.075 0.078 0.086", "0.051 0.055 0.063", "0.055 0.039 0.063", "0.043 0.055 0.031", "0.035 0.047 0.075"}},
    {"bg_raised",
     {"0.071 0.09 0.145", "0.063 0.078 0.122", "0.043 0.086 0.106", "0.082 0.075 0.145", "0.059 0.071 0.086",
      "0.106 0.11 0.122", "0.086 0.094 0.106", "0.09 0.063 0.102", "0.071 0.09 0.051", "0.059 0.082 0.129"}},
    {"panel",
     {"0.078 0.102 0.157", "0.071 0.094 0.149", "0.055 0.098 0.122", "0.094 0.086 0.165", "0.075 0.086 0.102",
      "0.098 0.102 0.114", "0.098 0.106 0.118", "0.102 0.071 0.114", "0.082 0.102 0.059", "0.067 0.094 0.149"}},
    {"card_selected",
     {"0.125 0.165 0.243", "0.11 0.153 0.251", "0.075 0.149 0.176", "0.145 0.133 0.247", "0.114 0.133 0.157",
      "0.145 0.153 0.169", "0.149 0.161 0.18", "0.157 0.106 0.176", "0.122 0.153 0.086", "0.106 0.153 0.235"}},
    {"card",
     {"0.106 0.137 0.208", "0.086 0.114 0.18", "0.075 0.133 0.157", "0.118 0.11 0.2", "0.094 0.11 0.129",
      "0.125 0.129 0.145", "0.125 0.137 0.153", "0.129 0.09 0.145", "0.098 0.125 0.071", "0.082 0.114 0.176"}},
    {"card_hover",
     {"0.145 0.188 0.278", "0.129 0.176 0.271", "0.102 0.192 0.22", "0.161 0.149 0.271", "0.133 0.165 0.192",
      "0.176 0.184 0.204", "0.173 0.188 0.212", "0.18 0.125 0.204", "0.141 0.176 0.098", "0.122 0.173 0.263"}},
    {"border",
     {"0.169 0.208 0.314", "0.157 0.196 0.282", "0.153 0.267 0.298", "0.204 0.188 0.325", "0.204 0.235 0.267",
      "0.204 0.212 0.235", "0.2 0.216 0.239", "0.235 0.161 0.263", "0.18 0.22 0.125", "0.149 0.204 0.298"}},
    {"accent",
     {"0.604 0.361 1", "0.18 0.49 1", "0.29 0.855 0.784", "0.463 0.427 0.945", "0.078 0.788 0.886",
      "0.878 0.227 0.184", "0.898 0.196 0.153", "0.859 0.239 0.616", "0.545 0.675 0.059", "0.09 0.635 0.902"}},
    {"accent_pressed",
     {"0.431 0.247 0.812", "0.102 0.353 0.839", "0.161 0.647 0.592", "0.325 0.29 0.741", "0.047 0.553 0.667",
      "0.686 0.145 0.114", "0.659 0.118 0.09", "0.643 0.157 0.451", "0.376 0.51 0.098", "0.055 0.451 0.702"}},
    {"on_accent",
     {"1 1 1", "1 1 1", "0.02 0.082 0.086", "1 1 1", "0.02 0.043 0.055",
      "1 1 1", "1 1 1", "1 1 1", "0.043 0.055 0.031", "1 1 1"}},
    {"heading",
     {"0.604 0.361 1", "0.18 0.49 1", "0.941 0.757 0.388", "0.463 0.427 0.945", "0.329 0.573 0.929",
      "0.204 0.451 0.878", "0.898 0.196 0.153", "0.604 0.361 1", "0.604 0.361 1", "0.09 0.635 0.902"}},
    {"text",
     {"0.925 0.933 0.965", "0.91 0.925 0.961", "0.937 0.957 0.949", "0.922 0.918 0.957", "0.925 0.941 0.957",
      "0.929 0.933 0.945", "0.925 0.925 0.933", "0.937 0.918 0.945", "0.914 0.929 0.878", "0.914 0.929 0.961"}},
    {"text_muted",
     {"0.529 0.565 0.659", "0.494 0.541 0.639", "0.58 0.694 0.706", "0.525 0.51 0.647", "0.557 0.596 0.639",
      "0.541 0.557 0.596", "0.541 0.557 0.588", "0.596 0.541 0.62", "0.545 0.573 0.475", "0.498 0.545 0.643"}},
    {"good",
     {"0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608",
      "0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608", "0.275 0.89 0.608"}},
    {"warn",
     {"0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235",
      "0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235", "0.961 0.698 0.235"}},
    {"focus",
     {"0.22 0.882 0.902", "0.22 0.882 0.902", "0.941 0.757 0.388", "0.22 0.882 0.902", "0.22 0.882 0.902",
      "0.22 0.882 0.902", "0.22 0.882 0.902", "0.22 0.882 0.902", "0.22 0.882 0.902", "0.22 0.882 0.902"}},
};

const float* colour(const LauncherTheme& t, const std::string& f) {
    const float* all[] = {t.bg,   t.bg_raised,      t.panel,     t.card_selected, t.card,    t.card_hover,
                          t.border, t.accent,       t.accent_pressed, t.on_accent, t.heading, t.text,
                          t.text_muted, t.good,     t.warn,      t.focus};
    const char* names[] = {"bg",     "bg_raised",      "panel",     "card_selected", "card",    "card_hover",
                           "border", "accent",         "accent_pressed", "on_accent", "heading", "text",
                           "text_muted", "good",       "warn",      "focus"};
    for (size_t i = 0; i < 16; ++i)
        if (f == names[i]) return all[i];
    return nullptr;
}

// The ten themes in table order, each from a name that selects it.
const char* const kNames[10] = {"", "psx", "cdi", "gba", "nds", "n64", "nes", "gbc", "gb", "genesis"};

}  // namespace

TEST(LauncherTheme, EveryThemeMatchesTheTable) {
    for (int col = 0; col < 10; ++col) {
        SCOPED_TRACE(kNames[col]);
        const LauncherTheme t = launcher_theme_by_name(kNames[col]);
        for (const ColourRow& row : kTable) {
            SCOPED_TRACE(row.field);
            const float* c = colour(t, row.field);
            ASSERT_NE(c, nullptr);
            std::istringstream in(row.rgb[col]);
            float want[3];
            in >> want[0] >> want[1] >> want[2];
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c[k], want[k]) << k;
            EXPECT_FLOAT_EQ(c[3], 1.0f);
        }
        EXPECT_FLOAT_EQ(t.scanline[0], 0.0f);
        EXPECT_FLOAT_EQ(t.scanline[1], 0.0f);
        EXPECT_FLOAT_EQ(t.scanline[2], 0.0f);
        EXPECT_FLOAT_EQ(t.scanline[3], 0.18f);
        const float metrics[11] = {t.space_xs, t.space_s,    t.space_m,  t.space_l,  t.radius_s,   t.radius_l,
                                   t.row_height, t.metric_a, t.metric_b, t.metric_c, t.focus_width};
        const float want[11] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
        for (int k = 0; k < 11; ++k) EXPECT_FLOAT_EQ(metrics[k], want[k]) << k;
        // Stripes for the default, NES and Genesis themes only.
        EXPECT_EQ(t.scanlines, (col == 0 || col == 6 || col == 9) ? 1 : 0);
    }
}

TEST(LauncherTheme, BuildersAndNames) {
    auto same = [](const LauncherTheme& a, const LauncherTheme& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(launcher_theme_nds(), launcher_theme_by_name("nds")));
    EXPECT_TRUE(same(launcher_theme_n64(), launcher_theme_by_name("n64")));
    EXPECT_TRUE(same(launcher_theme_nes(), launcher_theme_by_name("nes")));
    EXPECT_TRUE(same(launcher_theme_gbc(), launcher_theme_by_name("gbc")));
    EXPECT_TRUE(same(launcher_theme_gb(), launcher_theme_by_name("gb")));
    EXPECT_TRUE(same(launcher_theme_genesis(), launcher_theme_by_name("genesis")));

    struct Case {
        const char* name;
        int theme;  // column of the table
    };
    const Case cases[] = {
        {"psx", 1},  {"PS", 1},   {"pSone", 1}, {"sony", 0},  {"p", 0},      {"cdi", 2},  {"CdI", 2},
        {"cdix", 0}, {"cd", 0},   {"gb", 8},    {"GB", 8},    {"gba", 3},    {"GBAx", 3}, {"gbc", 7},
        {"gbz", 8},  {"ge", 9},   {"GEnesis", 9}, {"g", 0},   {"n64", 5},    {"N64", 5},  {"n6x", 0},
        {"nds", 4},  {"NES", 6},  {"n", 0},     {"", 0},      {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_TRUE(same(launcher_theme_by_name(c.name), launcher_theme_by_name(kNames[c.theme])));
    }
    EXPECT_EQ(launcher_theme_by_name(nullptr).scanlines, 1);
}
