// The environment switch table: one row per name, and every read of the
// environment in src/ goes through base_env with a name that has a row, so
// a new switch cannot be read without being listed.
#include "base/env_switches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace env_switches_test {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(KX_SOURCE_TOOLS_DIR).parent_path() / "src"; }

struct SourceFile {
    std::string rel;
    std::string text;
};

std::vector<SourceFile> source_files() {
    std::vector<SourceFile> out;
    const fs::path root = source_root();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".mm" && ext != ".inc") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out.push_back({fs::relative(e.path(), root).generic_string(), s.str()});
    }
    return out;
}

// Offsets of calls of the C library's or SDL's environment readers.
std::vector<size_t> direct_reads(const std::string& text) {
    std::vector<size_t> at;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t p = text.find("getenv"); p != std::string::npos; p = text.find("getenv", p + 1)) {
        size_t b = p;
        while (b > 0 && ident(text[b - 1])) --b;
        size_t e = p + 6;
        while (e < text.size() && ident(text[e])) ++e;
        const std::string word = text.substr(b, e - b);
        if (word != "getenv" && word != "secure_getenv" && word != "SDL_getenv" && word != "SDL_getenv_unsafe") continue;
        while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
        if (e < text.size() && text[e] == '(') at.push_back(b);
    }
    return at;
}

// String literals that name a switch: every literal passed straight to
// base_env, and every literal of a switch family (PSX_ and the rest,
// capitals, digits and underscores).
std::vector<std::pair<std::string, size_t>> switch_literals(const std::string& text) {
    static const char* const kFamilies[] = {"PSX_", "RNET_", "RBE_", "DIDEZO_", "LNG_", "KESTRIX_", "NORVANE_"};
    std::vector<std::pair<std::string, size_t>> out;
    for (size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1)) {
        const size_t end = text.find_first_of("\"\\\n", q + 1);
        if (end == std::string::npos || text[end] != '"') continue;
        const std::string body = text.substr(q + 1, end - q - 1);
        size_t before = q;
        while (before > 0 && text[before - 1] == ' ') --before;
        const bool to_accessor = before >= 9 && text.compare(before - 9, 9, "base_env(") == 0;
        bool family = false;
        for (const char* f : kFamilies) family = family || body.rfind(f, 0) == 0;
        family = family && std::all_of(body.begin(), body.end(), [](char c) {
                     return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                 });
        // Every quote is tried as an opening one, so a quote in a character
        // literal cannot hide the literals after it.
        if (to_accessor || family) out.emplace_back(body, q);
    }
    return out;
}

int line_of(const std::string& text, size_t pos) {
    return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(pos), '\n'));
}

}  // namespace env_switches_test

using env_switches_test::direct_reads;
using env_switches_test::line_of;
using env_switches_test::source_files;
using env_switches_test::switch_literals;

TEST(EnvSwitches, EveryRowHasAUniqueNameAMeaningAndAnArea) {
    static const std::set<std::string> kAreas = {"base", "config", "core", "exec",     "gpu",  "cdrom",
                                                 "devices", "render", "state", "hdtex", "mods", "net",
                                                 "host", "launcher", "app", "debug"};
    size_t n = 0;
    const EnvSwitch* rows = base_env_switches(&n);
    ASSERT_GT(n, 0u);
    std::set<std::string> seen;
    for (size_t i = 0; i < n; ++i) {
        const EnvSwitch& r = rows[i];
        ASSERT_NE(r.name, nullptr);
        EXPECT_TRUE(seen.insert(r.name).second) << r.name << " has two rows";
        EXPECT_TRUE(r.meaning && *r.meaning) << r.name << " has no meaning";
        EXPECT_NE(r.fallback, nullptr) << r.name;
        EXPECT_TRUE(r.area && kAreas.count(r.area)) << r.name << ": no such area " << (r.area ? r.area : "(null)");
        EXPECT_EQ(base_env_switch(r.name), &r);
    }
    EXPECT_EQ(base_env_switch("PSX_NO_SUCH_SWITCH"), nullptr);
}

TEST(EnvSwitches, TheEnvironmentIsReadOnlyThroughTheAccessor) {
    EXPECT_EQ(direct_reads("a = std::getenv(\"X\"); b = SDL_getenv_unsafe (\"Y\"); base_env(\"Z\"); my_getenv(1);")
                  .size(),
              2u);
    std::vector<std::string> found;
    for (const auto& f : source_files()) {
        if (f.rel == "base/env_switches.cpp") continue;
        for (size_t at : direct_reads(f.text)) found.push_back(f.rel + ":" + std::to_string(line_of(f.text, at)));
    }
    EXPECT_TRUE(found.empty()) << "read the environment through base_env (base/env_switches.h): "
                               << ::testing::PrintToString(found);
}

// Switches are named by string literals, passed to base_env or to a small
// helper around it (possibly in another file); each such name needs a row.
TEST(EnvSwitches, EveryNameReadHasARow) {
    // Literals of switch families that are not read from the environment:
    // markers in the overlay toolchain's output, a progress step, and a
    // variable set for the launcher's own relaunch.
    static const std::set<std::string> kNotSwitches = {"PSX_SHARD_RESULT", "PSX_OVERLAY_CODEGEN_HASH",
                                                       "PSX_BIOS_MODULE_PUBLISHED", "DIDEZO_LAUNCHER_PREGAME"};
    EXPECT_EQ(switch_literals("x(\"PSX_A_B\"); base_env( \"HOME\"); \"PSX_lower\"; \"PSX_ in text\"; \"RNET_X\"").size(), 3u);
    std::set<std::string> missing;
    size_t files = 0;
    for (const auto& f : source_files()) {
        if (f.rel == "base/env_switches.cpp") continue;
        ++files;
        for (const auto& [name, at] : switch_literals(f.text)) {
            if (kNotSwitches.count(name) || base_env_switch(name.c_str())) continue;
            missing.insert(name + " (" + f.rel + ":" + std::to_string(line_of(f.text, at)) + ")");
        }
    }
    EXPECT_GT(files, 500u) << "the source tree was not found under " << env_switches_test::source_root();
    EXPECT_TRUE(missing.empty()) << "add a row to src/base/env_switches.cpp for: " << ::testing::PrintToString(missing);
}

TEST(EnvSwitches, TheAccessorReadsTheEnvironmentAsItStandsNow) {
    unsetenv("PSX_NET_DIAG_HZ");
    EXPECT_EQ(base_env("PSX_NET_DIAG_HZ"), nullptr);
    setenv("PSX_NET_DIAG_HZ", "7", 1);
    ASSERT_NE(base_env("PSX_NET_DIAG_HZ"), nullptr);
    EXPECT_STREQ(base_env("PSX_NET_DIAG_HZ"), "7");
    unsetenv("PSX_NET_DIAG_HZ");
    EXPECT_EQ(base_env(nullptr), nullptr);
}

// A flag or number row read as raw text would bring back a reader's own rule
// for "on" or for numbers; such rows go through the typed readers.
TEST(EnvSwitches, FlagAndNumberRowsAreReadThroughTheTypedReaders) {
    // Switches whose text goes to a parser of its own, which names the text
    // it refuses or takes units and forms beyond a plain number, and switches
    // whose own rule their tests hold that no row type gives (no spaces, an
    // empty text that turns a default off, exactly "0" for off).
    static const std::set<std::string> kOwnParser = {
        "PSX_NET_ADMIT_STALL_MS", "PSX_GTE_FOV_SCALE",      "PSX_LOAD_SLOT",           "PSX_GL_MAX_DIM",
        "PSX_GL_VRAM_BUDGET_MB",  "PSX_RENDER_PASS_BUDGET", "PSX_HD_GL_CACHE_MIB",     "PSX_NET_VRAM_DIRTY_VERIFY",
        "PSX_RUNTIME_PERF_DIAG_MS", "PSX_SPU_SAMPLE_EVENTS", "PSX_NET_CATCHUP_CAP",
        "PSX_RB_CD_BISECT_ARM",
        "PSX_DEV_INPUT",          "PSX_STEREO_SHED",        "PSX_STEREO_SHED_HYSTERESIS",
        "PSX_STEREO_SHED_MAX_STREAK", "PSX_STEREO_SHED_PROBE_MS", "PSX_GL_SAMPLER_UNITS_ONCE"};
    std::vector<std::string> raw;
    for (const auto& f : source_files()) {
        if (f.rel == "base/env_switches.cpp") continue;
        for (size_t p = f.text.find("base_env(\""); p != std::string::npos; p = f.text.find("base_env(\"", p + 1)) {
            const size_t open = p + 10;
            const size_t end = f.text.find('"', open);
            if (end == std::string::npos) break;
            const EnvSwitch* row = base_env_switch(f.text.substr(open, end - open).c_str());
            if (row && row->type != EnvType::text && row->type != EnvType::path && !kOwnParser.count(row->name))
                raw.push_back(std::string(row->name) + " (" + f.rel + ":" + std::to_string(line_of(f.text, p)) + ")");
        }
    }
    EXPECT_TRUE(raw.empty()) << "read with base_env_on, base_env_int or base_env_real: " << ::testing::PrintToString(raw);
}

// The stricter flag rules come from the row, so every reader of such a
// switch agrees on it.
TEST(EnvSwitches, AFlagRowsTypeChoosesItsRule) {
    struct Case {
        const char* name;
        const char* text;  // null: unset
        bool on, on_when_unset_true;
    };
    const Case cases[] = {
        {"PSX_RB_PAD_LOG", nullptr, false, true}, {"PSX_RB_PAD_LOG", "1", true, true},
        {"PSX_RB_PAD_LOG", "yes", false, false},  {"PSX_RB_PAD_LOG", "1 ", false, false},
        {"PSX_RB_PAD_LOG", "11", false, false},   {"PSX_RB_PAD_LOG", "", false, false},
        {"PSX_NETPLAY", nullptr, false, true},    {"PSX_NETPLAY", "", false, true},
        {"PSX_NETPLAY", "0", false, false},       {"PSX_NETPLAY", "07", false, false},
        {"PSX_NETPLAY", "no", true, true},        {"PSX_NETPLAY", "2", true, true},
        {"PSX_IDLE_SKIP", nullptr, false, true},  {"PSX_IDLE_SKIP", "1", true, true},
        {"PSX_IDLE_SKIP", "10", true, true},      {"PSX_IDLE_SKIP", "yes", false, false},
        {"PSX_IDLE_SKIP", "", false, false},      {"PSX_IDLE_SKIP", "2", false, false},
    };
    ASSERT_EQ(base_env_switch("PSX_RB_PAD_LOG")->type, EnvType::flag_one);
    ASSERT_EQ(base_env_switch("PSX_NETPLAY")->type, EnvType::flag_not_zero);
    ASSERT_EQ(base_env_switch("PSX_IDLE_SKIP")->type, EnvType::flag_one_first);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.text ? c.text : "(unset)"));
        if (c.text)
            setenv(c.name, c.text, 1);
        else
            unsetenv(c.name);
        EXPECT_EQ(base_env_on(c.name), c.on);
        EXPECT_EQ(base_env_on(c.name, true), c.on_when_unset_true);
        unsetenv(c.name);
    }
}

TEST(EnvSwitches, TheTypedReadersShareOneRule) {
    constexpr const char* kName = "PSX_NET_DIAG_HZ";
    struct Case {
        const char* text;  // null: unset
        bool on, on_when_unset_true;
        std::optional<long long> whole;  // within -100..100
        std::optional<double> real;      // within -1.5..1.5
    };
    const Case cases[] = {
        {nullptr, false, true, std::nullopt, std::nullopt},
        {"", false, false, std::nullopt, std::nullopt},
        {"1", true, true, 1, 1.0},
        {"0", false, false, 0, 0.0},
        {"007", false, false, 7, std::nullopt},
        {"yes", true, true, std::nullopt, std::nullopt},
        {"No", false, false, std::nullopt, std::nullopt},
        {"false", false, false, std::nullopt, std::nullopt},
        {"OFF", false, false, std::nullopt, std::nullopt},
        {"on", true, true, std::nullopt, std::nullopt},
        {"0x40", false, false, 64, std::nullopt},
        {"-100", true, true, -100, std::nullopt},
        {"101", true, true, std::nullopt, std::nullopt},
        {" 12 ", true, true, 12, std::nullopt},
        {"12abc", true, true, std::nullopt, std::nullopt},
        {"--3", true, true, std::nullopt, std::nullopt},
        {"0x", false, false, std::nullopt, std::nullopt},
        {"1.25", true, true, std::nullopt, 1.25},
        {"99999999999999999999", true, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        if (c.text)
            setenv(kName, c.text, 1);
        else
            unsetenv(kName);
        EXPECT_EQ(base_env_on(kName), c.on);
        EXPECT_EQ(base_env_on(kName, true), c.on_when_unset_true);
        EXPECT_EQ(base_env_is_set(kName), c.text != nullptr);
        EXPECT_EQ(base_env_int(kName, -100, 100), c.whole);
        EXPECT_EQ(base_env_real(kName, -1.5, 1.5), c.real);
    }
    unsetenv(kName);
}
