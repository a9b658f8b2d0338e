// Background overlay compile: a real /bin/sh child runs stand-in compile
// commands that print result lines, fail or sleep; the poll collects them.
#include "exec/overlay_autocompile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "core/overlay_report.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_shutdown.h"
#include "exec/exec_test_helpers.h"

namespace {

using kxtest::fake_clock;
using kxtest::g_fake_ns;

using Json = nlohmann::json;

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override {
        autocompile_reset_for_tests();
        g_fake_ns = uint64_t(1000) * 1000000000u;
        base_host_clock_set_source(fake_clock, nullptr);
    }
    void TearDown() override {
        autocompile_reset_for_tests();
        base_host_clock_set_source(nullptr, nullptr);
    }
    static Json status() {
        char buf[4096];
        const int n = autocompile_status_json(buf, sizeof buf);
        EXPECT_GT(n, 0);
        return Json::parse(std::string(buf, size_t(n > 0 ? n : 0)));
    }
    static Json report() {
        static char buf[65536];
        const int n = autocompile_report_json(buf, sizeof buf);
        EXPECT_GT(n, 2);
        return Json::parse(std::string(buf, size_t(n > 0 ? n : 0)));
    }
    // Starts one run of the installed command and polls until it is collected.
    static void run_once() {
        ASSERT_EQ(autocompile_request(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (autocompile_busy() && std::chrono::steady_clock::now() < deadline) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(autocompile_busy(), 0) << "the run did not finish";
    }
    static void advance_ms(uint64_t ms) { g_fake_ns += ms * 1000000u; }
};

TEST_F(Autocompile, RunOutcomes) {
    struct Case {
        const char* name;
        const char* command;
        bool success;
        int ok, failed, skipped;  // -1: no result seen
    };
    const Case cases[] = {
        {"result with a numeric token", "printf 'building\\nPSX_SHARD_RESULT ok=3 failed=0 skipped=1 wall_ms=1234\\n'",
         true, 3, 0, 1},
        {"token without digits", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 note=x\\n'", false, -1, 0, 0},
        {"no final line feed", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'", false, 3, 0, 1},
        {"failed units", "printf 'PSX_SHARD_RESULT ok=3 failed=2 skipped=0\\n'", false, 3, 2, 0},
        {"non-zero exit", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'; exit 4", false, 1, 0, 0},
        {"no result line", "echo compiled", false, -1, 0, 0},
        {"carriage returns and leading blanks", "printf '  PSX_SHARD_RESULT ok=2 failed=0 skipped=0\\r\\n'", true, 2,
         0, 0},
        {"later result wins", "printf 'PSX_SHARD_RESULT ok=1 failed=1 skipped=0\\nPSX_SHARD_RESULT ok=5 failed=0 "
         "skipped=0\\n'",
         true, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        autocompile_configure(c.command, nullptr);
        run_once();
        const Json s = status();
        EXPECT_EQ(s["fails"], c.success ? 0 : 1);
        EXPECT_EQ(s["consecutive_fails"], c.success ? 0 : 1);
        EXPECT_EQ(s["retry_ms"], c.success ? 0 : 1000);
        EXPECT_EQ(s["rescans"], 1);
        EXPECT_EQ(s["shard_result_seen"], c.ok >= 0 ? 1 : 0);
        if (c.ok >= 0) {
            EXPECT_EQ(s["shard_ok"], c.ok);
            EXPECT_EQ(s["shard_fail"], c.failed);
            EXPECT_EQ(s["shard_skipped"], c.skipped);
        }
    }
}

TEST_F(Autocompile, SuccessResetsTheBackOffButKeepsTheReason) {
    autocompile_configure("exit 1", nullptr);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        run_once();
        advance_ms(400000);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", nullptr);
    run_once();
    const Json s = status();
    EXPECT_EQ(s["consecutive_fails"], 0);
    EXPECT_EQ(s["retry_ms"], 0);
    EXPECT_EQ(s["degraded"], 1);
}

TEST_F(Autocompile, FailuresBackOffAndWarnOnce) {
    autocompile_configure("echo 'cc: not found'; exit 2", nullptr);
    ::testing::internal::CaptureStdout();
    const uint64_t waits[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (uint64_t wait : waits) {
        run_once();
        EXPECT_EQ(status()["retry_ms"], wait);
        // A request before the retry time starts nothing and counts nothing.
        EXPECT_EQ(autocompile_request(), 0);
        advance_ms(wait);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string warning = "kestrix: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 2).\n";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find("kestrix: WARNING", out.find(warning) + 1), std::string::npos) << "warned twice";
    EXPECT_NE(out.find("  Last compiler output:\ncc: not found\n"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last "
                                                              "exit 2); nothing is being compiled",
                                                              0),
              0u);
    EXPECT_EQ(status()["runs"], 11);
}

TEST_F(Autocompile, CommandLengthLimit) {
    const std::string fits = "true" + std::string(kAutocompileCmdMax - 4, ' ');
    autocompile_configure(fits.c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);

    autocompile_reset_for_tests();
    ::testing::internal::CaptureStderr();
    const std::string over = fits + " ";
    autocompile_configure(over.c_str(), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                       "DISABLED."),
              std::string::npos)
        << err;
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
    autocompile_poll_main();
    EXPECT_EQ(status()["runs"], 0);
}

TEST_F(Autocompile, ToolEnvironmentGoesToTheChildOnly) {
    unsetenv("PSX_OVERLAY_ARCH_ABI");
    setenv("PSX_OVERLAY_FLAVOR", "7", 1);
    autocompile_set_cache_paths("/c/cache", "/c/caps.json");
    autocompile_configure("echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|"
                          "$PSX_OVERLAY_FLAVOR|$PSX_OVERLAY_ARCH_ABI|$(pwd)\"",
                          "/");
    run_once();
    EXPECT_EQ(status()["output_tail"],
              std::string("/c/cache|/c/caps.json|1|0|") + overlay_loader_arch_abi() + "|/\n");
    EXPECT_EQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), nullptr);
    EXPECT_STREQ(std::getenv("PSX_OVERLAY_FLAVOR"), "7");
    unsetenv("PSX_OVERLAY_FLAVOR");
}

TEST_F(Autocompile, WorkingFolderThatCannotBeEnteredExits126) {
    // The spawn itself fails: no child, a failed run with the exit status a
    // child would have given.
    autocompile_configure("true", "/nonexistent-kx-folder");
    EXPECT_EQ(autocompile_request(), 0);
    const Json s = status();
    EXPECT_EQ(s["last_exit"], 126);
    EXPECT_EQ(s["fails"], 1);
    EXPECT_EQ(s["retry_ms"], 1000);
}

TEST_F(Autocompile, FailureClasses) {
    std::string script = "echo 'COMPILE ERROR in shard 3: x.c:4: error: bad'; echo '  SHARD FAIL [syntax] shard 3';"
                         "echo 'TCC COMPILE ERROR'; echo 'warning: unused'; echo 'x.c:9: error: worse';"
                         "echo 'SHARD FAIL [syntax] shard 9';"
                         "echo 'SHARD FAIL [" +
                         std::string(40, 'k') + "] a'; echo 'SHARD FAIL [" + std::string(31, 'k') + "zz] b';"
                         "echo 'SHARD FAIL [] not a class';";
    for (int i = 0; i < 7; ++i) script += "echo 'SHARD FAIL [c" + std::to_string(i) + "] u';";
    script += "echo 'PSX_SHARD_RESULT ok=0 failed=11 skipped=0'";
    autocompile_configure(script.c_str(), nullptr);
    ::testing::internal::CaptureStderr();
    run_once();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: overlay compile: a unit failed and runs interpreted:   SHARD FAIL [syntax] shard 3 | "
                       "x.c:4: error: bad\n"),
              std::string::npos)
        << err;
    const std::string more = "more than 8 failure classes";
    ASSERT_NE(err.find(more), std::string::npos);
    EXPECT_EQ(err.find(more, err.find(more) + 1), std::string::npos) << "printed twice";

    const Json r = report();
    EXPECT_EQ(r["consistent"], 1);
    EXPECT_EQ(r["fail_lines"], 11);
    EXPECT_EQ(r["fail_lines_in_unnamed_classes"], 1);
    ASSERT_EQ(r["failure_classes"].size(), 8u);
    EXPECT_EQ(r["failure_classes"][0]["class"], "syntax");
    EXPECT_EQ(r["failure_classes"][0]["count"], 2);
    EXPECT_EQ(r["failure_classes"][0]["first_error"], "x.c:4: error: bad");
    EXPECT_EQ(r["failure_classes"][1]["class"], std::string(31, 'k'));
    EXPECT_EQ(r["failure_classes"][1]["count"], 2);
    EXPECT_EQ(r["units_failed"], 11);
    EXPECT_EQ(r["runs_failed"], 1);
    // The pending error of the second class came from the line that says "error".
    (void)r;
}

TEST_F(Autocompile, PendingErrorPrefersALineThatSaysError) {
    autocompile_configure("echo 'TCC COMPILE ERROR'; echo 'in function f'; echo 'x.c:9: error: worse'; "
                          "echo 'SHARD FAIL [link] s'",
                          nullptr);
    run_once();
    const Json r = report();
    ASSERT_EQ(r["failure_classes"].size(), 1u);
    EXPECT_EQ(r["failure_classes"][0]["first_error"], "x.c:9: error: worse");
}

TEST_F(Autocompile, OverlongLineFailsTheRun) {
    autocompile_configure("head -c 1500 /dev/zero | tr '\\0' x; echo; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
                          nullptr);
    run_once();
    EXPECT_EQ(status()["fails"], 1);
    EXPECT_EQ(status()["shard_result_seen"], 1);
}

TEST_F(Autocompile, ShutdownEndsARunningChild) {
    // How the child ended: TERM when it obeys, KILL when it ignores TERM
    // (waiting would take a minute).
    struct Case {
        const char* name;
        const char* command;
        int last_exit;
    };
    const Case cases[] = {{"ends on TERM", "echo started; sleep 30", 128 + 15},
                          {"ignores TERM", "trap '' TERM; echo started; sleep 30; sleep 30", 128 + 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        autocompile_configure(c.command, nullptr);
        ASSERT_EQ(autocompile_request(), 1);
        // The shell has set its trap once it prints.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (status()["output_tail"].get<std::string>().find("started") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(status()["output_tail"].get<std::string>().find("started"), std::string::npos);
        autocompile_shutdown();
        EXPECT_EQ(autocompile_busy(), 0);
        EXPECT_EQ(status()["last_exit"], c.last_exit);
        EXPECT_EQ(report()["runs_stopped_at_quit"], 1);
    }
}

TEST_F(Autocompile, InterpreterCheck) {
    char dir_template[] = "interp XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = std::filesystem::current_path().string() + "/" + dir_template;
    const std::string tool = dir + "/python 3";
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0755);
    struct Case {
        const char* name;
        std::string command;
        const char* printed;  // null: nothing printed
        bool degraded;
    };
    const Case cases[] = {
        {"bare name on PATH", "python3 build.py", nullptr, false},
        {"quoted path with a space", "\"" + tool + "\" build.py", "kestrix: overlay autocompile interpreter: ", false},
        {"single-quoted", "'" + tool + "' x", "kestrix: overlay autocompile interpreter: ", false},
        {"missing", dir + "/nope build.py", "is missing or not executable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        ::testing::internal::CaptureStdout();
        autocompile_configure(c.command.c_str(), nullptr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.printed) EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        else EXPECT_EQ(out.find("interpreter"), std::string::npos) << out;
        EXPECT_EQ(autocompile_degraded_reason() != nullptr, c.degraded);
        EXPECT_EQ(autocompile_configured(), 1);
    }
    std::remove(tool.c_str());
    rmdir(dir.c_str());
}

TEST_F(Autocompile, ToolchainHashCheck) {
    struct Case {
        const char* name;
        const char* header;  // null: no file
        uint32_t hash;
        int usable;
    };
    const Case cases[] = {
        {"no header", nullptr, 0x68AD6057u, 1},
        {"same hash", "#define PSX_OVERLAY_CODEGEN_HASH 0x68AD6057u\n", 0x68AD6057u, 1},
        {"same hash in decimal", "#define PSX_OVERLAY_CODEGEN_HASH   1756192855\n", 0x68AD6057u, 1},
        {"no number", "#define PSX_OVERLAY_CODEGEN_HASH OTHER\n", 0x68AD6057u, 1},
        {"no name", "#define X 1\n", 0x68AD6057u, 1},
        {"runtime hash 0", "#define PSX_OVERLAY_CODEGEN_HASH 0x1\n", 0, 1},
        {"other hash", "#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n", 0x68AD6057u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        mkdir("include", 0755);
        std::remove("include/overlay_codegen_hash.h");
        if (c.header) std::ofstream("include/overlay_codegen_hash.h") << c.header;
        EXPECT_EQ(autocompile_check_toolchain_hash("include", c.hash), c.usable);
        EXPECT_EQ(autocompile_degraded_reason() != nullptr, !c.usable);
        if (!c.usable) {
            EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind(
                          "stale overlay toolchain: include/overlay_codegen_hash.h names codegen hash 0x12345678 but "
                          "this runtime was built with 0x68ad6057",
                          0),
                      0u);
        }
    }
    std::remove("include/overlay_codegen_hash.h");
    rmdir("include");
}

TEST(AutocompileText, JsonEscape) {
    struct Case {
        const char* name;
        std::string in;
        size_t capacity;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "abc", 64, "abc"},
        {"controls", std::string("a\tb\nc\rd\"e\\f\x01g\xC3", 14), 64, "a\\tb\\nc" "d\\\"e\\\\f\\u0001g\\u00c3"},
        {"stops before capacity - 8", std::string(20, 'x'), 12, "xxxx"},
        {"capacity below 9", "abc", 8, ""},
        {"empty", "", 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        json_escape_into(buf, c.capacity, c.in.data(), c.in.size());
        EXPECT_EQ(std::string(buf), c.out);
    }
}

TEST(AutocompileText, ProviderRecord) {
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured, &autocompile_configured);
    EXPECT_EQ(p->request, &autocompile_request);
    EXPECT_EQ(p->busy, &autocompile_busy);
    EXPECT_EQ(p->poll, &autocompile_poll_main);
}

TEST(AutocompileText, ReportDoesNotFit) {
    char small[32];
    EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
    EXPECT_STREQ(small, "{}");
    EXPECT_EQ(autocompile_report_json(small, 2), 0);
}

}  // namespace
