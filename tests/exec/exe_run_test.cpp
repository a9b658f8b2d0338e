// End-to-end runs of guest programs and the test ROM through kx-exe-run:
// the interpreting BIOS module under the guest scheduler, with interrupts,
// the BIOS console calls, the GTE and the GPU.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "exec/mips_encode.h"
#include "support/byte_fields.h"
#include "support/child_env.h"
#include "support/config_fixtures.h"
#include "support/elf_symbols.h"
#include "support/png_read.h"
#include "support/xvfb_display.h"

namespace {

// The test program's own folder: two suites running at once (or two test
// programs of one) must not write the same picture in the shared /tmp.
std::string own_dir() { return std::filesystem::current_path().string(); }

struct Result {
    int status = -1;
    std::string out;  // standard output and standard error, interleaved
};

// Runs kx-exe-run with the arguments (and NAME=VALUE entries added to the
// environment); gives up after `seconds`.
Result run_tool(const std::vector<std::string>& args, unsigned seconds = 60,
                const std::vector<std::string>& env = {}) {
    Result r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const std::string tool = std::string(KX_TOOLS_DIR) + "/kx-exe-run";
    kxtest::ChildEnv child(env);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        alarm(seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(tool.c_str(), argv.data(), child.envp());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string guest(const std::string& name) { return std::string(KX_GUEST_DIR) + "/" + name; }

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

uint32_t symbol(const std::string& program, const std::string& name) {
    auto syms = kx_elf_symbols(guest(program + ".elf"));
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

// The words of the dump that starts at addr ("XXXXXXXX: w w w w" lines).
std::vector<uint32_t> dumped(const std::string& out, uint32_t addr, size_t count) {
    std::vector<uint32_t> words;
    std::istringstream in(out);
    std::string line;
    uint32_t next = addr;
    while (std::getline(in, line) && words.size() < count) {
        char head[16];
        std::snprintf(head, sizeof head, "%08X:", next);
        if (line.rfind(head, 0) != 0) continue;
        std::istringstream words_in(line.substr(9));
        std::string w;
        while (words_in >> w) {
            words.push_back(uint32_t(std::stoul(w, nullptr, 16)));
            next += 4;
        }
    }
    return words;
}

// Compares a PNG the tool wrote with a golden under the fixtures; on a
// difference keeps what it got beside the golden as NAME.got.png.
void expect_golden_png(const std::string& path, const std::string& golden_rel, int want_w, int want_h,
                       std::vector<uint8_t>& got) {
    const std::string golden = std::string(KX_FIXTURE_DIR) + "/" + golden_rel;
    int gw = 0, gh = 0, w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(test_read_png_rgb(path, w, h, got)) << path;
    ASSERT_EQ(w, want_w);
    ASSERT_EQ(h, want_h);
    const std::string keep = golden.substr(0, golden.size() - 4) + ".got.png";
    if (!test_read_png_rgb(golden, gw, gh, want) || got != want) {
        std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
        size_t first = 0;
        while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
        ADD_FAILURE() << golden << " differs first at pixel (" << (first / 3) % size_t(w) << ", "
                      << (first / 3) / size_t(w) << "); wrote " << keep;
    }
}

TEST(ExeRun, ProgramTakesVBlankInterruptsAndRunsToItsEnd) {
    const uint32_t results = symbol("vblank_irq", "irq_results");
    ASSERT_NE(results, 0u);
    const Result r = run_tool({guest("vblank_irq.exe"), "--frames", "30", "--dump", hex(results) + ":16"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tty: vblank test start\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: vblank test done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stop: the guest executed BREAK"), std::string::npos) << r.out;
    const auto w = dumped(r.out, results, 4);
    ASSERT_EQ(w.size(), 4u) << r.out;
    EXPECT_GE(w[0], 3u);                     // VBlanks the handler counted
    EXPECT_EQ(w[1], 2584u);                  // fib(18), recursing while interrupts ran
    EXPECT_EQ(w[2], 0x600DF00Du);            // got past the wait
    EXPECT_EQ(w[3] & 0x47Cu, 0x400u);        // interrupt pending in IP2, code 0
}

TEST(ExeRun, TestRomBootsThroughTheModule) {
    const Result r = run_tool({"--bios", guest("testrom.bin"), "--frames", "2", "--dump", "0x80000200:8"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(interpreter, CRC "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: kestrix test rom\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stop: the frames were run at 80030000 after 2 frames"), std::string::npos) << r.out;
    EXPECT_EQ(dumped(r.out, 0x80000200u, 2), (std::vector<uint32_t>{0x7E57C0DEu, 17u})) << r.out;
}

TEST(ExeRun, TestRomHandsOverToTheProgramAtTheShellEntry) {
    const uint32_t results = symbol("vblank_irq", "irq_results");
    const Result r = run_tool({"--bios", guest("testrom.bin"), guest("vblank_irq.exe"), "--frames", "30",
                               "--dump", hex(results) + ":12"});
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t rom = r.out.find("tty: kestrix test rom\n");
    const size_t program = r.out.find("tty: vblank test done\n");
    ASSERT_NE(rom, std::string::npos) << r.out;
    ASSERT_NE(program, std::string::npos) << r.out;
    EXPECT_LT(rom, program);
    const auto w = dumped(r.out, results, 3);
    ASSERT_EQ(w.size(), 3u) << r.out;
    EXPECT_EQ(w[1], 2584u);
    EXPECT_EQ(w[2], 0x600DF00Du);
}

TEST(ExeRun, GteProgramThroughTheInterpreterLeavesExpectedResults) {
    const uint32_t failures = symbol("gte_ops", "gte_failures");
    const uint32_t results = symbol("gte_ops", "results");
    ASSERT_NE(failures, 0u);
    const Result r = run_tool({guest("gte_ops.exe"), "--regs", "--dump", hex(failures) + ":4", "--dump",
                               hex(results) + ":24"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dumped(r.out, failures, 1), std::vector<uint32_t>{0u}) << r.out;
    EXPECT_NE(r.out.find("v0=00000000"), std::string::npos) << r.out;
    // The first register moves: sign extension, IRGB from IR, LZCR, FLAG.
    const auto w = dumped(r.out, results, 6);
    ASSERT_EQ(w.size(), 6u) << r.out;
    EXPECT_EQ(w[0], 0xFFFF8000u);
    EXPECT_EQ(w[1], 0xF80u);
    EXPECT_EQ(w[2], 0x7FFFu);
    EXPECT_EQ(w[3], 31u);
    EXPECT_EQ(w[4], 0x80002000u);
    EXPECT_EQ(w[5], 0xFFFF9000u);
}

TEST(ExeRun, GpuProgramDrawsTheGoldenVram) {
    const std::string dir = own_dir();
    const std::string vram_png = dir + "/kx-gp0-vram.png", display_png = dir + "/kx-gp0-display.png";
    const Result r = run_tool({guest("gp0_draw.exe"), "--frames", "2", "--vram-png", vram_png, "--png", display_png});
    ASSERT_EQ(r.status, 0) << r.out;

    std::vector<uint8_t> got;
    expect_golden_png(vram_png, "render/sw/gp0_draw_vram.png", 1024, 512, got);

    // The displayed picture is VRAM's top-left 320x240 at 1x.
    std::vector<uint8_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(test_read_png_rgb(display_png, w, h, shown));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 5)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(shown[(size_t(y) * 320 + x) * 3 + c], got[(size_t(y) * 1024 + x) * 3 + c])
                    << x << "," << y;
}

// Programs that end waiting for ever, in "j ." or in a loop that calls a
// function at every turn, run their frames either way; only with idle
// skipping on is the wait skipped over.
TEST(ExeRun, IdleWaitsAreSkippedUnlessSwitchedOff) {
    struct Program {
        const char* name;
        const char* mark;
        uint32_t value;
    };
    struct Case {
        std::vector<std::string> extra;
        bool skips;
    };
    for (const Program& p : {Program{"idle_spin", "spin_mark", 0x5917u}, Program{"idle_call", "call_mark", 0xCA11u}}) {
        const uint32_t mark = symbol(p.name, p.mark);
        ASSERT_NE(mark, 0u) << p.name;
        for (const Case& c : {Case{{}, true}, Case{{"--no-idle-skip"}, false}}) {
            std::vector<std::string> args = {guest(std::string(p.name) + ".exe"), "--frames", "20", "--dump",
                                             hex(mark) + ":4"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const Result r = run_tool(args);
            EXPECT_EQ(r.status, 0) << p.name << "\n" << r.out;
            EXPECT_NE(r.out.find("after 20 frames"), std::string::npos) << r.out;
            EXPECT_EQ(dumped(r.out, mark, 1), std::vector<uint32_t>{p.value}) << r.out;
            EXPECT_EQ(r.out.find("idle: ") != std::string::npos, c.skips) << p.name << "\n" << r.out;
        }
    }
}

// Every guest program, run for 600 frames with idle skipping on and off,
// ends in the same state: registers, the stop line (its PC and cycle), all
// of RAM and VRAM. Two programs need what kx-exe-run does not give them:
// mod_hooks its plugin, bios_events a kernel that answers its event calls.
std::vector<std::string> guest_programs() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(KX_GUEST_DIR, ec))
        if (e.path().extension() == ".exe" && e.path().stem() != "mod_hooks" && e.path().stem() != "bios_events")
            names.push_back(e.path().stem());
    std::sort(names.begin(), names.end());
    return names;
}

class ExeRunIdleSkip : public ::testing::TestWithParam<std::string> {};

TEST_P(ExeRunIdleSkip, EndsInTheSameStateEitherWay) {
    const std::string name = GetParam();
    std::string state[2];
    std::string vram[2];
    for (int off = 0; off < 2; ++off) {
        const std::string png = own_dir() + "/kx-idle-" + name + (off ? "-off" : "-on") + ".png";
        std::vector<std::string> args = {guest(name + ".exe"), "--frames", "600", "--regs", "--dump",
                                         "0x80000000:0x200000", "--vram-png", png};
        if (off) args.push_back("--no-idle-skip");
        // 600 frames of the busiest programs take a while in an unoptimised
        // tree on a loaded machine.
        const Result r = run_tool(args, 140);
        ASSERT_EQ(r.status, 0) << name << (off ? " off" : " on") << "\n" << r.out.substr(0, 2000);
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("idle: ", 0) != 0 && line.rfind("tty: ", 0) != 0) state[off] += line + "\n";
        ASSERT_TRUE(base_read_file(png, vram[off], nullptr)) << png;
        std::remove(png.c_str());
    }
    EXPECT_EQ(state[0].substr(0, state[0].find('\n')), state[1].substr(0, state[1].find('\n')));
    EXPECT_TRUE(state[0] == state[1]) << name << ": registers or RAM differ";
    EXPECT_TRUE(vram[0] == vram[1]) << name << ": VRAM differs";
}

INSTANTIATE_TEST_SUITE_P(Programs, ExeRunIdleSkip, ::testing::ValuesIn(guest_programs()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// The second whole-machine program: its frames are driven by interrupts
// (VBlank, root counter 2, DMA completion); it waits in a loop that counts
// its turns down in a register, which idle skipping must leave as the turns
// would.
TEST(ExeRun, InterruptDrivenBenchmarkProgramDrawsEveryFrame) {
    const uint32_t stats = symbol("irq_frame_bench", "bench_stats");
    ASSERT_NE(stats, 0u);
    const Result r = run_tool({guest("irq_frame_bench.exe"), "--frames", "60", "--dump", hex(stats) + ":24"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("idle: "), std::string::npos) << r.out;
    const auto w = dumped(r.out, stats, 6);
    ASSERT_EQ(w.size(), 6u) << r.out;
    EXPECT_GE(w[0], 58u) << "frames drawn";
    EXPECT_EQ(w[1], w[0]) << "a VBlank per frame";
    EXPECT_GT(w[2], 3 * w[0]) << "timer interrupts";
    EXPECT_GE(w[3], 2 * (w[0] - 1)) << "DMA interrupts: the MDEC's and the list's";
    EXPECT_EQ(w[4], 0u) << "frames that missed their VBlank";
    EXPECT_LT(w[5], 0x7FFFFFFFu) << "the wait loop counted its turns";
}

TEST(ExeRun, WholeMachineProgramShowsTheGoldenPictureAfterSixtyFrames) {
    const uint32_t stats = symbol("frame_bench", "bench_stats");
    ASSERT_NE(stats, 0u);
    const std::string png = own_dir() + "/kx-frame-bench.png";
    const Result r = run_tool({guest("frame_bench.exe"), "--frames", "60", "--png", png, "--dump",
                               hex(stats) + ":8"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("stop: the frames were run"), std::string::npos) << r.out;
    // Every frame was drawn within its VBlank, so the picture does not hang
    // on how long the drawing took.
    const auto w = dumped(r.out, stats, 2);
    ASSERT_EQ(w.size(), 2u) << r.out;
    EXPECT_GE(w[0], 59u);
    EXPECT_EQ(w[1], 0u);
    std::vector<uint8_t> got;
    expect_golden_png(png, "render/sw/frame_bench_60.png", 320, 240, got);
}

// With OpenGL the picture is the one GL drew, at the effective scale.
TEST(ExeRun, OpenGlRendererWritesTheScaledPicture) {
    const std::string display = kxtest::xvfb_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const std::string png = own_dir() + "/kx-frame-bench-gl.png";
    const Result r = run_tool({guest("frame_bench.exe"), "--frames", "60", "--png", png, "--renderer", "opengl",
                               "--scale", "2"});
    unsetenv("SDL_VIDEODRIVER");
    if (r.out.find("OpenGL needs a display") != std::string::npos ||
        r.out.find("did not start") != std::string::npos)
        GTEST_SKIP() << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(test_read_png_rgb(png, w, h, got)) << png;
    std::remove(png.c_str());
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_NE(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(got.size()));
    EXPECT_EQ(run_tool({guest("frame_bench.exe"), "--renderer", "vulkan"}).status, 2);
    EXPECT_EQ(run_tool({guest("frame_bench.exe"), "--renderer", "opengl", "--scale", "33"}).status, 2);
}

// The fast path and the reference mode, which draws as the console does.
class ExeRunFlip : public ::testing::TestWithParam<const char*> {};

TEST_P(ExeRunFlip, FlippedSpritesReadTexelsFromTheFarEdge) {
    const std::string vram_png = own_dir() + "/kx-sprite-flip-vram.png";
    std::vector<std::string> args = {guest("sprite_flip.exe"), "--frames", "2", "--vram-png", vram_png};
    if (*GetParam()) args.push_back(GetParam());
    const Result r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(test_read_png_rgb(vram_png, w, h, got)) << vram_png;
    ASSERT_EQ(w, 1024);
    auto px = [&](int x, int y) {
        const size_t i = (size_t(y) * 1024 + size_t(x)) * 3;
        return std::vector<uint8_t>(got.begin() + long(i), got.begin() + long(i + 3));
    };
    // Pixel (x + i, y + j) shows texel (u + du * i, v + dv * j) of the texture at (512, 0).
    struct Case {
        const char* name;
        int x, y, w, h, u, v, du, dv;
    } cases[] = {
        {"horizontal flip", 0, 0, 4, 1, 3, 0, -1, 1},
        {"vertical flip", 0, 4, 4, 2, 0, 1, 1, -1},
        {"both flips on an 8x8 sprite", 16, 0, 8, 2, 7, 1, -1, -1},
        {"no flip", 0, 8, 4, 1, 3, 0, 1, 1},
        // A flipped row starts at the odd texel of u0's pair.
        {"horizontal flip from u 2", 0, 12, 4, 1, 3, 0, -1, 1},
        {"horizontal flip from u 0 wraps", 0, 14, 4, 1, 1, 0, -1, 1},
    };
    for (const Case& c : cases)
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i)
                EXPECT_EQ(px(c.x + i, c.y + j), px(512 + ((c.u + c.du * i) & 255), c.v + c.dv * j))
                    << c.name << " at " << i << "," << j;
    EXPECT_NE(px(512, 0), px(513, 0));  // the texels differ, so the order shows
}

INSTANTIATE_TEST_SUITE_P(Modes, ExeRunFlip, ::testing::Values("", "--reference"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(*i.param ? "Reference" : "FastPath");
                         });

TEST(ExeRun, ReferenceModeHoldsTheCpuOnAFullCommandQueue) {
    const std::string vram_png = own_dir() + "/kx-gp0-unpolled-vram.png";
    const Result r = run_tool({guest("gp0_unpolled.exe"), "--reference", "--frames", "2", "--vram-png", vram_png});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("rejected"), std::string::npos) << r.out;
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(test_read_png_rgb(vram_png, w, h, got)) << vram_png;
    ASSERT_EQ(w, 1024);
    auto white = [&](int x, int y) { return got[(size_t(y) * 1024 + size_t(x)) * 3] == 255; };
    // Triangle k covers (16k, 0), (16k + 15, 0) and (16k, 15) at least;
    // the fill left everything else black.
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(white(16 * k, 0)) << k;
        EXPECT_TRUE(white(16 * k + 15, 0)) << k;
        EXPECT_TRUE(white(16 * k, 15)) << k;
        EXPECT_FALSE(white(16 * k + 15, 15)) << k;
    }
    EXPECT_FALSE(white(100, 100));
}

// DMA feeds the GP0 queue in linked lists and blocks faster than the GPU
// drains it: the channel waits for room instead of the GPU refusing a word.
TEST(ExeRun, ReferenceModeDmaWaitsForRoomInTheCommandQueue) {
    const uint32_t stats = symbol("frame_bench", "bench_stats");
    ASSERT_NE(stats, 0u);
    const std::string png = own_dir() + "/kx-frame-bench-reference.png";
    const Result r = run_tool({guest("frame_bench.exe"), "--reference", "--frames", "10", "--png", png, "--dump",
                               hex(stats) + ":8"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("rejected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stop: the frames were run"), std::string::npos) << r.out;
    const auto w = dumped(r.out, stats, 2);
    ASSERT_EQ(w.size(), 2u) << r.out;
    EXPECT_GE(w[0], 9u);
    EXPECT_EQ(w[1], 0u);
    int pw = 0, ph = 0;
    std::vector<uint8_t> got;
    ASSERT_TRUE(test_read_png_rgb(png, pw, ph, got)) << png;
    std::remove(png.c_str());
    EXPECT_NE(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(got.size()));

    const Result ot = run_tool({guest("dma_ot.exe"), "--reference"});
    EXPECT_EQ(ot.status, 0) << ot.out;
}

TEST(ExeRun, StopsBeforeTheRequestedPc) {
    const uint32_t main_pc = symbol("hello", "main");
    ASSERT_NE(main_pc, 0u);
    char pc[16];
    std::snprintf(pc, sizeof pc, "%08X", main_pc);
    const Result r = run_tool({guest("hello.exe"), "--until", hex(main_pc), "--regs"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("stop: the stop PC was reached at ") + pc), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("pc=") + pc), std::string::npos) << r.out;
    // The shell's registers: sp and fp from the header, ra from crt0's call.
    EXPECT_NE(r.out.find("sp=801FFFF0 fp=801FFFF0"), std::string::npos) << r.out;
}

// The value of register `name` in the --regs lines ("name=XXXXXXXX").
uint32_t reg(const std::string& out, const std::string& name) {
    const size_t at = out.find(" " + name + "=");
    return at == std::string::npos ? 0xDEADBEEFu : uint32_t(std::stoul(out.substr(at + name.size() + 2, 8), nullptr, 16));
}

// A program reads root counter 2 (system clock) before and after a stretch
// of code and leaves the difference in t3. The cache model applies from the
// first instruction, in both modes, unless PSX_ICACHE is 0: then the stretch
// costs exactly its line fills less (7 - w cycles for a fill entered at word
// w) or, uncached, 4 cycles a fetch.
TEST(ExeRun, CacheModelChargesFetchesFromTheFirstInstruction) {
    using namespace kxtest::mips;
    constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11;
    constexpr uint32_t kExitBreak = (0x3FFu << 16) | 0x0Du;  // the tool's exit code
    struct Case {
        const char* name;
        uint32_t base;      // load address; the code starts at word 2
        uint32_t nops;      // after the first read
        uint32_t jump_to;   // word index a J after the nops goes to, or 0
        uint32_t fills;     // the stretch's cost with the model on
    };
    const Case cases[] = {
        {"the next word starts a line", 0x80010000u, 0, 0, 7},
        {"straight over five lines", 0x80010000u, 16, 0, 5 * 7},
        {"jump into a line's third word", 0x80010000u, 4, 22, 7 + 7 + 5},
        {"jump into a line's last word", 0x80010000u, 14, 23, 4 * 7 + 4},
        {"uncached code", 0xA0010000u, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first read is word 3, the end of a line: no fill between the
        // two reads follows a load still in flight.
        std::vector<uint32_t> code = {NOP, NOP, LUI(kT0, 0x1F80), LW(kT1, 0x1120, kT0)};
        code.insert(code.end(), c.nops, NOP);
        if (c.jump_to) {
            code.push_back(J(c.base + 4 * c.jump_to));
            code.push_back(NOP);
            code.resize(c.jump_to, NOP);
        }
        for (uint32_t w : {LW(kT2, 0x1120, kT0), NOP, R(35, kT2, kT1, kT3), kExitBreak}) code.push_back(w);
        kxtest::ExeSpec spec;
        spec.load = c.base;
        spec.entry = c.base + 8;
        std::vector<uint8_t> exe = kxtest::make_exe(spec);
        for (size_t i = 0; i < code.size(); ++i) kxtest::put32(exe, 0x800 + 4 * i, code[i]);
        const std::string path = own_dir() + "/kx-icache-stretch.exe";
        ASSERT_TRUE(base_write_file_atomic(path, std::string(exe.begin(), exe.end())));
        const std::string stop = "stop: the guest executed BREAK at " + hex(c.base + 4 * (code.size() - 1)).substr(2);
        uint32_t got[2][2] = {};  // [model on][reference]
        for (int on = 0; on < 2; ++on) {
            for (int ref = 0; ref < 2; ++ref) {
                std::vector<std::string> args = {path, "--regs"};
                if (ref) args.push_back("--reference");
                const Result r = run_tool(args, 60, on ? std::vector<std::string>{} : std::vector<std::string>{"PSX_ICACHE=0"});
                ASSERT_EQ(r.status, 0) << r.out;
                EXPECT_NE(r.out.find(stop), std::string::npos) << r.out;
                got[on][ref] = reg(r.out, "t3");
            }
        }
        EXPECT_EQ(got[0][1], got[0][0]);
        EXPECT_EQ(got[1][1], got[1][0]);
        EXPECT_EQ(got[1][0], got[0][0] + c.fills);
    }
}

TEST(ExeRun, UsageAndInputErrorsHaveTheirOwnStatus) {
    const std::string bad_exe = own_dir() + "/kx-not-an-exe.bin";
    ASSERT_TRUE(base_write_file_atomic(bad_exe, std::string(4096, 'x')));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {{}, 2, "nothing to run"},
        {{"--help"}, 0, "usage: kx-exe-run"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{guest("hello.exe"), "--frames", "0"}, 2, "--frames needs a positive number"},
        {{guest("hello.exe"), "--reference", "--renderer", "opengl"}, 2, "--reference draws with the software"},
        {{guest("hello.exe"), "--until", "0x80010002"}, 2, "--until needs a non-zero word address"},
        {{guest("hello.exe"), "--dump", "0x80010000"}, 2, "--dump needs ADDR:LEN"},
        {{guest("hello.exe"), guest("hello.exe")}, 2, "more than one program"},
        {{"/nonexistent/program.exe"}, 3, "Failed to open file"},
        {{bad_exe}, 3, "Invalid magic identifier"},
        {{"--bios", guest("hello.exe")}, 3, "a BIOS image has 524288"},
    };
    for (const Case& c : cases) {
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

}  // namespace
