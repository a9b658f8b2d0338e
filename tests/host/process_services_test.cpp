// Window icon search, the program-set lock, the in-place relaunch and
// command-line quoting. The icon path and the lock are kept for the whole
// process, so those cases run in forked children.
#include "host/process_services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/program_set_lock.h"
#include "host/window_mode.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;

namespace {

// Runs fn in a forked child; its return value is the exit status.
template <typename Fn>
int in_child(Fn fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "png";
}

TEST(WindowIcon, SearchOrderAndBases) {
    kxtest::TempDir dir;
    const fs::path app = dir / "app";
    const fs::path exe = app / "bin" / "kestrix";
    touch(exe);
    struct Case {
        const char* name;
        std::vector<fs::path> present;
        bool appimage;
        fs::path want;  // empty: none found
    } cases[] = {
        {"assets first", {app / "bin/assets/kestrix.png", app / "bin/kestrix.png"}, false, app / "bin/assets/kestrix.png"},
        {"beside the program", {app / "bin/kestrix.png", app / "assets/kestrix.png"}, false, app / "bin/kestrix.png"},
        {"parent assets", {app / "assets/kestrix.png"}, false, app / "bin/../assets/kestrix.png"},
        {"none", {}, false, ""},
        {"next to the AppImage", {dir / "image/kestrix.png", app / "bin/kestrix.png"}, true, dir / "image/kestrix.png"},
    };
    for (const Case& c : cases) {
        for (const fs::path& p : c.present) touch(p);
        const fs::path appimage = dir / "image" / "Game.AppImage";
        if (c.appimage) touch(appimage);
        const int status = in_child([&] {
            if (c.appimage) setenv("APPIMAGE", appimage.c_str(), 1);
            else unsetenv("APPIMAGE");
            const std::string got = psx_window_icon_path(exe.c_str());
            // Kept whatever a later call asks.
            if (std::string(psx_window_icon_path("/nowhere/else")) != got) return 2;
            if (fs::path(got) != c.want) {
                std::fprintf(stderr, "%s: got '%s'\n", c.name, got.c_str());
                return 1;
            }
            // Nothing decodable or no icon: applying does nothing and reports nothing.
            psx_apply_window_icon(nullptr, exe.c_str());
            return 0;
        });
        EXPECT_EQ(status, 0) << c.name;
        fs::remove_all(app / "bin/assets");
        fs::remove(app / "bin/kestrix.png");
        fs::remove_all(app / "assets");
        fs::remove_all(dir / "image");
    }
}

TEST(ProgramSetLock, OneHolderPerFolder) {
    EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);

    kxtest::TempDir dir;
    const std::string folder = dir.path().string();
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        const char first = char('0' + psx_program_set_lock_acquire(folder.c_str()));
        const char again = char('0' + psx_program_set_lock_acquire(folder.c_str()));
        const char out[2] = {first, again};
        (void)!write(to_parent[1], out, 2);
        char go;
        (void)!read(to_child[0], &go, 1);
        _exit(0);
    }
    char got[2] = {};
    ASSERT_EQ(read(to_parent[0], got, 2), 2);
    EXPECT_EQ(got[0], '1');
    EXPECT_EQ(got[1], '1');
    EXPECT_EQ(in_child([&] { return psx_program_set_lock_acquire(folder.c_str()); }), 0);
    (void)!write(to_child[1], "x", 1);
    int status = 0;
    waitpid(holder, &status, 0);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
    // Free again once the holder ended.
    EXPECT_EQ(in_child([&] { return psx_program_set_lock_acquire(folder.c_str()); }), 1);
    EXPECT_TRUE(fs::exists(dir.path() / ".program-set.lock"));

    // A folder ending in a backslash gets no extra separator.
    const std::string back = folder + "/sub\\";
    EXPECT_EQ(in_child([&] { return psx_program_set_lock_acquire(back.c_str()); }), 1);
    EXPECT_TRUE(fs::exists(dir.path() / "sub\\.program-set.lock"));
}

TEST(CommandLineQuote, Table) {
    struct Case {
        const char* arg;
        const char* want;
    } cases[] = {
        {"", "\"\""},
        {nullptr, "\"\""},
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"ends with\\", "\"ends with\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\"", "\"\\\"\""},
        {"mid\\\\dle x", "\"mid\\\\dle x\""},
    };
    for (const Case& c : cases) {
        char buf[64];
        const size_t n = psx_win_cmdline_quote(c.arg, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << (c.arg ? c.arg : "(null)");
        EXPECT_EQ(n, std::strlen(c.want));
        EXPECT_EQ(psx_win_cmdline_quote(c.arg, nullptr, 0), n);
    }
    // The quoted form of "ab cd ef" has 10 characters; 4 bytes hold 3 and the end.
    char small[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(psx_win_cmdline_quote("ab cd ef", small, 4), 10u);
    EXPECT_EQ(std::string(small), "\"ab");
    EXPECT_EQ(small[4], '#');
}

TEST(CommandLineQuote, Join) {
    char a0[] = "game.exe", a1[] = "--disc", a2[] = "C:\\My Games\\disc 1.cue", a3[] = "";
    char* argv[] = {a0, a1, a2, a3};
    char* line = psx_win_cmdline_join(4, argv);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "game.exe --disc \"C:\\My Games\\disc 1.cue\" \"\"");
    std::free(line);
    line = psx_win_cmdline_join(0, argv);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    std::free(line);
}

// Runs only inside a relaunched child: reports what the new image inherited.
TEST(RelaunchProbe, Report) {
    const char* out = std::getenv("KX_RELAUNCH_PROBE");
    if (!out) GTEST_SKIP() << "run by Relaunch.NewImageStartsClean";
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    itimerval real{};
    getitimer(ITIMER_REAL, &real);
    std::ofstream(out) << "usr1_blocked=" << sigismember(&mask, SIGUSR1)
                       << " timer=" << (real.it_value.tv_sec || real.it_value.tv_usec ? 1 : 0);
}

TEST(Relaunch, NewImageStartsClean) {
    kxtest::TempDir dir;
    const std::string report = (dir / "report.txt").string();
    const int status = in_child([&] {
        setenv("KX_RELAUNCH_PROBE", report.c_str(), 1);
        itimerval t{};
        t.it_value.tv_sec = 100;
        setitimer(ITIMER_REAL, &t, nullptr);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigprocmask(SIG_BLOCK, &block, nullptr);
        // argv[0] names nothing: the running executable is found by the system.
        char a0[] = "no-such-program";
        char* argv[] = {a0, nullptr};
        char filter[] = "--gtest_filter=RelaunchProbe.Report";
        char* extra[] = {filter};
        psx_relaunch_self_with(1, argv, extra, 1);
        return 42;  // exec failed
    });
    EXPECT_EQ(status, 0);
    std::ifstream in(report);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "usr1_blocked=0 timer=0");

    // Without argv nothing happens.
    psx_relaunch_self(0, nullptr);
}

}  // namespace
