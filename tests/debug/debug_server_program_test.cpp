// The debug server in the real program: the start policy, the listening and
// bind-failure lines, answers from both threads and `quit` ending the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/debug_hooks.h"
#include "debug_client.h"
#include "support/child_env.h"
#include "support/config_fixtures.h"
#include "support/program_user_files.h"


namespace fs = std::filesystem;

namespace {

fs::path built_program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "kestrix";
}
fs::path test_rom() { return fs::path(KX_GUEST_DIR) / "testrom.bin"; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

// One run of the program, headless on the test ROM, with a cleaned
// environment plus `env`.
class ProgramRun {
public:
    ProgramRun(const fs::path& cwd, std::vector<std::string> args, const std::vector<std::string>& env)
        : out_(cwd / "stdout.txt"), err_(cwd / "stderr.txt") {
        std::string argv0 = built_program().string();
        kxtest::keep_user_files_in(args, cwd / "user");
        std::vector<std::string> all = {argv0, "--headless", "--bios", test_rom().string()};
        for (auto& a : args) all.push_back(a);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        kxtest::ChildEnv child(env, [](std::string_view kv) { return kv.rfind("PSX_", 0) == 0; });
        child.keep_user_folders_in(cwd.string());
        child.add_default("SDL_VIDEODRIVER=dummy");
        child.add_default("SDL_AUDIODRIVER=dummy");
        child.add_default("PSX_EXIT_AFTER_MS=30000");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawn(&pid_, argv0.c_str(), &fa, nullptr, argv.data(), child.envp()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not exit normally within `seconds`.
    int wait(double seconds) {
        if (pid_ <= 0) return -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until standard output holds `line` (or the program ended).
    bool wait_for_line(const std::string& line, double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (has_line(out(), line)) return true;
            int st = 0;
            if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return has_line(out(), line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

class DebugServerProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(built_program())) GTEST_SKIP() << "program not built at " << built_program();
        if (!fs::exists(test_rom())) GTEST_SKIP() << "test ROM not built at " << test_rom();
    }
    kxtest::TempDir dir;
};

std::string listening_line(int port) {
    return "kestrix: debug server LISTENING on 127.0.0.1:" + std::to_string(port);
}

// PSX_DEBUG_SERVER=1 starts the server on the requested port; ping is
// answered by the I/O thread and, as a bare line, by the running machine;
// quit acknowledges and ends the run with status 0.
TEST_F(DebugServerProgramTest, ServesARunningGameAndQuitEndsIt) {
    const int port = kxdbg::free_port();
    ProgramRun run(dir.path(), {"--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1"});
    ASSERT_TRUE(run.wait_for_line(listening_line(port), 20)) << run.out() << run.err();

    const std::string pong = kxdbg::client_exchange(port, "{\"cmd\":\"ping\",\"id\":9}\n");
    EXPECT_EQ(pong, "{\"id\":9,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");

    const std::string bare = kxdbg::client_exchange(port, "ping\n");
    ASSERT_FALSE(bare.empty());
    const nlohmann::json j = nlohmann::json::parse(bare.substr(0, bare.find('\n')));
    EXPECT_EQ(j["id"], 0);
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j.contains("frame")) << bare;
    EXPECT_TRUE(j.contains("dispatch_miss_total")) << bare;

    EXPECT_EQ(kxdbg::client_exchange(port, "{\"cmd\":\"frames\",\"id\":5}\n"),
              "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(kxdbg::client_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run.wait(20), 0) << run.out() << run.err();
}

// The start policy as the program applies it, and the bind failure line.
TEST_F(DebugServerProgramTest, StartPolicyAndBindFailure) {
    // Off: no server, whatever else asks.
    {
        const int port = kxdbg::free_port();
        ProgramRun run(dir.path(), {"--debug-port", std::to_string(port)},
                       {"PSX_DEBUG_SERVER=0", "PSX_EXIT_AFTER_MS=0"});
        EXPECT_EQ(run.wait(30), 0) << run.err();
        EXPECT_EQ(run.out().find("debug server"), std::string::npos) << run.out();
        EXPECT_EQ(run.err().find("debug server"), std::string::npos) << run.err();
    }
    // Not "1" and nothing requested it: off too.
    {
        const int port = kxdbg::free_port();
        ProgramRun run(dir.path(), {"--debug-port", std::to_string(port)},
                       {"PSX_DEBUG_SERVER=yes", "PSX_EXIT_AFTER_MS=0"});
        EXPECT_EQ(run.wait(30), 0) << run.err();
        EXPECT_EQ(run.out().find("debug server"), std::string::npos) << run.out();
    }
    // A port someone else listens on: the bind failure line, and the run
    // goes on without the server.
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(fd, 1), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        const int port = ntohs(a.sin_port);
        ProgramRun run(dir.path(), {"--debug-port", std::to_string(port)},
                       {"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=0"});
        EXPECT_EQ(run.wait(30), 0) << run.err();
        close(fd);
        EXPECT_TRUE(has_line(run.err(), "kestrix: debug server bind(" + std::to_string(port) + ") FAILED"))
            << run.err();
        EXPECT_EQ(run.out().find("LISTENING"), std::string::npos) << run.out();
    }
    // Without --debug-port the server takes 4370; another program may hold
    // it, so either outcome names that port.
    {
        ProgramRun run(dir.path(), {}, {"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=0"});
        EXPECT_EQ(run.wait(30), 0) << run.err();
        EXPECT_TRUE(has_line(run.out(), listening_line(4370)) ||
                    has_line(run.err(), "kestrix: debug server bind(4370) FAILED"))
            << run.out() << run.err();
    }
}

// Switches read when the server starts print their lines, also when the
// socket then cannot be had.
TEST_F(DebugServerProgramTest, EnvironmentSwitchesArmAtStart) {
    const int port = kxdbg::free_port();
    ProgramRun run(dir.path(), {"--debug-port", std::to_string(port)},
                   {"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=0", "PSX_DEBUG_INITIAL_PAD_TYPE=1",
                    "PSX_PC_PROBE=0x80044580,0x1000", "PSX_CYC_WATCH=0x80010000-0x80010100",
                    "PSX_CYC_WATCH_N=5000", "PSX_WTRACE_BOOT_RANGES=100-80", "PSX_PARITY_TRACE=1"});
    EXPECT_EQ(run.wait(30), 0) << run.err();
    const std::string out = run.out();
    for (const std::string& line :
         {std::string("kestrix: debug cold-boot pad type=1"), std::string("kestrix: pc_probe armed (2 pcs)"),
          std::string("kestrix: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024"),
          std::string("kestrix: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra "
                      "write-ring ranges armed"),
          listening_line(port),
          std::string("kestrix: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)"),
          std::string("kestrix: device-event trace ARMED")})
        EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
}

}  // namespace
