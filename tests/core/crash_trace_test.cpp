// Run report, fatal halt and the end-of-run handlers, checked in child
// processes that run in their own scratch folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_services.h"
#include "core/crash_trace.h"
#include "core/memory.h"
#include "core/debug_hooks.h"
#include "exec/abi/report_globals.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct ChildRun {
    int status = 0;
    fs::path dir;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<fs::path> freeze_dumps(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

class CrashTraceTest : public ::testing::Test {
protected:
    std::vector<fs::path> dirs;
    void TearDown() override {
        for (const auto& d : dirs) fs::remove_all(d);
    }
    fs::path scratch() {
        char tmpl[] = "/tmp/kx-crash-XXXXXX";
        const char* d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        dirs.emplace_back(d);
        return dirs.back();
    }
    // Runs `body` in a child whose working folder is a fresh scratch folder
    // and whose handlers are installed; stderr goes to a file there.
    ChildRun run(const std::function<void()>& body) {
        ChildRun r;
        r.dir = scratch();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(r.dir.c_str()) != 0) _exit(90);
            if (!freopen("stderr.txt", "w", stderr)) _exit(91);
            psx_crash_trace_install_handlers();
            body();
            std::exit(0);
        }
        waitpid(pid, &r.status, 0);
        return r;
    }
    static Json report(const ChildRun& r) {
        return Json::parse(slurp(r.dir / "psx_last_run_report.json"));
    }
};

TEST_F(CrashTraceTest, EndsOfRunGiveStatusReasonAndOrigin) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int exit_code;  // -1: ended by signal
        int signal;
        const char* reason;
        const char* origin;
        size_t dumps;
    } cases[] = {
        {"normal exit", [] { psx_crash_trace_set_exit_origin("menu_quit"); }, 0, 0, "atexit", "menu_quit", 0},
        {"sigint", [] { raise(SIGINT); psx_crash_trace_poll_soft_exit(); }, 0, 0, "atexit", "signal_sigint", 0},
        {"sigterm", [] { raise(SIGTERM); psx_crash_trace_poll_soft_exit(); }, 0, 0, "atexit", "signal_sigterm", 0},
        {"sigusr1", [] { raise(SIGUSR1); psx_crash_trace_poll_soft_exit(); }, 0, 0, "atexit", "signal_soft", 0},
        {"sigsegv", [] { raise(SIGSEGV); }, -1, SIGSEGV, "signal_11", "unknown", 1},
        {"sigabrt", [] { psx_crash_trace_set_exit_origin("tcp_quit"); std::abort(); }, -1, SIGABRT, "signal_6",
         "tcp_quit", 1},
        {"fatal halt", [] { psx_fatal_halt("gpu: bad command"); }, 1, 0, "gpu: bad command", "unknown", 1},
        {"fatal halt without text", [] { psx_fatal_halt(nullptr); }, 1, 0, "(fatal)", "unknown", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = run(c.body);
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(r.status));
            EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(r.status));
            EXPECT_EQ(WTERMSIG(r.status), c.signal);
        }
        const Json j = report(r);
        EXPECT_EQ(j["reason"], c.reason);
        EXPECT_EQ(j["exit_origin"], c.origin);
        EXPECT_EQ(freeze_dumps(r.dir).size(), c.dumps);
    }
}

TEST_F(CrashTraceTest, FatalHaltWritesBothFilesOnceAndLogsTheReason) {
    const ChildRun r = run([] { psx_fatal_halt("dma: bad \"chain\" at C:\\x\nnext"); });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    // The exit hook did not overwrite the report.
    const Json j = report(r);
    EXPECT_EQ(j["reason"], "dma: bad \"chain\" at C:\\xnext");
    const auto dumps = freeze_dumps(r.dir);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    EXPECT_EQ(name.rfind("psx_freeze_dump_psx-runtime_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "_0.json") << name;
    const Json d = Json::parse(slurp(dumps[0]));
    EXPECT_EQ(d["backend"], "psx-runtime");
    EXPECT_EQ(d["wedge_kind"], 4);
    EXPECT_EQ(d["wedge_kind_name"], "fatal");
    EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
    EXPECT_EQ(d["cpu"]["pc"], "0x00000000");
    EXPECT_EQ(d["ram_peeks"]["ra"]["addr"], "0x00000000");
    EXPECT_EQ(d["heartbeat_ring"], Json::array());
    EXPECT_EQ(d["scratchpad"].get<std::string>().size(), 2048u);
    EXPECT_NE(slurp(r.dir / "stderr.txt").find("FATAL: dma: bad"), std::string::npos);
}

TEST_F(CrashTraceTest, CrashAfterFatalKeepsTheFirstDump) {
    // A crash signal after a recorded fatal event adds no second freeze dump.
    const ChildRun r = run([] {
        std::atexit([] { raise(SIGSEGV); });
        psx_fatal_halt("first");
    });
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(freeze_dumps(r.dir).size(), 1u);
}

TEST_F(CrashTraceTest, SecondSoftSignalEndsAtOnceWithoutReport) {
    const ChildRun r = run([] {
        raise(SIGINT);
        raise(SIGINT);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_FALSE(fs::exists(r.dir / "psx_last_run_report.json"));
}

TEST_F(CrashTraceTest, ReportHasItsMembersInOrder) {
    const ChildRun r = run([] {
        psx_crash_trace_note_settings(1, 2, 7);
        psx_crash_trace_dump("");
        _exit(0);
    });
    const Json j = report(r);
    std::vector<std::string> keys;
    // Fragments that appear only when their neighbour yields text.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "stack_profile" && it.key() != "xprobe" && it.key() != "ce_profile") keys.push_back(it.key());
    const std::vector<std::string> want = {
        "reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build", "timestamp",
        "frame", "dispatch_depth", "last_func_addr", "last_store_pc", "interp_unsupported", "start_refused",
        "launcher_status", "disc_warning", "changethread_in_handler", "interp_detail", "overlay_capture_queue",
        "settings", "kbless", "break_guest_vector", "cpu", "ram_peeks", "low_ram_at_entry", "cdrom",
        "overlay_loader", "recursion_func", "recent_fn", "reentry_interp_8001A954", "dispatch_8001A954",
        "dispatch_80046264", "dispatch_tail", "unknown_dispatch_tail", "segment_misses", "dirty_block_tail"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(j["reason"], "(unknown)");
    EXPECT_EQ(j["cpu"], nullptr);
    EXPECT_EQ(j["start_refused"], nullptr);
    EXPECT_EQ(j["overlay_capture_queue"]["cap"], 64);
    EXPECT_EQ(j["overlay_capture_queue"].size(), 9u);
    EXPECT_EQ(j["settings"]["boot_keys_ignored"], 1);
    EXPECT_EQ(j["settings"]["current_format"], 2);
    EXPECT_EQ(j["settings"]["notice"].get<std::string>().rfind("settings.toml has fast_boot", 0), 0u);
    EXPECT_TRUE(j["interp_detail"].contains("per_address"));
    EXPECT_EQ(j["ram_peeks"]["scratchpad"]["len"], 1024);
    EXPECT_EQ(j["ram_peeks"]["scratchpad"]["hex"].get<std::string>().size(), 2048u);
    const std::string ts = j["timestamp"];
    EXPECT_EQ(ts.size(), 20u);
    EXPECT_EQ(ts.back(), 'Z');
}

TEST_F(CrashTraceTest, LongReasonIsCutAndControlsDropped) {
    const ChildRun r = run([] {
        std::string reason(1000, '"');
        reason[0] = '\t';
        psx_crash_trace_dump(reason.c_str());
        _exit(0);
    });
    const std::string raw = slurp(r.dir / "psx_last_run_report.json");
    const size_t at = raw.find("\"reason\": \"") + 11;
    const size_t end = raw.find("\",\n", at);
    EXPECT_LE(end - at, 383u);
    EXPECT_GE(end - at, 380u);
    EXPECT_EQ(report(r)["reason"].get<std::string>().find('\t'), std::string::npos);
}

TEST_F(CrashTraceTest, PeeksFollowTheRegisters) {
    struct Case {
        const char* name;
        uint32_t r31, r16, call_word;
        const char* ra_addr;
        const char* s0_addr;
        const char* jal_addr;
        int jal_len;
    } cases[] = {
        {"jal before ra", 0x80001008u, 0x80002010u, 0x0C000400u, "0x80000FE8", "0x80002000", "0x80001000", 64},
        {"not a jump", 0x80001008u, 0x0000000Fu, 0x00000000u, "0x80000FE8", "0x0000000C", "0x00000000", 0},
        {"low ra", 0x0000001Fu, 0x00000000u, 0u, "0x0000001C", "0x00000000", "0x00000000", 0},
        {"ra below 8", 0x00000006u, 0x00000000u, 0u, "0x00000004", "0x00000000", "0x00000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = run([&c] {
            static CPUState cpu = {};
            cpu.gpr[31] = c.r31;
            cpu.gpr[16] = c.r16;
            uint8_t* ram = memory_get_ram_ptr();
            const uint32_t at = ((c.r31 & ~3u) - 8) & 0x1FFFFF;
            if (c.r31 >= 8) std::memcpy(ram + at, &c.call_word, 4);
            debug_cpu_ptr = &cpu;
            psx_crash_trace_dump("peek");
            _exit(0);
        });
        const Json j = report(r);
        EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], c.ra_addr);
        EXPECT_EQ(j["ram_peeks"]["ra"]["len"], 64);
        EXPECT_EQ(j["ram_peeks"]["s0"]["addr"], c.s0_addr);
        EXPECT_EQ(j["ram_peeks"]["s0"]["len"], 48);
        EXPECT_EQ(j["ram_peeks"]["jal_target"]["addr"], c.jal_addr);
        EXPECT_EQ(j["ram_peeks"]["jal_target"]["len"], c.jal_len);
    }
}

TEST_F(CrashTraceTest, PeeksClipAtTheScratchpadAndStopAboveRam) {
    const ChildRun r = run([] {
        static CPUState cpu = {};
        cpu.gpr[31] = 0x1F8003F0u + 32;  // ra peek starts 16 bytes before the scratchpad end
        cpu.gpr[16] = 0x00800000u + 16;  // s0 peek at 8 MiB physical
        debug_cpu_ptr = &cpu;
        psx_crash_trace_dump("clip");
        _exit(0);
    });
    const Json j = report(r);
    EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x1F8003F0");
    EXPECT_EQ(j["ram_peeks"]["ra"]["len"], 16);
    EXPECT_EQ(j["ram_peeks"]["ra"]["hex"].get<std::string>().size(), 32u);
    EXPECT_EQ(j["ram_peeks"]["s0"]["len"], 0);
}

TEST_F(CrashTraceTest, RecentFunctionsShowTheNewest64OldestFirst) {
    const ChildRun r = run([] {
        for (uint32_t i = 0; i < 70; ++i) g_psx_recent_fn[g_psx_recent_fn_i++ % PSX_RECENT_FN_RING] = 0x80010000u + i;
        psx_crash_trace_dump("recent");
        _exit(0);
    });
    const Json j = report(r);
    EXPECT_EQ(j["recent_fn"]["total"], 70);
    EXPECT_EQ(j["recent_fn"]["count"], 64);
    ASSERT_EQ(j["recent_fn"]["addrs"].size(), 64u);
    EXPECT_EQ(j["recent_fn"]["addrs"][0], "0x80010006");
    EXPECT_EQ(j["recent_fn"]["addrs"][63], "0x80010045");
}

TEST(CrashTraceOrigin, NullKeepsTheLastOrigin) {
    const char* saved = psx_crash_trace_exit_origin();
    EXPECT_EQ(psx_crash_trace_set_exit_origin("replay_end"), std::string("replay_end"));
    EXPECT_EQ(psx_crash_trace_set_exit_origin(nullptr), nullptr);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "replay_end");
    // The origin belongs to the process: later runs' children inherit it.
    psx_crash_trace_set_exit_origin(saved);
}

}  // namespace
