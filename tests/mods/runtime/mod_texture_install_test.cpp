// The HD texture pack folders a plan would use, checked before the commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hdtex/hd_textures.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/disc_images.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

std::vector<std::string> g_checked;

// Passes folders whose name ends in "good".
int fake_check(const char* path, const char* game, char*, uint32_t, char* message, uint32_t size) {
    g_checked.push_back(std::string(game) + ":" + fs::path(path).filename().string());
    const bool good = std::string(path).ends_with("good");
    std::snprintf(message, size, "%s pack %s", good ? "usable" : "broken", fs::path(path).filename().c_str());
    return good;
}

std::string manifest(bool replacements) {
    std::string text =
        "format_version = 13\nid = \"hd.pack\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
        "[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
        "[[feature]]\nid = \"other\"\nname = \"Other\"\n";
    for (const char* id : {"a", "b", "c"})
        text += std::string("[[resource]]\nfeature = \"tex\"\nid = \"") + id +
                "\"\nlabel = \"Pack\"\nformat = \"folder\"\ntexture_game_id = \"SLUS\"\n";
    text += "[[resource]]\nfeature = \"other\"\nid = \"z\"\nlabel = \"Pack\"\nformat = \"folder\"\ntexture_game_id = \"X\"\n";
    text += std::string("[[option]]\nfeature = \"tex\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
                        "default = \"") + (replacements ? "true" : "false") + "\"\n";
    text += "[[plugin]]\nfeature = \"tex\"\nid = \"psx.hd-textures\"\n";
    return text;
}

class TextureInstall : public ::testing::Test {
protected:
    void TearDown() override {
        gpu_hd_textures_set_validate_for_tests(nullptr);
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }
    // Opens a catalogue with the pack package, its folders bound to `folders`.
    const ModPackage* open(bool replacements, const std::vector<std::string>& folders) {
        const fs::path root = dir_.path() / "mods";
        fs::create_directories(root / "installed/hd.pack/1.0.0");
        kxtest::write_text(root / "installed/hd.pack/1.0.0/manifest.toml", manifest(replacements));
        std::string state = "format_version = 2\n\n[[package]]\nid = \"hd.pack\"\n\n[[feature]]\n"
                            "package_id = \"hd.pack\"\nid = \"tex\"\nenabled = true\n[feature.resources]\n";
        const char* ids[] = {"a", "b", "c"};
        for (std::size_t i = 0; i < folders.size(); ++i)
            state += std::string(ids[i]) + " = \"" + (dir_.path() / folders[i]).string() + "\"\n";
        kxtest::write_text(root / "state.toml", state);
        std::string error;
        if (!mod_runtime_initialize(root, "SLUS-00001", 0x80010000u, "", &error)) ADD_FAILURE() << error;
        g_checked.clear();
        return runtime_mods().manager.selected_package("hd.pack");
    }
    kxtest::TempDir dir_;
};

TEST_F(TextureInstall, StopsAtTheFirstFailingPackInManifestOrder) {
    gpu_hd_textures_set_validate_for_tests(fake_check);
    const ModPackage* package = open(true, {"one-good", "two-bad", "three-bad"});
    ASSERT_NE(package, nullptr);
    std::string error;
    EXPECT_FALSE(texture_install_check(*package, "tex", &error, true));
    EXPECT_EQ(error, "broken pack two-bad");
    EXPECT_EQ(g_checked, (std::vector<std::string>{"SLUS:one-good", "SLUS:two-bad"}));

    // Without a recheck the verdicts already known are reused.
    g_checked.clear();
    error.clear();
    EXPECT_FALSE(texture_install_check(*package, "tex", &error, false));
    EXPECT_EQ(error, "broken pack two-bad");
    EXPECT_TRUE(g_checked.empty());
}

TEST_F(TextureInstall, ReplacementsOffCommitsWithoutACheck) {
    gpu_hd_textures_set_validate_for_tests(fake_check);
    const ModPackage* package = open(false, {"missing-bad"});
    ASSERT_NE(package, nullptr);
    std::string error;
    EXPECT_TRUE(texture_install_check(*package, "tex", &error, true));
    EXPECT_TRUE(g_checked.empty());
}

TEST_F(TextureInstall, ThisBuildRefusesPackFoldersWithAMessage) {
    const ModPackage* package = open(true, {"p-good"});
    ASSERT_NE(package, nullptr);
    std::string error;
    EXPECT_FALSE(texture_install_check(*package, "tex", &error, true));
    EXPECT_NE(error.find("cannot be checked"), std::string::npos) << error;
}

}  // namespace
