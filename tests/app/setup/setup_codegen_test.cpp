// Generate and rebuild through the stand-in tool: the line protocol, the
// argument lists, the refused disc and the generate stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "net/start_refusal.h"
#include "app/setup/diagnostic_build.h"
#include "app/setup/setup_codegen_fixture.h"
#include "app/setup/setup_host.h"

namespace {

using namespace setuptest;

struct Report {
    std::string text;
    float fraction;
    bool null_text;
};

void collect(void* user, const char* message, float fraction) {
    static_cast<std::vector<Report>*>(user)->push_back({message ? message : "", fraction, message == nullptr});
}

// Runs the scripted tool through run_cli_posix.
int run_script(ToolProject& p, const std::vector<std::string>& lines, int status, std::vector<Report>* reports,
               char* err, size_t err_size) {
    p.script(lines, status);
    const std::string tool = (p.root / "kestrix/kestrix_cli.py").string();
    const char* argv[] = {"python3", tool.c_str(), "generate", nullptr};
    return run_cli_posix(argv, reports ? collect : nullptr, reports, err, err_size, "kestrix generate");
}

TEST(SetupHostToolProtocol, LinesBecomeProgressAndMessages) {
    ToolProject p;
    const fs::path bin = p.temp.path() / "tc/bin";
    fs::create_directories(bin);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int status;
        int result;
        std::vector<std::pair<std::string, float>> reports;
        std::string err;
        bool refused;
    } cases[] = {
        {"phase with pct", {R"({"event":"phase","phase":"scan","pct":0.4})"}, 0, 1, {{"scan", 0.4f}}, "", false},
        {"phase without pct", {R"({"event":"phase","phase":"scan"})"}, 0, 1, {{"scan", -1.0f}}, "", false},
        {"phase message wins, blanks after pct",
         {R"({"event":"phase","phase":"scan","message":"Scanning","pct":  0.25})"}, 0, 1, {{"Scanning", 0.25f}}, "",
         false},
        {"log and error lines", {R"({"event":"log","message":"hello"})", R"({"event":"error","message":"bad"})"}, 1, 0,
         {{"hello", -1.0f}, {"bad", -1.0f}}, "kestrix generate failed (exit 1): bad", false},
        {"plain lines, the last error-looking one", {"step one", "Build FAILED here", "cleanup"}, 2, 0, {},
         "kestrix generate failed (exit 2): Build FAILED here", false},
        {"plain lines, none looks like an error", {"one", "two"}, 2, 0, {}, "kestrix generate failed (exit 2): two",
         false},
        {"no output", {}, 5, 0, {}, "kestrix generate failed (exit 5).", false},
        {"refused disc",
         {R"({"event":"error","message":"not this game","refused_given_disc":true})"}, 3, 0,
         {{"not this game", -1.0f}}, "Disc verification failed: not this game", true},
        {"exit 3 without text", {}, 3, 0, {}, "Disc verification failed (wrong dump).", false},
    };
    for (const Case& c : cases) {
        std::vector<Report> reports;
        char err[512] = "stale";
        EXPECT_EQ(run_script(p, c.lines, c.status, &reports, err, sizeof err), c.result) << c.name;
        ASSERT_EQ(reports.size(), c.reports.size()) << c.name;
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].text, c.reports[i].first) << c.name;
            EXPECT_FLOAT_EQ(reports[i].fraction, c.reports[i].second) << c.name;
        }
        EXPECT_EQ(std::string(err), c.err) << c.name;
        EXPECT_EQ(g_setup_host.last_exit_status, c.status) << c.name;
        EXPECT_EQ(g_setup_host.last_refused_disc, c.refused) << c.name;
    }
}

TEST(SetupHostToolProtocol, ResultToolchainBinOnlyWhenTheFolderExists) {
    ToolProject p;
    const fs::path bin = fs::canonical(p.temp.path()) / "tc/bin";
    fs::create_directories(bin);
    char err[256];
    ASSERT_EQ(run_script(p, {R"({"event":"result","toolchain_bin":")" + (bin.string() + "_gone") + "\"}"}, 0, nullptr,
                         err, sizeof err),
              1);
    EXPECT_EQ(std::getenv("KESTRIX_TOOLCHAIN_DIR"), nullptr);
    EXPECT_STREQ(g_setup_host.toolchain_hint, "");

    p.env.set("KESTRIX_TOOLCHAIN_DIR", "/somewhere/else");
    ASSERT_EQ(run_script(p, {R"({"event":"result","toolchain_bin":")" + bin.string() + "\"}"}, 0, nullptr, err,
                         sizeof err),
              1);
    EXPECT_STREQ(std::getenv("KESTRIX_TOOLCHAIN_DIR"), bin.parent_path().c_str());
    EXPECT_EQ(std::string(g_setup_host.toolchain_hint), bin.string());
}

TEST(SetupHostToolProtocol, SmallBuffersNeverSplitACharacter) {
    ToolProject p;
    // "é" is two bytes: a 24-byte buffer would cut the second one in half.
    const std::string line = "Build failed: caf\xC3\xA9\xC3\xA9\xC3\xA9";
    for (size_t size : {size_t(34), size_t(35), size_t(36), size_t(37)}) {
        char err[64];
        std::memset(err, 'x', sizeof err);
        run_script(p, {line}, 2, nullptr, err, size);
        const std::string got = err;
        ASSERT_LT(got.size(), size);
        const unsigned char last = got.empty() ? 0 : static_cast<unsigned char>(got.back());
        EXPECT_TRUE(last < 0x80 || (got.size() >= 2 && static_cast<unsigned char>(got[got.size() - 2]) == 0xC3))
            << "size " << size << ": " << got;
    }
    char small[8];
    copy_utf8_cut(small, sizeof small, "abcdef\xE2\x80\x94");
    EXPECT_STREQ(small, "abcdef");
}

TEST(SetupHostToolProtocol, JsonStringsDecodeEscapes) {
    struct Case {
        const char *line, *key, *value;
        size_t size;
        int result;
    } cases[] = {
        {R"({"message":"a\"b\\c"})", "message", "a\"b\\c", 64, 1},
        {R"({"message":"tab\there\nnext"})", "message", "tab here next", 64, 1},
        {R"({"message":"\u00e9\u2014"})", "message", "\xC3\xA9\xE2\x80\x94", 64, 1},
        {R"({"message":"\ud83d\ude00"})", "message", "\xF0\x9F\x98\x80", 64, 1},
        {R"({"message":"\ud83dx"})", "message", "?x", 64, 1},
        {R"({"message":"\uZZZZ"})", "message", "uZZZZ", 64, 1},
        {R"({"message": "spaced"})", "message", "", 64, 0},
        {R"({"message":""})", "message", "", 64, 0},
        {R"({"message":"unterminated)", "message", "unterminated", 64, 1},
        {R"({"message":"abcdef"})", "message", "abc", 4, 1},
        {"{\"message\":\"ab\xC3\xA9\"}", "message", "ab", 4, 1},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(json_get_string(c.line, c.key, out, c.size), c.result) << c.line;
        EXPECT_STREQ(out, c.value) << c.line;
    }
}

// A project with the wizard's entries applied (build folder known).
DidezoLauncherCGameInfo applied(ToolProject& p) {
    DidezoLauncherCGameInfo info{};
    fs::create_directories(p.root / "build-release");
    kestrix_codegen_host_apply(&info, &kCodegenConfig);
    return info;
}

std::string json_args(std::initializer_list<std::string> args) {
    std::string s = "[";
    for (const std::string& a : args) s += (s.size() > 1 ? ", \"" : "\"") + a + "\"";
    return s + "]";
}

TEST(SetupHostGenerate, RunsTheToolWithTheDocumentedArgumentsAndStamps) {
    ToolProject p;
    applied(p);
    const fs::path disc = p.temp.write("disc.bin", std::string(4096, 'D'));
    std::vector<Report> reports;
    char out[1100], err[512];
    const fs::path log = p.temp.path() / "gen.err";
    ASSERT_EQ(run_in_child(
                  [&] {
                      const int ok = host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, collect,
                                                           &reports);
                      std::fprintf(stderr, "ok=%d err=%s\n", ok, err);
                  },
                  log),
              kReturned);
    const std::string stderr_text = read_text(log);
    EXPECT_NE(stderr_text.find("kestrix-codegen: generate disc=" + disc.string() + " bios=(OpenBIOS)\n"),
              std::string::npos)
        << stderr_text;
    EXPECT_NE(stderr_text.find("ok=1"), std::string::npos) << stderr_text;
    const auto runs = p.tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], json_args({"generate", "--project-root", p.root.string(), "--config",
                                  (p.root / "game.toml").string(), "--disc", disc.string(), "--gen-marker",
                                  "SLUS00000_dispatch.c", "--json-progress"}));
    EXPECT_TRUE(fs::is_regular_file(p.root / "generated/SLUS00000_dispatch.c"));
    const std::string stamp = read_text(p.root / ".kestrix_last_generate");
    EXPECT_NEAR(std::stol(stamp), long(std::time(nullptr)), 30);
    EXPECT_FALSE(fs::exists(p.root / ".kestrix_write_probe"));
}

TEST(SetupHostGenerate, PassesTheBiosAndItsStemAndReportsProgress) {
    ToolProject p;
    applied(p);
    const fs::path disc = p.temp.write("disc.bin", std::string(4096, 'D'));
    const fs::path bios = p.temp.write("bios/mine.bin", std::string(512 * 1024, 'B'));
    host_persist_setup(nullptr, nullptr, bios.c_str());
    std::vector<Report> reports;
    char out[1100], err[512];
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, collect, &reports), 1) << err;
    EXPECT_STREQ(out, disc.c_str());
    const auto runs = p.tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("\"--disc\", \"" + disc.string() + "\", \"--bios\", \"" + fs::canonical(bios).string() +
                           "\", \"--bios-stem\", \"SCPH5552\", \"--gen-marker\""),
              std::string::npos)
        << runs[0];
    EXPECT_EQ(kestrix_codegen_host_sources_missing(&kCodegenConfig), 0) << "the stand-in wrote every source";
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().text, "Starting kestrix generate\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(reports.front().fraction, 0.02f);
    EXPECT_EQ(reports.back().text, "Generate complete");
    EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
}

TEST(SetupHostGenerate, FailuresBeforeTheTool) {
    ToolProject p;
    char out[64], err[512];
    EXPECT_EQ(host_prepare_generate("d", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Local codegen tools are not available.");
    applied(p);
    EXPECT_EQ(host_prepare_generate("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "No disc selected.");

    const std::string real_root = g_setup_host.root;
    std::snprintf(g_setup_host.root, sizeof g_setup_host.root, "%s/gone", real_root.c_str());
    EXPECT_EQ(host_prepare_generate("d", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "The install folder is not writable: " + real_root +
                                    "/gone. Move the game folder somewhere writable (e.g. your user folder) or fix "
                                    "its permissions, then retry.");
    std::snprintf(g_setup_host.root, sizeof g_setup_host.root, "%s", real_root.c_str());

    std::snprintf(g_setup_host.staged_bios, sizeof g_setup_host.staged_bios, "%s/none.bin", real_root.c_str());
    EXPECT_EQ(host_prepare_generate("d", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Staged BIOS not found: " + real_root + "/none.bin");
    EXPECT_TRUE(p.tool_runs().empty());
}

TEST(SetupHostGenerate, WithoutBuildToolsOrPython) {
    ToolProject p;
    char out[64], err[512];
    EXPECT_EQ(host_rebuild_game("d", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "CMake build environment is not available.");
    applied(p);
    const fs::path empty = p.temp.path() / "empty-bin";
    fs::create_directories(empty);
    p.env.set("PATH", empty.c_str());
    const std::string missing =
        "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package "
        "manager, then check tools again.";
    std::vector<Report> reports;
    EXPECT_EQ(host_prepare_generate("d", out, sizeof out, err, sizeof err, collect, &reports), 0);
    EXPECT_EQ(std::string(err), missing);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Checking native build tools\xE2\x80\xA6");
    EXPECT_EQ(host_rebuild_game("d", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), missing);
    EXPECT_TRUE(p.tool_runs().empty());
}

int32_t accept_disc(const char*, DidezoLauncherCDiscVerify* out) {
    std::memset(out, 0, sizeof *out);
    std::strcpy(out->serial, "SLUS_000.00");
    std::strcpy(out->expected, "SLUS_000.00");
    out->tracks = 2;
    out->verdict = 1;
    return 1;
}

TEST(SetupHostGenerate, ARefusedDiscStaysRefusedUntilAnotherVerifies) {
    ToolProject p;
    DidezoLauncherCGameInfo info{};
    info.disc_verify = accept_disc;
    fs::create_directories(p.root / "build-release");
    kestrix_codegen_host_apply(&info, &kCodegenConfig);
    ASSERT_EQ(info.disc_verify, host_disc_verify);
    const fs::path disc = p.temp.write("disc.bin", "x");
    const fs::path other = p.temp.write("other.bin", "y");

    p.script({R"({"event":"error","message":"wrong game","refused_given_disc":true})"}, 3);
    char out[64], err[512];
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Disc verification failed: wrong game");

    DidezoLauncherCDiscVerify v{};
    std::string backslashed = disc.string();
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    EXPECT_TRUE(info.disc_verify(backslashed.c_str(), &v));
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(psx_start_launcher_note("disc"),
              "verdict=refused serial=SLUS_000.00 expected=SLUS_000.00 tracks=2; setup refused the selected disc");

    // The memory survives a fresh hook-up; another disc verifying clears it.
    kestrix_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_TRUE(info.disc_verify(disc.c_str(), &v));
    EXPECT_EQ(v.verdict, 3);
    EXPECT_TRUE(info.disc_verify(other.c_str(), &v));
    EXPECT_EQ(v.verdict, 1);
    EXPECT_TRUE(info.disc_verify(disc.c_str(), &v));
    EXPECT_EQ(v.verdict, 1);

    // A success forgets a refusal as well.
    p.script({R"({"event":"error","message":"wrong","refused_given_disc":true})"}, 3);
    host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr);
    p.script({}, 0);
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_TRUE(info.disc_verify(disc.c_str(), &v));
    EXPECT_EQ(v.verdict, 1);
    // A refusal without the marker or with another status is not remembered.
    psx_setup_refusal_after_prepare(disc.c_str(), 3, 0);
    psx_setup_refusal_after_prepare(disc.c_str(), 2, 1);
    EXPECT_TRUE(info.disc_verify(disc.c_str(), &v));
    EXPECT_EQ(v.verdict, 1);
}

TEST(SetupHostGenerate, RecordsTheWizardDiscSetWithArgumentLists) {
    ToolProject p;
    applied(p);
    // Quotes and $(...) in a file name stay part of the name.
    const fs::path a = p.temp.write("a\"$(touch pwned).bin", "1");
    const fs::path b = p.temp.write("b.bin", "2");
    const char* discs[] = {a.c_str(), b.c_str()};
    host_persist_setup_discs(nullptr, discs, 2, nullptr);
    p.script({}, 0);
    std::vector<Report> reports;
    char out[64], err[512];
    ASSERT_EQ(host_prepare_generate(a.c_str(), out, sizeof out, err, sizeof err, collect, &reports), 1) << err;
    const std::string toml = read_text(p.root / "game.toml");
    EXPECT_NE(toml.find("discs = [\"" + p.temp.path().string()), std::string::npos) << toml;
    EXPECT_NE(toml.find("b.bin\"]"), std::string::npos) << toml;
    EXPECT_FALSE(fs::exists(p.root / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    bool recorded = false;
    for (const Report& r : reports) recorded |= r.text == "Recording the disc set\xE2\x80\xA6";
    EXPECT_TRUE(recorded);
}

TEST(SetupHostRebuild, BuildsTheProductWithTheDocumentedArguments) {
    ToolProject p;
    applied(p);
    const fs::path disc = p.temp.write("disc.bin", "x");
    std::vector<Report> reports;
    char out[1100], err[512];
    ASSERT_EQ(host_rebuild_game(disc.c_str(), out, sizeof out, err, sizeof err, collect, &reports), 1) << err;
    const fs::path product = p.root / "build-release/brakmor_vellosic_reach";
    EXPECT_EQ(std::string(out), product.string());
    EXPECT_TRUE(fs::is_regular_file(product));
    const std::string head = json_args({"rebuild", "--project-root", p.root.string(), "--config",
                                        (p.root / "game.toml").string(), "--build-dir",
                                        (p.root / "build-release").string(), "--target", "psx-runtime",
                                        "--exe-basename", "brakmor_vellosic_reach"});
    const std::string stem = head.substr(0, head.size() - 1);
    auto runs = p.tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], stem + ", \"--disc\", \"" + disc.string() +
                           "\", \"--no-pgo\", \"--prune-after\", \"build-intermediates\", \"--json-progress\"]");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, "Build complete");

    // PGO and diagnostic-only argument lists, replayed so nothing is built.
    p.script({}, 0);
    ASSERT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    ScratchProject::write_sources_into(p.root);
    ASSERT_EQ(host_pgo_optimize((disc.string() + ".gone").c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr),
              0);
    EXPECT_STREQ(err, "Select a playable disc image before optimizing FMV.");
    EXPECT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
    runs = p.tool_runs();
    EXPECT_EQ(runs.back(), stem + ", \"--disc\", \"" + disc.string() + "\", \"--force-pgo\", \"--pgo-video\", \"--json-progress\"]");
    EXPECT_EQ(host_rebuild_game_ex(disc.c_str(), 0, 1, out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " +
                                    (p.root / "build-diagnostic/brakmor_vellosic_reach").string());
    runs = p.tool_runs();
    EXPECT_EQ(runs.back(), stem + ", \"--diagnostic-only\", \"--diagnostic-dir\", \"" +
                               (p.root / "build-diagnostic").string() + "\", \"--json-progress\"]");

    fs::remove(product);
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + product.string());
    EXPECT_EQ(p.tool_runs().back(), stem + ", \"--no-pgo\", \"--prune-after\", \"build-intermediates\", \"--json-progress\"]")
        << "an empty disc passes no --disc";
}

TEST(SetupHostRebuild, DiagnosticProductOnDemand) {
    ToolProject p;
    applied(p);
    setup_host_reset(nullptr);
    char out[1300], err[512];
    ASSERT_EQ(host_build_diagnostic_on_demand(out, err), 1) << err;
    EXPECT_EQ(std::string(out), (p.root / "build-diagnostic/brakmor_vellosic_reach").string());
    EXPECT_EQ(diagnostic_build_present(), 1);

    setup_host_reset(nullptr);
    fs::remove(p.root / "kestrix/kestrix_cli.py");
    EXPECT_EQ(host_build_diagnostic_on_demand(out, err), 0);
}

TEST(SetupHostLoopBreaker, OnlyForARecentStampWithSourcesMissing) {
    ToolProject p;
    applied(p);
    const long now = long(std::time(nullptr));
    struct Case {
        const char* name;
        std::string stamp;
        bool note;
    } cases[] = {
        {"an hour ago", std::to_string(now - 3600), true},
        {"just inside six hours", std::to_string(now - 21500), true},
        {"older than six hours", std::to_string(now - 21700), false},
        {"from the future", std::to_string(now + 600), false},
        {"not a number", "soon", false},
        {"zero", "0", false},
    };
    for (const Case& c : cases) {
        p.temp.write("proj/.kestrix_last_generate", c.stamp + " \n");
        const char* note = host_loop_breaker_note();
        EXPECT_EQ(note != nullptr, c.note) << c.name;
    }
    p.temp.write("proj/.kestrix_last_generate", std::to_string(now - 60) + "\n");
    p.temp.write("proj/generated/OTHER000_dispatch.c", "");
    const std::string both = host_loop_breaker_note();
    EXPECT_EQ(both,
              "A Generate completed here recently, yet the launcher still cannot find generated/SLUS00000_dispatch.c "
              "and the BIOS backends under kestrix/generated/. generated/ contains: OTHER000_dispatch.c. Running "
              "Generate again will very likely loop \xE2\x80\x94 please report this to the port maintainer: the "
              "project's boot-EXE names disagree.");
    p.temp.write("proj/generated/SLUS00000_dispatch.c", "");
    const std::string bios_only = host_loop_breaker_note();
    EXPECT_NE(bios_only.find("cannot find the BIOS backends under kestrix/generated/. "), std::string::npos);
    EXPECT_NE(bios_only.find("no BIOS backend, which normally means"), std::string::npos);
    ScratchProject::write_sources_into(p.root);
    EXPECT_EQ(host_loop_breaker_note(), nullptr) << "nothing missing";
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(p.root / ".kestrix_last_generate"));
}

}  // namespace
