// The in-game menu's relaunch into the game, run for real: a child process
// re-executes this test program, whose report test writes down the command
// line and the Start-from variables it was started with.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/menu_relaunch.h"
#include "app/startup_state.h"
#include "launcher/menu_host.h"
#include "support/disc_images.h"

namespace {

constexpr const char* kReportVar = "KX_MENU_RELAUNCH_REPORT";

// Runs only as the relaunched program.
TEST(MenuRelaunchChild, Report) {
    const char* path = std::getenv(kReportVar);
    if (!path) GTEST_SKIP() << "run by MenuRelaunch";
    std::ofstream out(path);
    const std::vector<std::string> args = testing::internal::GetArgvs();
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
    for (const char* name : {"PSX_LOAD_SLOT", "PSX_REPLAY_FILE"}) {
        const char* v = std::getenv(name);
        out << name << "=" << (v ? v : "(unset)") << "\n";
    }
}

std::string relaunch(const std::string& report, bool fresh) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kReportVar, report.c_str(), 1);
        setenv("PSX_LOAD_SLOT", "3", 1);
        setenv("PSX_REPLAY_FILE", "/tmp/run.rpl", 1);
        static char self[] = "kestrix";
        static char filter[] = "--gtest_filter=MenuRelaunchChild.Report";
        static char* argv[] = {self, filter, nullptr};
        g_argc = 2;
        g_argv = argv;
        MenuHostSetup setup;
        setup.disc_path = "/games/demo disc.cue";  // no disc mounted: the one given at set-up
        menu_host_record_setup(setup);
        if (fresh && menu_host_table()->session_set(kPsxSessionRestartGame, 1) != 1) _exit(96);
        ovl_relaunch_into_game();
        _exit(97);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MenuRelaunch, StartFreshDropsTheStartFromEntry) {
    kxtest::TempDir dir;
    const std::string args =
        "--gtest_filter=MenuRelaunchChild.Report\n--no-launcher\n--disc\n/games/demo disc.cue\n";
    EXPECT_EQ(relaunch((dir.path() / "fresh.txt").string(), true),
              args + "PSX_LOAD_SLOT=(unset)\nPSX_REPLAY_FILE=(unset)\n");
    EXPECT_EQ(relaunch((dir.path() / "resume.txt").string(), false),
              args + "PSX_LOAD_SLOT=3\nPSX_REPLAY_FILE=/tmp/run.rpl\n");
}

}  // namespace
