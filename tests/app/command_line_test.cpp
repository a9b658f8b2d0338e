#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/config_fixtures.h"

namespace {

// argv storage for one parse, as main would receive it.
struct Args {
    std::vector<std::string> store;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> args) : store(std::move(args)) {
        store.insert(store.begin(), "kestrix");
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(store.size()); }
    char** data() { return argv.data(); }
};

struct Parsed {
    std::unique_ptr<Args> args;  // the replay texts point into the arguments, as into main's argv
    LaunchRequest req;
    StartupSwitches sw;
    std::string err;
};

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    p.args = std::make_unique<Args>(std::move(args));
    psx_netplay_config_defaults(&p.req.netplay);
    testing::internal::CaptureStderr();
    parse_command_line(p.args->argc(), p.args->data(), p.req, p.sw);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(CommandLineTest, HelpScanSkipsOptionValues) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    const Case cases[] = {
        {{"-h"}, true},
        {{"--help"}, true},
        {{"--disc", "-h"}, false},
        {{"--disc", "-h", "-h"}, true},
        {{"--net-session-id", "--help"}, false},
        {{"--net-mode", "--help"}, false},
        {{"--netplay-query", "-h"}, false},
        {{"--headless", "-h"}, true},
        {{"--audit-mod-plugins", "-h"}, true},  // the scan does not know the audit takes values
        {{"--fullscreen", "--renderer", "-h", "--window-title", "--help"}, false},
        {{"x.bin", "--set", "-h"}, false},
        {{}, false},
        {{"--HELP", "-help"}, false},
    };
    for (const auto& c : cases) {
        Args a(c.args);
        EXPECT_EQ(cli_help_requested(a.argc(), a.data()), c.help) << testing::PrintToString(c.args);
    }
}

TEST(CommandLineTest, SplitPathsJoinToTheLongestExistingName) {
    kxtest::TempDir dir;
    const std::string d = dir.path().string() + "/";
    dir.write("My Game.cue", "x");
    dir.write("A", "x");
    dir.write("A B", "x");
    dir.mkdir("Some Folder");
    struct Case {
        std::vector<std::string> args;
        std::string disc;
        std::string bios;  // "" keeps the default
        int fullscreen;
    };
    const Case cases[] = {
        {{"--disc", d + "My", "Game.cue"}, d + "My Game.cue", "", -1},
        {{"--disc", d + "Your", "Game.cue"}, d + "Your", "Game.cue", -1},          // nothing exists: next alone
        {{"--disc", d + "A", "B", "--fullscreen"}, d + "A B", "", 1},              // stops before "--"
        {{"--disc", d + "A", "C"}, d + "A", "C", -1},                               // a shorter join that exists stays
        {{"--disc", d + "A", "B", "C", "D"}, d + "A B", "C", -1},                   // longest that exists
        {{"--disc", d + "Some", "Folder"}, d + "Some Folder", "", -1},             // folders count
        {{"--disc", "--windowed"}, "--windowed", "", -1},                           // the value may begin with --
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.req.disc_path) << testing::PrintToString(c.args);
        EXPECT_EQ(*p.req.disc_path, c.disc) << testing::PrintToString(c.args);
        EXPECT_TRUE(p.req.disc_named);
        EXPECT_EQ(p.req.bios_path, c.bios.empty() ? "bios/SCPH5552.BIN" : c.bios) << testing::PrintToString(c.args);
        EXPECT_EQ(p.req.fullscreen, c.fullscreen) << testing::PrintToString(c.args);
    }

    // Every path option reads its value the same way.
    const Parsed p = parse({"--bios", d + "A", "B", "--game", d + "My", "Game.cue", "--memcard-dir", d + "Some",
                            "Folder", "--data-dir", d + "A", "B"});
    EXPECT_EQ(p.req.bios_path, d + "A B");
    EXPECT_EQ(*p.req.game_path, d + "My Game.cue");
    EXPECT_EQ(*p.req.memcard_dir, d + "Some Folder");
    EXPECT_EQ(*p.req.data_dir, d + "A B");
}

TEST(CommandLineTest, PositionalBiosAndItsWarning) {
    const std::string warn = "kestrix: ignoring unexpected positional argument after BIOS selection: ";
    struct Case {
        std::vector<std::string> args;
        std::string bios;
        bool given;
        std::string err;
    };
    const Case cases[] = {
        {{}, "bios/SCPH5552.BIN", false, ""},
        {{"a.bin"}, "a.bin", true, ""},
        {{"a.bin", "b.bin"}, "a.bin", true, warn + "b.bin\n"},
        {{"--bios", "x.bin", "y.bin"}, "x.bin", true, warn + "y.bin\n"},
        {{"y.bin", "--bios", "x.bin"}, "x.bin", true, ""},  // --bios always replaces
        {{"--bios", "x.bin", "--bios", "z.bin"}, "z.bin", true, ""},
        {{"--regional-probe", "a.bin"}, "a.bin", true, ""},  // read before the parse
        {{"game.CUE"}, "game.CUE", true,
         "kestrix: game.CUE looks like a disc image; a bare argument names the BIOS, so give discs with "
         "--disc <path>\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.req.bios_path, c.bios) << testing::PrintToString(c.args);
        EXPECT_EQ(p.req.bios_given, c.given) << testing::PrintToString(c.args);
        EXPECT_EQ(p.req.bios_selection_seen, c.given) << testing::PrintToString(c.args);
        EXPECT_EQ(p.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST(CommandLineTest, ValueOptions) {
    const std::string long_addr(80, 'a');
    Parsed p = parse({"--renderer", "vulkan", "--renderer", "metal", "--window-title", "T", "--window-title", "U",
                      "--set", "audio.volume=50", "--set", "video.vsync=on", "--debug-port", "4400", "--replay",
                      "r.bin", "--replay-verdict", "v.json", "--replay-fast", "--netplay-query", "q.json",
                      "--net-bind", long_addr, "--net-peer", "10.0.0.2:7777", "--net-slot", "1",
                      "--net-input-player", "0", "--net-delay", " -3", "--net-session-id", "4294967295",
                      "--net-mode", "rollback"});
    EXPECT_EQ(p.req.renderer, 2);  // an unknown name is consumed and changes nothing
    EXPECT_EQ(*p.req.window_title, "U");
    EXPECT_EQ(p.req.set_list, (std::vector<std::string>{"audio.volume=50", "video.vsync=on"}));
    EXPECT_EQ(p.req.debug_port, 4400);
    EXPECT_STREQ(p.sw.replay_path, "r.bin");
    EXPECT_STREQ(p.sw.replay_verdict_path, "v.json");
    EXPECT_TRUE(p.sw.replay_fast);
    EXPECT_EQ(*p.req.netplay_query, "q.json");
    EXPECT_TRUE(p.req.launcher_forced);
    EXPECT_EQ(p.req.netplay.enabled, 1);
    EXPECT_EQ(std::string(p.req.netplay.bind), std::string(63, 'a'));
    EXPECT_STREQ(p.req.netplay.peer, "10.0.0.2:7777");
    EXPECT_EQ(p.req.netplay.local_slot, 1);
    EXPECT_EQ(p.req.netplay.input_player, 0);
    EXPECT_EQ(p.req.netplay.input_delay, -3);
    EXPECT_EQ(p.req.netplay.session_id, 4294967295u);
    EXPECT_EQ(p.req.netplay.rollback, 1);
    // The last one wins.
    p = parse({"--net-mode", "rb", "--net-mode", "delay-sync"});
    EXPECT_EQ(p.req.netplay.rollback, 0);
    EXPECT_EQ(p.req.netplay.enabled, 1);

    p = parse({"--renderer", "software", "--renderer", "opengl"});
    EXPECT_EQ(p.req.renderer, 1);
    EXPECT_FALSE(p.sw.usage_error);
    EXPECT_EQ(p.req.netplay.enabled, 0);
    EXPECT_STREQ(p.req.netplay.bind, "0.0.0.0:7777");
}

// What the parse cannot honour is named on standard error and marks a usage
// error; the rest of the line is still read.
TEST(CommandLineTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // empty: no usage error
    };
    const Case cases[] = {
        {{"--bogus", "-x", "a.bin"}, "kestrix: unknown option '--bogus'\nkestrix: unknown option '-x'\n"},
        {{"--bios"}, "kestrix: option '--bios' needs a value\n"},
        {{"--renderer"}, "kestrix: option '--renderer' needs a value\n"},
        {{"--renderer", "metal"}, "kestrix: unknown renderer 'metal'; the renderers are software, opengl and vulkan\n"},
        {{"--renderer", "Vulkan"},
         "kestrix: unknown renderer 'Vulkan'; the renderers are software, opengl and vulkan\n"},
        {{"--diagnostic", "--setup-selfcheck", "--regional-select-only"}, ""},
        {{"--disc", "--bogus"}, ""},  // a value is taken whatever it looks like
        {{"--net-mode", "lockstep"}, "kestrix: unknown netplay mode 'lockstep'; the modes are delay-sync and rollback\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(p.sw.usage_error, !c.err.empty()) << testing::PrintToString(c.args);
        EXPECT_EQ(p.req.renderer, -1) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(parse({"--bogus", "a.bin"}).req.bios_path, "a.bin");
}

TEST(CommandLineTest, IntegerValues) {
    struct Case {
        const char* text;
        int value;
        uint32_t unsigned_value;
    };
    const Case cases[] = {
        {"42", 42, 42u},           {"  7", 7, 7u},      {"+5", 5, 5u},          {"-12", -12, uint32_t(-12)},
        {"12abc", 12, 12u},        {"abc", 0, 0u},      {"", 0, 0u},            {"0x10", 0, 0u},
        {"99999999999", 2147483647, uint32_t(99999999999ull)}, {"-99999999999", -2147483647 - 1, uint32_t(-99999999999ll)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli_parse_int(c.text), c.value) << c.text;
        EXPECT_EQ(cli_parse_u32(c.text), c.unsigned_value) << c.text;
    }
    EXPECT_EQ(parse({"--debug-port", "port"}).req.debug_port, 0);
}

TEST(CommandLineTest, SwitchOptions) {
    struct Case {
        std::vector<std::string> args;
        bool forced, choice_made, headless, headless_gl, hidden, disc_check;
        int fullscreen, game_mode, netplay;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false, false, -1, -1, 0},
        {{"--launcher", "--no-launcher"}, true, true, false, false, false, false, -1, -1, 0},
        {{"--headless"}, false, true, true, false, false, false, -1, -1, 0},
        {{"--headless-opengl"}, false, true, true, true, false, false, -1, -1, 0},
        {{"--hidden-window"}, false, true, false, false, true, false, -1, -1, 0},
        {{"--fullscreen", "--windowed"}, false, false, false, false, false, false, 0, -1, 0},
        {{"--windowed", "--fullscreen"}, false, false, false, false, false, false, 1, -1, 0},
        {{"--game-mode", "--no-game-mode"}, false, false, false, false, false, false, -1, 0, 0},
        {{"--no-game-mode", "--game-mode"}, false, false, false, false, false, false, -1, 1, 0},
        {{"--launcher-disc-check", "--netplay"}, false, false, false, false, false, true, -1, -1, 1},
        {{"--audit-mod-plugins", "a"}, false, false, false, false, false, false, -1, -1, 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        const auto s = testing::PrintToString(c.args);
        EXPECT_EQ(p.req.launcher_forced, c.forced) << s;
        EXPECT_EQ(p.req.launcher_choice_made, c.choice_made) << s;
        EXPECT_EQ(p.sw.headless, c.headless) << s;
        EXPECT_EQ(p.sw.headless_opengl, c.headless_gl) << s;
        EXPECT_EQ(p.sw.hidden_window, c.hidden) << s;
        EXPECT_EQ(p.req.disc_check, c.disc_check) << s;
        EXPECT_EQ(p.req.fullscreen, c.fullscreen) << s;
        EXPECT_EQ(p.req.game_mode, c.game_mode) << s;
        EXPECT_EQ(p.req.netplay.enabled, c.netplay) << s;
    }
}

TEST(CommandLineTest, LauncherOptionSetsPregameVariable) {
    ::setenv("DIDEZO_LAUNCHER_PREGAME", "old", 1);
    parse({"--launcher"});
    EXPECT_STREQ(std::getenv("DIDEZO_LAUNCHER_PREGAME"), "1");
    ::unsetenv("DIDEZO_LAUNCHER_PREGAME");
    parse({"--no-launcher"});
    EXPECT_EQ(std::getenv("DIDEZO_LAUNCHER_PREGAME"), nullptr);
}

TEST(CommandLineTest, AuditReportAndVerdict) {
    struct Case {
        KestrixV4::ModPluginAudit audit;
        std::vector<std::string> registered;
        bool folders_given;
        std::string out;
        int status;
    };
    KestrixV4::ModPluginAudit clean;
    clean.manifests = 2;
    clean.declared = {"a.x", "b.y"};
    KestrixV4::ModPluginAudit broken = clean;
    broken.errors = {"m1: bad", "m2: worse"};
    broken.undeclared = {"c.z"};
    const std::string counts = "mod plugin audit: 2 manifest(s), 2 declared id(s), 3 registered id(s)\n";
    const Case cases[] = {
        {clean, {"a.x", "b.y", "q"}, true, counts + "mod plugin audit: PASS\n", 0},
        {clean, {"a.x", "b.y", "q"}, false, counts + "mod plugin audit: FAIL\n", 1},
        {broken, {"a.x", "b.y", "q"}, true,
         counts + "  manifest error: m1: bad\n  manifest error: m2: worse\n  UNDECLARED (can never run): c.z\n"
                  "mod plugin audit: FAIL\n",
         1},
    };
    for (const auto& c : cases) {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(report_mod_plugin_audit(c.audit, c.registered, c.folders_given, f), c.status);
        std::rewind(f);
        std::string got;
        char buf[256];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) got.append(buf, n);
        std::fclose(f);
        EXPECT_EQ(got, c.out);
    }
}
