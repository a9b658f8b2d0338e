// The extra rows at start-up: stored texts into start-up's values (and the
// texts the pages read back from them), invalid texts skipped, and the
// fallback Select shortcuts held off when the title forbids them.
#include "launcher/player_settings_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "gpu/gpu.h"
#include "host/host_settings.h"
#include "host/rumble_output.h"
#include "launcher/cover/launcher_cover.h"

namespace {

using namespace KestrixV4;

class ExtraSettingsAtStartup : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings_reset();
        draw_timing = gpu_draw_timing();
    }
    void TearDown() override {
        host_settings_reset();
        gpu_set_draw_timing(draw_timing);
        psx_jogcon_ffb_set_invert(false);
        launcher_cover_set_endpoint(nullptr);
    }

    // Applies `rows` and gives the baseline afterwards.
    std::map<std::string, std::string> apply(const std::map<std::string, std::string>& rows) {
        UserSettings s;
        s.extra_player_settings = rows;
        apply_extra_player_settings(s, keep_intro, buffer_ms);
        return baseline();
    }
    std::map<std::string, std::string> baseline() const {
        return player_settings_baseline(false, true, keep_intro, buffer_ms, "cards");
    }

    bool keep_intro = false;
    int buffer_ms = 180;
    int draw_timing = 0;
};

TEST_F(ExtraSettingsAtStartup, TextsBecomeValuesAndReadBack) {
    const HostSettings& h = g_host_settings;
    struct Case {
        const char* id;
        const char* text;
        std::function<bool()> applied;
        const char* reads_back;  // null: the text itself
    };
    const std::vector<Case> cases = {
        {"video.supersample", "1.25", [&] { return h.supersample_milli == 1250; }, nullptr},
        {"video.supersample", "4", [&] { return h.supersample_milli == 4000; }, nullptr},
        {"video.dynamic_resolution_min", "4X", [&] { return h.dynamic_resolution_min == -104; }, "4x"},
        {"video.dynamic_resolution_min", "900", [&] { return h.dynamic_resolution_min == 900; }, nullptr},
        {"video.dynamic_resolution_min", "Display", [&] { return h.dynamic_resolution_min == -1; }, "display"},
        {"video.dynamic_resolution_min", "1080", [&] { return h.dynamic_resolution_min == 1080; }, "1080p"},
        {"video.antialiasing_mode", "fxaa_hq", [&] { return h.antialiasing_mode == 2; }, nullptr},
        {"video.antialiasing_mode", "fxaa", [&] { return h.antialiasing_mode == 1; }, nullptr},
        {"video.bloom", "0.3", [&] { return h.bloom == 0.3f; }, "0.30000001192092896"},
        {"video.dithering", "off", [&] { return h.dithering == 0; }, nullptr},
        {"video.pgxp_seam", "wide", [&] { return h.pgxp_seam == 2; }, nullptr},
        {"video.texture_lod", "mipmap", [&] { return h.texture_lod == 1; }, nullptr},
        {"video.anisotropic_filtering", "16", [&] { return h.anisotropic_filtering == 16; }, nullptr},
        {"video.frame_generation_method", "reprojection", [&] { return h.frame_generation_method == 1; }, nullptr},
        {"video.pgxp_tolerance", "-1", [&] { return h.pgxp_tolerance == -1.0f && h.has_pgxp_tolerance; }, nullptr},
        {"video.pgxp_position_fallback", "false",
         [&] { return !h.pgxp_position_fallback && h.has_pgxp_position_fallback; }, nullptr},
        {"video.geometry_correction", "true",
         [&] { return h.geometry_correction && h.has_geometry_correction; }, nullptr},
        {"video.perspective_texturing", "false",
         [&] { return !h.perspective_texturing && h.has_perspective_texturing; }, nullptr},
        {"video.post_shader", "crt.pfx", [&] { return h.post_shader == "crt.pfx"; }, nullptr},
        {"video.match_display_max_lines", "1080", [&] { return h.match_display_max_lines == 1080; }, nullptr},
        {"controller.anti_deadzone", "700", [&] { return h.anti_deadzone == 700 && h.has_anti_deadzone; }, nullptr},
        {"controller.experimental_jogcon_force_feedback_invert", "true", [] { return psx_jogcon_ffb_invert(); },
         nullptr},
        {"controller.select_shortcuts", "false", [&] { return !h.default_chords; }, nullptr},
        {"runtime.gpu_draw_timing", "true", [] { return gpu_draw_timing() != 0; }, nullptr},
        {"runtime.bios_hle_keep_intro", "true", [this] { return keep_intro; }, nullptr},
        {"audio.buffer_ms", "64", [this] { return buffer_ms == 64; }, nullptr},
        {"launcher.cover_server", "https://covers.example.org/psx",
         [] { return std::string(launcher_cover_endpoint()) == "https://covers.example.org/psx"; }, nullptr},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        keep_intro = false;
        buffer_ms = 180;
        const auto back = apply({{c.id, c.text}});
        EXPECT_TRUE(c.applied()) << c.id << " = " << c.text;
        EXPECT_EQ(back.at(c.id), c.reads_back ? c.reads_back : c.text) << c.id;
    }
}

TEST_F(ExtraSettingsAtStartup, AbsentAndInvalidRowsChangeNothing) {
    g_host_settings.pgxp_seam = 1;
    keep_intro = true;
    buffer_ms = 240;
    const auto before = baseline();
    EXPECT_EQ(before.size(), 38u);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto after = apply({{"video.pgxp_seam", "medium"},
                              {"audio.buffer_ms", "20"},
                              {"video.supersample", "5"},
                              {"video.dynamic_resolution_min", "auto"},
                              {"runtime.bios_hle_keep_intro", "yes"},
                              {"launcher.cover_server", "http://covers.example.org"},
                              {"video.unknown", "1"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(after, before);
    EXPECT_EQ(g_host_settings.pgxp_seam, 1);
    EXPECT_TRUE(keep_intro);
    EXPECT_EQ(buffer_ms, 240);

    // The valid rows beside an invalid one still apply.
    apply({{"video.pgxp_seam", "medium"}, {"video.bloom", "1.5"}, {"video.dithering", "fine"}});
    EXPECT_EQ(g_host_settings.pgxp_seam, 1);
    EXPECT_EQ(g_host_settings.bloom, 1.5f);
    EXPECT_EQ(g_host_settings.dithering, 2);
}

TEST_F(ExtraSettingsAtStartup, TitleThatForbidsSelectShortcutsWins) {
    g_host_settings.select_shortcuts_allowed = false;
    g_host_settings.default_chords = false;
    EXPECT_EQ(apply({{"controller.select_shortcuts", "true"}}).at("controller.select_shortcuts"), "false");
    EXPECT_FALSE(g_host_settings.default_chords);

    g_host_settings.select_shortcuts_allowed = true;
    apply({{"controller.select_shortcuts", "true"}});
    EXPECT_TRUE(g_host_settings.default_chords);
}

TEST_F(ExtraSettingsAtStartup, BaselineOfTheArgumentsAndTypedValues) {
    g_host_settings.fov_scale = 1.5;
    g_host_settings.mouse_capture = false;
    const auto b = player_settings_baseline(true, false, true, 320, "saves/cards");
    const std::map<std::string, std::string> want = {
        {"video.fast_boot", "true"},           {"video.bios_hle", "false"},
        {"runtime.bios_hle_keep_intro", "true"}, {"audio.buffer_ms", "320"},
        {"memcard.dir", "saves/cards"},        {"video.fov_scale", "1.5"},
        {"controller.mouse_capture", "false"}, {"controller.mouse_sensitivity", "1"},
    };
    for (const auto& [id, text] : want) EXPECT_EQ(b.at(id), text) << id;
}

}  // namespace
