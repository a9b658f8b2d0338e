// Overlay set-up worker: where captures go (environment and environment
// files), toolchain trust, the shared-store refusal and the compile command
// lines, with the program folder in a scratch tree.
#include "exec/overlay_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

const char* const kEnv[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",   "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN",
                            "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD",
                            "PSX_OVERLAY_BACKEND"};

class OverlaySetup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : kEnv) unsetenv(e);
        char tmpl[] = "setup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = fs::absolute(tmpl);
        root_ = top_ / "project";
        prog_ = top_ / "app" / "bin";
        fs::create_directories(root_);
        fs::create_directories(prog_);
        in_.program_folder = prog_;
        in_.project_root = root_;
        in_.game_id = "SLUS-00001";
        in_.config_hash = 0x1234;
        autocompile_reset_for_tests();
        overlay_capture_reset_for_tests();
    }
    void TearDown() override {
        for (const char* e : kEnv) unsetenv(e);
        autocompile_reset_for_tests();
        overlay_capture_reset_for_tests();
        overlay_loader_reset_for_tests();
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A toolchain beside the program; hash 0 means the runtime's own.
    void stage_toolchain(uint32_t hash = 0) {
        const fs::path t = prog_ / "overlay_toolchain";
        write(t / "python/bin/python3", "#!/bin/sh\n");
        char header[96];
        std::snprintf(header, sizeof header, "#define PSX_OVERLAY_CODEGEN_HASH 0x%08Xu\n",
                      hash ? hash : overlay_loader_codegen_hash());
        write(t / "include/overlay_codegen_hash.h", header);
    }
    // Runs the worker; its standard output.
    std::string run() {
        ::testing::internal::CaptureStdout();
        try {
            overlay_setup_worker(in_);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }
    std::string store_line(const fs::path& file) const {
        return "kestrix: additive overlay capture store = " + file.string() + " (+ .d history)\n";
    }
    static int autocapture_on() {
        int on = 0;
        overlay_autocapture_get_status(&on, nullptr, nullptr);
        return on;
    }

    fs::path top_, root_, prog_;
    OverlaySetupInputs in_;
};

TEST_F(OverlaySetup, CaptureFileLocation) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the top folder
        std::vector<std::pair<const char*, std::string>> env;
        std::string want;  // relative to the top folder
    };
    const std::string caps = "project/caps/SLUS-00001/overlay_captures.json";
    const Case cases[] = {
        {"nothing given", {}, {}, "app/bin/overlay_captures.json"},
        {".env unquoted", {{"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n"}}, {}, caps},
        {".env quoted", {{"project/.env", "  # note\nPSX_OVERLAY_CAPTURE_ROOT = \"caps\"  \n"}}, {}, caps},
        {".kestrix.env read first",
         {{"project/.kestrix.env", "PSX_OVERLAY_CAPTURE_ROOT='caps'\n"}, {"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=other\n"}},
         {},
         caps},
        {"unrelated keys go on",
         {{"project/.kestrix.env", "OTHER=1\nno equals sign\n"}, {"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n"}},
         {},
         caps},
        {"an empty value goes on",
         {{"project/.kestrix.env", "PSX_OVERLAY_CAPTURE_ROOT=\n"}, {"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n"}},
         {},
         caps},
        {"program folder parent", {{"app/.kestrix.env", "PSX_OVERLAY_CAPTURES=store/c.json\n"}}, {}, "app/store/c.json"},
        {"environment: captures win over the root",
         {{"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n"}},
         {{"PSX_OVERLAY_CAPTURES", "x/../mine.json"}, {"PSX_OVERLAY_CAPTURE_ROOT", "caps"}},
         "project/mine.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [rel, text] : c.files) write(top_ / rel, text);
        for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
        const std::string out = run();
        EXPECT_NE(out.find(store_line(top_ / c.want)), std::string::npos) << out;
        EXPECT_TRUE(fs::is_directory((top_ / c.want).parent_path()));
        for (const auto& [rel, text] : c.files) fs::remove(top_ / rel);
        for (const auto& [name, value] : c.env) unsetenv(name);
        overlay_capture_reset_for_tests();
    }
}

TEST_F(OverlaySetup, UncreatableStoreFallsBackToTheProgramFolder) {
    write(root_ / "caps", "a file, not a folder");
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "caps", 1);
    ::testing::internal::CaptureStderr();
    const std::string out = run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: cannot create overlay capture store " + (root_ / "caps/SLUS-00001").string() + ": "),
              std::string::npos)
        << err;
    EXPECT_NE(out.find(store_line(prog_ / "overlay_captures.json")), std::string::npos) << out;
}

TEST_F(OverlaySetup, HistoryAndBlocklist) {
    struct Case {
        std::vector<uint32_t> blocklist;
        const char* line;  // null: no line
    };
    const Case cases[] = {{{}, nullptr},
                          {{0x80010000u}, "kestrix: overlay native blocklist seeded with 1 entry\n"},
                          {{0x80010000u, 0x80020000u}, "kestrix: overlay native blocklist seeded with 2 entries\n"}};
    in_.capture_history = true;
    in_.history_folder = "hist/overlays";
    for (const Case& c : cases) {
        in_.native_blocklist = c.blocklist;
        const std::string out = run();
        if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else EXPECT_EQ(out.find("blocklist"), std::string::npos) << out;
        EXPECT_NE(out.find("kestrix: durable overlay capture history enabled (" + prog_.string() +
                           "/overlay_captures.addendum.jsonl; immutable dir=" + (root_ / "hist/overlays").string() + ")"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(fs::is_directory(root_ / "hist/overlays"));
        overlay_loader_native_block_clear();
        overlay_capture_reset_for_tests();
    }
}

TEST_F(OverlaySetup, ToolchainTrustAndCommandSources) {
    struct Case {
        const char* name;
        uint32_t hash;  // 0: no toolchain; 1: the runtime's; else another
        const char* title_gcc;
        const char* env_cmd;
        const char* allow_stale;
        const char* off;
        bool command;
        const char* line;
    };
    const Case cases[] = {
        {"usable toolchain", 1, nullptr, nullptr, nullptr, nullptr, true, "kestrix: gcc tier using bundled toolchain ("},
        {"other hash", 0x12345678u, nullptr, nullptr, nullptr, nullptr, false,
         "kestrix: tcc tier active but no bundled toolchain at "},
        {"other hash, title command", 0x12345678u, "make shards", nullptr, nullptr, nullptr, true,
         "kestrix: overlay autocompile enabled (gcc); cache="},
        {"other hash, environment command", 0x12345678u, nullptr, "make shards", nullptr, nullptr, true,
         "kestrix: overlay autocompile command overridden by environment\n"},
        {"other hash, stale allowed", 0x12345678u, nullptr, nullptr, "1", nullptr, true,
         "kestrix: gcc tier using bundled toolchain ("},
        {"stale allowed with 0", 0x12345678u, nullptr, nullptr, "0", nullptr, false, "no bundled toolchain"},
        {"title command without toolchain", 0, "make shards", nullptr, nullptr, nullptr, true,
         "kestrix: overlay autocompile enabled (gcc)"},
        {"off", 1, "make shards", nullptr, nullptr, "1", false, "kestrix: overlay autocompile disabled by environment\n"},
        {"off set to 0", 1, "make shards", nullptr, nullptr, "0", true, "kestrix: overlay autocompile enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        overlay_capture_reset_for_tests();
        fs::remove_all(prog_ / "overlay_toolchain");
        if (c.hash) stage_toolchain(c.hash == 1 ? 0 : c.hash);
        in_.gcc_command_set = c.title_gcc != nullptr;
        in_.gcc_command = c.title_gcc ? c.title_gcc : "";
        if (c.env_cmd) setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", c.env_cmd, 1);
        if (c.allow_stale) setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", c.allow_stale, 1);
        if (c.off) setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", c.off, 1);
        const std::string out = run();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(autocompile_configured(), c.command ? 1 : 0);
        EXPECT_EQ(autocapture_on(), c.command ? 1 : 0);
        for (const char* e : {"PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "PSX_OVERLAY_AUTOCOMPILE_OFF"})
            unsetenv(e);
    }
}

TEST_F(OverlaySetup, CompilerResolution) {
    const fs::path t = prog_ / "overlay_toolchain";
    const std::string hex(64, 'a');
    const std::string refused = "shared overlay compiler unavailable or corrupt: ";
    const std::string advice = "; re-run the Velmora with --repair-shared-toolchain, or rebuild as portable";
    struct Case {
        const char* name;
        std::string compiler_txt;  // empty: no file
        std::string store;         // "-": no store
        std::string error;         // empty: resolves to `want`
        std::string want;
    };
    write(t / "cc/bin/gcc", "");
    const Case cases[] = {
        {"no compiler.txt", "", "-", "", ""},
        {"relative, present", "cc/bin/gcc \r\n", "-", "", (t / "cc/bin/gcc").string()},
        {"relative, missing", "cc/bin/nope\n", "-", "bundled overlay compiler is missing: " + (t / "cc/bin/nope").string(),
         ""},
        {"absolute, missing", "/nonexistent/gcc\n", "-", "", ""},
        {"store of the wrong size", "/x/bin/clang.exe\n", hex, refused + (t / "compiler-store.sha256").string() + advice,
         ""},
        {"store not hex", "/x/bin/clang.exe\n", std::string(64, 'G') + "\n",
         refused + (t / "compiler-store.sha256").string() + advice, ""},
        {"store fine, relative compiler", "bin/clang.exe\n", hex + "\n", refused + (t / "compiler.txt").string() + advice,
         ""},
        {"store fine, other name", "/x/bin/clang\n", hex + "\n", refused + (t / "compiler.txt").string() + advice, ""},
        {"store fine", "/x/y/bin/clang.exe\n", hex + "\n", refused + "/x/y" + advice, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(t / "compiler.txt");
        fs::remove(t / "compiler-store.sha256");
        if (!c.compiler_txt.empty()) write(t / "compiler.txt", c.compiler_txt);
        if (c.store != "-") write(t / "compiler-store.sha256", c.store);
        if (c.error.empty()) {
            EXPECT_EQ(resolve_overlay_compiler_path(t).string(), c.want);
        } else {
            try {
                resolve_overlay_compiler_path(t);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
    // The worker carries the refusal out as its exception.
    OverlayWorkerJob job;
    job.inputs = in_;
    ::testing::internal::CaptureStdout();
    overlay_toolchain_worker(&job);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(job.ok);
    EXPECT_EQ(job.error.rfind(refused, 0), 0u) << job.error;
}

TEST(OverlayCommand, GoldenCommandLines) {
    const OverlayCompileContext c{"/opt/kx/overlay_toolchain", "/p/caps/overlay_captures.json", nullptr, "/data/cache",
                                  "/opt/kx/overlay_toolchain/cc/bin/gcc"};
    EXPECT_EQ(overlay_compile_command("gcc", c),
              "\"/opt/kx/overlay_toolchain/python/bin/python3\" \"/opt/kx/overlay_toolchain/compile_overlays.py\" "
              "--captures \"/p/caps/overlay_captures.json\" --game-toml \"game.toml\" --didezoiler "
              "\"/opt/kx/overlay_toolchain/kestrix-game\" --runtime-include \"/opt/kx/overlay_toolchain/include\" "
              "--project-root \"/opt/kx/overlay_toolchain\" --out-dir \"/data/cache\" --compiler gcc --gcc "
              "\"/opt/kx/overlay_toolchain/cc/bin/gcc\"");
    OverlayCompileContext t = c;
    t.game_toml_path = "games/My \"Game\"/game.toml";
    t.compiler.clear();
    g_psx_cps_mode = 1;
    EXPECT_EQ(overlay_compile_command("tcc", t),
              "\"/opt/kx/overlay_toolchain/python/bin/python3\" \"/opt/kx/overlay_toolchain/compile_overlays.py\" "
              "--captures \"/p/caps/overlay_captures.json\" --game-toml \"games/My \\\"Game\\\"/game.toml\" "
              "--didezoiler \"/opt/kx/overlay_toolchain/kestrix-game\" --runtime-include "
              "\"/opt/kx/overlay_toolchain/include\" --project-root \"/opt/kx/overlay_toolchain\" --out-dir "
              "\"/data/cache\" --cps --compiler tcc --tcc \"/opt/kx/overlay_toolchain/tcc/tcc\"");
    g_psx_cps_mode = 0;
}

TEST(OverlayCommand, QuotedArgumentsStayOneWordInTheShell) {
    const std::string nasty[] = {"plain", "with space", "a\"b", "back\\slash\\", "$(touch pwned)", "`touch pwned`",
                                 "$HOME", "it's"};
    for (const std::string& s : nasty) {
        SCOPED_TRACE(s);
        const std::string cmd = "printf '%s' " + overlay_quote_arg(s);
        FILE* p = popen(cmd.c_str(), "r");  // the quoted text through a real shell
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        const size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(buf, n), s);
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OverlayCapturePath, Resolution) {
    EXPECT_EQ(resolve_overlay_capture_path("/base", "/abs/c.json"), fs::path("/abs/c.json"));
    EXPECT_EQ(resolve_overlay_capture_path("/base", "rel/c.json"), fs::path("/base/rel/c.json"));
}

}  // namespace
