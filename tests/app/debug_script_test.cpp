// A debugging script against the real program: started headless on the
// project's test ROM with the debug server on, it is driven over the socket
// (input, RAM, TTY, a screenshot) and then told to quit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_hooks.h"
#include "../debug/debug_client.h"
#include "support/child_env.h"
#include "support/png_read.h"
#include "support/program_user_files.h"
#include "app/program_test_helpers.h"


namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kxtest::read_text;
using kxtest::built_program;

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class DebugScript : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kx_debug_script_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // windowed: a software-presented window on SDL's dummy video driver.
    void start(int port, bool windowed = false, const std::vector<std::string>& extra_env = {}) {
        std::string argv0 = built_program().string();
        std::vector<std::string> args = {windowed ? "--no-launcher" : "--headless", "--bios",
                                         (fs::path(KX_GUEST_DIR) / "testrom.bin").string(), "--debug-port",
                                         std::to_string(port)};
        if (windowed) {
            args.push_back("--renderer");
            args.push_back("software");
        }
        kxtest::keep_user_files_in(args, dir_ / "user");
        args.insert(args.begin(), argv0);
        std::vector<std::string> own = {"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=60000", "SDL_VIDEODRIVER=dummy",
                                        "SDL_AUDIODRIVER=dummy"};
        own.insert(own.end(), extra_env.begin(), extra_env.end());
        kxtest::ChildEnv child(own, [](std::string_view kv) { return kv.rfind("PSX_", 0) == 0; });
        child.keep_user_folders_in(dir_.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        out_ = dir_ / "stdout.txt";
        err_ = dir_ / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        ASSERT_EQ(posix_spawn(&pid_, argv0.c_str(), &fa, nullptr, argv.data(), child.envp()), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    // Sends quit and expects the program to end with status 0.
    void quit(int port, int id) {
        const json q = ask(port, R"({"cmd":"quit","id":)" + std::to_string(id) + "}");
        EXPECT_EQ(q["ok"], true) << q.dump();
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(pid_, -1) << "the program did not quit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Waits for a line in the program's standard output.
    bool wait_for_stdout(const std::string& line, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (read_text(out_).find(line) != std::string::npos) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    json ask(int port, const std::string& line) {
        const std::string reply = kxdbg::client_exchange(port, line + "\n");
        const size_t nl = reply.find('\n');
        return json::parse(reply.substr(0, nl), nullptr, false);
    }

    fs::path dir_, out_, err_;
    pid_t pid_ = -1;
};

TEST_F(DebugScript, DrivesTheTestRomOverTheSocket) {
    const int port = kxdbg::free_port();
    start(port);
    ASSERT_TRUE(wait_for_stdout("kestrix: debug server LISTENING on 127.0.0.1:" + std::to_string(port), 30))
        << read_text(out_) << read_text(err_);

    const json press = ask(port, R"({"cmd":"press","buttons":"0xFFBF","frames":2,"id":1})");
    EXPECT_EQ(press, json::parse(R"({"id":1,"ok":true})"));

    // The ROM's marker word and its TTY banner: poll until the boot has run.
    std::string tty;
    json ram;
    for (int i = 0; i < 500; ++i) {
        ram = ask(port, R"({"cmd":"read_ram","addr":"0x80000200","len":4,"id":2})");
        const json t = ask(port, R"({"cmd":"guest_tty_dump","id":3})");
        ASSERT_EQ(t["ok"], true) << t.dump();
        tty = unhex(t["hex"].get<std::string>());
        if (tty.find("gpu: ") != std::string::npos && tty.find('\n', tty.find("gpu: ")) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ram["hex"], "dec0577e") << ram.dump();
    EXPECT_NE(tty.find("kestrix test rom\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("gpu: "), std::string::npos) << tty;

    // The ROM's picture: blue background, red triangle, green rectangle.
    // Files go under the data folder's debug_output.
    const fs::path shot = dir_ / "user" / "debug_output" / "shot.png";
    const json s = ask(port, R"({"cmd":"screenshot_file","path":"shot.png","id":4})");
    ASSERT_EQ(s["ok"], true) << s.dump();
    EXPECT_EQ(s["width"], 320);
    EXPECT_EQ(s["height"], 240);
    EXPECT_FALSE(fs::exists(shot.string() + ".tmp"));
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(shot.string(), w, h, rgb));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    auto px = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const auto red = px(160, 150), green = px(30, 30), blue = px(300, 10);
    EXPECT_GT(red[0], 200) << red[0] << "," << red[1] << "," << red[2];
    EXPECT_LT(red[2], 50);
    EXPECT_GT(green[1], 200);
    EXPECT_LT(green[0], 50);
    EXPECT_GT(blue[2], 50);
    EXPECT_LT(blue[0], 50);

    // A window-less run has no presenter to capture from.
    const json ps = ask(port, R"({"cmd":"present_shot","id":5})");
    EXPECT_EQ(ps["ok"], false);

    quit(port, 6);
}

// In a window the next presented picture is captured: the sequence moves on,
// the capture succeeded and the file shows the ROM's three colours.
TEST_F(DebugScript, PresentShotCapturesTheWindowPicture) {
    const int port = kxdbg::free_port();
    start(port, true);
    ASSERT_TRUE(wait_for_stdout("kestrix: debug server LISTENING on 127.0.0.1:" + std::to_string(port), 30))
        << read_text(out_) << read_text(err_);
    // Wait for the ROM's picture to be drawn before capturing.
    for (int i = 0; i < 500; ++i) {
        const json t = ask(port, R"({"cmd":"guest_tty_dump","id":1})");
        const std::string tty = unhex(t.value("hex", std::string()));
        if (tty.find("gpu: ") != std::string::npos && tty.find('\n', tty.find("gpu: ")) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const fs::path shot = dir_ / "user" / "debug_output" / "present.png";
    const json staged = ask(port, R"({"cmd":"present_shot","path":"present.png","id":2})");
    ASSERT_EQ(staged["ok"], true) << staged.dump();
    const int seq0 = staged["seq"].get<int>();
    json done;
    for (int i = 0; i < 500; ++i) {
        done = ask(port, R"({"cmd":"present_shot_seq","id":3})");
        if (done.value("seq", seq0) != seq0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(done.value("seq", seq0), seq0) << done.dump();
    EXPECT_EQ(done["wrote"], 1) << done.dump();
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(shot.string(), w, h, rgb));
    size_t red = 0, green = 0, blue = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        red += r > 200 && g < 50 && b < 50;
        green += g > 200 && r < 50 && b < 50;
        blue += b > 50 && r < 50 && g < 50;
    }
    const size_t pixels = size_t(w) * size_t(h);
    EXPECT_GT(blue, pixels / 4) << w << "x" << h;
    EXPECT_GT(red, pixels / 20) << w << "x" << h;
    EXPECT_GT(green, 0u) << w << "x" << h;
    quit(port, 4);
}

// The machine's device views while the ROM runs: interrupt controller and
// COP0, the three root counters, the 24 SPU voices and both memory cards.
TEST_F(DebugScript, ReadsDeviceStateOfTheRunningMachine) {
    const int port = kxdbg::free_port();
    start(port, false, {"KESTRIX_AUDIO_LEGACY=1"});
    ASSERT_TRUE(wait_for_stdout("kestrix: debug server LISTENING on 127.0.0.1:" + std::to_string(port), 30))
        << read_text(out_) << read_text(err_);
    json timers;
    for (int i = 0; i < 500; ++i) {
        const json t = ask(port, R"({"cmd":"guest_tty_dump","id":1})");
        const std::string tty = unhex(t.value("hex", std::string()));
        if (tty.find("gpu: ") != std::string::npos && tty.find('\n', tty.find("gpu: ")) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const json irq = ask(port, R"({"cmd":"irq_state","id":2})");
    ASSERT_EQ(irq["ok"], true) << irq.dump();
    const auto hex = [](const json& v) { return std::stoul(v.get<std::string>(), nullptr, 16); };
    EXPECT_EQ(hex(irq["pending"]), hex(irq["i_stat"]) & hex(irq["i_mask"]));
    EXPECT_EQ(irq["IEc"], hex(irq["cop0_sr"]) & 1u);
    timers = ask(port, R"({"cmd":"timers_state","id":3})");
    ASSERT_EQ(timers["timers"].size(), 3u) << timers.dump();
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(timers["timers"][ch]["ch"], ch);
        EXPECT_LT(timers["timers"][ch]["counter"].get<int>(), 65536);
    }
    const json voices = ask(port, R"({"cmd":"spu_voices","id":4})");
    ASSERT_EQ(voices["voices"].size(), 24u) << voices.dump();
    EXPECT_EQ(voices["voices"][0]["v"], 0);
    const json cards = ask(port, R"({"cmd":"mc_status","id":5})");
    ASSERT_EQ(cards["ok"], true) << cards.dump();
    for (const char* slot : {"slot0", "slot1"}) {
        EXPECT_TRUE(cards[slot]["present"].is_boolean()) << cards.dump();
        EXPECT_EQ(cards[slot]["magic_hex"].get<std::string>().size(), 4u);
    }
    const json audio = ask(port, R"({"cmd":"audio_stats","id":6})");
    EXPECT_EQ(audio["out"]["mode"], "legacy-push") << audio.dump();
    quit(port, 7);
}

}  // namespace
