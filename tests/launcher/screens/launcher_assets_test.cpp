// Where the launcher finds its images and fonts, which loader each picture
// takes, and the font atlas with its colour emoji.
#include "launcher/screens/launcher_assets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/emoji.h"
#include "support/disc_images.h"

namespace {

TEST(LauncherAsset, PathsBesideTheProgram) {
    const struct {
        const char* base;
        const char* path;
        const char* expect;
    } cases[] = {
        {"/opt/game/", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
        {"/opt/game", "assets\\img\\pad.tga", "/opt/game/assets/img/pad.tga"},
        {"/opt/game/", "C:\\Games\\cover.png", "C:/Games/cover.png"},
        {"/opt/game/", "/abs/cover.png", "/abs/cover.png"},
        {"/opt/game/", "", "/opt/game/"},
        {"/opt/game/", nullptr, "/opt/game/"},
        {"/opt/game/", "C:", "/opt/game/C:"},  // too short for a drive path
        {"/opt/game/", "1:/x", "/opt/game/1:/x"},
    };
    for (const auto& c : cases) {
        launcher_assets_test_set_base(c.base);
        EXPECT_EQ(asset(c.path), c.expect) << (c.path ? c.path : "(null)");
    }
    launcher_assets_test_set_base("");
}

TEST(LauncherAssets, SlotsLoadersAndFallbacks) {
    kxtest::TempDir tmp;
    const std::filesystem::path img = tmp / "assets/img";
    std::filesystem::create_directories(img);
    std::vector<uint8_t> tga(18, 0);
    tga[16] = 32;
    kxtest::write_bytes(img / "pad.tga", tga);
    tga[16] = 24;
    kxtest::write_bytes(img / "pad_analog.tga", tga);
    kxtest::write_bytes(img / "pad_digital.tga", std::vector<uint8_t>(10, 0));  // shorter than a header
    launcher_assets_test_set_base(tmp.path().string() + "/");
    std::vector<std::pair<std::string, int>> loads;
    launcher_assets_test_set_loader([&](const std::string& path, int tolerance) {
        loads.emplace_back(path.substr(tmp.path().string().size() + 1), tolerance);
        LauncherTexture t{};
        // Only the brand mark exists among the header icons.
        if (path.find("brand_game") == std::string::npos) t.name = 1;
        return t;
    });
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    testing::internal::CaptureStderr();
    launcher_assets_load(m.get());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::pair<std::string, int>> expect = {
        {"assets/img/boxart.tga", -1},        {"assets/img/pad.tga", -1},
        {"assets/img/pad_analog.tga", 24},    {"assets/img/pad_digital.tga", 24},
        {"assets/img/brand_game.tga", -1},    {"assets/img/brand_psx.tga", -1},
        {"assets/img/verdict_ok.tga", -1},    {"assets/img/verdict_warn.tga", -1},
        {"assets/img/verdict_bad.tga", -1},   {"assets/img/verdict_none.tga", -1},
        {"assets/img/memcard.tga", -1},
    };
    EXPECT_EQ(loads, expect);  // no cartridge pictures without pak ports
    EXPECT_EQ(err, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    EXPECT_EQ(launcher_textures().brand.name, 1u);
    launcher_assets_free();
    EXPECT_EQ(launcher_textures().brand.name, 0u);
    launcher_assets_test_set_loader(nullptr);
    launcher_assets_test_set_base("");
}

// An ImGui context for atlas builds, without a renderer.
struct AtlasContext {
    AtlasContext() : ctx(ImGui::CreateContext()) {}
    ~AtlasContext() { ImGui::DestroyContext(ctx); }
    ImGuiContext* ctx;
};

TEST(LauncherFonts, MainFontMergedFontsAndFallback) {
    kxtest::TempDir tmp;
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const bool have_ttf = std::filesystem::exists(dejavu);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    const struct {
        const char* name;
        LauncherFontPaths paths;
        float scale;
        bool from_file;
        int merged;
        float density;
    } cases[] = {
        {"missing main font", {(tmp / "none.ttf").string(), "", "", ""}, 1.0f, false, 0, 1.0f},
        {"no main path", {"", "", "", ""}, 2.0f, false, 0, 2.0f},
        {"scale not above 0", {"", "", "", ""}, 0.0f, false, 0, 1.0f},
        {"main and symbols", {dejavu, "", dejavu, (tmp / "none.ttf").string()}, 1.5f, true, 1, 1.5f},
    };
    for (const auto& c : cases) {
        if (c.from_file && !have_ttf) continue;
        AtlasContext a;
        testing::internal::CaptureStderr();
        font_rebuild_requested = true;
        launcher_fonts_build(&theme, c.scale, c.paths);
        testing::internal::GetCapturedStderr();
        const LauncherFontBuildInfo& info = launcher_fonts_last_build();
        EXPECT_EQ(info.main_from_file, c.from_file) << c.name;
        EXPECT_EQ(info.merged, c.merged) << c.name;
        EXPECT_EQ(info.density, c.density) << c.name;
        EXPECT_EQ(info.oversample, 2) << c.name;
        EXPECT_FALSE(font_rebuild_requested) << c.name;
        ASSERT_GE(ImGui::GetIO().Fonts->Fonts.Size, 1) << c.name;
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->LegacySize, theme.metric_a) << c.name;
    }
}

TEST(LauncherFonts, ColourEmojiKeptAcrossScalesAndLoggedOnce) {
    int renders = 0;
    emoji_test_set_renderer([&](const std::string&, int px, int* w, int* h, std::vector<uint8_t>* rgba) {
        ++renders;
        *w = *h = px;
        rgba->assign(size_t(px) * px * 4, 0xC0);
        return true;
    });
    // The registry is the process's: emoji met by earlier tests would be
    // placed and drawn here too, so the test starts from an empty one.
    auto& sprites = emoji_sprites();
    auto& index = emoji_sprite_index();
    const auto saved_sprites = sprites;
    const auto saved_index = index;
    sprites.clear();
    index.clear();
    for (uint32_t i = 0; i < 3; ++i) {
        EmojiSprite e;
        e.text = "\xF0\x9F\x98\x80";
        e.codepoint = 0xE000 + i;
        sprites.push_back(e);
    }
    LauncherTheme theme = launcher_theme_by_name("psx");
    theme.metric_a = 20.0f;  // a size no other test used
    launcher_assets_test_reset_log();
    testing::internal::CaptureStderr();
    {
        AtlasContext a;
        launcher_fonts_build(&theme, 1.0f, {"", "", "", ""});
        EXPECT_EQ(launcher_fonts_last_build().emoji_placed, 3);
        EXPECT_EQ(launcher_fonts_last_build().emoji_pixel_size, 20);
        EXPECT_EQ(launcher_fonts_last_build().emoji_bytes, size_t(3) * 20 * 20 * 4);
        const int first = renders;
        launcher_fonts_build(&theme, 2.0f, {"", "", "", ""});  // a scale change keeps the pixels
        EXPECT_EQ(renders, first);
        EXPECT_EQ(launcher_fonts_last_build().emoji_placed, 3);
        EXPECT_EQ(launcher_fonts_last_build().density, 2.0f);
        theme.metric_a = 24.0f;  // a new size redraws them
        launcher_fonts_build(&theme, 2.0f, {"", "", "", ""});
        EXPECT_EQ(renders, first + 3);
        // An emoji met later is drawn when it is met, at the built size, and
        // placed by the rebuild it asks for; the rebuild draws nothing again.
        char shown[32];
        font_rebuild_requested = false;
        emoji_display("\xF0\x9F\x98\x81", shown, sizeof shown);
        EXPECT_EQ(renders, first + 4);
        EXPECT_TRUE(font_rebuild_requested);
        launcher_fonts_build(&theme, 2.0f, {"", "", "", ""});
        EXPECT_EQ(renders, first + 4);
        EXPECT_EQ(launcher_fonts_last_build().emoji_placed, 4);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[rui] color emoji backend: none; flags: provider\n");
    sprites = saved_sprites;
    index = saved_index;
    emoji_test_set_renderer(nullptr);
}

// The verdict tick is drawn the right way up: a short stroke down to the
// lowest point, left of the middle, then a long stroke rising to the right.
TEST(LauncherPictures, VerifiedTickPointsUp) {
    const std::string tool = std::string(KX_TOOLS_DIR) + "/kx-launcher-images";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "kx-launcher-images not built";
    kxtest::TempDir dir;
    ASSERT_TRUE(kxtest::run_program(tool, {dir.path().string()}));
    const std::vector<uint8_t> tga = kxtest::read_bytes(dir / "verdict_ok.tga");
    ASSERT_EQ(tga.size(), 18u + 48 * 48 * 4);
    ASSERT_EQ(tga[17] & 0x20, 0x20) << "rows are stored from the top";
    int low_x = -1, low_y = -1, right_x = -1, right_y = -1;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint8_t* p = &tga[18 + size_t(y * 48 + x) * 4];  // B, G, R, A
            if (!(p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] > 200)) continue;
            if (y > low_y) low_x = x, low_y = y;
            if (x > right_x) right_x = x, right_y = y;
        }
    ASSERT_GE(low_y, 0) << "no white mark";
    EXPECT_LT(low_x, 24) << "the lowest point is left of the middle";
    EXPECT_LT(right_y, low_y - 10) << "the long stroke rises to the right";
}

}  // namespace
