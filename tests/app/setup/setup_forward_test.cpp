// Project discovery, build paths, forwarding to the product and the relaunch.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "app/setup/setup_host.h"
#include "app/setup/setup_fixture.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_entry.h"

namespace {

using namespace setuptest;

constexpr const char* kRootEnv = "BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT";

// Variables that would change the decisions below when set by the caller.
ScopedEnv quiet_env() {
    return ScopedEnv{{kRootEnv, nullptr},
                     {"BRAKMOR_VELLOSIC_REACH_BUILD_DIR", nullptr},
                     {"BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", nullptr},
                     {"KESTRIX_NO_FORWARD", nullptr},
                     {"KESTRIX_DIAGNOSTIC", nullptr},
                     {"PSX_NO_LAUNCHER", nullptr},
                     {"PSX_HEADLESS", nullptr},
                     {"APPIMAGE", nullptr}};
}

std::string self_dir() {
    char dir[PATH_MAX];
    return resolve_host_exe_dir(dir, sizeof dir) ? dir : "";
}

TEST(SetupHostPaths, JoinAndFolder) {
    char out[32];
    struct Case {
        const char *left, *right, *joined;
    } joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}};
    for (const Case& c : joins) {
        ASSERT_EQ(join_path(out, sizeof out, c.left, c.right), 1);
        EXPECT_STREQ(out, c.joined);
    }
    EXPECT_EQ(join_path(out, 4, "abc", "d"), 0) << "a path that does not fit fails";
    struct Folder {
        const char *path, *folder;
    } folders[] = {{"a/b/c", "a/b"}, {"a//c", "a"}, {"c", "."}, {"/c", "/"}};
    for (const Folder& f : folders) {
        ASSERT_EQ(path_folder(out, sizeof out, f.path), 1);
        EXPECT_STREQ(out, f.folder) << f.path;
    }
}

TEST(SetupHostDiscovery, FindsTheRootInTheDocumentedPlaces) {
    ScopedEnv env = quiet_env();
    CwdGuard cwd;
    struct Case {
        const char* name;
        const char* start;     // working folder, relative to the scratch folder
        const char* expected;  // root, relative to the scratch folder ("" none)
        bool via_env;
    } cases[] = {
        {"the working folder itself", "p", "p", false},
        {"nine parents up", "p/1/2/3/4/5/6/7/8/9", "p", false},
        {"ten parents up is too far", "p/1/2/3/4/5/6/7/8/9/10", "", false},
        {"releases layout from inside releases", "top/releases/v2", "top/src/current", false},
        {"the variable names the root", "elsewhere", "p", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir temp;
        const fs::path base = fs::canonical(temp.path());
        temp.write("p/game.toml", "");
        temp.write("p/kestrix/kestrix_cli.py", "");
        temp.write("top/src/current/game.toml", "");
        temp.write("top/src/current/kestrix/kestrix_cli.py", "");
        temp.mkdir(c.start);
        fs::current_path(base / c.start);
        env.set(kRootEnv, c.via_env ? (base / "p").c_str() : nullptr);
        setup_host_reset(nullptr);
        const int found = discover_project_root();
        if (*c.expected) {
            ASSERT_EQ(found, 1);
            EXPECT_EQ(fs::path(g_setup_host.root), base / c.expected);
        } else {
            EXPECT_EQ(found, 0) << g_setup_host.root;
        }
    }
}

TEST(SetupHostDiscovery, RootNeedsTheMarkerAndTheTool) {
    kxtest::TempDir temp;
    const std::string dir = temp.path().string();
    setup_host_reset(nullptr);
    temp.write("game.toml", "");
    EXPECT_EQ(looks_like_project_root(dir.c_str()), 0) << "no tool";
    // A record naming another tool path still accepts the usual one.
    KestrixCodegenConfig other = kCodegenConfig;
    other.cli_path = "tools/cli.py";
    setup_host_reset(&other);
    temp.write("kestrix/kestrix_cli.py", "");
    EXPECT_EQ(looks_like_project_root(dir.c_str()), 1);
    fs::remove(temp.path() / "game.toml");
    EXPECT_EQ(looks_like_project_root(dir.c_str()), 0) << "no marker";
}

TEST(SetupHostSources, CompleteOnlyWithDispatchAndBiosBackend) {
    ScopedEnv env = quiet_env();
    struct Case {
        const char* name;
        const char* remove;       // relative to the root
        const char* bios_dispatch;  // replacement text, or null
        int missing;
    } cases[] = {
        {"complete", nullptr, nullptr, 0},
        {"no game dispatch", "generated/SLUS00000_dispatch.c", nullptr, 1},
        {"no BIOS full source", "kestrix/generated/SCPH5552_full.c", nullptr, 1},
        {"BIOS dispatch without the backend", nullptr, "int other;\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchProject p(false);
        env.set(kRootEnv, p.root.c_str());
        if (c.remove) fs::remove(p.root / c.remove);
        if (c.bios_dispatch) p.temp.write("proj/kestrix/generated/SCPH5552_dispatch.c", c.bios_dispatch);
        EXPECT_EQ(kestrix_codegen_host_sources_missing(&kCodegenConfig), c.missing);
    }
    // Without a project anywhere the run is a normal run.
    env.set(kRootEnv, nullptr);
    setup_host_reset(nullptr);
    EXPECT_EQ(kestrix_codegen_host_sources_missing(&kCodegenConfig), 0);
    KestrixCodegenConfig inert = kCodegenConfig;
    inert.exe_name = "";
    EXPECT_EQ(kestrix_codegen_host_sources_missing(&inert), 0);
}

TEST(SetupHostBuildPaths, FolderAndExecutableName) {
    ScopedEnv env = quiet_env();
    ScratchProject p(false);
    env.set(kRootEnv, p.root.c_str());
    const auto resolve = [&] {
        setup_host_reset(nullptr);
        EXPECT_EQ(resolve_build_paths(), 1);
        return std::pair<fs::path, fs::path>(g_setup_host.build_dir, g_setup_host.product);
    };
    EXPECT_EQ(resolve().first, p.root / "build-release") << "none exists: the preferred name";
    p.temp.mkdir("proj/build-ci");
    EXPECT_EQ(resolve().first, p.root / "build-ci");
    p.temp.mkdir("proj/build");
    EXPECT_EQ(resolve().first, p.root / "build") << "build comes before build-ci";
    p.temp.mkdir("proj/build-release");
    EXPECT_EQ(resolve().second, p.root / "build-release" / "brakmor_vellosic_reach");
    p.temp.write("proj/build-release/kestrix_exe_name-psx-runtime.txt", "renamed \r\n");
    EXPECT_EQ(resolve().second, p.root / "build-release" / "renamed");
    p.temp.write("proj/build-release/kestrix_exe_name-psx-runtime.txt", "\n");
    EXPECT_EQ(resolve().second, p.root / "build-release" / "brakmor_vellosic_reach") << "an empty name is ignored";
    env.set("BRAKMOR_VELLOSIC_REACH_BUILD_DIR", "/somewhere/else");
    EXPECT_EQ(resolve().first, fs::path("/somewhere/else")) << "the variable is taken as it stands";
}

TEST(SetupHostBuildPaths, DiagnosticModeRequests) {
    ScopedEnv env = quiet_env();
    ScratchProject p(false);
    env.set(kRootEnv, p.root.c_str());
    char prog[] = "prog", diag[] = "--diagnostic";
    char* plain[] = {prog, nullptr};
    char* asked[] = {prog, diag, nullptr};
    EXPECT_EQ(diagnostic_requested(1, plain), 0);
    EXPECT_EQ(diagnostic_requested(2, asked), 1);
    env.set("KESTRIX_DIAGNOSTIC", "0yes");
    EXPECT_EQ(diagnostic_requested(1, plain), 0);
    env.set("KESTRIX_DIAGNOSTIC", "1");
    EXPECT_EQ(diagnostic_requested(1, plain), 1);
    env.set("KESTRIX_DIAGNOSTIC", nullptr);
    p.temp.write("proj/diagnostic-mode.txt", "");
    EXPECT_EQ(diagnostic_requested(1, plain), 1);
    p.temp.write("proj/build-diagnostic/kestrix_exe_name-psx-runtime.txt", "diag_exe\n");
    char out[1100];
    ASSERT_EQ(diagnostic_product_path(out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), p.root / "build-diagnostic" / "diag_exe");
}

TEST(SetupHostHandover, LauncherFlagDecision) {
    ScopedEnv env = quiet_env();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* no_launcher;
        const char* headless;
        int adds;
    } cases[] = {
        {"plain", {"x.cue"}, nullptr, nullptr, 1},
        {"--launcher already", {"--launcher"}, nullptr, nullptr, 0},
        {"--no-launcher", {"--no-launcher"}, nullptr, nullptr, 0},
        {"--headless", {"--headless"}, nullptr, nullptr, 0},
        {"--replay with a value", {"--replay", "r.bin"}, nullptr, nullptr, 0},
        {"--replay last, no value", {"--replay"}, nullptr, nullptr, 1},
        {"PSX_NO_LAUNCHER empty still counts", {}, "", nullptr, 0},
        {"PSX_HEADLESS=1", {}, nullptr, "1", 0},
        {"PSX_HEADLESS=0", {}, nullptr, "0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("PSX_NO_LAUNCHER", c.no_launcher);
        env.set("PSX_HEADLESS", c.headless);
        std::vector<std::string> store = {"prog"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(handover_adds_launcher(int(store.size()), argv.data()), c.adds);
    }
}

TEST(SetupHostHandover, DataDirKeepsNamingTheSameFolder) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {{"data", "/opt/game/data"}, {"/abs/data", "/abs/data"}, {"\\share", "\\share"},
                 {"C:data", "C:data"}, {"", ""}};
    for (const Case& c : cases) {
        std::string flag = "--data-dir", value = c.value;
        char* argv[] = {flag.data(), value.data(), nullptr};
        char scratch[256];
        EXPECT_STREQ(handover_arg(argv, 1, "/opt/game/setup", scratch, sizeof scratch), c.expected) << c.value;
    }
    std::string other = "--bios", value = "data";
    char* argv[] = {other.data(), value.data(), nullptr};
    char scratch[256];
    EXPECT_STREQ(handover_arg(argv, 1, "/opt/game/setup", scratch, sizeof scratch), "data") << "only --data-dir";
}

TEST(SetupHostHandover, DiscAndSettingsCopiedOnlyWhereTheProductHasNone) {
    ScopedEnv env = quiet_env();
    ScratchProject p;
    env.set(kRootEnv, p.root.c_str());
    ASSERT_EQ(discover_project_root(), 1);
    const fs::path out = p.product.parent_path();
    p.temp.write("proj/disc.cfg", "/discs/a.cue \r\n\n");
    p.temp.write("proj/settings.toml", std::string(40000, 's'));

    sync_project_disc_cfg_to_product(p.product.c_str());
    sync_project_settings_to_product(p.product.c_str());
    EXPECT_EQ(read_text(out / "disc.cfg"), "/discs/a.cue\n");
    EXPECT_EQ(read_text(out / "settings.toml"), std::string(40000, 's')) << "copied across several blocks";
    EXPECT_FALSE(fs::exists(out / "settings.toml.setup.tmp"));

    p.temp.write("proj/build-release/disc.cfg", "/discs/mine.cue\n");
    p.temp.write("proj/build-release/settings.toml", "mine");
    p.temp.write("proj/disc.cfg", "/discs/b.cue\n");
    sync_project_disc_cfg_to_product(p.product.c_str());
    sync_project_settings_to_product(p.product.c_str());
    EXPECT_EQ(read_text(out / "disc.cfg"), "/discs/mine.cue\n");
    EXPECT_EQ(read_text(out / "settings.toml"), "mine");

    p.temp.write("proj/build-release/disc.cfg", "\n");
    sync_project_disc_cfg_to_product(p.product.c_str());
    EXPECT_EQ(read_text(out / "disc.cfg"), "/discs/b.cue\n") << "a blank choice is no choice";
}

struct ForwardCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> env;
    bool forwards;
};

TEST(SetupHostForward, DecidesWhetherToForward) {
    const ForwardCase cases[] = {
        {"plain start", {}, {}, true},
        {"-h", {"-h"}, {}, false},
        {"--help anywhere", {"game.cue", "--help"}, {}, false},
        {"KESTRIX_NO_FORWARD", {}, {{"KESTRIX_NO_FORWARD", "1"}}, false},
        {"KESTRIX_NO_FORWARD=0", {}, {{"KESTRIX_NO_FORWARD", "0"}}, true},
        {"force setup", {}, {{"BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", "yes"}}, false},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env = quiet_env();
        ScratchProject p;
        const fs::path log = p.temp.path() / "stderr.txt";
        env.set(kRootEnv, p.root.c_str());
        for (const auto& [name, value] : c.env) env.set(name, value);
        std::vector<std::string> store = {"setup"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        const int status = run_in_child([&] {
            std::vector<char*> argv;
            for (std::string& s : store) argv.push_back(s.data());
            argv.push_back(nullptr);
            kestrix_codegen_host_forward_if_built(&kCodegenConfig, int(store.size()), argv.data());
        }, log);
        EXPECT_EQ(status, c.forwards ? 0 : kReturned);
        EXPECT_EQ(fs::exists(p.record), c.forwards);
    }
}

TEST(SetupHostForward, HandsOverArgumentsFilesAndWorkingFolder) {
    ScopedEnv env = quiet_env();
    ScratchProject p;
    env.set(kRootEnv, p.root.c_str());
    p.temp.write("proj/disc.cfg", "/discs/a.cue\n");
    p.temp.write("proj/settings.toml", "volume = 3\n");
    const fs::path log = p.temp.path() / "stderr.txt";
    std::vector<std::string> store = {"setup", "--data-dir", "dd", "--diagnostic", "game.cue"};
    const int status = run_in_child(
        [&] {
            std::vector<char*> argv;
            for (std::string& s : store) argv.push_back(s.data());
            argv.push_back(nullptr);
            kestrix_codegen_host_forward_if_built(&kCodegenConfig, int(store.size()), argv.data());
        },
        log);
    ASSERT_EQ(status, 0) << read_text(log);
    const std::vector<std::string> expected = {p.root.string(), "--data-dir", self_dir() + "/dd", "game.cue",
                                               "--launcher"};
    EXPECT_EQ(p.recorded(), expected);
    const std::string err = read_text(log);
    EXPECT_NE(err.find("kestrix-codegen: setup host forwarding to product build:\n  " + p.product.string() + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("diagnostic build failed"), std::string::npos) << "falls back to the normal product";
    EXPECT_EQ(read_text(p.product.parent_path() / "disc.cfg"), "/discs/a.cue\n");
    EXPECT_EQ(read_text(p.product.parent_path() / "settings.toml"), "volume = 3\n");
}

TEST(SetupHostForward, StaysWhenThereIsNothingElseToRun) {
    struct Case {
        const char* name;
        std::function<void(ScratchProject&, ScopedEnv&)> arrange;
        const char* message;
    } cases[] = {
        {"sources incomplete", [](ScratchProject& p, ScopedEnv&) { fs::remove(p.root / "generated/SLUS00000_dispatch.c"); },
         nullptr},
        {"no product yet", [](ScratchProject& p, ScopedEnv&) { fs::remove(p.product); }, nullptr},
        {"the product is this program",
         [](ScratchProject& p, ScopedEnv& env) { env.set("APPIMAGE", p.product.c_str()); }, nullptr},
        {"exec fails", [](ScratchProject& p, ScopedEnv&) { ::chmod(p.product.c_str(), 0644); },
         "kestrix-codegen: execv product exe failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env = quiet_env();
        ScratchProject p;
        env.set(kRootEnv, p.root.c_str());
        c.arrange(p, env);
        const fs::path log = p.temp.path() / "stderr.txt";
        char prog[] = "setup";
        char* argv[] = {prog, nullptr};
        EXPECT_EQ(run_in_child([&] { kestrix_codegen_host_forward_if_built(&kCodegenConfig, 1, argv); }, log),
                  kReturned);
        EXPECT_FALSE(fs::exists(p.record));
        if (c.message) {
            EXPECT_NE(read_text(log).find(c.message), std::string::npos) << read_text(log);
        }
    }
}

TEST(SetupHostForward, DiagnosticProductWhenItExists) {
    ScopedEnv env = quiet_env();
    ScratchProject p;
    env.set(kRootEnv, p.root.c_str());
    const fs::path diag = p.root / "build-diagnostic" / "brakmor_vellosic_reach";
    write_script(diag, "{ echo diagnostic; for a in \"$@\"; do echo \"$a\"; done; } > '" + p.record.string() + "'\n");
    const fs::path log = p.temp.path() / "stderr.txt";
    std::vector<std::string> store = {"setup", "--diagnostic", "--no-launcher"};
    const int status = run_in_child(
        [&] {
            std::vector<char*> argv;
            for (std::string& s : store) argv.push_back(s.data());
            argv.push_back(nullptr);
            kestrix_codegen_host_forward_if_built(&kCodegenConfig, int(store.size()), argv.data());
        },
        log);
    ASSERT_EQ(status, 0) << read_text(log);
    EXPECT_EQ(p.recorded(), (std::vector<std::string>{"diagnostic", "--no-launcher"}));
    EXPECT_NE(read_text(log).find("kestrix-codegen: diagnostic mode requested (diagnostic-mode.txt / --diagnostic / "
                                  "KESTRIX_DIAGNOSTIC):\n  reports land under build-diagnostic\n"),
              std::string::npos)
        << read_text(log);
}

TEST(SetupHostRelaunch, FailuresExitWithStatusOne) {
    kxtest::TempDir temp;
    const fs::path not_runnable = temp.write("product", "");
    struct Case {
        const char* relaunch;
        std::string message;
    } cases[] = {{nullptr, "kestrix-codegen: relaunch requested but no path\n"},
                 {not_runnable.c_str(), "kestrix-codegen: execv failed"}};
    for (const Case& c : cases) {
        launcher_relaunch_set_for_test(c.relaunch);
        const fs::path log = temp.path() / "stderr.txt";
        EXPECT_EQ(run_in_child([] { kestrix_codegen_host_relaunch_or_exit(""); }, log), 1);
        EXPECT_NE(read_text(log).find(c.message), std::string::npos) << read_text(log);
    }
    launcher_relaunch_set_for_test(nullptr);
}

TEST(SetupHostRelaunch, RemembersTheChoicesAndStartsTheLauncher) {
    ScopedEnv env = quiet_env();
    ScratchProject p;
    env.set(kRootEnv, p.root.c_str());
    const fs::path here = p.temp.mkdir("here");
    const fs::path bios = p.temp.write("bios/SCPH5552.BIN", "x");
    p.temp.write("proj/bios.cfg", bios.string() + "\n");
    launcher_relaunch_set_for_test(p.product.c_str());
    const fs::path log = p.temp.path() / "stderr.txt";
    const int status = run_in_child(
        [&] {
            fs::current_path(here);
            setup_host_reset(nullptr);
            discover_project_root();
            kestrix_codegen_host_relaunch_or_exit("/discs/new.cue");
        },
        log);
    launcher_relaunch_set_for_test(nullptr);
    ASSERT_EQ(status, 0) << read_text(log);
    EXPECT_EQ(p.recorded(), (std::vector<std::string>{p.root.string(), "--launcher"}));
    EXPECT_NE(read_text(log).find("kestrix-codegen: relaunching " + p.product.string()), std::string::npos);
    for (const fs::path& dir : {p.root, here, p.product.parent_path()}) {
        EXPECT_EQ(read_text(dir / "disc.cfg"), "/discs/new.cue\n") << dir;
        EXPECT_EQ(read_text(dir / "bios.cfg"), fs::canonical(bios).string() + "\n") << dir;
    }
}

TEST(SetupHostRelaunch, OpenBiosChoiceRemovesEveryBiosCfg) {
    ScopedEnv env = quiet_env();
    ScratchProject p;
    env.set(kRootEnv, p.root.c_str());
    const fs::path here = p.temp.mkdir("here");
    const fs::path bios = p.temp.write("bios/SCPH5552.BIN", "x");
    for (const char* rel : {"proj/bios.cfg", "here/bios.cfg", "proj/build-release/bios.cfg"})
        p.temp.write(rel, bios.string() + "\n");
    CwdGuard cwd;
    fs::current_path(here);
    setup_host_reset(nullptr);
    ASSERT_EQ(resolve_build_paths(), 1);
    g_setup_host.bios_choice_made = true;
    persist_relaunch_sidecars(p.product.c_str(), "");
    for (const fs::path& dir : {p.root, here, p.product.parent_path()}) EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
}

}  // namespace
