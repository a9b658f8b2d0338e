// The program's start-up, run as a separate process from temporary folder
// trees, plus the launcher decision rules.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/child_env.h"
#include "support/config_fixtures.h"
#include "support/program_user_files.h"
#include "app/program_test_helpers.h"


namespace fs = std::filesystem;

namespace {

using kxtest::read_text;
using kxtest::has_line;
using kxtest::built_program;
const char* const kBiosPhaseNoEntry =
    "kestrix: bios phase: end=exit_no_game_entry frame=0 disp_interp=0 kernel=0 shell=0 shell_tail=0 other=0 shell_pcs=0 shell_rom=none\n";
}  // namespace

namespace {

struct RunResult {
    int status = -1;
    std::string out, err;
};

struct Launch {
    fs::path program = built_program();
    std::string argv0;                 // empty: the program path
    std::vector<std::string> args;
    std::vector<std::string> env;      // NAME=VALUE added to a cleaned environment
    fs::path cwd;                      // empty: inherited
    bool search_path = false;          // start through PATH like a shell would
};

RunResult run_launch(const kxtest::TempDir& scratch, const Launch& l) {
    std::string argv0 = l.argv0.empty() ? l.program.string() : l.argv0;
    std::vector<std::string> args = l.args;
    if (l.program == built_program()) kxtest::keep_user_files_in(args, scratch.path() / "user");
    std::vector<char*> argv{argv0.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // No switches from the environment of the test run leak into the program.
    std::vector<std::string> own;
    if (l.search_path) own.push_back("PATH=" + l.program.parent_path().string() + ":/usr/bin:/bin");
    own.insert(own.end(), l.env.begin(), l.env.end());
    // Nor a display: on a desktop the launcher would open a real window and
    // wait for a user. A test that wants a video driver names it.
    kxtest::ChildEnv child(own, [&](std::string_view kv) {
        return kxtest::env_starts_with_any(kv, {"PSX_", "APPIMAGE=", "LNG_", "DISPLAY=", "WAYLAND_DISPLAY=",
                                                "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER="}) ||
               (l.search_path && kv.rfind("PATH=", 0) == 0);
    });
    child.add_default("SDL_VIDEODRIVER=dummy");
    child.add_default("SDL_AUDIODRIVER=dummy");
    child.keep_user_folders_in(scratch.path().string());

    const std::string out = (scratch.path() / "stdout").string(), err = (scratch.path() / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!l.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, l.cwd.c_str());
    RunResult r;
    pid_t pid;
    int rc;
    if (l.search_path) {
        // posix_spawnp searches the PATH of the caller.
        const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (l.program.parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
        rc = posix_spawnp(&pid, l.program.filename().c_str(), &fa, nullptr, argv.data(), child.envp());
        ::setenv("PATH", old_path.c_str(), 1);
    } else {
        rc = posix_spawn(&pid, l.program.c_str(), &fa, nullptr, argv.data(), child.envp());
    }
    if (rc == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

RunResult run(const kxtest::TempDir& scratch, std::vector<std::string> args, std::vector<std::string> env = {}) {
    Launch l;
    l.args = std::move(args);
    l.env = std::move(env);
    l.cwd = scratch.path();
    return run_launch(scratch, l);
}

// A copy of the program in its own folder, so that the program folder is one
// the test owns.
fs::path install_program(const kxtest::TempDir& dir, const fs::path& folder) {
    const fs::path target = dir.mkdir(folder) / "kestrix";
    std::error_code ec;
    fs::create_hard_link(built_program(), target, ec);
    if (ec) fs::copy_file(built_program(), target, fs::copy_options::overwrite_existing);
    return target;
}

// Runs that reach the boot without a usable BIOS or disc end in one of the
// boot's refusals.
bool boot_refused(const std::string& err) {
    for (const char* code : {"bios_mismatch", "no_bios", "no_disc", "setup_program", "disc_not_mounted", "video_init"})
        if (err.find(std::string("kestrix: start refused (") + code + ")") != std::string::npos) return true;
    return false;
}
// The launcher window was tried: the platform names the SDL it runs on (the
// dummy video driver of the tests then refuses the window).
bool launcher_tried(const std::string& err) {
    return err.rfind("[launcher] SDL runtime ", 0) == 0 || err.find("\n[launcher] SDL runtime ") != std::string::npos;
}

class StartupProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(built_program())) GTEST_SKIP() << "program not built at " << built_program();
    }
    kxtest::TempDir dir;
};

}  // namespace

TEST(StartupTest, EarlyLauncherDecision) {
    struct Case {
        bool headless, hidden, forced, choice_made, no_launcher_env, use;
    };
    const Case cases[] = {
        {false, false, false, false, false, true},
        {false, false, false, false, true, false},  // PSX_NO_LAUNCHER, whatever its value
        {true, false, true, false, false, false},   // headless wins over --launcher
        {false, true, true, false, false, false},   // so does a hidden window
        {false, false, true, true, true, true},     // forced wins over a made choice
        {false, false, false, true, false, false},
        {false, true, false, false, false, false},
        {false, false, true, false, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_decision_early(c.headless, c.hidden, c.forced, c.choice_made, c.no_launcher_env), c.use)
            << c.headless << c.hidden << c.forced << c.choice_made << c.no_launcher_env;
}

TEST(StartupTest, FinalLauncherDecision) {
    struct Case {
        bool forced, choice_made, no_launcher_env, settings_skip, runs;
    };
    const Case cases[] = {
        {false, false, false, false, true}, {true, true, true, true, true},   {false, true, false, false, false},
        {false, false, true, false, false}, {false, false, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_decision_final(c.forced, c.choice_made, c.no_launcher_env, c.settings_skip), c.runs)
            << c.forced << c.choice_made << c.no_launcher_env << c.settings_skip;
}

TEST(StartupTest, EnvironmentSwitches) {
    struct Case {
        const char* value;  // null: unset
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("KX_TEST_SWITCH", c.value, 1);
        else ::unsetenv("KX_TEST_SWITCH");
        EXPECT_EQ(startup_env_on("KX_TEST_SWITCH"), c.on) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("KX_TEST_SWITCH");
}

TEST_F(StartupProcessTest, HelpPrintsTheUsageTextAndNothingElse) {
    const fs::path golden = fs::path(KX_FIXTURE_DIR) / "app" / "usage.txt";
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--fullscreen", "-h", "--bogus"},
                             {"--audit-mod-plugins", "-h"}}) {
        const RunResult r = run(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << testing::PrintToString(args);
        if (r.out != read_text(golden)) {
            std::ofstream(golden.string() + ".got") << r.out;
            ADD_FAILURE() << "usage text differs; got written beside " << golden;
        }
    }
    // A value that reads -h is not a help request.
    const RunResult r = run(dir, {"--disc", "-h"});
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
    EXPECT_TRUE(has_line(r.err, "kestrix: main() entered"));
}

// A reader that went away fails the program's writes; it does not end the
// program with SIGPIPE. The usage text goes into a pipe nobody reads.
TEST_F(StartupProcessTest, AClosedPipeOnItsOutputDoesNotKillTheProgram) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::string argv0 = built_program().string(), help = "--help";
    char* argv[] = {argv0.data(), help.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // As a shell would start it, whatever this test program inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_signal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(st)) << "signal " << WTERMSIG(st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// A command line the program cannot honour ends with status 2 before
// anything starts, naming what it did not understand.
TEST_F(StartupProcessTest, UnknownOptionsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {{"--headless", "--fulscreen"}, "kestrix: unknown option '--fulscreen'"},
        {{"--renderer", "metal", "--headless"},
         "kestrix: unknown renderer 'metal'; the renderers are software, opengl and vulkan"},
        {{"--headless", "--disc"}, "kestrix: option '--disc' needs a value"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.line << "\n" << r.err;
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
        EXPECT_TRUE(has_line(r.err, "kestrix: see --help for the options")) << r.err;
        EXPECT_EQ(r.err.find("start refused"), std::string::npos) << r.err;
    }
}

TEST_F(StartupProcessTest, BannerNamesTheBuild) {
    const RunResult r = run(dir, {"--no-launcher"});
    std::istringstream in(r.err);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "kestrix: main() entered");
    const std::string prefix = "kestrix: execution=ENHANCED identity=";
    ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
    const std::string identity = second.substr(prefix.size());
    ASSERT_EQ(identity.size(), 64u) << second;
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << second;

    // The identity is the digest of the program file.
    const std::string bytes = read_text(built_program());
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(identity, hex);

    // Without a launcher or a BIOS, the boot is refused with a failure status.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(boot_refused(r.err)) << r.err;
    EXPECT_FALSE(launcher_tried(r.err));
}

TEST_F(StartupProcessTest, ModPluginAudit) {
    // The program registers its built-in plugins before main; the packages
    // bundled beside it declare every one of them.
    const char* const builtins[] = {
        "psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.crt-filter", "psx.debug-server", "psx.enhanced-audio",
        "psx.fast-loading", "psx.hd-textures", "psx.image-filtering", "psx.internal-resolution", "psx.pgxp",
        "psx.post-processing", "psx.rewind",
    };
    std::string undeclared;
    for (const char* id : builtins) undeclared += std::string("  UNDECLARED (can never run): ") + id + "\n";
    const std::string none = "mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\n";
    const std::string all = "mod plugin audit: 13 manifest(s), 13 declared id(s), 13 registered id(s)\n";
    const std::string bundled = (built_program().parent_path() / "mods" / "bundled").string();
    dir.write("broken/p/1.0.0/manifest.toml", "format_version = 99\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n");
    dir.write("plain.txt", "text");

    RunResult r = run(dir, {"--audit-mod-plugins"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, none + undeclared + "mod plugin audit: FAIL\n");

    // Options before it do not matter; the folders end at the first "--"
    // argument; nothing else of start-up happens.
    r = run(dir, {"--data-dir", "made-by-audit", "--audit-mod-plugins", "A", "B", "--headless", "C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, none + "  manifest error: A: not a directory\n  manifest error: B: not a directory\n" + undeclared +
                         "mod plugin audit: FAIL\n");
    EXPECT_FALSE(fs::exists(built_program().parent_path() / "made-by-audit"));
    EXPECT_FALSE(boot_refused(r.err));

    r = run(dir, {"--audit-mod-plugins", bundled});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all + "mod plugin audit: PASS\n");

    r = run(dir, {"--audit-mod-plugins", bundled, "broken", "plain.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, all + "  manifest error: broken/p/1.0.0/manifest.toml: unsupported format_version\n"
                         "  manifest error: plain.txt: not a directory\n"
                         "mod plugin audit: FAIL\n");
}

TEST_F(StartupProcessTest, DataFolderBesideTheRealProgram) {
    Launch l;
    l.program = install_program(dir, "opt/game");
    dir.write("opt/game/keybinds.ini", "keys");
    dir.write("opt/game/mods/state.toml", "state");
    dir.write("opt/game/saves/keybinds.ini", "mine");
    dir.write("opt/game/input.ini", "input");
    l.cwd = dir.mkdir("home/u");
    l.args = {"--data-dir", "saves", "--no-launcher"};
    RunResult r = run_launch(dir, l);
    const fs::path data = dir.path() / "opt/game/saves";
    EXPECT_TRUE(has_line(r.out, "kestrix: data directory = " + data.string())) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "home/u/saves"));
    EXPECT_EQ(read_text(data / "keybinds.ini"), "mine");
    EXPECT_EQ(read_text(data / "input.ini"), "input");
    // The program folder's mod choices are not copied into a new data folder.
    EXPECT_NE(read_text(data / "mods/state.toml"), "state");

    // Started through PATH by its bare name, from another folder.
    l.search_path = true;
    l.argv0 = "kestrix";
    l.args = {"--data-dir", "saves2", "--no-launcher"};
    r = run_launch(dir, l);
    EXPECT_TRUE(has_line(r.out, "kestrix: data directory = " + (dir.path() / "opt/game/saves2").string())) << r.out;

    // A file in the way ends the run before anything else.
    const fs::path taken = dir.write("opt/game/taken", "x");
    l.search_path = false;
    l.argv0.clear();
    l.args = {"--data-dir", "taken"};
    r = run_launch(dir, l);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kestrix: cannot create --data-dir " + taken.string() + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(boot_refused(r.err));
}

TEST_F(StartupProcessTest, TitleConfiguration) {
    kxtest::ExeSpec s;
    dir.write("proj/main.exe", kxtest::make_exe(s));
    dir.mkdir("proj/.git");
    const fs::path good = dir.write("proj/game.toml",
                                    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\n"
                                    "disc_crc = \"0x1234ABCD\"\n[didezoiler]\nseeds = \"seeds.toml\"\n");
    RunResult r = run(dir, {"--game", good.string(), "--no-launcher"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.out, "kestrix: loaded game config " + good.string() + " (Demo, SLUS-00001)")) << r.out;
    EXPECT_TRUE(boot_refused(r.err));

    const fs::path bad = dir.write("proj/bad.toml", "[game]\nname = \"Demo\"\n");
    r = run(dir, {"--game", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "kestrix: failed to load --game " + bad.string() + ": " + bad.string() +
                                    ": [game] missing 'exe' or 'rom' field"))
        << r.err;
    EXPECT_FALSE(boot_refused(r.err));

    // Without --game: "<name>.game.toml" beside the program, under the name
    // the program was started with.
    Launch l;
    l.program = install_program(dir, "proj/bin");
    fs::create_symlink(l.program, dir.path() / "proj/bin/title-a");
    fs::copy_file(good, dir.path() / "proj/bin/title-a.game.toml");
    l.argv0 = (dir.path() / "proj/bin/title-a").string();
    l.args = {"--no-launcher"};
    l.cwd = dir.path();
    r = run_launch(dir, l);
    EXPECT_TRUE(has_line(r.out, "kestrix: loaded game config " + (dir.path() / "proj/bin/title-a.game.toml").string() +
                                    " (Demo, SLUS-00001)"))
        << r.out;
    // Started as kestrix, the nearest game.toml above the program is used.
    l.argv0.clear();
    r = run_launch(dir, l);
    EXPECT_TRUE(has_line(r.out, "kestrix: loaded game config " + good.string() + " (Demo, SLUS-00001)")) << r.out;
}

TEST_F(StartupProcessTest, LauncherChoice) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool launcher;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{"--no-launcher"}, {}, false},
        {{"--launcher", "--no-launcher"}, {}, true},
        {{}, {"PSX_NO_LAUNCHER="}, false},
        {{}, {"PSX_NO_LAUNCHER=0"}, false},
        {{"--launcher"}, {"PSX_NO_LAUNCHER=1"}, true},
        {{}, {"PSX_HEADLESS=0"}, true},
        {{}, {"PSX_HEADLESS=1"}, false},
        {{}, {"PSX_HEADLESS=yes"}, false},
        {{"--hidden-window"}, {}, false},
        {{"--headless"}, {}, false},
    };
    for (const auto& c : cases) {
        const RunResult r = run(dir, c.args, c.env);
        EXPECT_EQ(launcher_tried(r.err), c.launcher)
            << testing::PrintToString(c.args) << testing::PrintToString(c.env) << "\n" << r.err;
        EXPECT_TRUE(boot_refused(r.err));
    }
    // A netplay query is answered in a file instead of a window, unbooted: a
    // request that cannot be read asks an unknown query.
    const RunResult q = run(dir, {"--netplay-query", "q.json"}, {"PSX_NO_LAUNCHER=1"});
    EXPECT_EQ(q.status, 0) << q.err;
    std::ifstream answer(dir.path() / "q.json.answer", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"v\":1,\"engine\":\"kestrix\",\"handoff\":1,\"error\":\"unknown query\"}\n");
    EXPECT_FALSE(launcher_tried(q.err));
    EXPECT_FALSE(boot_refused(q.err));
}

TEST_F(StartupProcessTest, DiscCheckWithoutADisc) {
    RunResult r = run(dir, {"--launcher-disc-check"});
    EXPECT_EQ(r.status, 1);
    // The run ends before the game is entered: one BIOS-phase line at exit.
    EXPECT_EQ(r.out, "kestrix: data directory = " + (dir.path() / "user").string() + "\n" +
                         "launcher-disc-check expected= serial= verdict=0 iso=0 handoff=0 crc_required=0 config=\n" +
                         kBiosPhaseNoEntry);
    EXPECT_FALSE(boot_refused(r.err));
    EXPECT_FALSE(launcher_tried(r.err));

    kxtest::ExeSpec s;
    dir.write("main.exe", kxtest::make_exe(s));
    dir.mkdir(".git");
    const fs::path game = dir.write("game.toml",
                                    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\n"
                                    "disc_crc = \"0x1234ABCD\"\n[didezoiler]\nseeds = \"seeds.toml\"\n");
    r = run(dir, {"--game", game.string(), "--launcher-disc-check", "--disc", (dir.path() / "none.cue").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.out, "launcher-disc-check expected=SLUS-00001 serial=SLUS-00001 verdict=3 iso=0 handoff=0 "
                                "crc_required=1 config=" + game.string()))
        << r.out;
}

TEST_F(StartupProcessTest, DiscGivenAsTheBiosGetsAHint) {
    const RunResult r = run(dir, {"My Game.cue", "--no-launcher"});
    EXPECT_TRUE(has_line(r.err,
                         "kestrix: My Game.cue looks like a disc image; a bare argument names the BIOS, so give "
                         "discs with --disc <path>"))
        << r.err;
}

TEST_F(StartupProcessTest, StagesInOrderWithoutATitleConfiguration) {
    Launch l;
    l.program = install_program(dir, "prog");
    l.cwd = dir.path();
    l.env = {"PSX_LAUNCHER_BOOT_TIMING=1"};
    const RunResult r = run_launch(dir, l);
    std::vector<std::string> stages;
    std::istringstream in(r.err);
    // "[boot-timing] +%7.1f ms  total %7.1f ms  %s"
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[boot-timing] +", 0) != 0) continue;
        const std::size_t total = line.find(" ms  total ");
        const std::size_t name = line.rfind(" ms  ");
        ASSERT_NE(total, std::string::npos) << line;
        ASSERT_GT(name, total) << line;
        stages.push_back(line.substr(name + 5));
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"host:main_enter", "host:crash_handlers", "host:game_config_done",
                                                "host:pre_overlay_worker", "host:before_sdl_init",
                                                "host:setup_checks_done", "host:before_run_window",
                                                "rui:run_window:enter", "rui:platform_open:begin",
                                                "host:after_run_window"}))
        << r.err;
    // No configuration was found or loaded: the boot stops at the missing
    // BIOS, before any BIOS is loaded.
    EXPECT_TRUE(has_line(r.err, "kestrix: start refused (no_bios)")) << r.err;
    EXPECT_EQ(r.out.find("kestrix runtime: loading BIOS"), std::string::npos) << r.out;
    const std::string phase = kBiosPhaseNoEntry;
    ASSERT_GE(r.out.size(), phase.size());
    EXPECT_EQ(r.out.substr(r.out.size() - phase.size()), phase) << r.out;
}

namespace {

TEST_F(StartupProcessTest, SettingsRefusalsEndTheRunWithTheirStatus) {
    kxtest::ExeSpec s;
    dir.write("proj/main.exe", kxtest::make_exe(s));
    dir.mkdir("proj/.git");
    const fs::path good = dir.write("proj/game.toml",
                                    "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\n"
                                    "[didezoiler]\nseeds = \"seeds.toml\"\n");
    dir.write("blocker", "a file\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err_start;  // a line of standard error starts with this
    };
    const Case cases[] = {
        {"memory-card folder that cannot be made",
         {"--game", good.string(), "--no-launcher", "--data-dir", dir.path().string(), "--memcard-dir",
          "blocker/cards"},
         {}, 1, "kestrix: cannot create --memcard-dir " + (dir.path() / "blocker/cards").string() + ": "},
        {"resumed recording relocation", {"--game", good.string(), "--no-launcher"},
         {"PSX_TAS_RESUME_DISC_RELOCATION=1"}, 2, "tas-stateio: disc resource relocation rejected"},
        {"relative --game found nowhere", {"--game", "missing/game.toml", "--no-launcher"}, {}, 1,
         "kestrix: failed to load --game missing/game.toml: "},
    };
    for (const auto& c : cases) {
        const RunResult r = run(dir, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        bool found = false;
        std::istringstream in(r.err);
        for (std::string l; std::getline(in, l);) found = found || l.rfind(c.err_start, 0) == 0;
        EXPECT_TRUE(found) << c.what << "\n" << r.err;
        EXPECT_FALSE(boot_refused(r.err)) << c.what;
    }
}

}  // namespace
