// The boot, run as the real program against the project's test ROM and
// generated disc images, plus the small rules it applies.
#include "app/boot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/debug_hooks.h"
#include "../debug/debug_client.h"
#include "support/child_env.h"
#include "support/disc_images.h"
#include "support/program_user_files.h"
#include "app/program_test_helpers.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;
using kxtest::has_line;
using kxtest::built_program;

struct BootRun {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

fs::path test_rom() { return fs::path(KX_GUEST_DIR) / "testrom.bin"; }

struct Spawned {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
    fs::path out, err;
};

// Starts the program in `cwd` with a cleaned environment plus `env`; with a
// `wrapper` (e.g. xvfb-run and its options), through it.
Spawned spawn_program(const fs::path& cwd, std::vector<std::string> args, const std::vector<std::string>& env,
                      std::vector<std::string> wrapper = {}) {
    std::string argv0 = built_program().string();
    kxtest::keep_user_files_in(args, cwd / "user");
    std::vector<char*> argv;
    for (auto& w : wrapper) argv.push_back(w.data());
    argv.push_back(argv0.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The case's own value of a name replaces the test's environment.
    kxtest::ChildEnv child(env, [](std::string_view kv) { return kv.rfind("PSX_", 0) == 0; });
    child.keep_user_folders_in(cwd.string());
    child.add_default("SDL_VIDEODRIVER=dummy");
    child.add_default("SDL_AUDIODRIVER=dummy");
    // A run that should have been refused but boots must fail, not hang.
    child.add_default("PSX_EXIT_AFTER_MS=30000");

    Spawned sp;
    sp.out = cwd / "stdout.txt";
    sp.err = cwd / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, sp.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, sp.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    sp.start = std::chrono::steady_clock::now();
    if (posix_spawnp(&sp.pid, argv[0], &fa, nullptr, argv.data(), child.envp()) != 0) sp.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return sp;
}

// Waits for a started program (or only looks, with `block` false: status -2
// while it still runs).
BootRun finish_program(const Spawned& sp, bool block = true) {
    BootRun r;
    if (sp.pid > 0) {
        int st = 0;
        const pid_t got = waitpid(sp.pid, &st, block ? 0 : WNOHANG);
        if (got == 0) {
            r.status = -2;
            return r;
        }
        r.status = got == sp.pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sp.start).count();
    r.out = read_text(sp.out);
    r.err = read_text(sp.err);
    return r;
}

BootRun run_program(const fs::path& cwd, std::vector<std::string> args, const std::vector<std::string>& env) {
    return finish_program(spawn_program(cwd, std::move(args), env));
}

// Waits (bounded) until `ready` holds while the program runs.
bool wait_while_running(const Spawned& sp, const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(sp.pid, nullptr, WNOHANG) != 0) return false;
        if (ready()) return true;
        usleep(50 * 1000);
    }
    return false;
}

// Waits (bounded) for the end; -1 when it did not end on its own, after
// which it is killed.
int wait_for_end(const Spawned& sp) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(sp.pid, &st, WNOHANG) == sp.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(50 * 1000);
    }
    kill(sp.pid, SIGKILL);
    waitpid(sp.pid, nullptr, 0);
    return -1;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Each expected line appears, in this order, among the lines of `text`
// (other lines may come between). Returns the first one missing, or "".
std::string missing_in_order(const std::string& text, const std::vector<std::string>& expected) {
    const auto lines = lines_of(text);
    size_t at = 0;
    for (const auto& e : expected) {
        while (at < lines.size() && lines[at] != e) ++at;
        if (at == lines.size()) return e;
        ++at;
    }
    return "";
}

// A one-track raw disc with an ISO9660 volume "KESTRIX BOOT" and its cue sheet.
// With `boot_serial`, a SYSTEM.CNF that names it (the titles' serial is SLUS-00001).
fs::path write_boot_disc(const fs::path& folder, const std::string& name, bool boot_serial = false) {
    fs::create_directories(folder);
    kxtest::IsoBuilder builder("KESTRIX BOOT");
    builder.add_text("README.TXT", "hello\n");
    if (boot_serial) builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
    kxtest::IsoImage iso = builder.build();
    kxtest::write_raw_image(folder / (name + ".bin"), iso.user);
    const fs::path cue = folder / (name + ".cue");
    kxtest::write_text(cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue;
}

// A title configuration with a program file; `extra` goes into [game].
fs::path write_title(const fs::path& folder, const std::string& extra, const std::string& tables = "") {
    fs::create_directories(folder / ".git");
    kxtest::write_bytes(folder / "main.exe", kxtest::psx_exe(2048, 7));
    const fs::path toml = folder / "game.toml";
    kxtest::write_text(toml, "[game]\nname = \"Boot Demo\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\n" + extra +
                                 "[didezoiler]\nseeds = \"seeds.toml\"\n" + tables);
    return toml;
}

class BootProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(built_program())) GTEST_SKIP() << "program not built at " << built_program();
        if (!fs::exists(test_rom())) GTEST_SKIP() << "test ROM not built at " << test_rom();
    }
    kxtest::TempDir dir;
};

// The whole road: the test ROM boots as the BIOS with a generated disc in the
// drive, reads the disc's volume descriptor through the drive's registers,
// prints it, draws a picture and reads it back, and the run ends on the timer.
// The ROM needs a few guest frames for the read; the timer is wall time, so
// it leaves room for a loaded machine.
// The game window takes "--window-title", else the title configuration's
// window_title, else the title's name.
TEST(GameWindowTitle, CommandLineThenConfigurationThenName) {
    const struct {
        const char* name;
        const char* given;       // --window-title; null: none
        const char* configured;  // window_title in game.toml; null: none
        const char* title_name;
        std::string expected;
    } cases[] = {
        {"command line", "Left seat", "From toml", "Demo", "Left seat"},
        {"configured", nullptr, "From toml", "Demo", "From toml"},
        {"title name", nullptr, nullptr, "Demo", "Demo"},
        {"nothing named", nullptr, nullptr, "", TitleStartup{}.window_title},
    };
    for (const auto& c : cases) {
        StartupRun run;
        if (c.given) run.req.window_title = c.given;
        if (c.configured) {
            run.title.window_title = c.configured;
            run.title.window_title_given = true;
        }
        run.title.name = c.title_name;
        EXPECT_EQ(game_window_title(run), c.expected) << c.name;
    }
}

TEST_F(BootProcessTest, TestRomBootsHeadlessWithADiscAndEndsOnTheTimer) {
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const BootRun r = run_program(dir.path(), {"--headless", "--bios", test_rom().string(), "--disc", disc.string()},
                                    {"PSX_EXIT_AFTER_MS=2500"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = {
        "kestrix runtime: loading BIOS from " + test_rom().string(),
        "kestrix: renderer backend requested: opengl (headless)",
        "kestrix: runtime disc roster registered=0 selected=0",
        "kestrix: disc region  (serial )",  // no SYSTEM.CNF on the generated disc
        "kestrix: headless frontend enabled",
        "kestrix: bios_backend=LLE (didezoiled BIOS)  bios_boot=LLE (real intro)  image=interpreter",
        "kestrix runtime: executing from PC=0xBFC00000",
        "kestrix: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)",
        "kestrix: will exit after 2500 ms (PSX_EXIT_AFTER_MS)",
        "kestrix: PSX_EXIT_AFTER_MS reached, exiting",
    };
    EXPECT_EQ(missing_in_order(r.out, out), "") << r.out;
    const std::vector<std::string> tty = {
        "tty: kestrix test rom",
        "tty: cd: CD001 KESTRIXBOOT",
        "tty: gpu: 001F 03E0 2000",
    };
    EXPECT_EQ(missing_in_order(r.err, tty), "") << r.err;
    EXPECT_EQ(r.err.find("start refused"), std::string::npos) << r.err;
    RecordProperty("wall_seconds", std::to_string(r.seconds));

    // Without a disc the ROM finds the drive empty and still draws.
    const BootRun empty = run_program(dir.path(), {"--headless", "--bios", test_rom().string()},
                                        {"PSX_EXIT_AFTER_MS=0"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(missing_in_order(empty.err, {"tty: cd: no disc", "tty: gpu: 001F 03E0 2000"}), "") << empty.err;
}

// The lines of a windowed run of the test ROM, in order.
// `by_timer`: the run is ended by its timer rather than by a signal.
std::vector<std::string> windowed_lines(const std::string& backend, bool by_timer = true) {
    std::vector<std::string> lines = {
        "kestrix: renderer backend requested: " + backend,
        "kestrix: window mode = windowed (settings)",
        "kestrix runtime: executing from PC=0xBFC00000",
    };
    if (by_timer) lines.push_back("kestrix: PSX_EXIT_AFTER_MS reached, exiting");
    return lines;
}

// A windowed run on SDL's dummy video driver: the window, the software
// presenter and audio open without a display, the ROM runs and the timer ends
// the run through the ordered shutdown with status 0.
TEST_F(BootProcessTest, WindowedRunOnTheDummyDriverEndsOnTheTimer) {
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const BootRun r = run_program(
        dir.path(), {"--no-launcher", "--renderer", "software", "--bios", test_rom().string(), "--disc", disc.string()},
        {"PSX_EXIT_AFTER_MS=1500"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(missing_in_order(r.out, windowed_lines("software")), "") << r.out;
    EXPECT_FALSE(has_line(r.out, "kestrix: headless frontend enabled")) << r.out;
    EXPECT_NE(r.out.find("kestrix: present cadence: "), std::string::npos) << r.out;
    EXPECT_EQ(missing_in_order(r.err, {"tty: cd: CD001 KESTRIXBOOT", "tty: gpu: 001F 03E0 2000"}), "") << r.err;
    EXPECT_EQ(r.err.find("start refused"), std::string::npos) << r.err;
}

// The launcher, scripted as the user would choose: play with a BIOS and a
// disc remembers both, saves settings.toml and boots them; closing it ends
// the run with nothing remembered.
TEST_F(BootProcessTest, ScriptedLauncherPlaysOrCloses) {
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const fs::path user = dir.path() / "user";
    const fs::path script = dir.path() / "play.txt";
    std::ofstream(script) << "result=0\nbios=" << test_rom().string() << "\ndisc=" << disc.string() << "\n";
    const std::vector<std::string> env = {"PSX_LAUNCHER_SCRIPT=" + script.string(),
                                          "KESTRIX_BIOS_DIR=" + (dir.path() / "shared").string()};
    // The ROM's read of the disc, not a time, ends the boot: a loaded
    // machine reaches it late.
    const Spawned sp = spawn_program(dir.path(), {"--launcher", "--renderer", "software"}, env);
    ASSERT_GT(sp.pid, 0);
    const bool read =
        wait_while_running(sp, [&] { return has_line(read_text(sp.err), "tty: cd: CD001 KESTRIXBOOT"); });
    kill(sp.pid, SIGTERM);
    BootRun r;
    r.status = wait_for_end(sp);
    r.out = read_text(sp.out);
    r.err = read_text(sp.err);
    EXPECT_TRUE(read) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "kestrix runtime: loading BIOS from " + fs::weakly_canonical(test_rom()).string()))
        << r.out;
    const std::string report = read_text(user / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << report;
    EXPECT_TRUE(fs::exists(user / "bios.cfg"));
    EXPECT_TRUE(fs::exists(user / "disc.cfg"));
    EXPECT_TRUE(fs::exists(user / "settings.toml"));

    const fs::path closed = dir.path() / "closed";
    fs::create_directories(closed);
    std::ofstream(closed / "close.txt") << "result=1\nbios=" << test_rom().string() << "\n";
    r = run_program(closed, {"--launcher"}, {"PSX_LAUNCHER_SCRIPT=" + (closed / "close.txt").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "kestrix: launcher closed; exiting.")) << r.err;
    EXPECT_EQ(r.out.find("kestrix runtime: loading BIOS"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(closed / "user" / "bios.cfg"));
    EXPECT_FALSE(fs::exists(closed / "user" / "disc.cfg"));
    EXPECT_TRUE(fs::exists(closed / "user" / "settings.toml"));
}

// A match started from the launcher that ends before the guest runs (this
// build has no match transport) goes back to the launcher in the same
// process; playing there boots the ROM again without the first boot's work,
// and closing it ends the program cleanly.
TEST_F(BootProcessTest, LauncherMatchReturnsToTheLobbyAndRematches) {
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const std::string match = "result=0\nbios=" + test_rom().string() + "\ndisc=" + disc.string() +
                              "\nnetplay=127.0.0.1:70000 127.0.0.1:7001\n";
    struct Case {
        const char* name;
        const char* lobby;  // the second window's script
        bool rematch;
    };
    const Case cases[] = {
        {"play", "result=0\n", true},
        {"close", "result=1\n", false},
    };
    for (const Case& c : cases) {
        const fs::path cwd = dir.path() / c.name;
        fs::create_directories(cwd);
        const fs::path script = cwd / "script.txt";
        std::ofstream(script) << match << "---\n" << c.lobby;
        const BootRun r = run_program(cwd, {"--launcher", "--renderer", "software"},
                                        {"PSX_LAUNCHER_SCRIPT=" + script.string(), "PSX_EXIT_AFTER_MS=2500",
                                         "KESTRIX_BIOS_DIR=" + (cwd / "shared").string()});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        // The launch binds no port, so the match does not start.
        EXPECT_EQ(missing_in_order(r.err, {"kestrix: launcher netplay slot=0 slots=2 mask=0x0 "
                                           "bind=127.0.0.1:70000 peer=127.0.0.1:7001 session=1",
                                           "kestrix: netplay start failed (-3) — Netplay could not start: "
                                           "\"127.0.0.1:70000\" is not an address and a port to listen on. "
                                           "(slot=0 bind=127.0.0.1:70000 peer=127.0.0.1:7001)"}),
                  "")
            << c.name << "\n" << r.err;
        EXPECT_TRUE(has_line(r.out, "kestrix: netplay ended (netplay_start_failed) — returning to lobby"))
            << c.name << "\n" << r.out;
        EXPECT_FALSE(has_line(r.err, "kestrix: start refused (netplay_start)")) << r.err;
        // The match never reached the guest.
        const std::string rom = "kestrix runtime: loading BIOS from " + fs::weakly_canonical(test_rom()).string();
        const auto lines = lines_of(r.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), rom), 1) << c.name << "\n" << r.out;
        EXPECT_TRUE(fs::exists(cwd / "user" / "settings.toml")) << c.name;
        EXPECT_EQ(has_line(r.out, "kestrix: rematch from lobby (netplay=0)"), c.rematch) << c.name << "\n" << r.out;
        if (!c.rematch) {
            EXPECT_EQ(r.err.find("tty: "), std::string::npos) << r.err;  // no guest ran
            continue;
        }
        EXPECT_EQ(missing_in_order(r.out, {rom, "kestrix: rematch from lobby (netplay=0)", rom + " (rematch)",
                                           "kestrix runtime: executing from PC=0xBFC00000",
                                           "kestrix: PSX_EXIT_AFTER_MS reached, exiting"}),
                  "")
            << r.out;
        EXPECT_EQ(missing_in_order(r.err, {"tty: cd: CD001 KESTRIXBOOT"}), "") << r.err;
        // The rematch activates its BIOS as a rematch; the run keeps the timer
        // the first boot armed.
        const std::string timer = "kestrix: will exit after 2500 ms (PSX_EXIT_AFTER_MS)";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), timer), 1) << r.out;
        EXPECT_NE(r.out.find("kestrix: rematch BIOS activated id="), std::string::npos) << r.out;
    }
}

// What the screen shows, sampled: pixels of the ROM's three colours and the
// centre of the red and green ones.
struct ScreenColours {
    bool read = false;
    long blue = 0, red = 0, green = 0;
    double red_x = 0, red_y = 0, green_x = 0, green_y = 0;
};

uint32_t be32(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint32_t(uint8_t(d[at + 3]));
}

// Reads the X server's screen as the virtual server keeps it in a file (X
// window dump layout, 32 bits per pixel) and counts the ROM's colours.
ScreenColours read_screen(const fs::path& file) {
    ScreenColours c;
    const std::string d = read_text(file);
    if (d.size() < 100) return c;
    const uint64_t header = be32(d, 0), width = be32(d, 16), height = be32(d, 20), order = be32(d, 28);
    const uint64_t bpp = be32(d, 44), stride = be32(d, 48), colours = be32(d, 76);
    if (be32(d, 4) != 7 || bpp != 32 || width == 0 || width > 8192 || height == 0 || height > 8192 ||
        stride < width * 4 || colours > 65536)
        return c;
    const uint64_t pixels = header + colours * 12;
    if (pixels + stride * height > d.size()) return c;
    c.read = true;
    for (uint64_t y = 0; y < height; y += 2) {
        for (uint64_t x = 0; x < width; x += 2) {
            const size_t at = size_t(pixels + y * stride + x * 4);
            const uint32_t v = order == 0 ? uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
                                                uint32_t(uint8_t(d[at + 2])) << 16
                                          : be32(d, at) & 0xFFFFFFu;
            const int r = int(v >> 16 & 0xFF), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            if (r > 200 && g < 40 && b < 40) {
                ++c.red;
                c.red_x += double(x);
                c.red_y += double(y);
            } else if (g > 200 && r < 40 && b < 40) {
                ++c.green;
                c.green_x += double(x);
                c.green_y += double(y);
            } else if (r < 16 && g < 16 && b >= 0x30 && b <= 0x50) {
                ++c.blue;
            }
        }
    }
    if (c.red) c.red_x /= double(c.red), c.red_y /= double(c.red);
    if (c.green) c.green_x /= double(c.green), c.green_y /= double(c.green);
    return c;
}

// The ROM's picture: a dark blue fill, a red triangle of about a fifth of
// the screen and a small green rectangle up and left of it.
bool shows_rom_picture(const ScreenColours& c) {
    if (!c.read || c.blue == 0 || c.red == 0 || c.green == 0) return false;
    const double red_share = double(c.red) / double(c.blue + c.red + c.green);
    const double green_to_red = double(c.green) / double(c.red);
    return red_share > 0.15 && red_share < 0.30 && green_to_red > 0.04 && green_to_red < 0.12 &&
           c.green_x < c.red_x && c.green_y < c.red_y;
}

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream in(path ? path : "");
    for (std::string part; std::getline(in, part, ':');)
        if (!part.empty() && access((fs::path(part) / name).c_str(), X_OK) == 0) return true;
    return false;
}

struct WindowedRun {
    BootRun result;
    ScreenColours seen;
};

std::vector<pid_t> processes_tagged(const std::string& tag) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string env = read_text(e.path() / "environ");
        if (env.find(tag) != std::string::npos) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

// The program itself, not the wrapper or X server that share its tag.
bool is_the_program(pid_t p) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(p) / "exe", ec);
    return !ec && exe == fs::canonical(built_program(), ec);
}

// Runs the test ROM in a real window under a virtual X server, reading the
// server's screen while the run goes on until it shows the ROM's picture;
// then the program is asked to end, as a player's SIGTERM would. The timer
// only ends a run that never shows it, so a slow machine gets there too.
WindowedRun run_under_xvfb(const fs::path& cwd, const std::vector<std::string>& args,
                           std::vector<std::string> env) {
    const fs::path fb = cwd / "fb";
    fs::create_directories(fb);
    const fs::path screen = fb / "Xvfb_screen0";
    const std::string tag = "KX_RUN_END_TAG=xvfb-" + std::to_string(getpid()) + "-" + cwd.filename().string();
    env.push_back(tag);
    env.push_back("PSX_EXIT_AFTER_MS=120000");
    const Spawned sp =
        spawn_program(cwd, args, env, {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -fbdir " + fb.string()});
    WindowedRun w;
    if (sp.pid <= 0) return w;
    bool asked = false;
    for (;;) {
        w.result = finish_program(sp, false);
        if (w.result.status != -2) break;
        if (!shows_rom_picture(w.seen)) w.seen = read_screen(screen);
        if (shows_rom_picture(w.seen) && !asked) {
            for (const pid_t p : processes_tagged(tag))
                if (is_the_program(p))
                    asked = kill(p, SIGTERM) == 0 || asked;
        }
        usleep(100 * 1000);
    }
    return w;
}

std::string describe(const ScreenColours& seen) {
    std::ostringstream out;
    out << "blue " << seen.blue << " red " << seen.red << " green " << seen.green << " red at " << seen.red_x << ","
        << seen.red_y << " green at " << seen.green_x << "," << seen.green_y;
    return out.str();
}

// A real window under a virtual X server: the OpenGL renderer comes up on
// Mesa (or, where the server has no OpenGL, falls back to the software
// presenter), the ROM's picture is presented every VBlank and is read off the
// server's screen while the run goes on, and a SIGTERM then ends the run with
// status 0.
TEST_F(BootProcessTest, WindowedRunUnderXvfbPresentsTheRomPicture) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const WindowedRun w = run_under_xvfb(
        dir.path(), {"--no-launcher", "--bios", test_rom().string(), "--disc", disc.string()},
        {"SDL_VIDEODRIVER=x11"});
    const BootRun& r = w.result;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(missing_in_order(r.out, windowed_lines("opengl", false)), "") << r.out;
    EXPECT_TRUE(has_line(r.out, "kestrix: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture "
                                "window, GPU copy/upload)") ||
                has_line(r.out, "kestrix: OpenGL context unavailable; software renderer fallback at 1x (was 1x, "
                                "software maximum 4x)"))
        << r.out;
    EXPECT_EQ(missing_in_order(r.err, {"tty: cd: CD001 KESTRIXBOOT", "tty: gpu: 001F 03E0 2000"}), "") << r.err;
    EXPECT_TRUE(w.seen.read) << "the virtual screen was never readable";
    EXPECT_TRUE(shows_rom_picture(w.seen)) << describe(w.seen);
}

// The same on the Vulkan renderer, on Mesa's software Vulkan driver: the ROM
// draws through the Vulkan backend and its window shows the ROM's picture.
TEST_F(BootProcessTest, VulkanRunUnderXvfbPresentsTheRomPicture) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (!fs::exists(icd)) GTEST_SKIP() << "no lavapipe driver at " << icd;
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const WindowedRun w = run_under_xvfb(
        dir.path(),
        {"--no-launcher", "--renderer", "vulkan", "--bios", test_rom().string(), "--disc", disc.string()},
        {"SDL_VIDEODRIVER=x11", "VK_DRIVER_FILES=" + icd, "VK_ICD_FILENAMES=" + icd});
    const BootRun& r = w.result;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(missing_in_order(r.out, windowed_lines("vulkan", false)), "") << r.out;
    EXPECT_TRUE(has_line(r.out, "kestrix: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"))
        << r.out;
    EXPECT_EQ(r.out.find("software renderer fallback"), std::string::npos) << r.out;
    EXPECT_EQ(missing_in_order(r.err, {"tty: cd: CD001 KESTRIXBOOT", "tty: gpu: 001F 03E0 2000"}), "") << r.err;
    EXPECT_TRUE(w.seen.read) << "the virtual screen was never readable";
    EXPECT_TRUE(shows_rom_picture(w.seen)) << describe(w.seen);
}

// Every start refusal this build can reach ends with its code, status 1 and
// no guest run.
TEST_F(BootProcessTest, RefusalsEndTheRunWithTheirCode) {
    const fs::path disc = write_boot_disc(dir.path(), "boot");
    const fs::path title = write_title(dir.path() / "t", "");
    const fs::path cache_title = write_title(dir.path() / "c", "", "[runtime]\noverlay_cache = true\n");
    const std::string rom = test_rom().string();
    const fs::path store = dir.path() / "prog" / "overlay_toolchain" / "compiler-store.sha256";
    fs::create_directories(store.parent_path());
    std::ofstream(store) << "not a digest\n";
    const std::string store_refusal = "kestrix: overlay cache init failed: shared overlay compiler unavailable or "
                                      "corrupt: " + store.string() +
                                      "; re-run the Velmora with --repair-shared-toolchain, or rebuild as portable";
    const fs::path small_bios = dir.path() / "small.bin";
    kxtest::write_bytes(small_bios, std::vector<uint8_t>(1000, 0));
    struct Case {
        const char* code;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* line;  // a line of standard error before the refusal, or null
    };
    const Case cases[] = {
        // The interpreting module takes any 512 KiB image, so a BIOS that cannot
        // be used is refused while it is resolved.
        // A named BIOS that is refused says why, and not "no BIOS selected".
        {"no_bios", {"--headless", "--bios", (dir.path() / "none.bin").string()}, {}, "Check the path given to --bios."},
        {"no_bios", {"--headless", "--bios", small_bios.string()}, {},
         "This build accepts: any 512 KiB PlayStation BIOS image (through the interpreter)."},
        {"no_bios", {"--headless", "--bios", ""}, {}, "kestrix: no BIOS selected; exiting."},
        {"no_disc", {"--headless", "--game", title.string(), "--bios", rom}, {}, "kestrix: no disc image selected; exiting."},
        // The overlay set-up refuses a shared compiler store beside the program.
        {"overlay_cache", {"--headless", "--game", cache_title.string(), "--bios", rom, "--disc", disc.string()},
         {"APPIMAGE=" + (dir.path() / "prog" / "kestrix.AppImage").string()}, store_refusal.c_str()},
        // A match runs without mods; without a disc it cannot be checked.
        {"netplay_disc", {"--headless", "--bios", rom}, {"PSX_NETPLAY=1"},
         "kestrix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)"},
        {"no_disc", {"--headless", "--bios", rom, "--disc", (dir.path() / "gone.cue").string()}, {},
         "kestrix: no disc image selected; exiting."},
        // A windowed run on a system whose video cannot start.
        {"video_init", {"--no-launcher", "--bios", rom}, {"SDL_VIDEODRIVER=kx-no-such-driver"}, nullptr},
    };
    for (const auto& c : cases) {
        const BootRun r = run_program(dir.path(), c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.code << "\n" << r.err;
        EXPECT_TRUE(has_line(r.err, std::string("kestrix: start refused (") + c.code + ")")) << c.code << "\n" << r.err;
        if (c.line) {
            EXPECT_TRUE(has_line(r.err, c.line)) << c.code << "\n" << r.err;
        }
        const bool nothing_named = c.line && std::string(c.line) == "kestrix: no BIOS selected; exiting.";
        if (std::string(c.code) == "no_bios" && !nothing_named) {
            EXPECT_FALSE(has_line(r.err, "kestrix: no BIOS selected; exiting.")) << r.err;
        }
        EXPECT_FALSE(has_line(r.out, "kestrix runtime: executing from PC=0xBFC00000")) << c.code;
        EXPECT_EQ(r.err.find("tty: "), std::string::npos) << c.code;
    }
}

// A disc named on the command line that cannot be read is told once, as a
// notice, and the run is refused rather than booting an empty drive.
TEST_F(BootProcessTest, MissingNamedDiscIsOneNoticeAndNoBoot) {
    const fs::path gone = dir.path() / "gone.cue";
    const BootRun r =
        run_program(dir.path(), {"--headless", "--bios", test_rom().string(), "--disc", gone.string()}, {});
    EXPECT_EQ(r.status, 1);
    const std::string notice = "Disc Image Not Found: ";
    const size_t at = r.err.find(notice);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Selected path:\n" + gone.string()), std::string::npos) << r.err;
    EXPECT_TRUE(has_line(r.err, "kestrix: start refused (no_disc)")) << r.err;
    EXPECT_FALSE(has_line(r.out, "kestrix runtime: executing from PC=0xBFC00000"));
}

// Two programs of one multi-disc set share the memory-card folder: while one
// holds the folder's lock, the other is refused.
TEST_F(BootProcessTest, SecondProgramOfASetIsAlreadyRunning) {
    write_boot_disc(dir.path() / "t", "d1", true);
    write_boot_disc(dir.path() / "t", "d2", true);
    const fs::path title = write_title(dir.path() / "t", "discs = [\"d1.cue\", \"d2.cue\"]\n");
    const fs::path cards = dir.path() / "cards";
    fs::create_directories(cards);
    const int fd = ::open((cards / ".program-set.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> args = {"--headless", "--game", title.string(), "--bios", test_rom().string(),
                                           "--memcard-dir", cards.string()};
    BootRun r = run_program(dir.path(), args, {"PSX_EXIT_AFTER_MS=0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has_line(r.err, "kestrix: start refused (already_running)")) << r.err;
    EXPECT_NE(r.err.find("Already running: Another program of this game is running from this folder."),
              std::string::npos)
        << r.err;
    ::close(fd);

    // Once the other program is gone the set starts.
    r = run_program(dir.path(), args, {"PSX_EXIT_AFTER_MS=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "kestrix runtime: executing from PC=0xBFC00000")) << r.out;
}

// Scripted input that cannot be honoured ends the run with status 2 before
// the guest starts.
TEST_F(BootProcessTest, InputRoutesThatCannotRunEndWithStatusTwo) {
    const std::string rom = test_rom().string();
    const std::vector<std::string> envs[] = {
        {"PSX_INPUT_ROUTE_FILE="},
        {"PSX_INPUT_ROUTE_FILE=" + (dir.path() / "route.txt").string()},
    };
    for (const auto& env : envs) {
        const BootRun r = run_program(dir.path(), {"--headless", "--bios", rom}, env);
        EXPECT_EQ(r.status, 2) << env[0] << "\n" << r.err;
        EXPECT_TRUE(has_line(r.err, "kestrix: prestart input route rejected")) << r.err;
        EXPECT_FALSE(has_line(r.out, "kestrix runtime: executing from PC=0xBFC00000"));
    }
    const BootRun rec = run_program(dir.path(), {"--headless", "--bios", rom},
                                      {"PSX_INPUT_ROUTE_RECORD=" + (dir.path() / "rec.txt").string()});
    EXPECT_EQ(rec.status, 2) << rec.err;
    EXPECT_FALSE(has_line(rec.out, "kestrix runtime: executing from PC=0xBFC00000"));
}

// PSX_LOAD_SLOT: only 0..11 is staged, with a title configuration and on a
// plain BIOS-and-disc boot alike.
TEST_F(BootProcessTest, LoadSlotRules) {
    const fs::path disc = write_boot_disc(dir.path() / "t", "d1", true);
    const fs::path title = write_title(dir.path() / "t", "discs = [\"d1.cue\"]\n");
    struct Case {
        const char* value;
        const char* line;
    };
    const Case cases[] = {
        {"12", "kestrix: PSX_LOAD_SLOT=12 ignored (expected 0..11)"},
        {"3x", "kestrix: PSX_LOAD_SLOT=3x ignored (expected 0..11)"},
        {"-1", "kestrix: PSX_LOAD_SLOT=-1 ignored (expected 0..11)"},
        {"3", "kestrix: PSX_LOAD_SLOT=3 staged"},
    };
    for (const auto& c : cases) {
        const BootRun r = run_program(dir.path(), {"--headless", "--game", title.string(), "--bios", test_rom().string()},
                                        {std::string("PSX_LOAD_SLOT=") + c.value, "PSX_EXIT_AFTER_MS=0"});
        EXPECT_EQ(r.status, 0) << c.value << "\n" << r.err;
        EXPECT_TRUE(has_line(r.err, c.line) || has_line(r.out, c.line)) << c.value << "\n" << r.out << r.err;
    }
    const BootRun plain = run_program(
        dir.path(), {"--headless", "--bios", test_rom().string(), "--disc", disc.string()},
        {"PSX_LOAD_SLOT=3", "PSX_EXIT_AFTER_MS=0"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(has_line(plain.out, "kestrix: PSX_LOAD_SLOT=3 staged")) << plain.out << plain.err;
    // A run without a window does not name a window mode.
    EXPECT_EQ(plain.out.find("window mode"), std::string::npos) << plain.out;
}

// A ROM whose first instruction returns out of the top-level dispatch: the
// normal end writes the exit trace and its closing lines; PSX_EXIT_HALT
// turns it into a halt (with no debug server listening, the process ends).
TEST_F(BootProcessTest, NormalEndAndExitHalt) {
    std::vector<uint8_t> rom(512 * 1024, 0);
    const uint8_t jr_ra[4] = {0x08, 0x00, 0xE0, 0x03};
    std::copy(jr_ra, jr_ra + 4, rom.begin());
    const fs::path rom_path = dir.path() / "return.bin";
    kxtest::write_bytes(rom_path, rom);
    struct Case {
        const char* halt;
        int status;
    };
    for (const Case c : {Case{nullptr, 0}, Case{"0", 0}, Case{"1", 1}}) {
        const fs::path cwd = dir.path() / (c.halt ? std::string("halt") + c.halt : std::string("plain"));
        fs::create_directories(cwd);
        std::vector<std::string> env;
        if (c.halt) env.push_back(std::string("PSX_EXIT_HALT=") + c.halt);
        const BootRun r = run_program(cwd, {"--headless", "--bios", rom_path.string()}, env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string trace = read_text(cwd / "user" / "psx_cps_exit_trace.json");
        EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",\n", 0), 0u) << trace;
        const bool halted = c.status != 0;
        EXPECT_EQ(has_line(r.err, "FATAL: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)"),
                  halted)
            << r.err;
        EXPECT_EQ(has_line(r.out, "kestrix runtime: execution completed, PC=0x00000000"), !halted) << r.out;
        EXPECT_EQ(r.out.find("kestrix runtime: [slice diag] slice_fired=0 ") != std::string::npos, !halted) << r.out;
    }
}

// A virtual X server on a display number it picks itself, stopped when the
// object goes.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Processes whose environment holds `tag` (the program and anything it
// started), other than zombies.

// Children of `parent` that are alive.
bool has_child(pid_t parent) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream stat(read_text(e.path() / "stat"));
        std::string pid, comm, state;
        long ppid = 0;
        stat >> pid >> comm >> state >> ppid;
        if (ppid == parent && state != "Z") return true;
    }
    return false;
}

// A run that waits on something other than the guest (a start-up message box
// under a real X server, or a halt after a guest BREAK with the debug server
// answering) still ends on the first SIGTERM or on the exit timer, with
// status 0 as either cause gives, and leaves no process of its own behind.
TEST_F(BootProcessTest, BoxesAndHaltsEndOnASignalOrTheTimer) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const VirtualDisplay x("1024x768x24");
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    std::vector<uint8_t> rom(512 * 1024, 0);
    const uint8_t brk[4] = {0x0D, 0x00, 0x00, 0x00};  // BREAK at the reset vector
    std::copy(brk, brk + 4, rom.begin());
    const fs::path break_rom = dir.path() / "break.bin";
    kxtest::write_bytes(break_rom, rom);

    struct Case {
        const char* what;
        bool halt;   // else a box
        bool timer;  // else SIGTERM
    };
    const Case cases[] = {
        {"box, signal", false, false},
        {"box, timer", false, true},
        {"halt, signal", true, false},
        {"halt, timer", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cwd = dir.path() / ("run" + std::to_string(++n));
        fs::create_directories(cwd);
        const std::string tag = "KX_RUN_END_TAG=" + std::to_string(getpid()) + "-" + std::to_string(n);
        std::vector<std::string> env = {tag, "SDL_VIDEODRIVER=x11", "DISPLAY=" + x.name(),
                                        c.timer ? "PSX_EXIT_AFTER_MS=3000" : "PSX_EXIT_AFTER_MS=600000"};
        if (c.halt) env.push_back("PSX_DEBUG_SERVER=1");
        Spawned sp;
        bool waiting = false;
        // The debug port is chosen before the program binds it, and another
        // program may take it in between: a refused bind is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<std::string> args;
            if (c.halt) {
                args = {"--headless", "--bios", break_rom.string(), "--debug-port",
                        std::to_string(kxdbg::free_port())};
            } else {
                // The missing disc is told in a box before the start is refused.
                args = {"--no-launcher", "--bios", test_rom().string(), "--disc", (cwd / "gone.cue").string()};
            }
            sp = spawn_program(cwd, args, env);
            ASSERT_GT(sp.pid, 0);
            const auto bind_refused = [&] {
                return c.halt && (read_text(sp.out) + read_text(sp.err)).find("kestrix: debug server bind(") !=
                                     std::string::npos;
            };
            waiting = wait_while_running(sp, [&] {
                if (!c.halt) return has_child(sp.pid);
                return bind_refused() || read_text(sp.err).find("emulation halted") != std::string::npos;
            });
            if (!bind_refused()) break;
            kill(sp.pid, SIGTERM);
            wait_for_end(sp);
            waiting = false;
        }
        if (!waiting) {
            wait_for_end(sp);
            FAIL() << "never reached the " << (c.halt ? "halt" : "box") << "\n" << read_text(sp.out) << read_text(sp.err);
        }
        if (!c.timer) kill(sp.pid, SIGTERM);
        const int status = wait_for_end(sp);
        const std::string out = read_text(sp.out), err = read_text(sp.err);
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_EQ(has_line(out, "kestrix: PSX_EXIT_AFTER_MS reached, exiting"), c.timer) << out;
        const std::string report = read_text(cwd / "user" / "psx_last_run_report.json");
        if (!c.halt) {
            const std::string origin = c.timer ? "exit_after_ms" : "signal_sigterm";
            EXPECT_NE(report.find("\"exit_origin\": \"" + origin + "\""), std::string::npos) << report;
        }
        std::vector<pid_t> left;
        for (int i = 0; i < 40; ++i) {
            left = processes_tagged(tag);
            if (left.empty()) break;
            usleep(50 * 1000);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the run outlived it, first " << left[0];
        for (const pid_t p : left) kill(p, SIGKILL);
    }
}

}  // namespace
