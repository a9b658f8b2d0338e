#include "base/program_folder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(ProgramFolderTest, ProgramFileAndFolder) {
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(exe_file_from_argv(nullptr), fs::path());
    EXPECT_EQ(exe_file_from_argv(""), fs::path());
    EXPECT_EQ(exe_file_from_argv("/opt/game/kestrix"), fs::path("/opt/game/kestrix"));
    EXPECT_EQ(exe_file_from_argv("bin/kestrix"), cwd / "bin/kestrix");

    struct Case {
        const char* argv0;
        const char* appimage;
        fs::path real_exe;
        fs::path dir;
    };
    const Case cases[] = {
        {"/opt/game/kestrix", "/apps/Game.AppImage", "/opt/game/kestrix", "/apps"},  // AppImage first
        {"/opt/game/kestrix", "apps/Game.AppImage", "", cwd / "apps"},              // relative AppImage: cwd
        {"/opt/game/kestrix", "", "/real/bin/kestrix", "/real/bin"},                 // empty AppImage: unset
        {"kestrix", nullptr, "/real/bin/kestrix", "/real/bin"},                     // started through PATH
        {"/links/title-a", nullptr, "/real/bin/kestrix", "/real/bin"},              // a link: the real folder
        {"/opt/game/kestrix", nullptr, "", "/opt/game"},                            // no real path: argv[0]
        {"sub/kestrix", nullptr, "", cwd / "sub"},
        {nullptr, nullptr, "", "."},
        {"", nullptr, "", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exe_dir_from_sources(c.argv0, c.appimage, c.real_exe), c.dir)
            << (c.argv0 ? c.argv0 : "(null)") << " / " << (c.appimage ? c.appimage : "(unset)");

    // This very test program is what the system reports as running.
    EXPECT_EQ(host_real_executable_path(), fs::read_symlink("/proc/self/exe"));
}
