// The launcher entry: what each frame-loop result hands back, the netplay
// hand-off without a window, the remembered window size, the command-line
// switches and the boot-timing trace.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/pad_binds_store.h"
#include "support/config_fixtures.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

using kxtest::ScopedEnv;

class LauncherEntryTest : public testing::Test {
public:
    void SetUp() override {
        config = (tmp.path() / "user" / "config.ini").string();
        fs::create_directories(tmp.path() / "user");
        info.title = "Demo";
        info.platform_name = "PLAYSTATION";
        info.platform_id = "psx";
        info.config_path = config.c_str();
        env.set("DIDEZO_NETPLAY_LAUNCH", nullptr);
        env.set("PSX_LAUNCHER_SCRIPT", nullptr);
    }
    void TearDown() override {
        launcher_backend_test_set_loop(nullptr);
        launcher_platform_test_set_window({});
        launcher_relaunch_set_for_test(nullptr);
    }
    int run(const char* image = "/discs/start.cue") {
        out[0] = '\0';
        return didezo_launcher_run_window("Demo - Launcher", &settings, &info, nullptr, image, out, sizeof out);
    }
    fs::path ini() const { return tmp.path() / "user" / "launcher-window.ini"; }

    kxtest::TempDir tmp;
    ScopedEnv env;
    std::string config;
    DidezoLauncherCGameInfo info{};
    DidezoLauncherCSettings settings{};
    char out[1024] = {};
};

TEST_F(LauncherEntryTest, LoopResultsAndWhatTheyHandBack) {
    struct Case {
        const char* name;
        int loop;
        bool patched, handoff;
        int result;
        const char* out_path;
        bool written_back;
        bool launch_kept;
        const char* relaunch;
    };
    const Case cases[] = {
        {"play", 1, false, false, 0, "/discs/chosen.cue", true, true, nullptr},
        {"play with a patched image", 1, true, false, 0, "/cache/patched.bin", true, true, nullptr},
        {"closed", 0, false, false, 1, "", true, false, nullptr},
        {"closed with another value", 7, false, false, 1, "", true, false, nullptr},
        {"relaunch after a build", 3, false, false, 3, "/discs/chosen.cue", true, true, "/opt/game/product"},
        {"regional hand-over", 1, false, true, 4, "", false, false, nullptr},
    };
    for (const Case& c : cases) {
        settings = DidezoLauncherCSettings{};
        settings.volume = 40;
        launcher_platform_test_set_window({true, 0, 0});
        launcher_backend_test_set_loop([&](LauncherModel* m, const LauncherTheme* theme) {
            const LauncherTheme ps = launcher_theme_by_name("ps");
            EXPECT_EQ(std::memcmp(theme, &ps, sizeof ps), 0);
            launcher_model_set_rom(m, "/discs/chosen.cue");
            if (c.patched) copy_str(m->patched_rom_path, sizeof m->patched_rom_path, "/cache/patched.bin");
            m->settings.volume = 90;
            m->settings.netplay_launch.active = 1;
            m->settings.netplay_launch.session_id = 5;
            m->regional_switch_armed = c.handoff;
            if (c.relaunch) copy_str(m->relaunch_exe, sizeof m->relaunch_exe, c.relaunch);
            return c.loop;
        });
        EXPECT_EQ(run(), c.result) << c.name;
        EXPECT_STREQ(out, c.out_path) << c.name;
        EXPECT_EQ(settings.volume, c.written_back ? 90 : 40) << c.name;
        EXPECT_EQ(settings.netplay_launch.active, c.launch_kept ? 1 : 0) << c.name;
        EXPECT_EQ(settings.netplay_launch.session_id, c.launch_kept ? 5u : 0u) << c.name;
        char exe[512] = "untouched";
        EXPECT_EQ(didezo_launcher_relaunch_exe(exe, sizeof exe), c.relaunch ? 1 : 0) << c.name;
        EXPECT_STREQ(exe, c.relaunch ? c.relaunch : "untouched") << c.name;
    }
}

TEST_F(LauncherEntryTest, PlayWritesTheGamepadPlayersToInputIni) {
    const std::string keybinds = (tmp.path() / "user" / "keybinds.ini").string();
    const std::string input = (tmp.path() / "user" / "input.ini").string();
    info.keybinds_path = keybinds.c_str();
    launcher_platform_test_set_window({true, 0, 0});
    for (const int loop : {0, 1}) {
        launcher_backend_test_set_loop([&](LauncherModel* m, const LauncherTheme*) {
            launcher_model_set_source(m, 0, 2, 3, "Arcade Stick", "0300aa");
            m->settings.deadzone_pct[0] = 25;
            return loop;
        });
        run();
        rui_psx_pad_binds_init(input.c_str());
        EXPECT_EQ(rui_psx_pad_binds_known_count(input.c_str()), loop) << loop;
    }
    char name[64];
    rui_psx_pad_binds_name(input.c_str(), "0300aa", name, sizeof name);
    EXPECT_STREQ(name, "Arcade Stick");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input.c_str(), "0300aa"), 25);
}

TEST_F(LauncherEntryTest, NoWindowMeansNoLauncherAndTheSettingsStay) {
    // Window tests run earlier leave SDL up on their X display.
    SDL_Quit();
    settings.volume = 40;
    bool looped = false;
    launcher_backend_test_set_loop([&](LauncherModel*, const LauncherTheme*) {
        looped = true;
        return 1;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(looped);
    EXPECT_EQ(settings.volume, 40);
    EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(LauncherEntryTest, PlayWithoutAChosenImageHandsBackTheInitialOne) {
    launcher_platform_test_set_window({true, 0, 0});
    launcher_backend_test_set_loop([](LauncherModel* m, const LauncherTheme*) {
        launcher_model_set_rom(m, "");
        return 1;
    });
    EXPECT_EQ(run("/discs/start.cue"), 0);
    EXPECT_STREQ(out, "/discs/start.cue");
    EXPECT_EQ(run(nullptr), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(LauncherEntryTest, WindowSizeIsRememberedBesideTheConfig) {
    struct Case {
        const char* name;
        const char* file;  // null: no file
        int open_w, open_h;
    };
    const Case cases[] = {
        {"no file", nullptr, 1100, 880},
        {"valid pair", "logical_width=1280 \nlogical_height=720\n", 1280, 720},
        {"width below 200", "logical_width=199\nlogical_height=720\n", 1100, 880},
        {"height missing", "logical_width=1280\n", 1100, 880},
        {"trailing text", "logical_width=1280x\nlogical_height=720\n", 1100, 880},
        {"last line wins", "logical_width=900\nlogical_height=700\nlogical_width=abc\n", 1100, 880},
        {"tabs and CR", "logical_width=1300\t\r\nlogical_height=16384\r\n", 1300, 16384},
    };
    launcher_backend_test_set_loop([](LauncherModel*, const LauncherTheme*) { return 0; });
    for (const Case& c : cases) {
        fs::remove(ini());
        if (c.file) tmp.write("user/launcher-window.ini", c.file);
        launcher_platform_test_set_window({true, 0, 0});
        run();
        EXPECT_EQ(launcher_platform_test_last_open().width, c.open_w) << c.name;
        EXPECT_EQ(launcher_platform_test_last_open().height, c.open_h) << c.name;
    }

    // The size the window ends with is written back, exactly these lines.
    launcher_platform_test_set_window({true, 1400, 900});
    run();
    EXPECT_EQ(kxtest::read_text(ini()), "# Launcher dimensions in logical UI units.\nlogical_width=1400\nlogical_height=900\n");
    // A size outside 200..16384 is not remembered.
    launcher_platform_test_set_window({true, 150, 900});
    run();
    EXPECT_EQ(kxtest::read_text(ini()), "# Launcher dimensions in logical UI units.\nlogical_width=1400\nlogical_height=900\n");
}

TEST_F(LauncherEntryTest, WindowIniPath) {
    EXPECT_EQ(launcher_window_ini_path("/a/b/config.ini"), "/a/b/launcher-window.ini");
    EXPECT_EQ(launcher_window_ini_path("config.ini"), "launcher-window.ini");
    EXPECT_EQ(launcher_window_ini_path(nullptr), "launcher-window.ini");
    const std::string long_folder = "/" + std::string(1004, 'd') + "/config.ini";
    EXPECT_EQ(launcher_window_ini_path(long_folder.c_str()), "");
}

TEST_F(LauncherEntryTest, ThemeFollowsTheConsoleId) {
    struct Case {
        const char* id;
        LauncherTheme (*want)();
    };
    const auto ps = [] { return launcher_theme_by_name("ps"); };
    const auto cdi = [] { return launcher_theme_by_name("cdi"); };
    const auto gba = [] { return launcher_theme_by_name("gba"); };
    const auto fallback = [] { return launcher_theme_by_name(nullptr); };
    const Case cases[] = {{"psx", ps},
                          {"PS2", ps},
                          {"cdi", cdi},
                          {"CDI", cdi},
                          {"cdix", fallback},
                          {"gbc", launcher_theme_gbc},
                          {"gba", gba},
                          {"gb", launcher_theme_gb},
                          {"GENESIS", launcher_theme_genesis},
                          {"n64", launcher_theme_n64},
                          {"nes", launcher_theme_nes},
                          {"nds", launcher_theme_nds},
                          {"snes", fallback}};
    for (const Case& c : cases) {
        std::optional<LauncherTheme> seen;
        launcher_backend_test_set_loop([&](LauncherModel*, const LauncherTheme* theme) {
            seen = *theme;
            return 1;
        });
        info.platform_id = c.id;
        launcher_platform_test_set_window({true, 0, 0});
        run();
        ASSERT_TRUE(seen) << c.id;
        const LauncherTheme want = c.want();
        EXPECT_EQ(std::memcmp(&*seen, &want, sizeof want), 0) << c.id;
    }
    launcher_backend_test_set_loop({});
}

// A netplay table whose entries a test arranges.
struct FakeNetplay {
    bool accept = true;
    std::string refusal;
    bool fill = true;
    bool active = true;
    std::string last_error;
    std::string ingested;
    int cleared = 0;
};
FakeNetplay* g_np = nullptr;

int32_t np_ingest(void*, const char* text, char* err, size_t size) {
    g_np->ingested = text;
    std::snprintf(err, size, "%s", g_np->refusal.c_str());
    return g_np->accept ? 1 : 0;
}
int32_t np_fill(void*, DidezoLauncherCNetplayLaunch* out) {
    out->active = g_np->active ? 1 : 0;
    out->session_id = 4242;
    out->slot = 1;
    return g_np->fill ? 1 : 0;
}
void np_clear(void*) { ++g_np->cleared; }
const char* np_last_error(void*) { return g_np->last_error.c_str(); }

int g_commits = 0;
std::string g_committed_disc;
bool g_commit_ok = true;
int32_t mods_commit_netplay(void*, const char* disc) {
    ++g_commits;
    g_committed_disc = disc;
    return g_commit_ok ? 1 : 0;
}

class NetplayHandoffTest : public LauncherEntryTest {
public:
    void SetUp() override {
        LauncherEntryTest::SetUp();
        g_np = &np;
        g_commits = 0;
        g_commit_ok = true;
        table.ingest_launch = np_ingest;
        table.fill_launch = np_fill;
        table.clear_launch_pending = np_clear;
        table.last_error = np_last_error;
        info.netplay = &table;
        mods.commit_netplay = mods_commit_netplay;
        info.mods = &mods;
        record = tmp.write("launch.json", "{\"room\":1}");
        launcher_platform_test_set_window({true, 0, 0});
        launcher_backend_test_set_loop([this](LauncherModel*, const LauncherTheme*) {
            ++loops;
            return 1;
        });
    }
    int handoff(std::string* err, const char* image = "/discs/a.cue") {
        env.set("DIDEZO_NETPLAY_LAUNCH", record.c_str());
        testing::internal::CaptureStderr();
        const int r = run(image);
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
    std::string status() const { return kxtest::read_text(record.string() + ".status"); }

    FakeNetplay np;
    DidezoLauncherCNetplayCallbacks table{};
    DidezoLauncherCModProvider mods{};
    fs::path record;
    int loops = 0;
};

TEST_F(NetplayHandoffTest, AcceptedMatchIsHandedOnWithoutAWindow) {
    std::string err;
    EXPECT_EQ(handoff(&err), 0);
    EXPECT_EQ(std::getenv("DIDEZO_NETPLAY_LAUNCH"), nullptr);
    EXPECT_EQ(err, "netplay handoff: " + record.string() + " -> session 4242, slot 1\n");
    EXPECT_EQ(status(), "{\"ok\":true}\n");
    EXPECT_EQ(np.ingested, "{\"room\":1}");
    EXPECT_EQ(np.cleared, 1);
    EXPECT_EQ(g_committed_disc, "/discs/a.cue");
    EXPECT_EQ(settings.netplay_launch.active, 1);
    EXPECT_EQ(settings.netplay_launch.session_id, 4242u);
    EXPECT_STREQ(out, "/discs/a.cue");
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(launcher_platform_test_last_open().count, 0);
}

TEST_F(NetplayHandoffTest, Failures) {
    struct Case {
        const char* name;
        std::function<void(NetplayHandoffTest&)> arrange;
        std::string why;  // "%s" stands for the record's path
    };
    const Case cases[] = {
        {"no ingest entry", [](NetplayHandoffTest& t) { t.table.ingest_launch = nullptr; },
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"no netplay table", [](NetplayHandoffTest& t) { t.info.netplay = nullptr; },
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"empty record", [](NetplayHandoffTest& t) { t.tmp.write("launch.json", ""); },
         "the launch record %s is empty or too large"},
        {"too large", [](NetplayHandoffTest& t) { t.tmp.write("launch.json", std::string(4194305, 'x')); },
         "the launch record %s is empty or too large"},
        {"missing record", [](NetplayHandoffTest& t) { fs::remove(t.record); }, "cannot read the launch record %s"},
        {"refused with a reason", [](NetplayHandoffTest& t) { t.np.accept = false, t.np.refusal = "bad\tseat \"2\""; },
         "bad\tseat \"2\""},
        {"refused silently", [](NetplayHandoffTest& t) { t.np.accept = false; }, "the game refused the launch record"},
        {"not settled", [](NetplayHandoffTest& t) { t.np.active = false; }, "the game could not settle the match"},
        {"fill failed with an error", [](NetplayHandoffTest& t) { t.np.fill = false, t.np.last_error = "no peer"; },
         "the game could not settle the match: no peer"},
        {"mods not cleared", [](NetplayHandoffTest&) { g_commit_ok = false; },
         "the game's mods could not be cleared for the match"},
    };
    for (const Case& c : cases) {
        np = FakeNetplay{};
        g_commit_ok = true;
        table.ingest_launch = np_ingest;
        info.netplay = &table;
        record = tmp.write("launch.json", "{\"room\":1}");
        fs::remove(record.string() + ".status");
        settings = DidezoLauncherCSettings{};
        c.arrange(*this);
        std::string why = c.why;
        if (const size_t at = why.find("%s"); at != std::string::npos) why.replace(at, 2, record.string());
        std::string err;
        EXPECT_EQ(handoff(&err), 1) << c.name;
        EXPECT_EQ(err, "netplay handoff: " + why + "\n") << c.name;
        std::string escaped;
        for (const char ch : why) {
            if (ch == '"' || ch == '\\') escaped += '\\';
            escaped += ch == '\t' ? ' ' : ch;
        }
        EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"" + escaped + "\"}\n") << c.name;
        EXPECT_EQ(settings.netplay_launch.active, 0) << c.name;
        EXPECT_EQ(np.cleared, 0) << c.name;
    }
    EXPECT_EQ(loops, 0);
}

TEST_F(NetplayHandoffTest, EmptyRecordStatusLine) {
    tmp.write("launch.json", "");
    std::string err;
    EXPECT_EQ(handoff(&err), 1);
    EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"the launch record " + record.string() + " is empty or too large\"}\n");
}

TEST(LauncherCli, SwitchesAreRemoved) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> kept;
        int result;
    };
    const Case cases[] = {
        {"mixed with a separator", {"prog", "--launcher", "x", "--no-launcher", "--", "--launcher"},
         {"prog", "x", "--", "--launcher"}, 2},
        {"last switch wins", {"prog", "--skip-launcher", "--launcher"}, {"prog"}, 1},
        {"none", {"prog", "a", "b"}, {"prog", "a", "b"}, 0},
        {"program only", {"prog"}, {"prog"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage(c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        int32_t argc = int32_t(c.args.size());
        EXPECT_EQ(didezo_launcher_parse_cli_args(&argc, argv.data()), c.result) << c.name;
        ASSERT_EQ(argc, int32_t(c.kept.size())) << c.name;
        for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(argv[i], c.kept[i]) << c.name;
        EXPECT_EQ(argv[size_t(argc)], nullptr) << c.name;
    }

    // A null entry before argc: nothing changes.
    std::string prog = "prog", sw = "--launcher";
    char* broken[] = {prog.data(), sw.data(), nullptr, nullptr};
    int32_t argc = 3;
    EXPECT_EQ(didezo_launcher_parse_cli_args(&argc, broken), 0);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(broken[1], sw.data());

    EXPECT_EQ(didezo_launcher_cli_should_skip(2, 0), 1);
    EXPECT_EQ(didezo_launcher_cli_should_skip(0, 1), 1);
    EXPECT_EQ(didezo_launcher_cli_should_skip(1, 1), 0);
    EXPECT_EQ(didezo_launcher_cli_should_skip(0, 0), 0);
}

TEST(LauncherGameVersion, KeptUpTo127Characters) {
    didezo_launcher_set_game_version(std::string(200, 'v').c_str());
    EXPECT_EQ(std::string(didezo_launcher_get_game_version()), std::string(127, 'v'));
    didezo_launcher_set_game_version(nullptr);
    EXPECT_STREQ(didezo_launcher_get_game_version(), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_text("PLAY"), "PLAY");
}

TEST(LauncherBootTiming, DecidedOnTheFirstMark) {
    struct Case {
        const char* name;
        const char* psx;  // null: unset
        const char* lng;
        bool on;
    };
    const Case cases[] = {
        {"psx on", "1", nullptr, true},
        {"psx 0 beats lng", "0", "1", false},
        {"empty psx defers to lng", "", "1", true},
        {"empty psx, lng off", "", "0", false},
        {"neither", nullptr, nullptr, false},
        {"lng only", nullptr, "yes", true},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("PSX_LAUNCHER_BOOT_TIMING", c.psx);
        env.set("LNG_BOOT_TIMING", c.lng);
        launcher_boot_timing_test_reset();
        testing::internal::CaptureStderr();
        launcher_boot_timing_mark("first");
        env.set("PSX_LAUNCHER_BOOT_TIMING", c.on ? "0" : "1");  // read only once
        launcher_boot_timing_mark(nullptr);
        launcher_boot_timing_mark("");
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.on) {
            EXPECT_EQ(err, "") << c.name;
            continue;
        }
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << c.name << err;
        EXPECT_EQ(lines[0].rfind("[boot-timing] +", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(" ms  total "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "  first") << lines[0];
        EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "  ?") << lines[1];
        EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "  ?") << lines[2];
    }
    launcher_boot_timing_test_reset();
}

}  // namespace
