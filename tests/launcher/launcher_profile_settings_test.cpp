// The console-profile settings file: which console it serves, how config.ini
// rows read into the settings record, and that a save rewrites only the keys
// that changed.
#include "launcher/launcher_profile_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/config_fixtures.h"

namespace {

namespace fs = std::filesystem;

class ProfileSettings : public testing::Test {
protected:
    void SetUp() override {
        info.platform_name = "SUPER NINTENDO";
        path = (dir.path() / "config.ini").string();
        info.config_path = path.c_str();
        s.window_scale = 2;
        s.vsync = 1;
        s.volume = 80;
        std::strcpy(s.shader_path, "old.glsl");
    }
    kxtest::TempDir dir;
    std::string path;
    DidezoLauncherCGameInfo info{};
    DidezoLauncherCSettings s{};
};

TEST_F(ProfileSettings, ServesOnlyTheSuperNintendo) {
    EXPECT_EQ(launcher_settings_supported(&info), 1);
    info.platform_name = "super nintendo";
    EXPECT_EQ(launcher_settings_supported(&info), 1);
    info.platform_name = "PLAYSTATION";
    EXPECT_EQ(launcher_settings_supported(&info), 0);
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);

    dir.write("config.ini", "[Sound]\nVolume = 10\n");
    EXPECT_EQ(launcher_settings_load(&s, &info), 0);
    EXPECT_EQ(s.volume, 80);
    DidezoLauncherCSettings changed = s;
    changed.volume = 5;
    launcher_settings_save(&changed, &s, &info);
    EXPECT_EQ(kxtest::read_text(path), "[Sound]\nVolume = 10\n");
}

TEST_F(ProfileSettings, RowsReadIntoTheirFields) {
    info.vsync_offered = 1;
    info.display_aspect_offered = 1;
    const struct {
        const char* text;
        int32_t DidezoLauncherCSettings::*field;
        int32_t want;
    } cases[] = {
        {"[graphics]\nvsync = Adaptive\n", &DidezoLauncherCSettings::vsync, 3},
        {"[Graphics]\nVSync = false\n", &DidezoLauncherCSettings::vsync, 2},
        {"[Graphics]\nWindowScale = 9\n", &DidezoLauncherCSettings::window_scale, 2},
        {"[Graphics]\nWindowScale = 3x\n", &DidezoLauncherCSettings::window_scale, 2},
        {"[Graphics]\nWindowScale = 4 ; four\n", &DidezoLauncherCSettings::window_scale, 4},
        {"  [ Graphics ]  \n  OutputMethod=opengl  \n", &DidezoLauncherCSettings::output_method, 2},
        {"[Graphics]\nDisplayAspect = SquarePixels\n", &DidezoLauncherCSettings::aspect, 1},
        {"[Graphics]\nFrameBlend = true\n", &DidezoLauncherCSettings::frame_blend, 0},  // not offered
        {"[Sound]\n# Volume = 1\nVolume = 101\n", &DidezoLauncherCSettings::volume, 80},
        {"[Video]\nVolume = 7\n", &DidezoLauncherCSettings::volume, 80},
        {"[Sound]\nVolume = 7\nVolume = 9\n", &DidezoLauncherCSettings::volume, 9},
        {"[Sound]\nVolume = \n", &DidezoLauncherCSettings::volume, 80},
    };
    for (const auto& c : cases) {
        dir.write("config.ini", c.text);
        DidezoLauncherCSettings got = s;
        launcher_settings_load(&got, &info);
        EXPECT_EQ(got.*c.field, c.want) << c.text;
    }
}

TEST_F(ProfileSettings, TextRowsAndGates) {
    const std::string guid(39, 'g');
    dir.write("config.ini", "[Graphics]\nShader = new.glsl\n[Controller]\nGuidP2 = " + guid + "\nGuidP1 = " +
                                std::string(40, 'x') + "\nSourceP1 = 2\n[GamepadMap]\nDeadzoneP2 = 30\n");
    launcher_settings_load(&s, &info);
    EXPECT_STREQ(s.shader_path, "old.glsl");  // shaders not offered: the row is ignored
    EXPECT_STREQ(s.device_guid[1], guid.c_str());
    EXPECT_STREQ(s.device_guid[0], "");  // too long for the field
    EXPECT_EQ(s.input_source[0], 2);
    EXPECT_EQ(s.deadzone_pct[1], 30);

    info.shader_offered = 1;
    launcher_settings_load(&s, &info);
    EXPECT_STREQ(s.shader_path, "new.glsl");
}

// The reader takes the last copy of a repeated key, so a change saved by the
// launcher shows after a reload; a line of stray bytes costs only itself.
TEST_F(ProfileSettings, AChangeToARepeatedKeyShowsAfterReload) {
    info.shader_offered = 1;
    dir.write("config.ini", "[Graphics]\nShader = caf\xE9.glsl\n[Sound]\nVolume = 7\n\xFF\xFE\nVolume = 9\n");
    DidezoLauncherCSettings loaded = s;
    launcher_settings_load(&loaded, &info);
    EXPECT_EQ(loaded.volume, 9);
    EXPECT_STREQ(loaded.shader_path, "caf\xE9.glsl");
    DidezoLauncherCSettings now = loaded;
    now.volume = 70;
    launcher_settings_save(&now, &loaded, &info);
    DidezoLauncherCSettings again = s;
    launcher_settings_load(&again, &info);
    EXPECT_EQ(again.volume, 70) << kxtest::read_text(path);
}

TEST_F(ProfileSettings, SaveRewritesOnlyTheChangedKeys) {
    const std::string before =
        "; settings\n[Graphics]\nWindowScale = 2\nVSync = 1\n\n[Sound]\nVolume=80\nAudioFreq = 44100\n";
    dir.write("config.ini", before);
    info.vsync_offered = 1;
    DidezoLauncherCSettings now = s;
    now.volume = 70;
    launcher_settings_save(&now, &s, &info);
    std::string want = before;
    want.replace(want.find("Volume=80"), 9, "Volume = 70");
    EXPECT_EQ(kxtest::read_text(path), want);

    // Out-of-range values and texts with line breaks are not written.
    DidezoLauncherCSettings odd = now;
    odd.window_scale = 12;
    std::strcpy(odd.shader_path, "a\nb");
    info.shader_offered = 1;
    launcher_settings_save(&odd, &now, &info);
    EXPECT_EQ(kxtest::read_text(path), want);

    DidezoLauncherCSettings words = now;
    words.vsync = 3;
    words.input_source[0] = 2;
    words.audio_enabled = 1;
    launcher_settings_save(&words, &now, &info);
    const std::string text = kxtest::read_text(path);
    EXPECT_NE(text.find("VSync = adaptive\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EnableAudio = 1\n"), std::string::npos);
    EXPECT_NE(text.find("[Controller]\nSourceP1 = 2\n"), std::string::npos);
    EXPECT_NE(text.find("EnableGamepad1 = true\n"), std::string::npos);
    EXPECT_EQ(text.find("EnableGamepad2"), std::string::npos);
}

}  // namespace
