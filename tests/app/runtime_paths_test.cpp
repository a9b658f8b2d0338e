#include "app/runtime_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/startup_state.h"
#include "mods/mod_package_manager.h"
#include "support/config_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;

// The program folder comes from $APPIMAGE first; these tests point it into a
// temporary tree so that the rules can be seen with a chosen program folder.
class ProgramFolder {
public:
    explicit ProgramFolder(const fs::path& dir) {
        const char* old = std::getenv("APPIMAGE");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("APPIMAGE", (dir / "Game.AppImage").c_str(), 1);
        g_data_dir.clear();
    }
    ~ProgramFolder() {
        if (had_) ::setenv("APPIMAGE", old_.c_str(), 1);
        else ::unsetenv("APPIMAGE");
        g_data_dir.clear();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(RuntimePathsTest, AnchorsUseTheBaseFolder) {
    kxtest::TempDir dir;
    const fs::path prog = dir.mkdir("opt/game");
    ProgramFolder pf(prog);
    EXPECT_EQ(default_memcard_dir("kestrix"), prog);
    EXPECT_EQ(anchor_on_exe_dir("kestrix", ""), fs::path());
    EXPECT_EQ(anchor_on_exe_dir("kestrix", "cards/a.mcd"), prog / "cards/a.mcd");
    EXPECT_EQ(anchor_on_exe_dir("kestrix", "/abs/a.mcd"), fs::path("/abs/a.mcd"));
    EXPECT_EQ(anchor_card_path("kestrix", "cards/../x/./a.mcd"), prog / "x/a.mcd");
    EXPECT_EQ(anchor_card_path("kestrix", "/abs/../a.mcd"), fs::path("/abs/../a.mcd"));  // absolute: unchanged
    EXPECT_EQ(anchor_card_path("kestrix", ""), fs::path());

    g_data_dir = dir.path() / "data";
    EXPECT_EQ(default_memcard_dir("kestrix"), dir.path() / "data");
    EXPECT_EQ(anchor_card_path("kestrix", "a.mcd"), dir.path() / "data/a.mcd");
}

TEST(RuntimePathsTest, FindUpwardAndRuntimeFiles) {
    kxtest::TempDir dir;
    const fs::path prog = dir.mkdir("proj/build/bin");
    dir.write("proj/game.toml", "top");
    dir.write("proj/build/bin/settings.toml", "here");
    dir.mkdir("proj/build/mods");
    ProgramFolder pf(prog);

    EXPECT_EQ(find_upward(prog, "game.toml"), dir.path() / "proj");
    EXPECT_EQ(find_upward(prog / "settings.toml", "settings.toml"), prog);  // a file starts at its folder
    EXPECT_EQ(find_upward(prog, "mods"), dir.path() / "proj/build");         // any kind of entry
    EXPECT_EQ(find_upward(prog, "no-such-entry-anywhere.kx"), fs::path());

    EXPECT_EQ(resolve_existing_runtime_path("game.toml", "kestrix"), dir.path() / "proj/game.toml");
    EXPECT_EQ(resolve_existing_runtime_path("settings.toml", "kestrix"), prog / "settings.toml");
    EXPECT_EQ(resolve_existing_runtime_path("missing.toml", "kestrix"), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", "kestrix"), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(dir.path() / "proj/game.toml", "kestrix"), dir.path() / "proj/game.toml");
    EXPECT_EQ(resolve_existing_runtime_path(dir.path() / "nope.toml", "kestrix"), fs::path());
}

TEST(RuntimePathsTest, DataFolderIsMadeSeededAndNeverOverwritten) {
    kxtest::TempDir dir;
    const fs::path prog = dir.mkdir("opt/game");
    dir.write("opt/game/keybinds.ini", "keys");
    dir.write("opt/game/config.ini", "config");
    dir.write("opt/game/input.ini", "shipped input");
    dir.write("opt/game/mods/state.toml", "state");
    dir.write("opt/game/saves/input.ini", "player input");
    ProgramFolder pf(prog);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(settle_data_dir("kestrix", "saves/"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: data directory = " + (prog / "saves").string() + "\n");
    EXPECT_EQ(g_data_dir, prog / "saves");  // relative: from the program folder, not the working folder
    EXPECT_EQ(read_text(prog / "saves/keybinds.ini"), "keys");
    EXPECT_EQ(read_text(prog / "saves/config.ini"), "config");
    EXPECT_EQ(read_text(prog / "saves/input.ini"), "player input");
    // The program folder's mod choices are not the new folder's.
    EXPECT_FALSE(fs::exists(prog / "saves/mods/state.toml"));
    EXPECT_EQ(KestrixV4::ModPackageManager::user_state_dir(), prog / "saves/mods");

    // Normalised, created with its parents; nothing to seed from is fine.
    fs::remove(prog / "keybinds.ini");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(settle_data_dir("kestrix", "a/./b/../c"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_data_dir, prog / "a/c");
    EXPECT_FALSE(fs::exists(prog / "a/c/keybinds.ini"));
    EXPECT_FALSE(fs::exists(prog / "a/c/mods"));
    EXPECT_TRUE(fs::exists(prog / "a/c/config.ini"));

    // A regular file in the way ends the run.
    g_data_dir.clear();
    const fs::path file = dir.write("opt/game/taken", "x");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(settle_data_dir("kestrix", file.string()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kestrix: cannot create --data-dir " + file.string() + ": ", 0), 0u) << err;
    EXPECT_TRUE(g_data_dir.empty());
}

TEST(RuntimePathsTest, SeedingNeedsADataFolderAndARegularFile) {
    kxtest::TempDir dir;
    const fs::path prog = dir.mkdir("prog");
    dir.mkdir("prog/config.ini");  // a folder is not seeded
    dir.write("prog/input.ini", "in");
    ProgramFolder pf(prog);
    seed_user_file_from_exe_dir("kestrix", "input.ini");  // no data folder: nothing happens
    EXPECT_FALSE(fs::exists(dir.path() / "data/input.ini"));
    g_data_dir = dir.mkdir("data");
    seed_user_file_from_exe_dir("kestrix", "config.ini");
    seed_user_file_from_exe_dir("kestrix", "input.ini");
    EXPECT_FALSE(fs::exists(dir.path() / "data/config.ini"));
    EXPECT_EQ(read_text(dir.path() / "data/input.ini"), "in");
}

TEST(RuntimePathsTest, AtomicWrite) {
    kxtest::TempDir dir;
    const fs::path target = dir.write("a/b.json", "old");
    const std::string tmp_name = "b.json." + std::to_string(::getpid()) + ".tmp";
    std::string err = "stale";

    EXPECT_TRUE(psx::atomic_write_file(target, "new contents", &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_text(target), "new contents");
    EXPECT_FALSE(fs::exists(dir.path() / "a" / tmp_name));
    EXPECT_TRUE(psx::atomic_write_file(dir.path() / "a/empty", ""));
    EXPECT_EQ(fs::file_size(dir.path() / "a/empty"), 0u);

    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "a/", "x", &err));
    EXPECT_EQ(err, "destination has no filename");

    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "missing/c.json", "x", &err));
    EXPECT_EQ(err, "temporary write failed");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    // The rename fails (a non-empty folder is in the way): the target stays,
    // the temporary file goes.
    const fs::path blocked = dir.mkdir("a/blocked");
    dir.write("a/blocked/keep", "k");
    EXPECT_FALSE(psx::atomic_write_file(blocked, "x", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_NE(err, "temporary write failed");
    EXPECT_EQ(read_text(blocked / "keep"), "k");
    EXPECT_FALSE(fs::exists(dir.path() / "a" / ("blocked." + std::to_string(::getpid()) + ".tmp")));
    EXPECT_EQ(read_text(target), "new contents");
}
