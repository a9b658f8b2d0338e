#include "config/player_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace KestrixV4;

namespace {

const PlayerSettingSpec& row(const std::string& id) {
    if (const PlayerSettingSpec* r = player_setting_named(id.c_str())) return *r;
    throw std::runtime_error("no row " + id);
}

}  // namespace

TEST(ExtraPlayerSettings, TableShape) {
    std::set<std::string> ids;
    std::map<std::string, int> per_table;
    for (const PlayerSettingSpec& r : kExtraPlayerSettings) {
        ids.insert(player_setting_id(r));
        per_table[r.section]++;
    }
    EXPECT_EQ(ids.size(), 31u);
    EXPECT_EQ(per_table, (std::map<std::string, int>{
                             {"video", 24}, {"runtime", 2}, {"audio", 1}, {"controller", 3}, {"launcher", 1}}));
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[1]), "video.bloom");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[29]), "runtime.gpu_draw_timing");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[30]), "launcher.cover_server");
}

TEST(ExtraPlayerSettings, ValueChecks) {
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        {"video.dithering", "fine", true},
        {"video.dithering", "fin", false},
        {"video.dithering", "", false},
        {"video.dithering", "off,on", false},  // two choices at once
        {"video.dithering", "Fine", false},
        {"video.dynamic_resolution_min", "4X", true},
        {"video.dynamic_resolution_min", "native", true},
        {"video.dynamic_resolution_min", "Display", true},
        {"video.dynamic_resolution_min", "239", true},
        {"video.dynamic_resolution_min", "8640", true},
        {"video.dynamic_resolution_min", "auto", false},
        {"video.dynamic_resolution_min", "1", false},
        {"video.dynamic_resolution_min", "8641", false},
        {"video.dynamic_resolution_min", "99999999999999999999", false},
        {"video.dynamic_resolution_min", "12a", false},
        {"video.dynamic_resolution_min", "", false},
        {"video.match_display_max_lines", "0", true},
        {"video.match_display_max_lines", "240", true},
        {"video.match_display_max_lines", "239", false},
        {"video.match_display_max_lines", "2.5", false},
        {"video.supersample_disable_at_lines", "8641", false},
        {"video.bloom", "1.5", true},
        {"video.bloom", "2", true},
        {"video.bloom", "2.0001", false},
        {"video.bloom", "nan", false},
        {"video.bloom", "inf", false},
        {"video.bloom", "1e-400", false},
        {"video.bloom", "1.5x", false},
        {"video.bloom", "", false},
        {"video.pgxp_tolerance", "-1", true},
        {"video.pgxp_tolerance", "1e12", true},
        {"video.pgxp_tolerance", "1.1e12", false},
        {"audio.buffer_ms", "29", false},
        {"audio.buffer_ms", "30", true},
        {"audio.buffer_ms", "500", true},
        {"audio.buffer_ms", "64.5", false},
        {"controller.select_shortcuts", "true", true},
        {"controller.select_shortcuts", "True", false},
        {"controller.select_shortcuts", "1", false},
        {"video.post_shader", "", true},
        {"video.post_shader", std::string(255, 'a'), true},
        {"video.post_shader", std::string(256, 'a'), false},
        {"video.post_shader", "a\nb", false},
        {"video.post_shader", "a\rb", false},
        {"runtime.gpu_draw_timing", "true\n", false},
        {"video.fov_scale", "0", false},
        {"video.fov_scale", "0.000001", true},
        {"video.fov_scale", "8", true},
        {"video.fov_scale", "8.01", false},
        {"controller.mouse_sensitivity", "0.04", false},
        {"controller.mouse_sensitivity", "10", true},
        {"video.fast_boot", "true", true},
        {"memcard.dir", "cards/main", true},
        {"memcard.dir", std::string(256, 'a'), false},
        {"memcard.dir", "cards\nmain", false},
    };
    for (const auto& [id, text, ok] : cases)
        EXPECT_EQ(player_setting_valid(row(id), text), ok) << id << " '" << text << "'";
}

TEST(ExtraPlayerSettings, LongOrMultiLineTextRefusedForEveryRow) {
    std::vector<const PlayerSettingSpec*> rows;
    for (const PlayerSettingSpec& r : kExistingPlayerSettings) rows.push_back(&r);
    for (const PlayerSettingSpec& r : kExtraPlayerSettings) rows.push_back(&r);
    ASSERT_EQ(rows.size(), 38u);
    for (const PlayerSettingSpec* r : rows) {
        const std::string id = player_setting_id(*r);
        EXPECT_FALSE(player_setting_valid(*r, "1\n")) << id;
        EXPECT_FALSE(player_setting_valid(*r, "1\r")) << id;
        EXPECT_FALSE(player_setting_valid(*r, std::string(256, '1'))) << id;
        EXPECT_EQ(player_setting_named(id.c_str()), r);
    }
    EXPECT_EQ(player_setting_named("video.nothing"), nullptr);
    EXPECT_EQ(player_setting_named(nullptr), nullptr);
}
