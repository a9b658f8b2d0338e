#include "config/user_settings.h"

#include "config/aspect_ratio.h"
#include "settings_test_util.h"

#include <functional>
#include <stdexcept>

using namespace KestrixV4;
using settings_test::SettingsDir;
namespace fs = std::filesystem;

namespace {

struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const UserSettings&)> check;
};

// One file text per case; the check names the fields that matter.
const std::vector<ReadCase>& read_cases() {
    static const std::vector<ReadCase> cases = {
        {"empty file gives the defaults", "",
         [](const UserSettings& s) {
             EXPECT_EQ(s, UserSettings{});
             EXPECT_FALSE(s.parse_failed);
             EXPECT_EQ(s.settings_format, 0);
         }},
        {"window width bounds", "[video]\nwindow_width = 639\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); EXPECT_EQ(s.window_width, 1280); }},
        {"window width too wide", "[video]\nwindow_width = 7681\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
        {"window width low edge", "[video]\nwindow_width = 640\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_window_width); EXPECT_EQ(s.window_width, 640); }},
        {"window width high edge", "[video]\nwindow_width = 7680\n",
         [](const UserSettings& s) { EXPECT_EQ(s.window_width, 7680); }},
        {"window width as text is skipped", "[video]\nwindow_width = \"1920\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
        {"window width beyond 32 bits is not wrapped", "[video]\nwindow_width = 4294968576\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
        {"fullscreen true", "[video]\nfullscreen = true\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 1); }},
        {"fullscreen 3 reads as windowed", "[video]\nfullscreen = 3\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 0); }},
        {"fullscreen -1 reads as windowed", "[video]\nfullscreen = -1\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen); EXPECT_EQ(s.fullscreen, 0); }},
        {"fullscreen exclusive", "[video]\nfullscreen = 2\n",
         [](const UserSettings& s) { EXPECT_EQ(s.fullscreen, 2); }},
        {"fullscreen text skipped", "[video]\nfullscreen = \"yes\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fullscreen); }},
        {"interpolation fps 60 stored without flag", "[video]\nframe_interpolation_fps = 60\n",
         [](const UserSettings& s) {
             EXPECT_EQ(s.frame_interpolation_fps, 60);
             EXPECT_FALSE(s.has_frame_interpolation_fps);
         }},
        {"interpolation fps 0 flagged", "[video]\nframe_interpolation_fps = 0\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_frame_interpolation_fps); }},
        {"interpolation fps 120 flagged", "[video]\nframe_interpolation_fps = 120\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_frame_interpolation_fps);
             EXPECT_EQ(s.frame_interpolation_fps, 120);
         }},
        {"renderer names are exact", "[video]\nrenderer = \"Vulkan\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_renderer); EXPECT_EQ(s.renderer, 1); }},
        {"renderer vulkan", "[video]\nrenderer = \"vulkan\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_renderer); EXPECT_EQ(s.renderer, 2); }},
        {"renderer number skipped", "[video]\nrenderer = 0\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_renderer); }},
        {"vsync in capitals skipped", "[video]\nvsync = \"ON\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
        {"vsync adaptive", "[video]\nvsync = \"adaptive\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_vsync); EXPECT_EQ(s.vsync, -1); }},
        {"vsync off", "[video]\nvsync = \"off\"\n", [](const UserSettings& s) { EXPECT_EQ(s.vsync, 0); }},
        {"vsync vrr", "[video]\nvsync = \"vrr\"\n", [](const UserSettings& s) { EXPECT_EQ(s.vsync, 2); }},
        {"fov scale integer", "[video]\nfov_scale = 2\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_fov_scale); EXPECT_EQ(s.fov_scale, 2.0); }},
        {"aspect ratio", "[video]\naspect_ratio = \"16:9\"\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_aspect_ratio);
             EXPECT_EQ(s.aspect_w, 16);
             EXPECT_EQ(s.aspect_h, 9);
         }},
        {"aspect ratio too narrow", "[video]\naspect_ratio = \"5:4\"\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_aspect_ratio);
             EXPECT_EQ(s.aspect_w, 4);
             EXPECT_EQ(s.aspect_h, 3);
         }},
        {"turbo loads read", "[video]\nturbo_loads = true\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_turbo_loads); EXPECT_TRUE(s.turbo_loads); }},
        {"legacy boot keys dropped", "[video]\nfast_boot = true\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.legacy_boot_keys_dropped);
             EXPECT_FALSE(s.has_fast_boot);
             EXPECT_FALSE(s.has_bios_hle);
             EXPECT_TRUE(s.fast_boot);
         }},
        {"legacy boot keys in format 1", "settings_format = 1\n[video]\nbios_hle = true\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.legacy_boot_keys_dropped);
             EXPECT_FALSE(s.has_bios_hle);
         }},
        {"boot keys kept in format 2", "settings_format = 2\n[video]\nfast_boot = true\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.legacy_boot_keys_dropped);
             EXPECT_TRUE(s.has_fast_boot);
         }},
        {"later formats read like 2", "settings_format = 3\n[video]\nbios_hle = true\n",
         [](const UserSettings& s) {
             EXPECT_EQ(s.settings_format, 3);
             EXPECT_TRUE(s.has_bios_hle);
         }},
        {"format out of range ignored", "settings_format = 1000\n",
         [](const UserSettings& s) { EXPECT_EQ(s.settings_format, 0); }},
        {"volume clamped high", "[audio]\nvolume = 150\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_volume); EXPECT_EQ(s.volume, 100); }},
        {"volume clamped low", "[audio]\nvolume = -5\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_volume); EXPECT_EQ(s.volume, 0); }},
        {"fast forward speed rounded", "[hotkeys]\nfast_forward_speed = 2.26\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_fast_forward_speed);
             EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3);
         }},
        {"fast forward speed too slow", "[hotkeys]\nfast_forward_speed = 0.5\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"fast forward speed too fast", "[hotkeys]\nfast_forward_speed = 6\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"fast forward speed nan", "[hotkeys]\nfast_forward_speed = nan\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
        {"fast forward speed integer", "[hotkeys]\nfast_forward_speed = 3\n",
         [](const UserSettings& s) { EXPECT_EQ(s.fast_forward_speed, 3.0); }},
        {"hotkey code bounds",
         "[hotkeys]\nrewind_pad = 2098151\nsave_state_menu_pad = 2098152\nfast_forward_pad = -1\n"
         "fast_forward_toggle_pad = 0\nfast_forward_mode = \"toggle\"\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_rewind_pad);
             EXPECT_EQ(s.rewind_pad, 2098151);
             EXPECT_FALSE(s.has_save_state_menu_pad);
             EXPECT_FALSE(s.has_fast_forward_pad);
             EXPECT_TRUE(s.has_fast_forward_toggle_pad);
             EXPECT_TRUE(s.has_fast_forward_mode);
             EXPECT_TRUE(s.fast_forward_toggle);
         }},
        {"fast forward mode unknown", "[hotkeys]\nfast_forward_mode = \"Toggle\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_mode); }},
        {"empty player name", "[netplay]\nplayer_name = \"\"\nlobby_url = \"wss://lobby\"\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_player_name);
             EXPECT_TRUE(s.has_lobby_url);
             EXPECT_EQ(s.lobby_url, "wss://lobby");
         }},
        {"paths kept as written",
         "[bios]\npath = \"bios/scph.bin\"\n[disc]\npath = \"\"\nselected = 0\n"
         "[memcard]\ndir = \"/abs/cards\"\ncard2 = \"c2.mcd\"\nenable1 = false\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_bios_path);
             EXPECT_EQ(s.bios_path, fs::path("bios/scph.bin"));
             EXPECT_FALSE(s.has_disc_path);
             EXPECT_TRUE(s.has_disc_selected);
             EXPECT_EQ(s.disc_selected, 1);
             EXPECT_EQ(s.memcard_dir, fs::path("/abs/cards"));
             EXPECT_FALSE(s.has_card1);
             EXPECT_EQ(s.card2, fs::path("c2.mcd"));
             EXPECT_TRUE(s.has_enable1);
             EXPECT_FALSE(s.enable1);
             EXPECT_FALSE(s.has_enable2);
         }},
        {"path holding a NUL skipped", "[bios]\npath = \"a.bin\\u0000.txt\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_bios_path); }},
        {"disc selected", "[disc]\nselected = 3\n", [](const UserSettings& s) { EXPECT_EQ(s.disc_selected, 3); }},
        {"timing mode lower-cased", "[vimmeth_timing]\nmode = \"Medium\"\nextra_early = 60\nextra_late = 61\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_timing_mode);
             EXPECT_EQ(s.timing_mode, "medium");
             EXPECT_TRUE(s.has_extra_early);
             EXPECT_EQ(s.extra_early, 60);
             EXPECT_FALSE(s.has_extra_late);
         }},
        {"timing mode unknown", "[vimmeth_timing]\nmode = \"turbo\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_timing_mode); EXPECT_EQ(s.timing_mode, "stock"); }},
        {"empty language skipped", "[localization]\nlanguage = \"\"\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_language); EXPECT_EQ(s.language, "en"); }},
        {"table dead zone fills ports without their own", "[controller]\ndeadzone = 5000\np2_deadzone = 100\n",
         [](const UserSettings& s) {
             EXPECT_TRUE(s.has_deadzone);
             for (int p = 0; p < 5; ++p) {
                 EXPECT_TRUE(s.has_port_deadzone[p]) << p;
                 EXPECT_EQ(s.port_deadzone[p], p == 1 ? 100 : 5000) << p;
             }
         }},
        {"pad modes",
         "[controller]\np1_analog = false\np1_mode = \"sideways\"\np2_mode = \"hybrid\"\np3_mode = \"NeGcon\"\n"
         "p4_analog = false\np5_device = \"guncon\"\n",
         [](const UserSettings& s) {
             EXPECT_EQ(s.port_mode[0], kPadModeAnalog);
             EXPECT_EQ(s.port_mode[1], kPadModeAnalog);
             EXPECT_EQ(s.port_mode[2], kPadModeNegcon);
             EXPECT_EQ(s.port_mode[3], kPadModeDigital);
             EXPECT_FALSE(s.has_port_mode[4]);
             EXPECT_TRUE(s.has_port_device[4]);
             EXPECT_EQ(s.port_device[4], "guncon");
             EXPECT_EQ(s.port_device[0], "keyboard");
         }},
        {"controller table keys",
         "[controller]\nmouse_sensitivity = 0.04\nmultitap = false\np1_deadzone = 32768\n"
         "jogcon_force_feedback = true\nmouse_capture = false\np2_device = \"\"\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.has_mouse_sensitivity);
             EXPECT_TRUE(s.has_multitap);
             EXPECT_FALSE(s.multitap);
             EXPECT_FALSE(s.has_port_deadzone[0]);
             EXPECT_FALSE(s.has_deadzone);
             EXPECT_TRUE(s.jogcon_force_feedback);
             EXPECT_FALSE(s.mouse_capture);
             EXPECT_FALSE(s.has_port_device[1]);
         }},
        {"mouse sensitivity edges", "[controller]\nmouse_sensitivity = 10\n",
         [](const UserSettings& s) { EXPECT_EQ(s.mouse_sensitivity, 10.0); }},
        {"nan and inf are no field of view", "[video]\nfov_scale = +nan\n[controller]\nmouse_sensitivity = inf\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.parse_failed);
             EXPECT_FALSE(s.has_fov_scale);
             EXPECT_EQ(s.mouse_sensitivity, UserSettings{}.mouse_sensitivity);
         }},
        {"a table name bound to a value is an absent table", "video = 3\n[audio]\nvolume = 40\n",
         [](const UserSettings& s) {
             EXPECT_FALSE(s.parse_failed);
             EXPECT_FALSE(s.has_window_width);
             EXPECT_EQ(s.volume, 40);
         }},
        {"extra settings as text",
         "[video]\nbloom = 1.5\nsupersample = 3\npgxp_tolerance = 0.1\ndithering = \"fine\"\n"
         "texture_lod = \"fin\"\nanisotropic_filtering = 2.5\ndynamic_resolution_min = \"4X\"\n"
         "match_display_max_lines = 239\nsupersample_disable_at_lines = 1080\npost_shader = \"a\\nb\"\n"
         "pgxp_seam = 1\naccurate_blending = \"true\"\ngeometry_correction = false\n"
         "[runtime]\ngpu_draw_timing = true\n[audio]\nbuffer_ms = 29\n[controller]\nanti_deadzone = 700\n",
         [](const UserSettings& s) {
             std::map<std::string, std::string> want = {
                 {"video.bloom", "1.5"},
                 {"video.supersample", "3"},
                 {"video.pgxp_tolerance", "0.10000000000000001"},
                 {"video.dithering", "fine"},
                 {"video.dynamic_resolution_min", "4X"},
                 {"video.supersample_disable_at_lines", "1080"},
                 {"video.geometry_correction", "false"},
                 {"runtime.gpu_draw_timing", "true"},
                 {"controller.anti_deadzone", "700"},
             };
             EXPECT_EQ(s.extra_player_settings, want);
         }},
        {"resolution given as a number", "[video]\ndynamic_resolution_min = 720\n",
         [](const UserSettings& s) { EXPECT_EQ(s.extra_player_settings.at("video.dynamic_resolution_min"), "720"); }},
        {"resolution auto refused", "[video]\ndynamic_resolution_min = \"auto\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.extra_player_settings.empty()); }},
    };
    return cases;
}

}  // namespace

class UserSettingsReader : public SettingsDir {};

TEST_F(UserSettingsReader, ReadsEachFileTextAsTheRulesSay) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        UserSettings s = load_text(c.text);
        EXPECT_FALSE(s.parse_failed);
        c.check(s);
    }
}

TEST_F(UserSettingsReader, MissingOrEmptyPathGivesDefaults) {
    EXPECT_EQ(load_user_settings(dir / "absent.toml"), UserSettings{});
    EXPECT_EQ(load_user_settings(fs::path()), UserSettings{});
}

// Files the parser rejects, or that cannot be read, give the defaults with
// parse_failed; none of them may end the program.
TEST_F(UserSettingsReader, BrokenFilesLoadDefaultsWithParseFailed) {
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"syntax error", "[video\nrenderer = \"vulkan\"\n"},
        {"duplicate key", "[audio]\nvolume = 1\nvolume = 2\n"},
        {"invalid UTF-8", "[netplay]\nplayer_name = \"\xff\"\n"},
        {"deep arrays", "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
        {"deep inline tables", [] {
             std::string t = "x = ";
             for (int i = 0; i < 50000; ++i) t += "{a=";
             t += "1";
             for (int i = 0; i < 50000; ++i) t += "}";
             return t + "\n";
         }()},
        {"deep dotted key", [] {
             std::string t = "a";
             for (int i = 0; i < 100000; ++i) t += ".a";
             return t + " = 1\n";
         }()},
    };
    for (const auto& [name, text] : broken) {
        SCOPED_TRACE(name);
        UserSettings s = load_text("[video]\nwindow_width = 1920\n" + text);
        EXPECT_TRUE(s.parse_failed);
        UserSettings want;
        want.parse_failed = true;
        // Where the parser stopped is the start-up notice's business.
        want.parse_error_line = s.parse_error_line;
        want.parse_error_column = s.parse_error_column;
        // Text the parser never saw says why; a syntax error says nothing more.
        const bool unseen = std::string(name).rfind("deep", 0) == 0 || std::string(name) == "invalid UTF-8";
        EXPECT_EQ(s.parse_problem, !unseen                                ? ""
                                   : std::string(name) == "invalid UTF-8" ? "is not valid UTF-8"
                                                                          : "is nested too deeply");
        want.parse_problem = s.parse_problem;
        EXPECT_EQ(s, want);
    }

    // A folder in place of the file cannot be read.
    fs::create_directories(dir / "folder.toml");
    EXPECT_TRUE(load_user_settings(dir / "folder.toml").parse_failed);
}

TEST_F(UserSettingsReader, ModerateNestingStillParses) {
    UserSettings s = load_text("x = [[[[1, 2.5], {a.b.c = 1}]]]\n[video]\nwindow_width = 1920\n"
                               "s = \"[[[[[[[[ ....... \"\n");
    EXPECT_FALSE(s.parse_failed);
    EXPECT_EQ(s.window_width, 1920);
}

TEST(PadModeText, Conversions) {
    EXPECT_EQ(pad_mode_from_string("Analog", 7), 1);
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 7), 2);
    EXPECT_EQ(pad_mode_from_string("negcon", 7), 7);
    try {
        pad_mode_from_string("Hybrid", 1);
        ADD_FAILURE() << "hybrid accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
    }
    EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("negcon", 1), 3);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("", 2), 2);
    EXPECT_EQ(pad_mode_to_string(3), "negcon");
    EXPECT_EQ(pad_mode_to_string(2), "digital");
    EXPECT_EQ(pad_mode_to_string(1), "analog");
    EXPECT_EQ(pad_mode_to_string(0), "analog");
    EXPECT_EQ(pad_mode_to_string(9), "analog");
}

TEST(AspectRatioText, AcceptsRatiosBetweenFourThirdsAndThirtyTwoNinths) {
    const std::vector<std::tuple<const char*, bool, int, int>> cases = {
        {"4:3", true, 4, 3},    {"16:9", true, 16, 9}, {"21:9", true, 21, 9}, {"32:9", true, 32, 9},
        {"+16:9", true, 16, 9}, {" 16:9", true, 16, 9}, {"5:4", false, 0, 0}, {"33:9", false, 0, 0},
        {"100:50", false, 0, 0}, {"0:1", false, 0, 0},  {":9", false, 0, 0},  {"16:", false, 0, 0},
        {"16x9", false, 0, 0},  {"16:9:1", false, 0, 0}, {"16 :9", false, 0, 0}, {"", false, 0, 0},
    };
    for (const auto& [text, ok, w, h] : cases) {
        int32_t W = -7, H = -7;
        EXPECT_EQ(parse_aspect_ratio(text, W, H), ok) << text;
        EXPECT_EQ(W, ok ? w : -7) << text;
        EXPECT_EQ(H, ok ? h : -7) << text;
    }
    int32_t W = 0, H = 0;
    EXPECT_FALSE(parse_aspect_ratio(std::string("16:9\0" "1", 6), W, H));
}
