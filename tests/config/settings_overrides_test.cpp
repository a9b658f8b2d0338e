#include "config/settings_overrides.h"

#include "config/user_settings.h"
#include "settings_test_util.h"

using namespace KestrixV4;
using settings_test::read_text;
using settings_test::SettingsDir;
using settings_test::write_text;
namespace fs = std::filesystem;

class RunOverrides : public SettingsDir {
protected:
    fs::path settings() const { return dir / "settings.toml"; }

    void add(const std::string& arg) {
        std::string err;
        ASSERT_TRUE(add_user_settings_run_override(arg, &err)) << arg << ": " << err;
    }
};

TEST_F(RunOverrides, ValuesAreTypedLikeTomlAndBareWordsAreStrings) {
    add("video.window_width=1920");
    add("video.renderer=vulkan");
    add("video.vsync=\"adaptive\"");
    add("launcher.skip_launcher=true");
    add("video.fov_scale=2.5");
    add("bios.path=a=b");
    const auto& o = user_settings_run_overrides();
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o[0].table, "video");
    EXPECT_EQ(o[0].key, "window_width");
    ASSERT_TRUE(o[0].value.is_integer());
    EXPECT_EQ(o[0].value.as_integer(), 1920);
    ASSERT_TRUE(o[1].value.is_string());
    EXPECT_EQ(o[1].value.as_string().str, "vulkan");
    ASSERT_TRUE(o[2].value.is_string());
    EXPECT_EQ(o[2].value.as_string().str, "adaptive");
    EXPECT_TRUE(o[3].value.is_boolean());
    ASSERT_TRUE(o[4].value.is_floating());
    EXPECT_EQ(o[4].value.as_floating(), 2.5);
    EXPECT_EQ(o[5].value.as_string().str, "a=b");

    // A later override of the same key replaces it and moves to the end.
    add("video.window_width=1280");
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o.back().key, "window_width");
    EXPECT_EQ(o.back().value.as_integer(), 1280);
    EXPECT_EQ(o.front().key, "renderer");
}

TEST_F(RunOverrides, DeeplyNestedValueTextIsTakenAsAString) {
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    add("netplay.player_name=" + deep);
    EXPECT_EQ(user_settings_run_overrides().back().value.as_string().str, deep);
}

TEST_F(RunOverrides, RefusalsNameTheProblemAndLeaveTheStoreAlone) {
    add("audio.volume=10");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"settings_format=3", "expected SECTION.KEY=VALUE, got key 'settings_format'"},
        {"video.renderer", "expected SECTION.KEY=VALUE"},
        {"a.b.c=1", "expected SECTION.KEY=VALUE, got key 'a.b.c'"},
        {".x=1", "expected SECTION.KEY=VALUE, got key '.x'"},
        {"video.=1", "expected SECTION.KEY=VALUE, got key 'video.'"},
        {"=1", "expected SECTION.KEY=VALUE, got key ''"},
        {"controller.p6_mode=digital", "unknown settings.toml key 'controller.p6_mode'"},
        {"controller.p1_colour=red", "unknown settings.toml key 'controller.p1_colour'"},
        {"controller.p1=x", "unknown settings.toml key 'controller.p1'"},
        {"video. renderer=vulkan", "unknown settings.toml key 'video. renderer'"},
        {"Video.renderer=vulkan", "unknown settings.toml key 'Video.renderer'"},
        {"video.p1_mode=digital", "unknown settings.toml key 'video.p1_mode'"},
        {"audio.bloom=1", "unknown settings.toml key 'audio.bloom'"},
        // Values the reader would drop or clamp are refused with what the key takes.
        {"audio.volume=150", "[audio] volume takes a whole number from 0 to 100"},
        {"audio.volume=loud", "[audio] volume takes a whole number from 0 to 100"},
        {"video.window_width=7681", "[video] window_width takes a whole number from 640 to 7680"},
        {"video.renderer=metal", "[video] renderer takes software, opengl or vulkan"},
        {"video.fullscreen=3", "[video] fullscreen takes true, false or a whole number from 0 to 2"},
        {"video.vsync=1", "[video] vsync takes a text"},
        {"netplay.player_name=true", "[netplay] player_name takes a text"},
        {"netplay.lobby_url=", "[netplay] lobby_url takes a text that is not empty"},
        {"hotkeys.fast_forward_speed=9", "[hotkeys] fast_forward_speed takes a number from 1 to 5"},
        {"controller.p1_mode=turbo", "[controller] p1_mode takes analog, digital, hybrid or negcon"},
        {"controller.mouse_sensitivity=0", "[controller] mouse_sensitivity takes a number from 0.05 to 10"},
        {"memcard.enable1=1", "[memcard] enable1 takes true or false"},
        {"disc.selected=0", "[disc] selected takes a disc number from 1 to 2147483647"},
        {"video.bloom=3", "[video] bloom takes a number from 0 to 2"},
        {"audio.buffer_ms=20", "[audio] buffer_ms takes a whole number from 30 to 500"},
    };
    for (const auto& [arg, text] : refused) {
        std::string err;
        EXPECT_FALSE(add_user_settings_run_override(arg, &err)) << arg;
        EXPECT_EQ(err, text) << arg;
        EXPECT_FALSE(add_user_settings_run_override(arg)) << arg;  // no error text wanted
    }
    ASSERT_EQ(user_settings_run_overrides().size(), 1u);
    EXPECT_EQ(user_settings_run_overrides()[0].key, "volume");
}

TEST_F(RunOverrides, KnownKeys) {
    for (auto [t, k] : std::vector<std::pair<const char*, const char*>>{
             {"controller", "p5_mode"}, {"controller", "p3_analog"}, {"controller", "p1_device"},
             {"controller", "p2_deadzone"}, {"video", "bloom"}, {"runtime", "gpu_draw_timing"},
             {"audio", "buffer_ms"}, {"controller", "select_shortcuts"}, {"video", "turbo_loads"},
             {"vimmeth_timing", "extra_late"}, {"memcard", "enable2"}, {"hotkeys", "fast_forward_mode"}})
        EXPECT_TRUE(user_settings_known_key(t, k)) << t << "." << k;
    for (auto [t, k] : std::vector<std::pair<const char*, const char*>>{
             {"controller", "p0_mode"}, {"controller", "p1_"}, {"controller", "p1_modes"},
             {"", "settings_format"}, {"video", "settings_format"}, {"runtime", "bloom"},
             {"controller", "p1_analog "}})
        EXPECT_FALSE(user_settings_known_key(t, k)) << t << "." << k;
}

TEST_F(RunOverrides, ApplyOnlyToTheNamedFileComparedLexically) {
    set_user_settings_run_override_path("data/settings.toml");
    EXPECT_FALSE(run_overrides_apply_to("data/settings.toml"));  // empty store
    add("audio.volume=5");
    EXPECT_TRUE(run_overrides_apply_to("data/settings.toml"));
    EXPECT_TRUE(run_overrides_apply_to("data/./settings.toml"));
    EXPECT_TRUE(run_overrides_apply_to("data/x/../settings.toml"));
    EXPECT_FALSE(run_overrides_apply_to(fs::absolute("data/settings.toml")));
    EXPECT_FALSE(run_overrides_apply_to("other/settings.toml"));
    EXPECT_FALSE(run_overrides_apply_to(fs::path()));
    clear_user_settings_run_overrides();
    EXPECT_FALSE(run_overrides_apply_to("data/settings.toml"));
    add("audio.volume=5");
    EXPECT_FALSE(run_overrides_apply_to("data/settings.toml"));  // the path went with the clear
}

TEST_F(RunOverrides, LoadSeesOverriddenValues) {
    write_text(settings(), "[video]\nwindow_width = 1600\nrenderer = \"opengl\"\n[netplay]\nplayer_name = \"Ann\"\n");
    set_user_settings_run_override_path(settings());
    add("video.window_width=1920");
    add("controller.p2_mode=digital");
    add("video.bloom=1.5");
    UserSettings s = load_user_settings(settings());
    EXPECT_FALSE(s.has_volume);
    EXPECT_EQ(s.volume, 100);
    EXPECT_TRUE(s.has_renderer);
    EXPECT_EQ(s.window_width, 1920);
    EXPECT_EQ(s.renderer, 1);
    EXPECT_EQ(s.player_name, "Ann");
    EXPECT_TRUE(s.has_port_mode[1]);
    EXPECT_EQ(s.port_mode[1], kPadModeDigital);
    EXPECT_EQ(s.extra_player_settings.at("video.bloom"), "1.5");

    // Another file is not touched by them.
    write_text(dir / "other.toml", "[video]\nwindow_width = 1600\n");
    EXPECT_EQ(load_user_settings(dir / "other.toml").window_width, 1600);
}

TEST_F(RunOverrides, LoadAppliesThemToAMissingFileButNotToABrokenOne) {
    set_user_settings_run_override_path(settings());
    add("audio.volume=33");
    UserSettings s = load_user_settings(settings());
    EXPECT_TRUE(s.has_volume);
    EXPECT_EQ(s.volume, 33);

    write_text(settings(), "[audio\n");
    s = load_user_settings(settings());
    EXPECT_TRUE(s.parse_failed);
    EXPECT_FALSE(s.has_volume);

    // A table name bound to a plain value becomes a table for the override.
    write_text(settings(), "audio = 7\n");
    s = load_user_settings(settings());
    EXPECT_FALSE(s.parse_failed);
    EXPECT_EQ(s.volume, 33);
}

TEST_F(RunOverrides, SaveKeepsThePlayersOwnLines) {
    write_text(settings(), "settings_format = 2\n[video]\nwindow_width = 1600\nfov_scale = 0.1\n");
    set_user_settings_run_override_path(settings());
    add("video.window_width=1920");
    add("video.fov_scale=3");
    add("video.renderer=vulkan");  // not in the file: must not be written

    UserSettings s = load_user_settings(settings());
    ASSERT_EQ(s.window_width, 1920);
    s.window_width = 2560;  // the record says otherwise; the file's line wins
    s.has_volume = true;
    s.volume = 80;
    ASSERT_TRUE(save_user_settings(settings(), s));

    std::string text = read_text(settings());
    EXPECT_NE(text.find("\nwindow_width = 1600\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfov_scale = 0.10000000000000001\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("renderer"), std::string::npos) << text;
    EXPECT_NE(text.find("volume = 80"), std::string::npos) << text;

    clear_user_settings_run_overrides();
    UserSettings back = load_user_settings(settings());
    EXPECT_EQ(back.window_width, 1600);
    EXPECT_EQ(back.fov_scale, 0.1);
    EXPECT_FALSE(back.has_renderer);
    EXPECT_EQ(back.volume, 80);
}

TEST_F(RunOverrides, SaveRestoresALineInATableTheRecordDoesNotWrite) {
    write_text(settings(), "[netplay]\nplayer_name = \"Ann \\\"A\\\"\"\n");
    set_user_settings_run_override_path(settings());
    add("netplay.player_name=Bob");
    UserSettings s = load_user_settings(settings());
    ASSERT_EQ(s.player_name, "Bob");
    s.player_name.clear();
    s.has_player_name = false;
    ASSERT_TRUE(save_user_settings(settings(), s));
    std::string text = read_text(settings());
    EXPECT_EQ(text,
              "# kestrix user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n"
              "\n"
              "settings_format = 2\n"
              "\n"
              "[video]\n"
              "\n"
              "[netplay]\n"
              "player_name = \"Ann \\\"A\\\"\"\n");
    clear_user_settings_run_overrides();
    EXPECT_EQ(load_user_settings(settings()).player_name, "Ann \"A\"");
}

TEST_F(RunOverrides, SaveRestoresStructuredPreviousValuesOnOneLine) {
    // Values of a type the reader skips still come back as the file had them.
    write_text(settings(), "[controller]\np1_mode = [\"a\", {b = 1}]\ndeadzone = {x = \"\\n\"}\n");
    set_user_settings_run_override_path(settings());
    add("controller.p1_mode=digital");
    add("controller.deadzone=100");
    UserSettings s = load_user_settings(settings());
    ASSERT_TRUE(save_user_settings(settings(), s));
    clear_user_settings_run_overrides();
    toml::value doc = toml::parse(settings().string());
    const auto& c = toml::find(doc, "controller");
    EXPECT_EQ(toml::find(c, "p1_mode").as_array().size(), 2u);
    EXPECT_EQ(toml::find<std::string>(toml::find(c, "deadzone"), "x"), "\n");
}

TEST_F(RunOverrides, SaveWithUnreadablePreviousFileDropsOverriddenKeys) {
    write_text(settings(), "[video\nwindow_width = 1600\n");
    set_user_settings_run_override_path(settings());
    add("video.window_width=1920");
    UserSettings s;
    s.has_window_width = true;
    s.window_width = 1920;
    ASSERT_TRUE(save_user_settings(settings(), s));
    EXPECT_EQ(read_text(settings()).find("window_width"), std::string::npos);
}
