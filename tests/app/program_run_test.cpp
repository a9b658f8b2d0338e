// The built program run as a player runs it: from one folder with its data
// folder elsewhere, ended by the exit timer and by signals in its launcher,
// with desktop helper programs that must not outlive it, a window that can be
// closed after the machine halted, and a sound that reaches the audio device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef KX_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include "debug/debug_client.h"
#include "support/child_env.h"
#include "support/disc_images.h"
#include "support/udp_peer.h"
#include "support/xvfb_display.h"
#include "app/program_test_helpers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kxtest::read_text;
using kxtest::built_program;

fs::path guest(const char* name) { return fs::path(KX_GUEST_DIR) / name; }

// One run of the program in `cwd` with a cleaned environment (no PSX_ or SDL
// switches of the test's own) plus `env`; output goes to `logs`.
class ProgramProcess {
public:
    ProgramProcess(const fs::path& cwd, const fs::path& logs, const std::vector<std::string>& args,
        const std::vector<std::string>& env)
        : out_(logs / "stdout.txt"), err_(logs / "stderr.txt") {
        fs::create_directories(logs);
        std::vector<std::string> all = {built_program().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        kxtest::ChildEnv child(env, [](std::string_view kv) {
            return kxtest::env_starts_with_any(kv, {"PSX_", "SDL_", "DISPLAY=", "WAYLAND_DISPLAY=", "LNG_"});
        });
        child.keep_user_folders_in(logs.string());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), child.envp()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ProgramProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Signals the run while it is ours: a collected run has pid -1, and
    // kill(-1, ...) would reach every process of the user.
    bool signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }
    // Exit status, or -1 when it did not exit normally within `seconds`.
    int wait(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (Clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Waits until standard error or output holds `text`.
    bool wait_for(const std::string& text, double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string log() const { return read_text(out_) + read_text(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

class ProgramRun : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(built_program())) GTEST_SKIP() << "program not built at " << built_program();
        if (!fs::exists(guest("testrom.bin"))) GTEST_SKIP() << "test ROM not built";
        fs::create_directories(cwd);
    }
    // A small data disc: a volume descriptor and a SYSTEM.CNF.
    fs::path data_disc() {
        const fs::path iso = dir / "disc" / "game.iso";
        fs::create_directories(iso.parent_path());
        kxtest::write_bytes(iso, kxtest::IsoBuilder("KX FIRST RUN")
                                     .add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n")
                                     .add_file("SLUS_000.01", kxtest::psx_exe(2048, 1))
                                     .build()
                                     .user);
        return iso;
    }
    std::string window_display() {
        const std::string display = kxtest::xvfb_display();
        return display.empty() ? display : "DISPLAY=" + display;
    }

    kxtest::TempDir dir;
    const fs::path cwd = dir / "cwd", data = dir / "data", logs = dir / "logs";
};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        names.insert(fs::relative(e.path(), folder, ec).string());
    return names;
}

// Everything the run keeps for the player, its reports included, goes to the
// data folder; the current folder gets nothing.
TEST_F(ProgramRun, DataFolderHoldsWhatTheRunKeeps) {
    const int port = kxdbg::free_port();
    ProgramProcess run(cwd, logs,
            {"--headless", "--bios", guest("testrom.bin").string(), "--disc", data_disc().string(), "--data-dir",
             data.string(), "--debug-port", std::to_string(port)},
            {"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=60000", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(run.wait_for("debug server LISTENING", 30)) << run.log();
    const std::string queued = kxdbg::client_exchange(port, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":0}\n");
    ASSERT_NE(queued.find("\"ok\":true"), std::string::npos) << queued;
    bool saved = false;
    for (const auto until = Clock::now() + std::chrono::seconds(20); !saved && Clock::now() < until;) {
        const std::string status = kxdbg::client_exchange(port, "{\"cmd\":\"savestate_status\"}\n");
        saved = status.find("\"generation\":1,") != std::string::npos;
        if (saved) EXPECT_NE(status.find("\"last_ok\":1"), std::string::npos) << status;
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(saved);
    kxdbg::client_exchange(port, "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(run.wait(20), 0) << run.log();

    for (const std::string& name : names_in(cwd)) ADD_FAILURE() << name << " in the current folder";
    const std::set<std::string> kept = names_in(data);
    bool slot = false;
    for (const std::string& name : kept) slot = slot || fs::path(name).filename() == "slot0.kxstate";
    EXPECT_TRUE(slot) << "no save state in the data folder";
    EXPECT_TRUE(kept.count("psx_last_run_report.json")) << "no run report in the data folder";
}

// Rewind does not depend on a title configuration: on a plain BIOS-and-disc
// boot with rewind switched on it keeps snapshots. (The pad game ROM runs on
// interrupts, where snapshots are taken; the test ROM parks without them.)
TEST_F(ProgramRun, RewindKeepsSnapshotsOnABiosAndDiscBoot) {
    if (!fs::exists(guest("pad_game_rom.bin"))) GTEST_SKIP() << "pad game ROM not built";
    const int port = kxdbg::free_port();
    ProgramProcess run(cwd, logs,
            {"--no-launcher", "--hidden-window", "--renderer", "software", "--bios", guest("pad_game_rom.bin").string(), "--disc", data_disc().string(), "--data-dir",
             data.string(), "--debug-port", std::to_string(port)},
            {"PSX_DEBUG_SERVER=1", "PSX_REWIND=1", "PSX_EXIT_AFTER_MS=60000", "SDL_VIDEODRIVER=dummy",
             "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(run.wait_for("debug server LISTENING", 30)) << run.log();
    std::string status;
    bool kept = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !kept && Clock::now() < until;) {
        status = kxdbg::client_exchange(port, "{\"cmd\":\"rewind_status\"}\n");
        kept = status.find("\"enabled\":true") != std::string::npos && status.find("\"snaps\":0,") == std::string::npos &&
               status.find("\"snaps\":") != std::string::npos;
        if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(kept) << status;
    kxdbg::client_exchange(port, "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(run.wait(20), 0) << run.log();
}

// The save-state menu and the rewind strip hold the frame while open: the
// debug server still answers (a picture of the open panel) and the first
// SIGTERM ends the run as it ends a running game.
TEST_F(ProgramRun, OpenSaveMenuAndRewindStripAnswerAndEndOnTheFirstSignal) {
    if (!fs::exists(guest("pad_game_rom.bin"))) GTEST_SKIP() << "pad game ROM not built";
    const struct {
        const char* key;
        const char* open_field;
        const char* panel;
    } cases[] = {{"F7", "\"save_menu_open\":true", "save_states"}, {"F8", "\"rewind_open\":true", "rewind"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        fs::remove_all(cwd);
        fs::create_directories(cwd);
        const int port = kxdbg::free_port();
        ProgramProcess run(cwd, logs,
                {"--no-launcher", "--hidden-window", "--renderer", "software", "--bios",
                 guest("pad_game_rom.bin").string(), "--data-dir", data.string(), "--debug-port", std::to_string(port)},
                {"PSX_DEBUG_SERVER=1", "PSX_REWIND=1", "PSX_EXIT_AFTER_MS=120000", "SDL_VIDEODRIVER=dummy",
                 "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(run.wait_for("debug server LISTENING", 30)) << run.log();
        // The strip opens only over kept snapshots.
        bool ready = false;
        for (const auto until = Clock::now() + std::chrono::seconds(30); !ready && Clock::now() < until;) {
            const std::string s = kxdbg::client_exchange(port, "{\"cmd\":\"rewind_status\"}\n");
            ready = s.find("\"snaps\":") != std::string::npos && s.find("\"snaps\":0,") == std::string::npos;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ready) << run.log();
        kxdbg::client_exchange(port, std::string("{\"cmd\":\"host_key\",\"name\":\"") + c.key + "\"}\n");
        std::string status;
        bool open = false;
        for (const auto until = Clock::now() + std::chrono::seconds(20); !open && Clock::now() < until;) {
            status = kxdbg::client_exchange(port, "{\"cmd\":\"overlay_status\"}\n");
            open = status.find(c.open_field) != std::string::npos;
            if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(open) << status << "\n" << run.log();
        const std::string shot = kxdbg::client_exchange(
            port, std::string("{\"cmd\":\"overlay_image\",\"panel\":\"") + c.panel + "\",\"path\":\"panel.png\"}\n");
        EXPECT_NE(shot.find("\"ok\":true"), std::string::npos) << shot;
        EXPECT_TRUE(fs::exists(data / "debug_output" / "panel.png"));
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(20), 0) << run.log();
        EXPECT_NE(read_text(data / "psx_last_run_report.json").find("signal_sigterm"), std::string::npos);
    }
}

// The launcher ends like a game: on the exit timer and on the first SIGTERM
// or SIGINT, with the run-end status and cause.
TEST_F(ProgramRun, LauncherEndsOnTheExitTimerAndTheFirstSignal) {
    const std::string display = window_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    const struct {
        const char* name;
        int signal;  // 0: the exit timer ends it
        const char* origin;
    } cases[] = {
        {"exit timer", 0, "exit_after_ms"}, {"SIGTERM", SIGTERM, "signal_sigterm"}, {"SIGINT", SIGINT, "signal_sigint"}};
    const fs::path disc = data_disc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cwd);
        fs::create_directories(cwd);
        std::vector<std::string> env = {display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
        if (!c.signal) env.push_back("PSX_EXIT_AFTER_MS=3000");
        ProgramProcess run(cwd, logs, {"--launcher", "--bios", guest("testrom.bin").string(), "--disc", disc.string(),
                            "--data-dir", data.string()},
                env);
        ASSERT_TRUE(run.wait_for("[rui]", 30)) << run.log();
        if (c.signal) run.signal(c.signal);
        // Before, the launcher stayed 10 s and more; the wait for its end
        // leaves room for a loaded machine and still tells.
        EXPECT_EQ(run.wait(c.signal ? 8 : 12), 0) << run.log();
        EXPECT_NE(read_text(data / "psx_last_run_report.json").find(c.origin), std::string::npos);
    }
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A player's round trip: PLAY in the launcher, the in-game menu's System >
// "Return to launcher" (pressed twice), and the launcher is there again; the
// BIOS chosen for the run stays where the player keeps it.
TEST_F(ProgramRun, InGameMenuReturnsToTheLauncher) {
    const std::string display = window_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    const int port = kxdbg::free_port();
    // Backspace puts the launcher's focus on PLAY, Return presses it.
    ProgramProcess run(cwd, logs,
            {"--launcher", "--bios", guest("testrom.bin").string(), "--disc", data_disc().string(), "--data-dir",
             data.string(), "--debug-port", std::to_string(port)},
            {display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=120000",
             "LNG_SCRIPT=wait:20;key:Backspace;wait:3;key:Return;wait:100000"});
    ASSERT_TRUE(run.wait_for("kestrix runtime: executing from", 60)) << run.log();
    ASSERT_TRUE(run.wait_for("debug server LISTENING", 30)) << run.log();
    auto key = [&](const char* name) {
        return kxdbg::client_exchange(port, std::string("{\"cmd\":\"host_key\",\"name\":\"") + name + "\"}\n");
    };
    key("F10");
    bool open = false;
    for (const auto until = Clock::now() + std::chrono::seconds(20); !open && Clock::now() < until;) {
        open = kxdbg::client_exchange(port, "{\"cmd\":\"menu_host\"}\n").find("\"open\":1") != std::string::npos;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(open) << run.log();
    // One key a frame or so: the menu takes what the game's frames hand it.
    for (const char* k : {"Down", "Down", "Return", "Down", "Down"}) {
        key(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The row asks to be pressed twice within a few seconds; a loaded
    // machine may let one prompt lapse, so press until the launcher is back.
    auto launcher_again = [&] { return count_of(run.log(), "[launcher] SDL runtime") >= 2; };
    bool again = false;
    for (int i = 0; i < 20 && !again; ++i) {
        key("Return");
        for (const auto until = Clock::now() + std::chrono::seconds(2); !again && Clock::now() < until;) {
            again = launcher_again();
            if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (const auto until = Clock::now() + std::chrono::seconds(30); !again && Clock::now() < until;) {
        again = launcher_again();
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(again) << "no launcher after the game:\n" << run.log();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(20), 0) << run.log();
    EXPECT_FALSE(fs::exists(logs / "xdg-data" / "kestrix")) << "a BIOS copy outside the data folder";
}

// A game started from the launcher that waits for its peer ends on the first
// SIGTERM or SIGINT, as a running game does, well before its link gives up.
TEST_F(ProgramRun, GameWaitingForItsPeerEndsOnTheFirstSignal) {
    const struct {
        const char* name;
        int signal;
        const char* origin;
    } cases[] = {{"SIGTERM", SIGTERM, "signal_sigterm"}, {"SIGINT", SIGINT, "signal_sigint"}};
    const fs::path disc = data_disc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cwd);
        fs::create_directories(cwd);
        const uint16_t bind = kxtest::udp_free_port(), peer = kxtest::udp_free_port();
        ASSERT_TRUE(bind && peer);
        const fs::path script = dir / "match.txt";
        kxtest::write_text(script, "result=0\nbios=" + guest("testrom.bin").string() + "\ndisc=" + disc.string() +
                                       "\nnetplay=127.0.0.1:" + std::to_string(bind) + " 127.0.0.1:" +
                                       std::to_string(peer) + "\n");
        ProgramProcess run(cwd, logs, {"--launcher", "--renderer", "software", "--data-dir", data.string()},
                           {"PSX_LAUNCHER_SCRIPT=" + script.string(), "SDL_VIDEODRIVER=dummy",
                            "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(run.wait_for("netplay waiting for peer", 60)) << run.log();
        run.signal(c.signal);
        // The link alone would give up only after 90 s.
        EXPECT_EQ(run.wait(60), 0) << run.log();
        EXPECT_NE(read_text(data / "psx_last_run_report.json").find(c.origin), std::string::npos);
    }
}

bool process_gone(pid_t pid, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A message box shown by zenity (SDL starts it where no other box can be
// shown) ends with the run rather than staying on screen without a parent.
TEST_F(ProgramRun, DialogHelpersEndWithTheRun) {
    const fs::path bin = dir / "bin", pids = dir / "zenity.pids";
    fs::create_directories(bin);
    kxtest::write_text(bin / "zenity",
                       "#!/bin/sh\n"
                       "for a in \"$@\"; do [ \"$a\" = --version ] && { echo 4.0.0; exit 0; }; done\n"
                       "echo $$ >> \"$KX_ZENITY_PIDS\"\n"
                       "trap 'exit 0' TERM\n"
                       "while :; do sleep 0.1; done\n");
    ::chmod((bin / "zenity").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ProgramProcess run(cwd, logs, {"--no-launcher", "--bios", (dir / "missing.bin").string(), "--data-dir", data.string()},
            {"PATH=" + bin.string() + ":" + (path ? path : ""), "KX_ZENITY_PIDS=" + pids.string(),
             "PSX_EXIT_AFTER_MS=1500"});
    EXPECT_EQ(run.wait(20), 0) << run.log();
    const std::string listed = read_text(pids);
    if (listed.empty()) GTEST_SKIP() << "SDL showed its box without zenity here:\n" << run.log();
    for (size_t at = 0; at < listed.size();) {
        const size_t nl = listed.find('\n', at);
        const pid_t helper = pid_t(std::atol(listed.substr(at, nl - at).c_str()));
        at = nl == std::string::npos ? listed.size() : nl + 1;
        EXPECT_TRUE(process_gone(helper, 3)) << "zenity " << helper << " outlived the run";
        if (helper > 0) kill(helper, SIGKILL);  // this test's own stand-in, should it still be there
    }
}

#ifdef KX_TEST_X11
// Asks the window of process `pid` to close, as its close button does.
bool close_window_of(const std::string& display, pid_t pid) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    bool sent = false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (pid_atom != None && XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !sent; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &value) == Success &&
                value && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(value)) == pid) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = children[i];
                e.xclient.message_type = protocols;
                e.xclient.format = 32;
                e.xclient.data.l[0] = long(del);
                e.xclient.data.l[1] = CurrentTime;
                sent = XSendEvent(d, children[i], False, NoEventMask, &e) != 0;
            }
            if (value) XFree(value);
        }
        if (children) XFree(children);
    }
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}

// Whether a top-level window of the display has the title `name` (SDL sets
// it as _NET_WM_NAME).
bool window_named(const std::string& display, const std::string& name) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    bool found = false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(d, children[i], net_name, 0, 256, False, utf8, &type, &format, &items, &after,
                                   &value) == Success &&
                value)
                found = name == std::string(reinterpret_cast<char*>(value), items);
            if (value) XFree(value);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// A 512 KiB file whose first instruction the machine cannot run ends the run
// with a box that names the file and the reason, not only a line on the log.
TEST_F(ProgramRun, BiosThatCannotRunIsNamedInABox) {
    const std::string display = window_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    // Every word is 0xFC000000, an opcode no MIPS I machine has.
    std::string words;
    for (int i = 0; i < 524288 / 4; ++i) words += std::string("\0\0\0\xFC", 4);
    const fs::path bios = dir / "not-a-bios.bin";
    kxtest::write_text(bios, words);
    ProgramProcess run(cwd, logs, {"--no-launcher", "--renderer", "software", "--bios", bios.string(), "--data-dir",
                                   data.string()},
            {display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=60000"});
    ASSERT_TRUE(run.wait_for("The game stopped: ", 30)) << run.log();
    const std::string log = run.log();
    const std::string said = log.substr(log.find("The game stopped: "));
    EXPECT_NE(said.find("primary opcode"), std::string::npos) << said;
    EXPECT_NE(said.find(bios.string()), std::string::npos) << said;
    bool shown = false;
    for (const auto until = Clock::now() + std::chrono::seconds(20); !shown && Clock::now() < until;) {
        shown = window_named(display.substr(8), "The game stopped");
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shown) << "no box on the screen\n" << run.log();
    run.signal(SIGTERM);
    run.wait(20);
}

// With the debug server on, a guest BREAK halts the machine for post-mortem
// queries; the window's close button still ends the run.
TEST_F(ProgramRun, CloseButtonEndsAHaltedRun) {
    const std::string display = window_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    const int port = kxdbg::free_port();
    ProgramProcess run(cwd, logs,
            {"--no-launcher", "--renderer", "software", "--bios", guest("testrom.bin").string(), "--data-dir",
             data.string(), "--debug-port", std::to_string(port)},
            {display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1",
             "PSX_EXIT_AFTER_MS=60000"});
    ASSERT_TRUE(run.wait_for("debug server LISTENING", 30)) << run.log();
    // The test ROM parks in "b ." at 0x80030000: a BREAK there ends the loop.
    const uint8_t brk[4] = {0x0D, 0x00, 0x00, 0x00};
    for (unsigned i = 0; i < 4; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"addr\":\"0x%08X\",\"val\":\"0x%02X\"}\n",
                      0x80030000u + i, brk[i]);
        kxdbg::client_exchange(port, line);
    }
    ASSERT_TRUE(run.wait_for("emulation halted", 20)) << run.log();
    bool closed = false;
    for (const auto until = Clock::now() + std::chrono::seconds(5); !closed && Clock::now() < until;) {
        closed = close_window_of(display.substr(8), run.pid());
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(closed) << "no window of the run";
    EXPECT_EQ(run.wait(10), 1) << run.log();
    EXPECT_NE(run.log().find("window closed while halted"), std::string::npos) << run.log();
}
#endif

// A guest program that uploads a sample by DMA and plays it through 32-bit
// register stores is heard: SDL's disk driver records non-silent samples.
// The run ends once enough of them are written, however slow the machine.
TEST_F(ProgramRun, GuestSoundReachesTheAudioDevice) {
    if (!fs::exists(guest("spurom.bin"))) GTEST_SKIP() << "sound ROM not built";
    const fs::path raw = dir / "audio.raw";
    ProgramProcess run(cwd, logs,
            {"--no-launcher", "--hidden-window", "--renderer", "software", "--bios", guest("spurom.bin").string(),
             "--data-dir", data.string()},
            {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_AUDIO_FORMAT=S16",
             "SDL_AUDIO_DISK_OUTPUT_FILE=" + raw.string(), "PSX_EXIT_AFTER_MS=120000"});
    const auto loud_samples = [&raw] {
        const std::string bytes = read_text(raw);
        size_t loud = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int16_t s = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
            loud += s > 1000 || s < -1000;
        }
        return loud;
    };
    constexpr size_t kHeard = 8192;  // about a tenth of a second of stereo sound
    for (const auto until = Clock::now() + std::chrono::seconds(100); Clock::now() < until;) {
        if (loud_samples() >= kHeard || !run.signal(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60), 0) << run.log();
    EXPECT_GE(loud_samples(), kHeard) << "silence:\n" << run.log();
}

}  // namespace
