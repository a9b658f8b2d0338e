// The launcher wizard's entries and the one-job switches: self-check,
// diagnostics collection and the headless prepare.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "app/setup/setup_codegen_fixture.h"
#include "app/setup/setup_host.h"
#include "support/synthetic_bios.h"

namespace {

using namespace setuptest;

std::string synthetic_bios_image(uint32_t crc) {
    std::vector<uint8_t> bytes = kx_synthetic_bios(3);
    kx_forge_crc32(bytes, crc);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SetupHostWizard, EntriesWithAndWithoutABuildFolder) {
    ToolProject p;
    DidezoLauncherCGameInfo info{};
    kestrix_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_EQ(info.setup_host, 1);
    EXPECT_EQ(info.setup_required, 1) << "sources are missing";
    EXPECT_EQ(info.setup_at_start, 1);
    EXPECT_EQ(info.generate, host_prepare_generate);
    EXPECT_EQ(info.generate_offered, 1);
    EXPECT_STREQ(info.generate_label, "Generate BIOS + game C & rebuild");
    EXPECT_STREQ(info.generate_done_text, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
    EXPECT_EQ(info.rebuild, host_rebuild_game);
    EXPECT_EQ(info.pgo_optimize, host_pgo_optimize);
    EXPECT_EQ(info.toolchain_is_ready, host_toolchain_is_ready);
    EXPECT_EQ(info.build_after_generate, 1);
    EXPECT_EQ(info.restart_after_build, 1);
    EXPECT_STREQ(info.prepare_disc_label, "Generate & rebuild\xE2\x80\xA6");
    EXPECT_STREQ(info.prepare_disc_note, kCodegenConfig.desc_build_known);
    EXPECT_EQ(info.persist_setup, host_persist_setup);
    EXPECT_EQ(info.disc_verify, nullptr) << "no callback to wrap";
    EXPECT_TRUE(g_setup_host.codegen_available);

    // A build folder that cannot be formed.
    p.env.set("BRAKMOR_VELLOSIC_REACH_BUILD_DIR", std::string(1200, 'b').c_str());
    DidezoLauncherCGameInfo bare{};
    kestrix_codegen_host_apply(&bare, &kCodegenConfig);
    EXPECT_EQ(bare.generate, host_prepare_generate);
    EXPECT_EQ(bare.rebuild, nullptr);
    EXPECT_EQ(bare.pgo_optimize, nullptr);
    EXPECT_EQ(bare.toolchain_is_ready, nullptr);
    EXPECT_EQ(bare.toolchain_offered, 0);
    EXPECT_EQ(bare.build_after_generate, 0);
    EXPECT_STREQ(bare.prepare_disc_label, "Generate sources\xE2\x80\xA6");
    EXPECT_STREQ(bare.prepare_disc_note, kCodegenConfig.desc_build_unknown);
    EXPECT_STREQ(bare.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
}

TEST(SetupHostWizard, FirstChecksAndMissingPieces) {
    ToolProject p;
    DidezoLauncherCGameInfo info{};
    KestrixCodegenConfig no_target = kCodegenConfig;
    no_target.cmake_target = "";
    kestrix_codegen_host_apply(&info, &no_target);
    kestrix_codegen_host_apply(nullptr, &kCodegenConfig);
    EXPECT_EQ(info.setup_host, 0);

    // Without the title configuration nothing beyond presence is installed.
    fs::rename(p.root / "game.toml", p.root / "moved.toml");
    KestrixCodegenConfig other_marker = kCodegenConfig;
    other_marker.root_marker = "moved.toml";
    kestrix_codegen_host_apply(&info, &other_marker);
    EXPECT_EQ(info.setup_host, 1);
    EXPECT_EQ(info.generate, nullptr);
    EXPECT_FALSE(g_setup_host.codegen_available);

    // Without a project root only a forced setup shows the wizard.
    p.env.set(kProjectRootEnv, nullptr);
    DidezoLauncherCGameInfo none{};
    kestrix_codegen_host_apply(&none, &kCodegenConfig);
    EXPECT_EQ(none.setup_required, 0);
    p.env.set("BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", "1");
    kestrix_codegen_host_apply(&none, &kCodegenConfig);
    EXPECT_EQ(none.setup_required, 1);
    EXPECT_EQ(none.generate, nullptr);
}

TEST(SetupHostWizard, ReadsTheConfiguredDiscSet) {
    ToolProject p;
    struct Case {
        const char* name;
        std::string toml;
        std::vector<std::string> discs;
    } cases[] = {
        {"one entry installs no list", "[game]\ndiscs = [\"d1.cue\"]\n", {}},
        {"two lines with a comment",
         "[other]\ndiscs = [\"no.cue\", \"no2.cue\"]\n[game]\n  discs\t= [\"d1.cue\", # first\n\"d2.cue\"]\n",
         {(p.root / "d1.cue").string(), (p.root / "d2.cue").string()}},
        {"absolute and drive paths stay", "[game]\ndiscs = [\"/abs/a.cue\", \"C:\\x.cue\", \"b.cue\"]\n",
         {"/abs/a.cue", "C:\\x.cue", (p.root / "b.cue").string()}},
        {"at most eight",
         "[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {}},
        {"the list ends at ]", "[game]\ndiscs = [\"a\"]\nx = [\"b\", \"c\"]\n", {}},
    };
    for (int i = 1; i <= 8; ++i) cases[3].discs.push_back((p.root / std::to_string(i)).string());
    for (const Case& c : cases) {
        p.temp.write("proj/game.toml", c.toml);
        DidezoLauncherCGameInfo info{};
        kestrix_codegen_host_apply(&info, &kCodegenConfig);
        ASSERT_EQ(info.disc_count, int(c.discs.size())) << c.name;
        EXPECT_EQ(info.persist_discs != nullptr, !c.discs.empty()) << c.name;
        for (size_t d = 0; d < c.discs.size(); ++d) {
            EXPECT_EQ(info.discs[d].number, int(d) + 1) << c.name;
            EXPECT_EQ(info.discs[d].label, nullptr) << c.name;
            EXPECT_EQ(std::string(info.discs[d].path), c.discs[d]) << c.name;
        }
    }
}

TEST(SetupHostWizard, ForcedSetupKeepsTheStampAndShowsNoNote) {
    ToolProject p;
    ScratchProject::write_sources_into(p.root);
    const std::string stamp = std::to_string(long(std::time(nullptr)) - 60);
    p.temp.write("proj/.kestrix_last_generate", stamp + "\n");

    p.env.set("BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", "1");
    DidezoLauncherCGameInfo forced{};
    kestrix_codegen_host_apply(&forced, &kCodegenConfig);
    EXPECT_EQ(forced.setup_required, 1);
    EXPECT_STREQ(forced.prepare_disc_note, kCodegenConfig.desc_build_known);
    EXPECT_TRUE(fs::exists(p.root / ".kestrix_last_generate"));

    p.env.set("BRAKMOR_VELLOSIC_REACH_FORCE_SETUP", "0");
    DidezoLauncherCGameInfo normal{};
    kestrix_codegen_host_apply(&normal, &kCodegenConfig);
    EXPECT_EQ(normal.setup_required, 0);
    EXPECT_FALSE(fs::exists(p.root / ".kestrix_last_generate")) << "complete sources drop the stamp";

    // Missing sources with a recent stamp: the loop-breaker note replaces the
    // description and the stamp stays.
    fs::remove(p.root / "kestrix/generated/SCPH5552_full.c");
    p.temp.write("proj/.kestrix_last_generate", stamp + "\n");
    DidezoLauncherCGameInfo looping{};
    kestrix_codegen_host_apply(&looping, &kCodegenConfig);
    EXPECT_EQ(looping.setup_required, 1);
    EXPECT_NE(std::string(looping.prepare_disc_note).find("A Generate completed here recently"), std::string::npos);
    EXPECT_TRUE(fs::exists(p.root / ".kestrix_last_generate"));
}

// Runs the switches as the program would with `args` after its name.
Captured run_switches(ToolProject& p, std::vector<std::string> args, const KestrixCodegenConfig* config = &kCodegenConfig) {
    args.insert(args.begin(), "setup-host");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_captured([&] { kestrix_codegen_host_run_switches(config, int(args.size()), argv.data()); },
                        p.temp.path());
}

TEST(SetupHostSwitches, SelfCheckReport) {
    ToolProject p;
    Captured c = run_switches(p, {"--setup-selfcheck", "--prepare"});
    EXPECT_EQ(c.status, 2) << c.out << c.err;
    const std::string expected_head = "{\n  \"display_name\": \"Brakmor - Vellosic Reach\",\n  \"project_root\": \"" +
                                      p.root.string() +
                                      "\",\n  \"expected_bios_stem\": \"SCPH5552\",\n  \"expected_bios_id\": "
                                      "\"SCPH-5552\",\n  \"expected_bios_crc32\": \"0xD786F0B9\",\n  \"game_dispatch\": "
                                      "\"generated/SLUS00000_dispatch.c\",\n  \"game_dispatch_present\": false,\n";
    EXPECT_EQ(c.out.substr(0, expected_head.size()), expected_head) << c.out;
    for (const char* member : {"\"sources_missing\": true", "\"bios_backends_present\": false",
                               "\"diagnostic_dir\": \"build-diagnostic\"", "\"diagnostic_build_present\": false",
                               "\"diagnostic_marker\": \"diagnostic-mode.txt\"", "\"diagnostic_mode_requested\": false",
                               "\"overlay_cache_configured\": false", "\"toolchain_note\": "})
        EXPECT_NE(c.out.find(member), std::string::npos) << member;
    EXPECT_EQ(c.out.substr(c.out.size() - 3), "\n}\n");
    EXPECT_EQ(c.out.find("progress"), std::string::npos) << "only the self-check runs";

    ScratchProject::write_sources_into(p.root);
    p.temp.write("proj/game.toml", "[game]\n  overlay_cache\t= true\n");
    p.temp.write("proj/diagnostic-mode.txt", "");
    c = run_switches(p, {"--setup-selfcheck"});
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.out.find("\"overlay_cache_configured\": true"), std::string::npos);
    EXPECT_NE(c.out.find("\"diagnostic_mode_requested\": true"), std::string::npos);
    EXPECT_NE(c.out.find("\"sources_missing\": false"), std::string::npos);

    p.env.set(kProjectRootEnv, nullptr);
    c = run_switches(p, {"--setup-selfcheck"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "{\"error\": \"project root not found\"}\n");
    c = run_switches(p, {"--setup-selfcheck"}, nullptr);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "{\"error\": \"no codegen host config linked\"}\n");
}

TEST(SetupHostSwitches, JsonStringsEscape) {
    ToolProject p;
    Captured c = run_captured([] { host_json_str("a\"b\\c\n\x01"); host_json_str(nullptr); }, p.temp.path());
    EXPECT_EQ(c.out, "\"a\\\"b\\\\c\\u000A\\u0001\"\"\"");
}

TEST(SetupHostSwitches, CollectDiagnostics) {
    ToolProject p;
    Captured c = run_switches(p, {"--collect-diagnostics"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(p.tool_runs().back().find("\"diagnostics\", \"--project-root\", \"" + p.root.string() + "\""),
              std::string::npos);
    p.script({}, 4);
    EXPECT_EQ(run_switches(p, {"--collect-diagnostics"}).status, 1);
    c = run_switches(p, {"--collect-diagnostics"}, nullptr);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "kestrix-codegen: no codegen host config linked\n");
    p.env.set(kProjectRootEnv, nullptr);
    c = run_switches(p, {"--collect-diagnostics"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "kestrix-codegen: project root not found\n");
}

TEST(SetupHostSwitches, PrepareArgumentFailures) {
    ToolProject p;
    const fs::path disc = p.temp.write("disc.bin", std::string(4096, 'D'));
    const fs::path wrong = p.temp.write("wrong.bin", synthetic_bios_image(0x12345678u));
    std::vector<std::string> nine = {"--prepare"};
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--disc", disc.string()});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"no disc", {"--prepare"}, "--prepare needs --disc <your disc image>"},
        {"--disc last has no value", {"--prepare", "--disc"}, "--prepare needs --disc <your disc image>"},
        {"empty first disc", {"--prepare", "--disc", ""}, "--prepare needs --disc <your disc image>"},
        {"nine discs", nine, "at most 8 discs (--disc once per disc)"},
        {"missing disc", {"--prepare", "--disc", "/no/such.bin"}, "disc image not found: /no/such.bin"},
        {"missing BIOS", {"--prepare", "--disc", disc.string(), "--bios", "/no/bios.bin"},
         "BIOS file not found: /no/bios.bin"},
        {"wrong CRC", {"--prepare", "--disc", disc.string(), "--bios", wrong.string()},
         wrong.string() + " is not the BIOS this game needs (SCPH5552.BIN, 512 KB)"},
    };
    for (const Case& c : cases) {
        Captured r = run_switches(p, c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "kestrix-codegen: prepare failed: " + c.err + "\n") << c.name;
    }
    EXPECT_TRUE(p.tool_runs().empty()) << "no tool runs before the arguments pass";

    // A title that needs a retail BIOS, and none anywhere.
    p.temp.write("proj/game.toml", "[game]\nopenbios = false\n");
    Captured r = run_switches(p, {"--prepare", "--disc", disc.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no PlayStation BIOS found. Put your SCPH5552.BIN dump (any file name) in "), std::string::npos)
        << r.err;
    char shared[1100];
    ASSERT_EQ(psx_shared_bios_dir(shared, sizeof shared), 1);
    EXPECT_EQ(std::string(shared).rfind(p.home.string(), 0), 0u) << shared;
    EXPECT_TRUE(fs::is_directory(shared)) << "the shared BIOS folder is made for the user";
    EXPECT_NE(r.err.find(shared), std::string::npos);
    EXPECT_TRUE(p.tool_runs().empty());
}

TEST(SetupHostSwitches, PrepareNeedsTheProjectAndTheSetupProgram) {
    ToolProject p;
    const fs::path disc = p.temp.write("disc.bin", "d");
    char self_dir[1100];
    ASSERT_EQ(resolve_host_exe_dir(self_dir, sizeof self_dir), 1);
    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        std::string err;
    } cases[] = {
        {"no project", kProjectRootEnv, "", "the game's project folder (game.toml and kestrix_cli.py) was not found next to this program"},
        {"no build folder", "BRAKMOR_VELLOSIC_REACH_BUILD_DIR", std::string(1200, 'b'), "the build folder could not be formed"},
        {"run from the build folder", "BRAKMOR_VELLOSIC_REACH_BUILD_DIR", self_dir,
         "run --prepare from the setup program, not from the build folder"},
    };
    for (const Case& c : cases) {
        ScopedEnv one{{c.variable, c.value.empty() ? nullptr : c.value.c_str()}};
        Captured r = run_switches(p, {"--prepare", "--disc", disc.string()});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "kestrix-codegen: prepare failed: " + c.err + "\n") << c.name;
    }
    EXPECT_TRUE(p.tool_runs().empty());
}

TEST(SetupHostSwitches, PrepareProgressNeverGoesDownAndPassesTheStatusOn) {
    ToolProject p;
    const fs::path disc = p.temp.write("disc.bin", std::string(4096, 'D'));
    const fs::path bios = p.temp.write("bios.bin", synthetic_bios_image(kRetailCrc));
    p.script({R"({"event":"phase","phase":"lift","pct":0.8})", "Traceback: boom"}, 7);
    Captured r = run_switches(p, {"--prepare", "--disc", disc.string(), "--bios", bios.string()});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.out.find("progress 0.36 lift\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.substr(r.err.find("kestrix-codegen: prepare failed")),
              "kestrix-codegen: prepare failed: kestrix generate failed (exit 7): Traceback: boom\n");

    // Both steps replayed: the rebuild's 0.2 shows as 0.56, after 0.36.
    p.temp.write("steps.json",
                 R"({"generate": {"lines": ["{\"event\":\"phase\",\"phase\":\"lift\",\"pct\":0.8}"], "exit": 0},)"
                 R"( "rebuild": {"lines": ["{\"event\":\"phase\",\"phase\":\"build\",\"pct\":0.2}"], "exit": 0}})");
    p.env.set("KESTRIX_CLI_SCRIPT", (p.temp.path() / "steps.json").c_str());
    write_script(p.root / "build-release/brakmor_vellosic_reach", "exit 0\n");
    r = run_switches(p, {"--prepare", "--disc", disc.string(), "--bios", bios.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t gen = r.out.find("progress 0.36 lift\n"), reb = r.out.find("progress 0.56 build\n");
    EXPECT_NE(gen, std::string::npos) << r.out;
    EXPECT_NE(reb, std::string::npos) << r.out;
    EXPECT_LT(gen, reb);

    HostProgressMap rebuild{0.45f, 0.55f};
    r = run_captured(
        [&] {
            host_prepare_progress(nullptr, "start", 0.0f);
            host_prepare_progress(&rebuild, "build", 0.2f);
            host_prepare_progress(nullptr, "late log", -1.0f);
            host_prepare_progress(nullptr, "multi\nline", 0.1f);
        },
        p.temp.path());
    EXPECT_EQ(r.out, "progress 0.00 start\nprogress 0.56 build\nprogress 0.56 late log\nprogress 0.56 multi line\n");
}

TEST(SetupHostSwitches, PrepareBuildsThenTheSetupProgramForwards) {
    ToolProject p;
    const fs::path disc = p.temp.write("game disc.bin", std::string(4096, 'D'));
    const fs::path bios = p.temp.write("bios.bin", synthetic_bios_image(kRetailCrc));
    Captured r = run_switches(p, {"--prepare", "--disc", disc.string(), "--bios", bios.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path product = p.root / "build-release/brakmor_vellosic_reach";
    EXPECT_NE(r.out.find("kestrix-codegen: prepare built " + product.string() + "\n"), std::string::npos) << r.out;
    const std::string ready = "progress 1.00 Ready to play\n";
    ASSERT_GE(r.out.size(), ready.size());
    EXPECT_EQ(r.out.substr(r.out.size() - ready.size()), ready) << r.out;
    // Progress lines never go down.
    double last = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("progress ", 0) != 0) continue;
        const double v = std::stod(line.substr(9, 4));
        EXPECT_GE(v, last) << line;
        last = v;
    }
    EXPECT_EQ(read_text(product.parent_path() / "disc.cfg"), fs::canonical(disc).string() + "\n");
    const size_t runs = p.tool_runs().size();

    // Built: a second prepare has nothing to do and records no discs.
    const fs::path disc2 = p.temp.write("disc2.bin", "2");
    r = run_switches(p, {"--prepare", "--disc", disc.string(), "--disc", disc2.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "progress 1.00 Already set up\n");
    EXPECT_EQ(p.tool_runs().size(), runs);
    EXPECT_EQ(read_text(p.root / "game.toml").find("discs"), std::string::npos);

    // The setup program now hands over to the built product.
    setup_host_reset(nullptr);
    std::string self = "setup-host";
    char* argv[] = {self.data(), nullptr};
    const int status = run_in_child([&] { kestrix_codegen_host_forward_if_built(&kCodegenConfig, 1, argv); });
    EXPECT_EQ(status, 0);
    const std::string recorded = read_text(p.product_record);
    EXPECT_EQ(recorded, p.root.string() + "\n--launcher\n");
}

}  // namespace
