// VSync-query high-level emulation: when it falls back to the guest routine,
// when it fast-forwards to the next device event, its statistics, and the
// routine itself against the interpreter running the same code.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "cdrom/cdrom_state.h"
#include "config/ps1_exe.h"
#include "core/cdrom_regs.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/psx_vsync_query_hle.h"
#include "exec/interpreter.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace vsync_query_hle_test {
namespace {

constexpr uint32_t kVars = 0x80090100u;  // GPUSTAT pointer, timer 1 pointer, cached timer, counter
constexpr uint32_t kFunc = 0x80030000u;
constexpr uint32_t kCaller = 0x80031000u;

class VsyncQueryHleTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(13), "kx-vsync-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        psx_exceptions_reset();
        psx_icache_reset();
        cdrom_init(nullptr);
        psx_vsync_query_hle_reset_for_tests();
        vars(0x1F801814u, 0x1F801110u);
        cpu_ = kx_guest_cpu();
        i_mask = 0;
    }
    void TearDown() override {
        psx_vsync_query_hle_reset_for_tests();
        cdrom_init(nullptr);
        i_mask = 0;
        g_precise_mode = 0;
    }

    static void vars(uint32_t gpustat_ptr, uint32_t timer1_ptr) {
        psx_write_word(kVars, gpustat_ptr);
        psx_write_word(kVars + 4, timer1_ptr);
        psx_write_word(kVars + 8, 0x1111u);
        psx_write_word(kVars + 12, 77);
    }
    int enter(uint32_t a0 = 0xFFFFFFFFu, uint32_t ra = kCaller) {
        cpu_.gpr[4] = a0;
        cpu_.gpr[31] = ra;
        return psx_vsync_query_hle_enter(&cpu_, kFunc, kVars + 12, kVars, kVars + 4, kVars + 8);
    }
    // The next VBlank `ahead` cycles away and the only enabled interrupt.
    static void vblank_in(uint32_t ahead) {
        interrupts_set_cycles_since_vblank(0);
        interrupts_set_cycles_since_vblank(interrupts_cycles_to_vblank() - ahead);
        i_mask = 1;
    }
    // A data read running (a load), or an XA stream playing (never a load,
    // whatever sectors arrived recently).
    static void loading(bool on) {
        cdrom::g_cd.reading = on ? 1 : 0;
        cdrom::g_cd.read_countdown = 0;
        cdrom::g_cd.xa_streaming = on ? 0 : 1;
    }
    static std::map<std::string, uint64_t> stats() {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        std::map<std::string, uint64_t> m;
        for (const char* p = buf; (p = std::strchr(p, '"'));) {
            const char* e = std::strchr(p + 1, '"');
            m[std::string(p + 1, e)] = std::strtoull(e + 2, nullptr, 10);
            p = std::strchr(e, ',');
            if (!p) break;
        }
        return m;
    }

    CPUState cpu_{};
};

TEST_F(VsyncQueryHleTest, FallsBackWhereItCannotBeExact) {
    struct Case {
        const char* name;
        uint32_t a0, gpustat_ptr, timer1_ptr;
        int precise, enabled;
        const char* counter;
    };
    const Case cases[] = {
        {"a0 = 0", 0, 0x1F801814u, 0x1F801110u, 0, 1, "fallback_mode"},
        {"switched off", 0xFFFFFFFFu, 0x1F801814u, 0x1F801110u, 0, 0, "fallback_mode"},
        {"precise mode", 0xFFFFFFFFu, 0x1F801814u, 0x1F801110u, 1, 1, "fallback_diagnostic"},
        {"GPUSTAT pointer elsewhere", 0xFFFFFFFFu, 0x1F801810u, 0x1F801110u, 0, 1, "fallback_layout"},
        {"timer pointer elsewhere", 0xFFFFFFFFu, 0x1F801814u, 0x1F801100u, 0, 1, "fallback_layout"},
    };
    for (const Case& c : cases) {
        psx_vsync_query_hle_reset_for_tests();
        psx_vsync_query_hle_set_enabled(c.enabled);
        g_precise_mode = c.precise;
        vars(c.gpustat_ptr, c.timer1_ptr);
        const uint32_t sp = cpu_.gpr[29];
        EXPECT_EQ(enter(c.a0), 0) << c.name;
        EXPECT_EQ(cpu_.gpr[29], sp) << c.name;
        auto s = stats();
        EXPECT_EQ(s["calls"], 1u) << c.name;
        EXPECT_EQ(s[c.counter], 1u) << c.name;
        EXPECT_EQ(s["handled"], 0u) << c.name;
        g_precise_mode = 0;
    }
}

TEST_F(VsyncQueryHleTest, CompletedCallLeavesTheRoutinesResults) {
    cpu_.gpr[16] = 0x16161616u;
    cpu_.gpr[17] = 0x17171717u;
    const uint32_t sp = cpu_.gpr[29];
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(cpu_.pc, kCaller);
    EXPECT_EQ(cpu_.gpr[2], 77u);
    EXPECT_EQ(cpu_.gpr[3], 0x1111u);
    EXPECT_EQ(cpu_.gpr[16], 0x16161616u);
    EXPECT_EQ(cpu_.gpr[17], 0x17171717u);
    EXPECT_EQ(cpu_.gpr[29], sp);
    EXPECT_EQ(cpu_.gpr[31], kCaller);
    EXPECT_EQ(psx_read_word(sp - 8), kCaller);
    EXPECT_EQ(psx_read_word(sp - 12), 0x17171717u);
    EXPECT_EQ(psx_read_word(sp - 16), 0x16161616u);
    EXPECT_EQ(stats()["handled"], 1u);

    // Only the configured routine is taken over.
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 0);
    psx_vsync_query_hle_configure(kFunc, kVars + 12, kVars, kVars + 4, kVars + 8);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc + 4), 0);
    cpu_.gpr[4] = 0xFFFFFFFFu;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 1);
}

TEST_F(VsyncQueryHleTest, FastForwardsToTheNextEventDuringALoad) {
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    psx_vsync_query_hle_add_extra_event_horizon_site(kCaller + 0x100);
    struct Case {
        const char* name;
        bool load;
        uint32_t ahead;     // next VBlank; 0: no interrupt enabled
        uint32_t cd_ahead;  // the drive's owed interrupt; 0: none
        uint32_t ra;
        uint64_t primary, extra;  // cycles fast-forwarded into each list
    };
    const Case cases[] = {
        {"40 ahead, no drive interrupt", true, 40, 0, kCaller, 0, 0},
        {"64 ahead", true, 64, 0, kCaller, 0, 0},
        {"65 ahead", true, 65, 0, kCaller, 65, 0},
        {"a frame ahead", true, 500000, 0, kCaller, 500000, 0},
        {"nothing scheduled", true, 0, 0, kCaller, 0, 0},
        {"40 ahead, the drive's interrupt 30,000 ahead", true, 40, 30000, kCaller, 30000, 0},
        {"an extra site", true, 1000, 0, kCaller + 0x100, 0, 1000},
        {"an unlisted caller", true, 1000, 0, kCaller + 0x200, 0, 0},
        {"no load", false, 1000, 0, kCaller, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t hits0 = 0, cycles0 = 0;
        psx_vsync_query_hle_horizon_totals(&hits0, &cycles0);
        auto before = stats();
        loading(c.load);
        if (c.ahead) vblank_in(c.ahead);
        else i_mask = 0;
        cdrom::g_cd.int1_retry_at = c.cd_ahead ? psx_get_cycle_count() + c.cd_ahead : 0;
        const uint32_t cd = cdrom_cycles_to_irq(4u);
        ASSERT_EQ(enter(0xFFFFFFFFu, c.ra), 1) << c.name;
        auto after = stats();
        const uint64_t primary = after["horizon_cycles"] - before["horizon_cycles"];
        const uint64_t extra = after["extra_horizon_cycles"] - before["extra_horizon_cycles"];
        EXPECT_EQ(primary, c.cd_ahead && c.primary ? cd : c.primary) << c.name;
        EXPECT_EQ(extra, c.extra) << c.name;
        EXPECT_EQ(after["horizon_hits"] - before["horizon_hits"], primary ? 1u : 0u) << c.name;
        EXPECT_EQ(after["extra_horizon_hits"] - before["extra_horizon_hits"], extra ? 1u : 0u) << c.name;
        uint64_t hits = 0, cycles = 0;
        psx_vsync_query_hle_horizon_totals(&hits, &cycles);
        EXPECT_EQ(cycles - cycles0, primary + extra) << c.name;
        EXPECT_EQ(hits - hits0, (primary ? 1u : 0u) + (extra ? 1u : 0u)) << c.name;
        cdrom::g_cd.int1_retry_at = 0;
    }

    // Timer 1 counting 932 lines to its interrupt: about 2,000,000 cycles
    // ahead, too far to skip.
    loading(true);
    psx_write_word(0x1F801118u, 932);
    psx_write_word(0x1F801114u, 0x0110u);  // interrupt at target, line clock
    i_mask = 0x20;
    const uint32_t far = cycles_to_next_event();
    EXPECT_GT(far, 1200000u);
    EXPECT_LT(far, 2100000u);
    const uint64_t far_before = stats()["horizon_cycles"];
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(stats()["horizon_cycles"], far_before);
    psx_write_word(0x1F801114u, 0);

    // The switches: horizon off, extra off, any caller.
    loading(true);
    auto fast_forwarded = [&](uint32_t ra) {
        const uint64_t before = stats()["horizon_cycles"] + stats()["extra_horizon_cycles"];
        vblank_in(1000);
        enter(0xFFFFFFFFu, ra);
        return stats()["horizon_cycles"] + stats()["extra_horizon_cycles"] - before;
    };
    psx_vsync_query_hle_set_horizon_enabled(0);
    EXPECT_EQ(fast_forwarded(kCaller), 0u);
    psx_vsync_query_hle_set_horizon_enabled(1);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    EXPECT_EQ(fast_forwarded(kCaller + 0x100), 0u);
    EXPECT_EQ(fast_forwarded(kCaller), 1000u);
    psx_vsync_query_hle_set_horizon_any(1);
    EXPECT_EQ(fast_forwarded(kCaller + 0x200), 1000u);
}

TEST_F(VsyncQueryHleTest, SiteListsAndStatistics) {
    for (uint32_t i = 0; i < 49; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80010000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);  // again
    psx_vsync_query_hle_add_extra_event_horizon_site(0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u);
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_count(), 48);
    EXPECT_EQ(psx_vsync_query_hle_extra_event_horizon_count(), 1);
    psx_vsync_query_hle_set_horizon_any(5);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    enter(0);
    enter();
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    const std::string want =
        "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":1,\"calls\":2,\"handled\":1,"
        "\"fallback_mode\":1,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":48,\"horizon_hits\":0,"
        "\"horizon_cycles\":0,\"extra_horizon_sites\":1,\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, int(want.size()));
    // A short buffer is cut, never overrun.
    char small[16];
    EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), 15);
    EXPECT_EQ(std::string(small), want.substr(0, 15));
}

// The routine written in MIPS assembly runs once in the interpreter and once
// through the shortcut, from the same state: the caller sees the same result.
class VsyncQueryGuestTest : public VsyncQueryHleTest {
protected:
    struct Run {
        uint32_t gpr[32];
        uint32_t stack[3];
        uint64_t cycles;
        uint32_t pc;
    };
    Run run(bool shortcut) {
        Run out{};
        const std::string exe = std::string(KX_GUEST_DIR) + "/vsync_query.exe";
        const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/vsync_query.elf");
        const uint32_t func = syms.at("vsync_query"), after = syms.at("after_query");
        SetUp();
        uint32_t entry = 0;
        std::string error;
        EXPECT_TRUE(kx_guest_load_exe(exe, cpu_, entry, error)) << error;
        auto parsed = Kestrix::PS1ExeParser::parse_file(exe, error);
        if (parsed) dirty_ram_mark_executable_range(parsed->header.load_address(), uint32_t(parsed->text.size()));
        psx_vsync_query_hle_configure(func, kVars + 12, kVars, kVars + 4, kVars + 8);
        uint32_t pc = entry;
        interp_refresh_extras();
        for (int steps = 0; steps < 10000 && pc != after && !(shortcut && pc == func); ++steps) {
            uint32_t next = 0;
            pc = exec_one(&cpu_, pc, &next) ? cpu_.pc : next;
        }
        if (shortcut) {
            EXPECT_EQ(pc, func);
            EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, pc), 1);
            pc = cpu_.pc;
        }
        out.pc = pc;
        std::memcpy(out.gpr, cpu_.gpr, sizeof out.gpr);
        const uint32_t sp = cpu_.gpr[29];
        for (int i = 0; i < 3; ++i) out.stack[i] = psx_read_word(sp - 8 - 4 * uint32_t(i));
        out.cycles = psx_get_cycle_count();
        EXPECT_EQ(pc, after);
        return out;
    }
};

TEST_F(VsyncQueryGuestTest, SameResultAsInterpretingTheRoutine) {
    const Run interpreted = run(false);
    const Run shortcut = run(true);
    EXPECT_EQ(stats()["handled"], 1u);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(interpreted.gpr[r], shortcut.gpr[r]) << "r" << r;
    EXPECT_EQ(shortcut.gpr[2], 77u);      // the counter word
    EXPECT_EQ(shortcut.gpr[3], 0x1111u);  // the cached timer word
    for (int i = 0; i < 3; ++i) EXPECT_EQ(interpreted.stack[i], shortcut.stack[i]) << "sp - " << 8 + 4 * i;
    EXPECT_EQ(shortcut.stack[1], 0x0000A5A5u);  // s1 at sp - 12
    EXPECT_EQ(shortcut.stack[2], 0x5A5A0000u);  // s0 at sp - 16
    EXPECT_EQ(interpreted.cycles, shortcut.cycles);
}

}  // namespace
}  // namespace vsync_query_hle_test
