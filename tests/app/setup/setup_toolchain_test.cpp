// Python and build-tool discovery and the portable toolchain check, against
// fake tools that are small shell scripts.
#include <gtest/gtest.h>

#include <cstring>

#include "app/setup/setup_fixture.h"
#include "app/setup/setup_host.h"

namespace {

using namespace setuptest;

constexpr const char* kAnswers = "exit 0\n";
constexpr const char* kFails = "exit 1\n";
// A compiler that builds the probe: writes the file named after -o.
constexpr const char* kCompiler =
    "[ \"$1\" = --version ] && exit 0\n"
    "out=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && { shift; out=$1; }; shift; done\n"
    "[ -n \"$out\" ] || exit 4\n: > \"$out\"\n";
// The toolchain's clang: links only with -fuse-ld=lld and ld.lld on PATH.
constexpr const char* kClang =
    "[ \"$1\" = --version ] && exit 0\n"
    "command -v ld.lld >/dev/null 2>&1 || exit 3\n"
    "out=\nlld=0\nwhile [ $# -gt 0 ]; do case \"$1\" in -fuse-ld=lld) lld=1;; -o) shift; out=$1;; esac; shift; done\n"
    "[ $lld = 1 ] && [ -n \"$out\" ] || exit 4\n: > \"$out\"\n";

// Environment that the checks read, cleared for each test.
void clear_env(ScopedEnv& env) {
    for (const char* name :
         {"NORVANE_PYTHON", "PYTHON", "CMAKE", "NORVANE_TOOLCHAIN_DIR", "KESTRIX_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
          "ZEB_TOOLCHAIN_DIR", "NORVANE_TOOLCHAIN_CACHE", "NORVANE_DATA_HOME", "XDG_DATA_HOME",
          "NORVANE_TOOLCHAIN_MIN_VERSION", "KESTRIX_TOOLCHAIN_READONLY", "BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT"})
        env.set(name, nullptr);
}

void tools(const fs::path& dir, std::initializer_list<std::pair<const char*, const char*>> scripts) {
    fs::create_directories(dir);
    for (const auto& [name, body] : scripts) write_script(dir / name, body);
}

bool empty_dir(const fs::path& dir) {
    return fs::is_empty(dir);
}

TEST(SetupToolchain, FindsPythonInOrder) {
    ScopedEnv env;
    clear_env(env);
    kxtest::TempDir temp;
    const fs::path bin = temp.path() / "bin";
    const std::string interp = temp.write("interp/py", "").string();
    struct Case {
        const char* name;
        const char* norvane;
        const char* python;
        std::vector<const char*> on_path;
        std::string expected;
    } cases[] = {
        {"NORVANE_PYTHON first", interp.c_str(), "/nonexistent", {"python3"}, interp},
        {"a missing file is passed over", "/nonexistent", interp.c_str(), {"python3"}, interp},
        {"python3 on PATH", nullptr, nullptr, {"python3", "python"}, "python3"},
        {"python when there is no python3", nullptr, nullptr, {"python"}, "python"},
        {"nothing", nullptr, nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin);
        fs::create_directories(bin);
        for (const char* name : c.on_path) write_script(bin / name, kAnswers);
        env.set("PATH", bin.c_str());
        env.set("NORVANE_PYTHON", c.norvane);
        env.set("PYTHON", c.python);
        char out[512] = "unchanged";
        EXPECT_EQ(find_python(out, sizeof out), c.expected.empty() ? 0 : 1);
        if (!c.expected.empty()) {
            EXPECT_EQ(std::string(out), c.expected);
        }
    }
}

TEST(SetupToolchain, SystemToolsAllNeeded) {
    ScopedEnv env;
    clear_env(env);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> scripts;
        int ready;
    } cases[] = {
        {"all present",
         {{"cmake", kAnswers}, {"python3", kAnswers}, {"ninja", kAnswers}, {"cc", kAnswers}, {"c++", kAnswers}},
         1},
        {"the later names serve",
         {{"cmake", kAnswers}, {"python", kAnswers}, {"ninja", kAnswers}, {"clang", kAnswers}, {"g++", kAnswers}},
         1},
        {"no ninja", {{"cmake", kAnswers}, {"python3", kAnswers}, {"cc", kAnswers}, {"c++", kAnswers}}, 0},
        {"cmake does not answer",
         {{"cmake", kFails}, {"python3", kAnswers}, {"ninja", kAnswers}, {"cc", kAnswers}, {"c++", kAnswers}},
         0},
        {"the first compiler found must answer",
         {{"cmake", kAnswers},
          {"python3", kAnswers},
          {"ninja", kAnswers},
          {"cc", kFails},
          {"gcc", kAnswers},
          {"c++", kAnswers}},
         0},
        {"no C++ compiler", {{"cmake", kAnswers}, {"python3", kAnswers}, {"ninja", kAnswers}, {"cc", kAnswers}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir temp;
        for (const auto& [name, body] : c.scripts) write_script(temp.path() / name, body);
        env.set("PATH", temp.path().c_str());
        setup_host_reset(nullptr);
        EXPECT_EQ(host_system_toolchain_ready(), c.ready);
        if (c.ready) {
            EXPECT_STREQ(g_setup_host.cmake_program, "cmake");
        }
    }
}

TEST(SetupToolchain, CompilerProbeBuildsAndCleansUp) {
    ScopedEnv env;
    clear_env(env);
    kxtest::TempDir temp;
    const fs::path scratch = temp.mkdir("tmp");
    env.set("TMPDIR", scratch.c_str());
    for (const bool works : {true, false}) {
        SCOPED_TRACE(works ? "compiler works" : "compiler fails");
        tools(temp.path() / "bin", {{"cc", works ? kCompiler : kFails}});
        env.set("PATH", (temp.path() / "bin").c_str());
        setup_host_reset(nullptr);
        EXPECT_EQ(host_system_compiler_ready(), works ? 1 : 0);
        EXPECT_TRUE(empty_dir(scratch)) << "probe files are removed";
        if (works) {
            EXPECT_EQ(host_toolchain_repair_note(), nullptr);
        } else {
            ASSERT_NE(host_toolchain_repair_note(), nullptr);
            EXPECT_NE(std::strstr(host_toolchain_repair_note(), "Native build tools are missing."), nullptr);
        }
    }
}

TEST(SetupToolchain, VersionRule) {
    struct Case {
        const char *found, *minimum;
        int passes;
    } cases[] = {{"v1.0.14", "1.0.14", 1}, {"1.0.9", "1.0.14", 0}, {"1.0", "1.0.0", 0},   {"1.0.0", "1.0", 1},
                 {"1.1", "1.0.14", 1},     {"V2", "v1.0.14", 1},  {"1.0.15", "1.0.14", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(toolchain_version_at_least(c.found, c.minimum), c.passes) << c.found << " vs " << c.minimum;
}

TEST(SetupToolchain, BinFolderSearch) {
    ScopedEnv env;
    clear_env(env);
    struct Case {
        const char* name;
        std::vector<const char*> cmakes;  // files named cmake, relative to the scratch folder
        const char* var;                  // variable set to <scratch>/base
        const char* pointer;              // line of <root>/toolchain/.kestrix-bin
        const char* expected;             // found bin, relative to the scratch folder
    } cases[] = {
        {"a versioned sub-folder of the cache", {"base/1.2.0/bin/cmake"}, "NORVANE_TOOLCHAIN_CACHE", nullptr,
         "base/1.2.0/bin"},
        {"latest before the base", {"base/latest/bin/cmake", "base/bin/cmake"}, "NORVANE_TOOLCHAIN_CACHE", nullptr,
         "base/latest/bin"},
        {"a hidden sub-folder is skipped", {"base/.old/bin/cmake"}, "NORVANE_TOOLCHAIN_CACHE", nullptr, nullptr},
        {"the toolchain variable", {"base/bin/cmake"}, "KESTRIX_TOOLCHAIN_DIR", nullptr, "base/bin"},
        {"the data home", {"base/toolchains/cmake-clang-v1/offline/bin/cmake"}, "NORVANE_DATA_HOME", nullptr,
         "base/toolchains/cmake-clang-v1/offline/bin"},
        {"the project's pointer file", {"elsewhere/bin/cmake"}, nullptr, "elsewhere/bin", "elsewhere/bin"},
        {"the project's own toolchain", {"proj/toolchain/9/bin/cmake"}, nullptr, nullptr, "proj/toolchain/9/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchProject p(false);
        const fs::path base = fs::canonical(p.temp.path());
        for (const char* rel : c.cmakes) p.temp.write(rel, "");
        env.set("HOME", (base / "home").c_str());
        env.set("NORVANE_TOOLCHAIN_CACHE", nullptr);
        env.set("KESTRIX_TOOLCHAIN_DIR", nullptr);
        env.set("NORVANE_DATA_HOME", nullptr);
        if (c.var) env.set(c.var, (base / "base").c_str());
        env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", p.root.c_str());
        if (c.pointer) p.temp.write("proj/toolchain/.kestrix-bin", (base / c.pointer).string() + " \n");
        setup_host_reset(nullptr);
        EXPECT_EQ(resolve_toolchain_bin(), c.expected ? 1 : 0);
        if (c.expected) {
            EXPECT_EQ(fs::path(g_setup_host.toolchain_bin), base / c.expected);
        }
    }
}

TEST(SetupToolchain, CacheBasesInOrderWithoutRepeats) {
    ScopedEnv env;
    clear_env(env);
    ScratchProject p(false);
    env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", p.root.c_str());
    env.set("NORVANE_TOOLCHAIN_CACHE", (p.root / "toolchain").c_str());
    env.set("NORVANE_DATA_HOME", "/d");
    env.set("XDG_DATA_HOME", "/x");
    env.set("HOME", "/h");
    setup_host_reset(nullptr);
    char bases[kToolchainMaxCacheBases][1400];
    const int n = collect_toolchain_cache_bases(bases);
    const std::vector<std::string> got(bases, bases + n);
    const std::vector<std::string> expected = {(p.root / "toolchain").string(),
                                               "/d/toolchains/cmake-clang-v1",
                                               "/x/norvane/toolchains/cmake-clang-v1",
                                               "/x/kestrix/toolchains/cmake-clang-v1",
                                               "/h/.local/share/norvane/toolchains/cmake-clang-v1",
                                               "/h/.local/share/kestrix/toolchains/cmake-clang-v1"};
    EXPECT_EQ(got, expected);
}

TEST(SetupToolchain, ScratchFilesStayPrivate) {
    ScopedEnv env;
    clear_env(env);
    ScratchProject p(false);
    env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", p.root.c_str());
    const fs::path tmp = p.temp.mkdir("tmp");
    env.set("TMPDIR", tmp.c_str());
    char out[1400], dir[1400];

    setup_host_reset(nullptr);
    ASSERT_EQ(toolchain_scratch_file(out, sizeof out, "probe", dir, sizeof dir), 1);
    EXPECT_EQ(fs::path(out), p.root / "toolchain" / ".probe");
    EXPECT_STREQ(dir, "");

    env.set("KESTRIX_TOOLCHAIN_READONLY", "1");
    ASSERT_EQ(toolchain_scratch_file(out, sizeof out, "probe", dir, sizeof dir), 1);
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(dir));
    EXPECT_EQ(fs::path(dir).parent_path(), tmp) << "a fresh folder under TMPDIR";
    fs::remove(dir);
    env.set("KESTRIX_TOOLCHAIN_READONLY", nullptr);

    // A linked toolchain folder could point anywhere.
    fs::remove_all(p.root / "toolchain");
    const fs::path target = p.temp.mkdir("elsewhere");
    fs::create_directory_symlink(target, p.root / "toolchain");
    ASSERT_EQ(toolchain_scratch_file(out, sizeof out, "probe", dir, sizeof dir), 1);
    EXPECT_EQ(fs::path(dir).parent_path(), tmp);
    fs::remove(dir);
    EXPECT_TRUE(empty_dir(target));
}

TEST(SetupToolchain, MkdirP) {
    kxtest::TempDir temp;
    const fs::path deep = temp.path() / "a" / "b" / "c";
    EXPECT_EQ(mkdir_p(deep.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mkdir_p(deep.c_str()), 1) << "an existing folder is accepted";
    temp.write("file", "");
    EXPECT_EQ(mkdir_p((temp.path() / "file" / "x").c_str()), 0);
    EXPECT_EQ(mkdir_p(std::string(1400, 'a').c_str()), 0);
}

TEST(SetupToolchain, PortableToolchainCheck) {
    struct Case {
        const char* name;
        const char* manifest;  // null: no manifest
        const char* minimum;
        bool with_clang;
        bool with_lld;
        const char* clang;
        int ready;
    } cases[] = {
        {"v1.0.14 passes the default", "{\"version\": \"v1.0.14\"}", nullptr, true, true, kClang, 1},
        {"1.0.9 is too old", "{\"version\": \"1.0.9\"}", nullptr, true, true, kClang, 0},
        {"1.0 is older than 1.0.0", "{\"version\":\"1.0\"}", "1.0.0", true, true, kClang, 0},
        {"off skips the manifest", nullptr, "OFF", true, true, kClang, 1},
        {"a missing manifest fails", nullptr, nullptr, true, true, kClang, 0},
        {"an empty version fails", "{\"version\": \"\"}", nullptr, true, true, kClang, 0},
        {"no clang: no link probe", nullptr, "none", false, false, kClang, 1},
        {"clang without ld.lld", nullptr, "0", true, false, kClang, 0},
        {"a failing link", nullptr, "0", true, true, kFails, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        clear_env(env);
        ScratchProject p(false);
        env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", p.root.c_str());
        env.set("HOME", (p.temp.path() / "home").c_str());
        const fs::path top = p.temp.path() / "tc";
        const fs::path bin = top / "1.0" / "bin";
        tools(bin, {{"cmake", kAnswers}});
        if (c.with_clang) write_script(bin / "clang", c.clang);
        if (c.with_lld) write_script(bin / "ld.lld", kAnswers);
        if (c.manifest) p.temp.write("tc/1.0/norvane-toolchain.json", c.manifest);
        tools(p.temp.path() / "sys", {{"cmake", kAnswers}});
        env.set("PATH", ((p.temp.path() / "sys").string() + ":/usr/bin:/bin").c_str());
        env.set("NORVANE_TOOLCHAIN_DIR", top.c_str());
        env.set("NORVANE_TOOLCHAIN_MIN_VERSION", c.minimum);
        setup_host_reset(nullptr);
        EXPECT_EQ(host_portable_cmake_ready(), c.ready);
        EXPECT_EQ(fs::path(g_setup_host.cmake_program), p.temp.path() / "sys" / "cmake")
            << "the cmake the PATH search found is the one checked";
        // The probe wrote into the project's toolchain folder and removed it.
        const fs::path own = p.root / "toolchain";
        if (fs::exists(own)) {
            EXPECT_TRUE(empty_dir(own));
        }
    }
}

TEST(SetupToolchain, PortableCheckNeedsACMake) {
    ScopedEnv env;
    clear_env(env);
    kxtest::TempDir temp;
    env.set("PATH", temp.path().c_str());
    setup_host_reset(nullptr);
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    const fs::path explicit_cmake = temp.write("c/mycmake", "");
    write_script(explicit_cmake, kFails);
    env.set("CMAKE", explicit_cmake.c_str());
    EXPECT_EQ(host_portable_cmake_ready(), 0) << "CMAKE must answer --version";
}

TEST(SetupToolchain, WizardCallbacksWithoutARoot) {
    ScopedEnv env;
    clear_env(env);
    setup_host_reset(nullptr);
    char err[256] = "x";
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_EQ(host_ensure_toolchain_with_progress(nullptr, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
    char note[16] = "n", detail[16] = "d";
    EXPECT_EQ(host_toolchain_update_available(note, sizeof note, detail, sizeof detail), 0);
    EXPECT_STREQ(note, "");
    EXPECT_STREQ(detail, "");
}

TEST(SetupToolchain, EnsureReportsProgressAndTheRepairText) {
    ScopedEnv env;
    clear_env(env);
    ScratchProject p(false);
    env.set("BRAKMOR_VELLOSIC_REACH_PROJECT_ROOT", p.root.c_str());
    env.set("PATH", (p.temp.path() / "empty").c_str());
    setup_host_reset(nullptr);
    std::vector<std::pair<float, std::string>> reports;
    char err[256] = {};
    const auto progress = [](float f, const char* text, void* user) {
        static_cast<std::vector<std::pair<float, std::string>>*>(user)->emplace_back(f, text);
    };
    EXPECT_EQ(host_ensure_toolchain_with_progress(nullptr, nullptr, err, sizeof err, progress, &reports), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FLOAT_EQ(reports[0].first, 0.02f);
    EXPECT_EQ(reports[0].second, "Checking native build tools\xE2\x80\xA6");
    EXPECT_NE(std::strstr(err, "Install CMake, Ninja, Python 3"), nullptr);
}

}  // namespace
