// Keyboard profiles: names, the folder and its listing, and saving, loading,
// renaming and deleting through the launcher's forms.
#include "launcher/launcher_kb_profiles.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_keybinds_store.h"
#include "support/config_fixtures.h"
#include "support/scoped_env.h"

namespace {

using kxtest::TempDir;
namespace fs = std::filesystem;

using kxtest::ScopedEnv;

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class KbProfiles : public testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "share" / "kestrix" / "keyboard-profiles";
        env.set("KESTRIX_KEYBOARD_PROFILES_DIR", folder.c_str());
        m = std::make_unique<LauncherModel>();
        std::memset(m.get(), 0, sizeof *m);
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        launcher_binds_load(m.get(), (dir.path() / "config.ini").c_str(), keybinds().c_str());
    }
    std::string keybinds() const { return (dir.path() / "keybinds.ini").string(); }
    std::vector<std::string> list() {
        char slots[8][33];
        const int n = launcher_binds_psx_kb_profile_list(m.get(), slots, 8);
        return std::vector<std::string>(slots, slots + n);
    }
    std::string in_use(int player) {
        char out[33];
        launcher_binds_psx_kb_profile_in_use(m.get(), player, out, sizeof out);
        return out;
    }

    TempDir dir;
    ScopedEnv env;
    fs::path folder;
    std::unique_ptr<LauncherModel> m;
};

TEST(KbProfileNames, Checked) {
    const struct {
        std::string name;
        int want;
    } cases[] = {
        {"My Pad (2)+", 0}, {"a.b", 0}, {"x_y-z", 0}, {"console", 0}, {"com10", 0}, {std::string(32, 'p'), 0},
        {" pad", 1},        {"pad.", 1}, {"pad ", 1},  {".pad", 1},    {"con", 1},   {"CON.txt", 1},
        {"lpt1", 1},        {"Com9.x", 1}, {"pad/1", 1}, {"pad\\1", 1}, {"p\xc3\xa9", 1}, {"", 1},
        {std::string(33, 'p'), 1}, {"DEFAULT", 2}, {"default", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(rui_psx_kb_profile_check_name(c.name.c_str()), c.want) << c.name;
    EXPECT_EQ(rui_psx_kb_profile_check_name(nullptr), 1);
}

TEST(KbProfileFolder, FromTheEnvironmentElseBesideTheSharedData) {
    ScopedEnv env;
    const struct {
        const char *dir, *xdg, *home, *want;
    } cases[] = {
        {"/p/profiles", "/x", "/h", "/p/profiles"},
#ifdef __APPLE__
        {"", "/x", "/Users/x", "/Users/x/Library/Application Support/kestrix/keyboard-profiles"},
#else
        {"", "/x", "/h", "/x/kestrix/keyboard-profiles"},
        {nullptr, "", "/h", "/h/.local/share/kestrix/keyboard-profiles"},
#endif
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        env.set("KESTRIX_KEYBOARD_PROFILES_DIR", c.dir);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_STREQ(launcher_binds_psx_kb_profiles_dir(), c.want) << (c.home ? c.home : "(none)");
    }
    char small[8];
    env.set("KESTRIX_KEYBOARD_PROFILES_DIR", "/a/long/folder");
    EXPECT_EQ(rui_psx_kb_profiles_dir(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(KbProfiles, ListSortsWithoutCaseAndSkipsBadNames) {
    EXPECT_EQ(list(), std::vector<std::string>{"Default"});
    fs::create_directories(folder);
    for (const char* f : {"b.ini", "A.ini", "a.INI", "Default.ini", "con.ini", "notes.txt", ".ini"})
        std::ofstream(folder / f) << "";
    EXPECT_EQ(list(), (std::vector<std::string>{"Default", "A", "a", "b"}));
    char slots[2][33];
    EXPECT_EQ(launcher_binds_psx_kb_profile_list(m.get(), slots, 2), 2);
    EXPECT_STREQ(slots[1], "A");
    EXPECT_EQ(launcher_binds_psx_kb_profile_list(m.get(), slots, 0), 0);
}

TEST_F(KbProfiles, SaveCreatesTheFolderAndRefusesADuplicate) {
    ASSERT_FALSE(fs::exists(folder));
    ASSERT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "Pad", 0), 0);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"Pad.ini"});

    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_Q);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "pad", 0), 3);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "pad", 1), 0);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"Pad.ini"});
    std::ifstream in(folder / "Pad.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[player1]\n"), std::string::npos);
    EXPECT_NE(text.find("triangle  = Q\n"), std::string::npos);

    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "Default", 0), 2);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "con", 0), 1);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 7, "seven", 0), 6);  // the store has five players
    env.set("KESTRIX_KEYBOARD_PROFILES_DIR", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", nullptr);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "nowhere", 0), 6);
}

TEST_F(KbProfiles, AProfileFromOnePlayerLoadsIntoAnother) {
    launcher_binds_set_button(m.get(), 3, 4, SDL_SCANCODE_Q);
    launcher_binds_set_button_slot(m.get(), 3, 5, 1, SDL_SCANCODE_E);
    ASSERT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 3, "mine", 0), 0);
    EXPECT_EQ(in_use(3), "mine");
    EXPECT_EQ(in_use(1), "Default");

    ASSERT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "MINE"), 0);
    EXPECT_STREQ(m->key_labels[0][4], "Q");
    EXPECT_STREQ(m->alt_key_labels[0][5], "E");
    EXPECT_EQ(in_use(1), "mine");

    // The same keys as the defaults: in use as "Default", not the profile.
    ASSERT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "default"), 0);
    ASSERT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "plain", 0), 0);
    EXPECT_EQ(in_use(1), "Default");
    EXPECT_STREQ(m->key_labels[0][4], "A");

    launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_Z);
    EXPECT_EQ(in_use(1), "");
    EXPECT_EQ(launcher_binds_psx_kb_profile_in_use(m.get(), 9, nullptr, 0), 0);
}

TEST_F(KbProfiles, LoadRefusals) {
    fs::create_directories(folder);
    std::ofstream(folder / "empty.ini") << "[player1]\nup = W\nstart = Return\n";  // no counted key
    const std::string before = [&] {
        std::ifstream in(keybinds());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "empty"), 5);
    EXPECT_STREQ(m->key_labels[0][0], "Up");
    std::ifstream in(keybinds());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);

    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "missing"), 4);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "bad/name"), 1);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, nullptr), 1);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 7, "Default"), 6);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 9, "Default"), 6);
    m->profile = &kSystemProfileSnes;
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(m.get(), 1, "Default"), 6);
    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(m.get(), "empty"), 6);
    EXPECT_TRUE(list().empty());
}

TEST_F(KbProfiles, RenameAndDelete) {
    ASSERT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "pad", 0), 0);
    ASSERT_EQ(launcher_binds_psx_kb_profile_save_as(m.get(), 1, "Other", 0), 0);
    const struct {
        const char *from, *to;
        int want;
    } cases[] = {
        {"Default", "x", 2}, {"pad", "default", 2}, {"pad", "con", 1}, {"p/d", "x", 1},
        {"pad", "other", 3}, {"nope", "x", 4},      {"pad", "pad", 0}, {"pad", "PAD", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_binds_psx_kb_profile_rename(m.get(), c.from, c.to), c.want) << c.from << " -> " << c.to;
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"Other.ini", "PAD.ini"}));

    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(m.get(), "Default"), 2);
    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(m.get(), "gone"), 4);
    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(m.get(), "pad"), 0);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"Other.ini"});
}

}  // namespace
