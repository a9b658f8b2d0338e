// The interpreting BIOS module as the runtime sees it: loaded through the
// module loader, describing the selected BIOS, looked up after every compiled
// backend, and running dispatches with compiled code's contracts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/guest_exec.h"
#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/guest_cycle_scale.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_icache.h"
#include "exec/abi/machine_entry.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "core/exec_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "support/synthetic_bios.h"
#include "exec/mips_encode.h"

namespace bios_interp_test {
namespace {

using namespace kxtest::mips;

constexpr uint32_t kCode = 0x80010000u;
constexpr uint32_t kReturn = 0x80020000u;

const std::vector<uint8_t>& bios_bytes() {
    static const std::vector<uint8_t> bytes = kx_synthetic_bios(11);
    return bytes;
}

class BiosInterpTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(bios_bytes(), "kx-interp-module-bios");
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_bios_catchall_set_enabled(1);
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_exceptions_reset();
        psx_guest_tty_reset();
        ASSERT_TRUE(psx_bios_interp_set_image(bios_bytes().data(), bios_bytes().size()));
        cpu_ = kx_guest_cpu();
    }
    void TearDown() override {
        if (text_set_) {
            g_text_image_lo = text_lo_;
            g_overlay_region_floor = floor_;
            dirty_ram_reset_for_boot();
        }
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_pc(0);
        psx_interp_set_watch_blocks(1);
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_bios_catchall_set_enabled(1);
    }

    const PsxBiosBackend* activate_catchall() {
        char error[256] = "";
        ::testing::internal::CaptureStdout();
        const PsxBiosBackend* b = psx_bios_catchall_backend(error, sizeof error);
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(b, nullptr) << error;
        if (b) {
            EXPECT_EQ(psx_bios_activate(b), 1);
        }
        return b;
    }

    void code(uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(at + 4 * uint32_t(i), words[i]);
    }

    // A callee's page is clean whatever earlier tests left: it lies in the
    // game's text, and no page is marked. Put back at the test's end.
    void clean_text() {
        text_set_ = true;
        text_lo_ = g_text_image_lo;
        floor_ = g_overlay_region_floor;
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x200000u;
        dirty_ram_reset_for_boot();
    }

    // A JAL at kCode to a callee that adds 1 to a2, and 1 added to a1 at
    // the return; returns the callee's address.
    uint32_t jal_and_callee() {
        const uint32_t callee = kCode + 0x100;
        code(kCode, {JAL(callee), NOP, ADDIU(5, 5, 1), J(kReturn), NOP});
        code(callee, {ADDIU(6, 6, 1), JR_RA, NOP});
        return callee;
    }

    // A guest call as the interpreter makes one: r31 holds the return PC.
    void call(uint32_t pc, uint32_t return_pc) {
        cpu_.gpr[31] = return_pc;
        psx_dispatch_call(&cpu_, pc, return_pc);
    }

    CPUState cpu_{};
    bool text_set_ = false;
    uint32_t text_lo_ = 0, floor_ = 0;
};

constexpr uint32_t RFE = 0x42000010u;

TEST_F(BiosInterpTest, LoadsThroughTheLoaderAndDescribesTheSelectedImage) {
    char error[256] = "";
    ::testing::internal::CaptureStdout();
    const PsxBiosBackend* b = psx_bios_catchall_backend(error, sizeof error);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << error;
    const std::vector<uint8_t>& rom = bios_bytes();
    char line[512];
    std::snprintf(line, sizeof line, "loaded %s (interpreter, CRC %08X)", psx_bios_interp_module_path().c_str(),
                  crc32_compute(rom.data(), rom.size()));
    EXPECT_STREQ(psx_bios_module_last_message(), line);
    EXPECT_EQ(b->is_entry, nullptr);
    EXPECT_EQ(b->kernel_body_count, 0u);
    EXPECT_EQ(b->kernel_patch_range_count, 0u);
    ASSERT_EQ(psx_bios_activate(b), 1);

    // What activation published: the selected file, no bless window, no
    // HLE anchors, not built in.
    EXPECT_EQ(psx_bios_image.size, 524288u);
    EXPECT_EQ(psx_bios_image.crc32, crc32_compute(rom.data(), rom.size()));
    EXPECT_EQ(psx_bios_image.image_wordsum, memory_get_bios_checksum());
    uint8_t digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    std::string hex;
    for (uint8_t d : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", d);
        hex += two;
    }
    EXPECT_EQ(std::string(psx_bios_image.sha256), hex);
    EXPECT_EQ(psx_bios_image.kbless_ram_lo, psx_bios_image.kbless_ram_hi);
    EXPECT_EQ(psx_bios_image.shell_entry_phys, 0u);
    EXPECT_EQ(psx_bios_image.deliver_event_ret, 0u);
    EXPECT_EQ(psx_bios_image.bundled, 0u);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_kernel_body_count, 0u);

    // The file exports the module interface and nothing of its own besides.
    void* lib = dlopen(psx_bios_interp_module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto abi = reinterpret_cast<PsxBiosModuleAbiFn>(dlsym(lib, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<PsxBiosModuleCodegenHashFn>(dlsym(lib, "psx_bios_module_codegen_hash"));
    ASSERT_TRUE(abi && hash);
    EXPECT_EQ(abi(), 3u);
    EXPECT_EQ(hash(), 0x68AD6057u);
    EXPECT_EQ(dlsym(lib, "run"), nullptr);
    dlclose(lib);
}

TEST_F(BiosInterpTest, CatchAllIsLookedUpAfterEveryCompiledBackend) {
    char error[256] = "";
    ::testing::internal::CaptureStdout();
    const PsxBiosBackend* catchall = psx_bios_catchall_backend(error, sizeof error);
    const PsxBiosBackend* compiled =
        psx_bios_module_load((std::string(KX_MODULE_FIXTURE_DIR) + "/module_ok.so").c_str(), error, sizeof error);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(catchall, nullptr);
    ASSERT_NE(compiled, nullptr) << error;
    EXPECT_TRUE(psx_bios_is_catchall(catchall));
    EXPECT_FALSE(psx_bios_is_catchall(compiled));

    // Registered first, the catch-all still loses to a compiled backend for
    // the compiled backend's image, and takes every other image.
    EXPECT_EQ(psx_bios_backend_for_image(0xCAFEF00Du, 524288u, error, sizeof error), compiled);
    EXPECT_EQ(psx_bios_backend_for_image(0xCAFEF00Du, 1024u, error, sizeof error), catchall);
    EXPECT_EQ(psx_bios_backend_for_image(0x12345678u, 524288u, error, sizeof error), catchall);

    // Switched off, it is never returned.
    psx_bios_catchall_set_enabled(0);
    EXPECT_EQ(psx_bios_backend_for_image(0xCAFEF00Du, 524288u, error, sizeof error), compiled);
    EXPECT_EQ(psx_bios_backend_for_image(0x12345678u, 524288u, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "interpreting BIOS module switched off");
}

int g_max_depth;
uint32_t g_func_seen;
int watch_depth(CPUState*, uint32_t, int) {
    if (g_psx_dispatch_depth > g_max_depth) g_max_depth = g_psx_dispatch_depth;
    g_func_seen = g_debug_current_func_addr;
    return 0;
}

TEST_F(BiosInterpTest, DispatchCallReturnsWithPcZeroAndTheDepthRestored) {
    activate_catchall();
    code(kCode, {JR_RA, ADDIU(2, 4, 1)});
    cpu_.gpr[4] = 41;
    g_max_depth = 0;
    g_debug_current_func_addr = 0x1234u;
    psx_interp_set_watch(watch_depth);
    const uint64_t traced = g_disp_tail_seq;
    call(kCode, kReturn);
    EXPECT_EQ(g_disp_tail_seq, traced + 1);  // one trace entry per dispatch
    EXPECT_EQ(g_disp_tail[traced % PSX_DISP_TAIL_SIZE].target, kCode);
    EXPECT_EQ(cpu_.gpr[2], 42u);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_max_depth, 1);
    EXPECT_EQ(g_func_seen, kCode);
    EXPECT_EQ(g_debug_current_func_addr, 0x1234u);
}

// The loop tests what it worked out from the watch, its PC and its block
// switch: each setter, in any order and from inside the watch too, must
// leave that right.
std::vector<uint32_t> g_watched_pcs;
uint32_t g_watch_moves_to = 0;
int watch_pcs(CPUState*, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_PC) return 0;
    g_watched_pcs.push_back(pc);
    if (g_watch_moves_to) psx_interp_set_watch_pc(std::exchange(g_watch_moves_to, 0u));
    return 0;
}

TEST_F(BiosInterpTest, TheWatchedPcFollowsEverySetter) {
    activate_catchall();
    // Three blocks in a row, each adding one to a1.
    const uint32_t b1 = kCode + 0x40, b2 = kCode + 0x80;
    code(kCode, {ADDIU(5, 5, 1), J(b1), NOP});
    code(b1, {ADDIU(5, 5, 1), J(b2), NOP});
    code(b2, {ADDIU(5, 5, 1), JR_RA, NOP});
    struct Case {
        const char* name;
        void (*set)(uint32_t at);
        uint32_t moves_to;  // the watch moves its own PC there at its first call
        std::vector<uint32_t> seen;
    };
    const Case cases[] = {
        {"watch, then its PC", [](uint32_t at) { psx_interp_set_watch(watch_pcs), psx_interp_set_watch_pc(at); }, 0,
         {kCode + 0x40}},
        {"PC, then the watch", [](uint32_t at) { psx_interp_set_watch_pc(at), psx_interp_set_watch(watch_pcs); }, 0,
         {kCode + 0x40}},
        {"PC moved off", [](uint32_t at) {
             psx_interp_set_watch(watch_pcs), psx_interp_set_watch_pc(at), psx_interp_set_watch_pc(kReturn + 0x100);
         }, 0, {}},
        {"watch taken off", [](uint32_t at) {
             psx_interp_set_watch(watch_pcs), psx_interp_set_watch_pc(at), psx_interp_set_watch(nullptr);
         }, 0, {}},
        {"block entries on and off", [](uint32_t at) {
             psx_interp_set_watch(watch_pcs), psx_interp_set_watch_pc(at), psx_interp_set_watch_blocks(1),
             psx_interp_set_watch_blocks(0);
         }, 0, {kCode + 0x40}},
        {"moved by the watch", [](uint32_t at) { psx_interp_set_watch(watch_pcs), psx_interp_set_watch_pc(at); },
         kCode + 0x80, {kCode + 0x40, kCode + 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_pc(0);
        psx_interp_set_watch_blocks(0);
        g_watched_pcs.clear();
        g_watch_moves_to = c.moves_to;
        c.set(b1);
        cpu_.gpr[5] = 0;
        call(kCode, kReturn);
        EXPECT_EQ(g_watched_pcs, c.seen);
        EXPECT_EQ(cpu_.gpr[5], 3u);
        EXPECT_EQ(cpu_.pc, 0u);
    }
}

TEST_F(BiosInterpTest, ADeeperFrameReturningToTheSameAddressIsNotTheReturn) {
    activate_catchall();
    // f(a0): counts its frames in v0, recursing at one call site; the
    // outer call returns to that same site, as a call made from it would.
    const uint32_t f = kCode + 0x100;
    const uint32_t site_return = f + 0x18;
    code(f, {
                ADDIU(29, 29, -8),
                0xAFBF0000u,                           // sw ra, 0(sp)
                (4u << 26) | (4u << 21) | 4u,          // beq a0, zero, +4
                ADDIU(4, 4, -1),
                (3u << 26) | ((f >> 2) & 0x3FFFFFFu),  // jal f
                NOP,
                NOP,
                0x8FBF0000u,                           // lw ra, 0(sp)
                ADDIU(2, 2, 1),
                JR_RA,
                ADDIU(29, 29, 8),
            });
    cpu_.gpr[4] = 3;
    cpu_.gpr[2] = 0;
    const uint32_t sp = cpu_.gpr[29];
    call(f, site_return);
    EXPECT_EQ(cpu_.gpr[2], 4u);
    EXPECT_EQ(cpu_.gpr[29], sp);
    EXPECT_EQ(cpu_.pc, 0u);
}

TEST_F(BiosInterpTest, BiosConsoleCallsReachTheTtyBeforeTheBiosCode) {
    activate_catchall();
    code(0x800000A0u, {JR_RA, NOP});
    code(0x800000B0u, {JR_RA, NOP});
    code(0x800000C0u, {JR_RA, NOP});
    struct Case {
        uint32_t vector, function;
        bool printed;
    };
    const Case cases[] = {
        {0xA0u, 0x3Cu, true},  {0xB0u, 0x3Du, true},        {0x800000A0u, 0x3Cu, true},
        {0xA0u, 0x3Du, false}, {0xB0u, 0x3Cu, false},       {0xC0u, 0x3Cu, false},
    };
    for (const Case& c : cases) {
        psx_guest_tty_reset();
        cpu_.gpr[9] = c.function;
        cpu_.gpr[4] = 'k';
        ::testing::internal::CaptureStderr();
        call(c.vector, kReturn);
        ::testing::internal::GetCapturedStderr();
        char got = 0;
        uint64_t total = 0;
        EXPECT_EQ(psx_guest_tty_snapshot(&got, 1, &total), c.printed ? 1u : 0u) << std::hex << c.vector;
        if (c.printed) {
            EXPECT_EQ(got, 'k');
        }
        EXPECT_EQ(cpu_.pc, 0u);
    }
}

TEST_F(BiosInterpTest, RfeInTheDelaySlotGetsItsEscapeCheck) {
    activate_catchall();
    code(kCode, {JR_RA, RFE});
    cpu_.cop0[PSX_COP0_SR] = 0x3Cu;
    call(kCode, kReturn);
    EXPECT_EQ(cpu_.cop0[PSX_COP0_SR], 0x3Fu);  // KUp/IEp popped into KUc/IEc
    EXPECT_EQ(g_rfe_escape_pending, 0u);  // seen and cleared by the check
    EXPECT_EQ(cpu_.pc, 0u);
}

TEST_F(BiosInterpTest, UnsupportedInstructionEndsTheRunWithItsReason) {
    activate_catchall();
    code(kCode, {0xFC000000u});
    EXPECT_EXIT(call(kCode, kReturn), ::testing::ExitedWithCode(1),
                "interpreting BIOS module: primary opcode 0xFC000000 at 0x80010000");
}

// A block's branch goes on in the runtime's run: each block is still entered
// once, in order, with one interrupt check, and control comes back to the
// module at kernel calls and where the watch moves it.
std::vector<uint32_t> g_block_pcs;
uint32_t g_move_from, g_move_to;
int watch_blocks(CPUState* cpu, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BLOCK) return 0;
    g_block_pcs.push_back(pc);
    if (pc != g_move_from) return 0;
    g_move_from = 0;
    cpu->pc = g_move_to;
    return 1;
}
int hle_answers_a0(CPUState* cpu, uint32_t phys) {
    if (phys != 0xA0u) return 0;
    cpu->gpr[2] = 7;
    return 1;
}

TEST_F(BiosInterpTest, BranchingBlocksAreEachEnteredOnceAndKernelCallsReachTheModule) {
    activate_catchall();
    constexpr uint32_t kLoop = kCode, kTail = kCode + 0x40, kA0 = 0x800000A0u;
    auto bne = [](uint32_t s, uint32_t t, int32_t off) { return (5u << 26) | (s << 21) | (t << 16) | (uint32_t(off) & 0xFFFFu); };
    auto j = [](uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFFu); };
    code(kLoop, {ADDIU(5, 5, -1), bne(5, 0, -2), NOP, j(kTail), NOP});
    code(kTail, {ADDIU(6, 0, 5), j(kA0), NOP});
    code(kA0, {JR_RA, ADDIU(2, 0, 1)});
    const std::vector<uint32_t> all = {kLoop, kLoop, kLoop, kLoop + 12, kTail, kA0};
    struct Case {
        const char* name;
        PsxBiosHleHookFn hook;
        uint32_t move_from;
        std::vector<uint32_t> blocks;
        uint32_t v0, a2;
        int watch_blocks = 1;
    };
    const Case cases[] = {
        {"kernel call by branch", nullptr, 0, all, 1, 5},
        {"answered by the hook", hle_answers_a0, 0, all, 7, 5},
        {"watch moves to it", nullptr, kTail, {kLoop, kLoop, kLoop, kLoop + 12, kTail}, 1, 0},
        // Block entries not wanted: the watch is not asked, so it moves nothing.
        {"watch without block entries", nullptr, kTail, {}, 1, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_psx_bios_hle_hook = c.hook;
        psx_interp_set_watch(watch_blocks);
        psx_interp_set_watch_blocks(c.watch_blocks);
        g_block_pcs.clear();
        g_move_from = c.move_from;
        g_move_to = kA0;
        psx_guest_tty_reset();
        cpu_.gpr[5] = 3;
        cpu_.gpr[6] = 0;
        cpu_.gpr[2] = 0;
        cpu_.gpr[9] = 0x3Cu;
        cpu_.gpr[4] = 'k';
        uint64_t checks_before = 0, checks_after = 0;
        psx_interrupt_check_path_diag(&checks_before, nullptr, nullptr, nullptr, nullptr, nullptr);
        ::testing::internal::CaptureStderr();
        call(kLoop, kReturn);
        ::testing::internal::GetCapturedStderr();
        psx_interrupt_check_path_diag(&checks_after, nullptr, nullptr, nullptr, nullptr, nullptr);
        g_psx_bios_hle_hook = nullptr;
        psx_interp_set_watch_blocks(1);
        EXPECT_EQ(g_block_pcs, c.blocks);
        // Each block entry is still checked for interrupts.
        EXPECT_EQ(checks_after - checks_before, c.watch_blocks ? c.blocks.size() : all.size());
        char got[4] = {};
        uint64_t total = 0;
        EXPECT_EQ(psx_guest_tty_snapshot(got, sizeof got, &total), 1u);
        EXPECT_EQ(got[0], 'k');
        EXPECT_EQ(cpu_.gpr[2], c.v0);
        EXPECT_EQ(cpu_.gpr[6], c.a2);
        EXPECT_EQ(cpu_.pc, 0u);
    }
}

// A dispatch straight into a kernel call or the shell entry asks the hook
// before any code there runs, as one that branches there does; ordinary
// code is not offered to it.
uint32_t g_hook_phys = 0;
int hle_answers_any(CPUState* cpu, uint32_t phys) {
    g_hook_phys = phys;
    cpu->gpr[2] = phys;
    return 1;
}

TEST_F(BiosInterpTest, ADispatchStraightIntoAKernelCallOrTheShellEntryIsAnswered) {
    activate_catchall();
    constexpr uint32_t kShell = 0x00030000u;
    struct Case {
        const char* name;
        uint32_t target;
        bool answered;
    };
    const Case cases[] = {
        {"A0", 0x800000A0u, true},
        {"B0 uncached", 0xA00000B0u, true},
        {"C0", 0x800000C0u, true},
        {"shell entry", 0x80000000u | kShell, true},
        {"ordinary code", 0x80040000u, false},
    };
    psx_bios_interp_set_anchors_for_tests(kShell, 0, nullptr);
    g_psx_bios_hle_hook = hle_answers_any;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Code that runs shows as v0 = 1.
        code(c.target, {JR_RA, ADDIU(2, 0, 1)});
        g_hook_phys = 0;
        cpu_.gpr[2] = 0;
        call(c.target, kReturn);
        const uint32_t phys = c.target & 0x1FFFFFFFu;
        EXPECT_EQ(g_hook_phys, c.answered ? phys : 0u);
        EXPECT_EQ(cpu_.gpr[2], c.answered ? phys : 1u);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
    g_psx_bios_hle_hook = nullptr;
    psx_bios_interp_set_anchors_for_tests(0, 0, nullptr);
}

// A block's branch to a module stop ends the run there, before any code at
// the stop runs; a branch anywhere else goes on to the call's return. No
// stop but the return (or the jump to 0, which ends a dispatch too) is told
// as the return: the module would end the dispatch there.
TEST_F(BiosInterpTest, ABranchToAModuleStopEndsTheRunThere) {
    constexpr uint32_t kShell = 0x00030000u;
    auto j = [](uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFFu); };
    constexpr uint32_t kJrT0 = (8u << 21) | 8u;
    struct Case {
        const char* name;
        uint32_t target;
        bool stop;
    };
    const Case cases[] = {
        {"A0", 0x800000A0u, true},
        {"B0", 0x800000B0u, true},
        {"C0", 0x800000C0u, true},
        {"B0 uncached", 0xA00000B0u, true},
        {"shell entry", 0x80000000u | kShell, true},
        {"native window start", 0x8F000000u, true},
        {"native window end", 0x8FFFFFF0u, true},
        {"inside the vectors' range, off their step", 0x800000B8u, false},
        {"just past C0's range", 0x800000D0u, false},
        {"address 0", 0x00000000u, true},
        {"RAM's first word through KSEG0", 0x80000000u, false},
        {"low RAM past the vectors", 0x80000100u, false},
        {"ordinary code", 0x80040000u, false},
    };
    // The cache model settled as a dispatch settles it: on, unless switched
    // off, whichever tests ran before.
    interp_refresh_extras();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_bios_interp_set_anchors_for_tests(kShell, 0, nullptr);
        code(kCode, {kJrT0, NOP});
        // The JR's words held in the cache model, as fetching them would
        // leave it: a row's own code may share their line's index (RAM's
        // first word does) and put them out, and a JR stepped for want of
        // its block would end the run at its target, stop or not.
        for (uint32_t k = 0; k < 2; ++k) g_psx_icache_tv[((kCode >> 2) + k) & 0x3FFu] = kCode + 4 * k;
        cpu_.gpr[8] = c.target;
        // A RAM target jumps on to the return, so a stop that is missed
        // ends there instead of running on through RAM.
        const bool ram = (c.target & 0x1FFFFFFFu) < 0x200000u;
        const uint32_t was[2] = {ram ? psx_read_word(c.target) : 0u, ram ? psx_read_word(c.target + 4) : 0u};
        if (ram) code(c.target, {j(kReturn), NOP});
        const PsxInterpReturn ret{kReturn, cpu_.gpr[29]};
        uint32_t next = 0;
        const int r = psx_bios_interp_run(&cpu_, kCode, &next, &ret);
        EXPECT_EQ(r & ~PSX_INTERP_RETURNED, PSX_INTERP_JUMP);
        EXPECT_EQ(cpu_.pc, c.stop ? c.target : kReturn);
        if (r & PSX_INTERP_RETURNED) EXPECT_TRUE(psx_interp_returns(&cpu_, cpu_.pc, &ret));
        if (ram) code(c.target, {was[0], was[1]});
    }
}

// A loop at the call's return PC that raises the stack pointer each turn:
// the call returns at the first turn's entry where the stack pointer is back
// at the call's, though the turns before were let through.
// A PC whose block the cache already holds, entered from a branch: a BREAK
// there is still shown to the watch first, and code the watch writes over
// it is what runs next.
std::vector<uint32_t> g_breaks;
std::vector<uint32_t> g_break_rewrite;
int watch_breaks(CPUState*, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BREAK) return 0;
    g_breaks.push_back(pc);
    if (g_break_rewrite.empty()) return 1;
    for (size_t i = 0; i < g_break_rewrite.size(); ++i) psx_write_word(pc + 4 * uint32_t(i), g_break_rewrite[i]);
    return 0;
}

TEST_F(BiosInterpTest, AnEntryWhoseBlockIsHeldStillShowsItsBreakToTheWatch) {
    constexpr uint32_t kBreak = 0x0000000Du, kAt = kCode + 0x100;
    const std::vector<uint32_t> sets_a2 = {ADDIU(6, 0, 9), J(kReturn), NOP};
    struct Case {
        const char* name;
        std::vector<uint32_t> at;       // the code at kAt, its block built before the run
        std::vector<uint32_t> rewrite;  // what the watch writes over a BREAK (none: it stops the run)
        std::vector<uint32_t> breaks;   // the BREAKs the watch saw
        uint32_t pc, a2;
    };
    const Case cases[] = {
        {"a block", sets_a2, {}, {}, kReturn, 9},
        {"a BREAK the watch stops at", {kBreak, NOP}, {}, {kAt}, kAt, 0},
        {"a BREAK the watch writes over", {kBreak, NOP}, sets_a2, {kAt}, kReturn, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A block's run leads there, so that the entry at kAt follows a run
        // in the same loop.
        code(kCode, {ADDIU(5, 5, 1), J(kAt), NOP});
        code(kAt, c.at);
        InterpBlockRun out{};
        out.calls = 1;
        interp_block_run(&cpu_, kAt, 0, ~0ull, &out);
        g_breaks.clear();
        g_break_rewrite = c.rewrite;
        psx_interp_set_watch(watch_breaks);
        psx_interp_set_watch_pc(0);
        psx_interp_set_watch_blocks(0);
        cpu_.gpr[6] = 0;
        const PsxInterpReturn ret{kReturn, cpu_.gpr[29]};
        uint32_t next = 0;
        // A run the watch stopped is no return; a block that reached it tells so.
        EXPECT_EQ(psx_bios_interp_run(&cpu_, kCode, &next, &ret),
                  PSX_INTERP_JUMP | (c.pc == kReturn ? PSX_INTERP_RETURNED : 0));
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_blocks(1);
        EXPECT_EQ(g_breaks, c.breaks);
        EXPECT_EQ(cpu_.gpr[6], c.a2);
        EXPECT_EQ(cpu_.pc, c.pc);
    }
}

TEST_F(BiosInterpTest, ALoopAtTheReturnPcReturnsOnceTheStackIsBack) {
    activate_catchall();
    auto bne = [](uint32_t s, uint32_t t, int32_t off) { return (5u << 26) | (s << 21) | (t << 16) | (uint32_t(off) & 0xFFFFu); };
    auto j = [](uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFFu); };
    code(kCode, {ADDIU(29, 29, -16), j(kReturn), NOP});
    // t1 counts turns down from 10; sp rises by 4 in the branch's slot.
    code(kReturn, {ADDIU(9, 9, -1), bne(9, 0, -2), ADDIU(29, 29, 4), JR_RA, NOP});
    const uint32_t sp = cpu_.gpr[29];
    cpu_.gpr[9] = 10;
    call(kCode, kReturn);
    EXPECT_EQ(cpu_.gpr[29], sp);
    EXPECT_EQ(cpu_.gpr[9], 6u);
}

// A call a block makes into clean code nests a dispatch; once it comes back,
// the run goes on at the call's return address, past the delay slot.
TEST_F(BiosInterpTest, ACallGoesOnAtItsReturnAddressOnceTheCalleeReturns) {
    activate_catchall();
    clean_text();
    const uint32_t callee = kCode + 0x100;
    code(callee, {JR_RA, ADDIU(6, 6, 1)});
    struct Case {
        const char* name;
        uint32_t call;
    };
    const Case cases[] = {
        {"jal", JAL(callee)},
        {"jalr t0", R(9, 8, 0, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        code(kCode, {c.call, ADDIU(4, 4, 1), ADDIU(5, 5, 1), J(kReturn), NOP});
        cpu_.gpr[8] = callee;
        cpu_.gpr[4] = cpu_.gpr[5] = cpu_.gpr[6] = 0;
        const uint64_t traced = g_disp_tail_seq;
        call(kCode, kReturn);
        EXPECT_EQ(g_disp_tail_seq, traced + 2);  // the call's own dispatch
        EXPECT_EQ(g_disp_tail[(traced + 1) % PSX_DISP_TAIL_SIZE].target, callee);
        EXPECT_EQ(cpu_.gpr[4], 1u);  // the slot, once
        EXPECT_EQ(cpu_.gpr[5], 1u);  // the return address, once
        EXPECT_EQ(cpu_.gpr[6], 1u);
        EXPECT_EQ(cpu_.gpr[31], kCode + 8);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
}

// A JALR's call from a block is traced while the call/return trace's window
// holds it, whether its block was built before the window was armed or
// while it was, and is not once the window moves away; the call returns to
// the same place either way. The call's block follows another, as blocks
// mostly do, so that the loop enters it the usual way.
TEST_F(BiosInterpTest, ABlocksJalrCallIsTracedExactlyWhileTheWindowHoldsIt) {
    activate_catchall();
    clean_text();
    const uint32_t site = kCode + 0x10, callee = kCode + 0x100;
    code(callee, {JR_RA, ADDIU(6, 6, 1)});
    code(kCode, {J(site), NOP});
    struct Step {
        const char* name;
        uint32_t lo, hi;
        uint32_t slot;  // the call's slot, which sets a0 to 1 either way
        uint64_t traced;
    };
    // In order: each call runs the block the one before left built, but
    // where the slot's word changes (the block is built anew, under the
    // window as it stands then).
    const Step steps[] = {
        {"no window", 0, 0, ADDIU(4, 4, 1), 0},
        {"armed over the call", site, site + 4, ADDIU(4, 4, 1), 1},
        {"built anew while armed", site, site + 4, ADDIU(4, 0, 1), 1},
        {"a window elsewhere", site + 0x40, site + 0x44, ADDIU(4, 0, 1), 0},
        {"built anew while disarmed", 0, 0, ADDIU(4, 4, 1), 0},
        {"armed once more", site, site + 4, ADDIU(4, 4, 1), 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        callret_set_window(s.lo, s.hi);
        code(site, {R(9, 8, 0, 31), s.slot, ADDIU(5, 5, 1), J(kReturn), NOP});
        cpu_.gpr[8] = callee;
        cpu_.gpr[4] = cpu_.gpr[5] = cpu_.gpr[6] = 0;
        call(kCode, kReturn);
        uint64_t seq = 0;
        const CallRetEntry* ring = callret_ring(&seq);
        EXPECT_EQ(seq, s.traced);
        if (seq == 1) {
            EXPECT_EQ(ring[0].caller_pc, site);
            EXPECT_EQ(ring[0].target, callee);
        }
        EXPECT_EQ(cpu_.gpr[4], 1u);  // the slot, once
        EXPECT_EQ(cpu_.gpr[5], 1u);  // the return address, once
        EXPECT_EQ(cpu_.gpr[6], 1u);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
    callret_set_window(0, 0);
}

// A call the interpreter does not hand back as a nested dispatch: a callee on
// a dirty page or a call inside a run span goes on in the caller's loop, and
// an override hook answers the callee without running it. Only the clean
// callee is a dispatch of its own.
int g_override_calls;
int override_callee(CPUState* cpu, uint32_t) {
    ++g_override_calls;
    cpu->gpr[2] = 7;
    return 1;
}

TEST_F(BiosInterpTest, ACallLeavesTheCleanCalleesWayWhenItsCalleeOrItsSiteAsks) {
    activate_catchall();
    clean_text();
    jal_and_callee();
    struct Case {
        const char* name;
        void (*turn)(int on);
        uint64_t dispatches;
        uint32_t callee_runs, overrides;
    };
    const Case cases[] = {
        {"a clean callee", nullptr, 2, 1, 0},
        {"a dirty callee page",
         [](int on) {
             if (on) dirty_ram_mark_executable_range(kCode + 0x100, 12);
         },
         1, 1, 0},
        {"a call inside a run span",
         [](int on) {
             const uint32_t lo = kCode & 0x1FFFFFFFu;
             dirty_ram_span_set(on ? lo : 0, on ? lo + 0x20 : 0);
         },
         1, 1, 0},
        {"an override hook", [](int on) { g_psx_func_override_hook = on ? override_callee : nullptr; }, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dirty_ram_reset_for_boot();
        if (c.turn) c.turn(1);
        g_override_calls = 0;
        cpu_.gpr[5] = cpu_.gpr[6] = 0;
        const uint64_t traced = g_disp_tail_seq;
        call(kCode, kReturn);
        if (c.turn) c.turn(0);
        EXPECT_EQ(g_disp_tail_seq - traced, c.dispatches);
        EXPECT_EQ(cpu_.gpr[6], c.callee_runs);
        EXPECT_EQ(uint32_t(g_override_calls), c.overrides);
        EXPECT_EQ(cpu_.gpr[5], 1u);  // the return address, once
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
}

// The module's block entry goes on at the block when the CPU would take no
// interrupt, whether or not a check mode is on (the entry's check is then
// made apart).
TEST_F(BiosInterpTest, ABlockEntryGoesOnAtTheBlockWithOrWithoutACheckMode) {
    activate_catchall();
    struct Case {
        const char* name;
        int mode;
        uint32_t pending, sr;
    };
    const Case cases[] = {
        {"nothing pending", 0, 0, 0x401u},
        {"nothing pending, a check mode on", 1, 0, 0x401u},
        {"an interrupt the CPU masks", 0, 1, 0x400u},
        {"an interrupt the CPU masks, a check mode on", 1, 1, 0x400u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_event_step_conservative_set(c.mode);
        psx_exceptions_reset();
        ASSERT_EQ(g_psx_check_modes, uint32_t(c.mode));
        cpu_ = kx_guest_cpu();
        cpu_.cop0[PSX_COP0_SR] = c.sr;
        i_stat = c.pending;
        i_mask = 1;
        EXPECT_EQ(psx_bios_interp_enter_block(&cpu_, kCode), kCode);
        EXPECT_EQ(cpu_.pc, kCode);
        i_stat = 0;
        i_mask = 0;
        psx_event_step_conservative_set(0);
        psx_exceptions_reset();
    }
}

// Native guest functions: the module answers a call into the window only
// while the runtime's flag is set and its table holds the dispatch call;
// otherwise the call runs as guest code (here the PC watch sends it back).
int g_guest_calls;
int guest_answers(CPUState* cpu, uint32_t pc) {
    ++g_guest_calls;
    cpu->gpr[2] = pc + 1;
    return 1;
}
int g_watch_hits;
int watch_window(CPUState* cpu, uint32_t, int reason) {
    if (reason != PSX_INTERP_WATCH_PC) return 0;
    ++g_watch_hits;
    cpu->pc = cpu->gpr[31];
    return 1;
}

TEST_F(BiosInterpTest, AWindowCallIsAnsweredOnlyWithTheFlagAndTheDispatchCall) {
    const PsxBiosBackend* b = activate_catchall();
    ASSERT_NE(b, nullptr);
    void* lib = dlopen(psx_bios_interp_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<PsxBiosModuleInitFn>(dlsym(lib, "psx_bios_module_init"));
    ASSERT_NE(init, nullptr);
    PsxBiosModuleCallbacks table;
    psx_bios_module_fill_callbacks(&table);
    constexpr uint32_t kWindow = 0x8F000010u;
    struct Case {
        const char* name;
        bool flag_slot, dispatch_slot;
        int32_t flag;
        bool answered;
    };
    const Case cases[] = {
        {"flag set", true, true, 1, true},
        {"flag clear", true, true, 0, false},
        {"no dispatch call", true, false, 1, false},
        {"no flag", false, true, 1, false},
        {"neither", false, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t flag = c.flag;
        PsxBiosModuleCallbacks t = table;
        t.mod_guest_functions = c.flag_slot ? &flag : nullptr;
        t.mod_dispatch_guest_function = c.dispatch_slot ? guest_answers : nullptr;
        ASSERT_EQ(init(overlay_loader_callbacks(), &t), 1);
        g_guest_calls = g_watch_hits = 0;
        psx_interp_set_watch(watch_window);
        psx_interp_set_watch_pc(kWindow);
        cpu_.gpr[2] = 0;
        call(kWindow, kReturn);
        EXPECT_EQ(g_guest_calls, c.answered ? 1 : 0);
        EXPECT_EQ(g_watch_hits, c.answered ? 0 : 1);
        EXPECT_EQ(cpu_.gpr[2], c.answered ? kWindow + 1 : 0u);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
    ASSERT_EQ(init(overlay_loader_callbacks(), &table), 1);
    dlclose(lib);
}

// A block watch may switch off what lets blocks run, as may a service a
// block run makes (a device store, the batch's fold): the loop checks the
// modes again at the next block, though it skips them after a block run
// followed by watches that did not act and switched nothing.
void (*g_watch_switch)(int on) = nullptr;
int g_watch_switch_to = 0;
int g_watch_acts = 1;
uint64_t g_runs_at_watch = 0;
constexpr uint32_t kSwitchAt = kCode + 0x40;
int watch_switches(CPUState*, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BLOCK || pc != kSwitchAt) return 0;
    g_runs_at_watch = interp_block_runs();
    if (g_watch_switch) g_watch_switch(g_watch_switch_to);
    return g_watch_acts;
}

TEST_F(BiosInterpTest, ASwitchedModeIsCheckedAtTheNextBlock) {
    activate_catchall();
    auto j = [](uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFFu); };
    // Three blocks in a row, each adding one to a1; the watch is at the second.
    code(kCode, {ADDIU(5, 5, 1), j(kSwitchAt), NOP});
    code(kSwitchAt, {ADDIU(5, 5, 1), j(kSwitchAt + 0x40), NOP});
    code(kSwitchAt + 0x40, {ADDIU(5, 5, 1), JR_RA, NOP});
    struct Case {
        const char* name;
        int acts;
        void (*turn)(int on);
        int to, back;  // the switch the watch turns, and as it was
        uint64_t block_runs;  // from the second block on
    };
    auto scale = [](int on) { psx_guest_cycle_scale_set(on ? 2u : 1u); };
    const Case cases[] = {
        {"acts, switches nothing", 1, nullptr, 0, 0, 2},
        {"passes, switches nothing", 0, nullptr, 0, 0, 2},
        {"acts: block runs off", 1, interp_block_cache_set_enabled, 0, 1, 0},
        {"acts: conservative event stepping", 1, psx_event_step_conservative_set, 1, 0, 0},
        {"passes: block runs off", 0, interp_block_cache_set_enabled, 0, 1, 0},
        {"passes: conservative event stepping", 0, psx_event_step_conservative_set, 1, 0, 0},
        {"passes: a cycle scale", 0, scale, 1, 0, 0},
    };
    // Built once first.
    call(kCode, kReturn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_watch_switch = c.turn;
        g_watch_switch_to = c.to;
        g_watch_acts = c.acts;
        psx_interp_set_watch(watch_switches);
        psx_interp_set_watch_blocks(1);
        cpu_.gpr[5] = 0;
        g_runs_at_watch = ~0ull;
        call(kCode, kReturn);
        const uint64_t runs = interp_block_runs() - g_runs_at_watch;
        if (c.turn) c.turn(c.back);
        g_watch_switch = nullptr;
        EXPECT_EQ(runs, c.block_runs);
        EXPECT_EQ(cpu_.gpr[5], 3u);
        EXPECT_EQ(cpu_.pc, 0u);
    }
    g_watch_acts = 1;
}

// A call leaves the modes checked for the callee's first block and, once it
// comes back, for the block at its return: each runs without checking them
// again only while the modes epoch stands and the switches it does not
// stand for (which compiled code and the device services change without
// moving it) are as the loop found them. Here the callee's entry switches
// one and leaves it so: neither block may run.
void (*g_entry_switch)(int on) = nullptr;
uint64_t g_runs_at_entry = 0;
int watch_callee_entry(CPUState*, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BLOCK || pc != kCode + 0x100) return 0;
    g_runs_at_entry = interp_block_runs();
    if (g_entry_switch) g_entry_switch(1);
    return 0;
}

TEST_F(BiosInterpTest, ABlockAfterACallChecksTheModesAgainOnlyWhenTheCalleeSwitchedOne) {
    activate_catchall();
    clean_text();
    jal_and_callee();
    static uint32_t acc = 0;
    struct Case {
        const char* name;
        void (*turn)(int on);
        uint64_t block_runs;  // the callee's and the one at the return
    };
    const Case cases[] = {
        {"nothing switched", nullptr, 2},
        {"block runs off", [](int on) { interp_block_cache_set_enabled(!on); }, 0},
        {"a cycle scale", [](int on) { psx_guest_cycle_scale_set(on ? 2u : 1u); }, 0},
        {"compiled code's deferral", [](int on) { g_psx_cyc_bb_defer = on; }, 0},
        {"compiled code's local cycles", [](int on) { g_psx_cyc_local_acc = on ? &acc : nullptr; }, 0},
        {"inside a device service", [](int on) { psx_in_device_service = on; }, 0},
    };
    // Built once first.
    call(kCode, kReturn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_entry_switch = c.turn;
        psx_interp_set_watch(watch_callee_entry);
        psx_interp_set_watch_blocks(1);
        cpu_.gpr[5] = cpu_.gpr[6] = 0;
        g_runs_at_entry = ~0ull;
        call(kCode, kReturn);
        const uint64_t runs = interp_block_runs() - g_runs_at_entry;
        if (c.turn) c.turn(0);
        g_entry_switch = nullptr;
        EXPECT_EQ(runs, c.block_runs);
        EXPECT_EQ(cpu_.gpr[5], 1u);
        EXPECT_EQ(cpu_.gpr[6], 1u);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
}

// A block runs only within the caller's step budget: its sequential steps
// and its branch, whatever the budget's size. A block holds 32 words at most.
TEST_F(BiosInterpTest, ABlockRunsOnlyWithinTheStepBudget) {
    auto j = [](uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFFu); };
    struct Case {
        const char* name;
        uint32_t adds;  // plain steps, before the closing jump if any
        bool closed;
        uint64_t budget;
        bool runs;
    };
    const Case cases[] = {
        {"short block, one step short", 3, true, 3, false},
        {"short block, exactly its steps", 3, true, 4, true},
        {"short block, no bound", 3, true, ~0ull, true},
        {"longest closed block, one step short", 30, true, 30, false},
        {"longest closed block, exactly its steps", 30, true, 31, true},
        {"longest block, one step short", 32, false, 31, false},
        {"longest block, exactly its steps", 32, false, 32, true},
        {"longest block, no bound", 32, false, ~0ull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words(c.adds, ADDIU(5, 5, 1));
        if (c.closed) {
            words.push_back(j(kReturn));
            words.push_back(NOP);
        }
        code(kCode, words);
        // As fetching the words would leave the cache model.
        for (uint32_t k = 0; k < words.size(); ++k) g_psx_icache_tv[((kCode >> 2) + k) & 0x3FFu] = kCode + 4 * k;
        interp_refresh_extras();
        InterpBlockRun out{};
        out.calls = 1;
        // Built by a first run: a new block's first run may stop short.
        interp_block_run(&cpu_, kCode, 0, ~0ull, &out);
        cpu_.gpr[5] = 0;
        cpu_.pc = 0;
        EXPECT_EQ(interp_block_run(&cpu_, kCode, 0, c.budget, &out), c.runs ? 1 : 0);
        EXPECT_EQ(cpu_.gpr[5], c.runs ? c.adds : 0u);
        if (c.runs && c.closed) EXPECT_EQ(cpu_.pc, kReturn);
        if (c.runs && !c.closed) EXPECT_EQ(out.next, kCode + 4 * c.adds);
    }
}

// Every nested dispatch takes host stack; running out ends the run with a
// message rather than a crash.
int watch_nest(CPUState* cpu, uint32_t pc, int reason) {
    if (reason == PSX_INTERP_WATCH_BLOCK && pc == kCode) {
        cpu->gpr[31] = kReturn;
        psx_dispatch_call(cpu, kCode, kReturn);
    }
    return 0;
}

void nest_forever(void* cpu) {
    psx_interp_set_watch(watch_nest);
    psx_dispatch_call(static_cast<CPUState*>(cpu), kCode, kReturn);
}

TEST_F(BiosInterpTest, NestingBeyondTheHostStackEndsTheRunWithAMessage) {
    activate_catchall();
    code(kCode, {JR_RA, NOP});
    EXPECT_EXIT(psx_run_on_deep_stack(size_t(2) << 20, nest_forever, &cpu_), ::testing::ExitedWithCode(1),
                "guest call nesting exhausted the host stack");
}

}  // namespace
}  // namespace bios_interp_test
