#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/guest_exec.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "core/code_pages.h"
#include "core/interp_preload.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "exec/interpreter.h"
#include "exec/precise_slice.h"
#include "support/synthetic_bios.h"
#include "support/temp_dir.h"
#include "exec/mips_encode.h"

void psx_bios_registry_reset_for_tests();

namespace dirty_ram_test {
namespace {

using namespace kxtest::mips;

constexpr uint32_t kBad = 0xFC000000u;  // primary opcode 63

constexpr uint32_t kDirty = 0x80030000u;  // a page marked executable
constexpr uint32_t kClean = 0x80050000u;  // game text, never written

CPUState fresh_cpu() { return kx_guest_cpu(); }

class DirtyRamTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(3), "kx-dirty-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        dirty_ram_reset_for_boot();
        dirty_ram_reset_state_for_test();
        dirty_ram_reset_settings_for_test();
        interp_clear_unsupported();
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        dirty_ram_mark_executable_range(kDirty, 0x1000);
        cpu = fresh_cpu();
    }
    void TearDown() override { psx_bios_registry_reset_for_tests(); }
    void put(uint32_t at, const std::vector<uint32_t>& code) {
        for (size_t i = 0; i < code.size(); ++i) psx_write_word(at + 4 * uint32_t(i), code[i]);
    }
    CPUState cpu;
};

TEST_F(DirtyRamTest, CleanTargetDeclinesUntouched) {
    put(kClean, {ADDIU(2, 0, 1)});
    const CPUState before = cpu;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kClean, 0), 0);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
    EXPECT_EQ(g_dirty_ram_blocks_run, 0u);
    EXPECT_EQ(g_dirty_ram_insns_run, 0u);
}

TEST_F(DirtyRamTest, UnsupportedFirstDeclinesLaterZeroesPc) {
    put(kDirty, {kBad});
    const CPUState before = cpu;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 0);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);

    put(kDirty + 0x100, {ADDIU(2, 0, 1), ADDIU(3, 0, 2), kBad});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty + 0x100, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kDirty + 0x108);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
    EXPECT_EQ(g_pczero_count, 1u);
}

TEST_F(DirtyRamTest, StopsAtReturnAddressAndAtCleanCode) {
    put(kDirty, {ADDIU(2, 0, 1), ADDIU(3, 0, 2), ADDIU(4, 0, 3)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 8), 1);
    EXPECT_EQ(cpu.pc, kDirty + 8);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(cpu.gpr[4], 0u);  // not executed

    // The last words of the dirty page run on into the clean page after it.
    put(kDirty + 0xFF8, {ADDIU(5, 0, 5), ADDIU(6, 0, 6)});
    put(kDirty + 0x1000, {ADDIU(7, 0, 7)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty + 0xFF8, 0), 1);
    EXPECT_EQ(cpu.pc, kDirty + 0x1000);
    EXPECT_EQ(cpu.gpr[6], 6u);
    EXPECT_EQ(cpu.gpr[7], 0u);
    const DirtyRamPcEntry* hit = nullptr;
    for (const DirtyRamPcEntry& e : g_dirty_ram_pc_table)
        if (e.key == ((kDirty + 0xFF8) & 0x1FFFFFFFu)) hit = &e;
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->dispatches, 1u);
    EXPECT_EQ(hit->insns, 2u);
    // The reports walk the claimed entries only: this one is listed, once.
    const uint32_t at = uint32_t(hit - g_dirty_ram_pc_table);
    EXPECT_EQ(std::count(g_dirty_ram_pc_touched, g_dirty_ram_pc_touched + g_dirty_ram_pc_touched_count, at), 1);
}

// The exit's report and BIOS-phase counts over the claimed list say what a
// walk of the whole table says, ties in the hottest list included (the list
// is in claim order, the table in slot order).
TEST_F(DirtyRamTest, ReportsOverTheClaimedListMatchTheWholeTable) {
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t at = kDirty + 0x40 * (7 - k);
        put(at, {ADDIU(2, 0, int16_t(k)), ADDIU(3, 0, 1)});
        for (uint32_t n = 0; n <= k % 3; ++n) ASSERT_EQ(dirty_ram_dispatch(&cpu, at, at + 8), 1);
    }
    ASSERT_EQ(g_dirty_ram_pc_touched_count, 8u);
    PsxInterpReportInput in = {};
    in.kernel_end = 0x10000u;
    in.text_lo = 0x10000u;
    in.text_hi = 0x40000u;
    in.table = reinterpret_cast<const PsxInterpPcStat*>(g_dirty_ram_pc_table);
    in.table_size = DIRTY_RAM_PC_TABLE_SIZE;
    std::string text[2];
    BiosPhaseCounts counts[2];
    for (int listed = 0; listed < 2; ++listed) {
        in.touched = listed ? g_dirty_ram_pc_touched : nullptr;
        in.touched_count = listed ? g_dirty_ram_pc_touched_count : 0;
        std::vector<char> buf(1 << 16);
        const int32_t n = psx_interp_report_json(buf.data(), int32_t(buf.size()), &in);
        ASSERT_GT(n, 0);
        text[listed].assign(buf.data(), size_t(n));
        bios_phase_count_table(in.table, in.table_size, in.touched, in.touched_count, &counts[listed]);
    }
    EXPECT_NE(text[0].find("\"addresses\": 8"), std::string::npos) << text[0];
    EXPECT_EQ(text[1], text[0]);
    EXPECT_EQ(std::memcmp(&counts[1], &counts[0], sizeof counts[0]), 0);
}

TEST_F(DirtyRamTest, TightLoopYieldsAtTheInstructionGuard) {
    put(kDirty, {ADDIU(2, 2, 1), I(4, 0, 0, -2), NOP});  // loop: addiu; beq zero, zero, loop; nop
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
    EXPECT_EQ(cpu.gpr[2], DIRTY_RAM_INSN_GUARD / 2);  // half the iterations are the branch
    EXPECT_EQ(cpu.pc, kDirty);
}

TEST_F(DirtyRamTest, KernelTargetRunsToItsFirstJump) {
    dirty_ram_mark_executable_range(0x80001000u, 0x1000);
    put(0x80001000u, {ADDIU(2, 0, 1), I(4, 0, 0, 3), ADDIU(3, 0, 2), ADDIU(4, 0, 9)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80001000u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80001008u + 12);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(cpu.gpr[4], 0u);
}

// Fake backend: the native callee sets v0 and returns normally.
void fake_dispatch(CPUState*, uint32_t) {}
void fake_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t) {
    cpu->gpr[2] = 42;
    cpu->gpr[4] = pc;
    cpu->pc = 0;
}
const PsxBiosImageInfo kImage = {};
const PsxBiosBackend kFake = {&kImage, fake_dispatch, fake_dispatch_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};

TEST_F(DirtyRamTest, JalToCleanCodeRunsNativelyAndContinues) {
    psx_bios_active = &kFake;
    put(kDirty, {JAL(kClean), NOP, ADDIU(3, 2, 1), ADDIU(5, 0, 1)});
    put(kClean, {ADDIU(2, 0, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 16), 1);
    EXPECT_EQ(cpu.pc, kDirty + 16);
    EXPECT_EQ(cpu.gpr[4], kClean);
    EXPECT_EQ(cpu.gpr[3], 43u);
    EXPECT_EQ(cpu.gpr[31], kDirty + 8);
    EXPECT_EQ(dirty_ram_last_call_kind(), 13u);
}

TEST_F(DirtyRamTest, RecursionLimitHasAFloorOf32) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    put(kDirty, {ADDIU(2, 0, 1)});
    setenv("PSX_RECURSION_LIMIT", "10", 1);
    g_psx_dispatch_depth = 32;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), 1);
    g_psx_dispatch_depth = 33;
    EXPECT_DEATH(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), "dispatch recursion guard tripped");
    unsetenv("PSX_RECURSION_LIMIT");
    dirty_ram_reset_settings_for_test();
    g_psx_dispatch_depth = 256;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), 1);
    g_psx_dispatch_depth = 0;
}

TEST_F(DirtyRamTest, CheckpointValidation) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t words[9];
        int ok;
    };
    const Case cases[] = {
        {"inactive", 36, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"active in slot", 36, {1, 0x80030004, 1, 0x80030100, 1, 5, 0x1234, 1, 1}, 1},
        {"short", 35, {0}, 0},
        {"long", 37, {0}, 0},
        {"unaligned pc", 36, {1, 0x80030002, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"register 32", 36, {0, 0, 0, 0, 0, 32, 0, 0, 1}, 0},
        {"aged without pending", 36, {0, 0, 0, 0, 0, 3, 0, 1, 0}, 0},
        {"inactive with a pc", 36, {0, 0x80030000, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"flag of 2", 36, {1, 0x80030000, 2, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        uint8_t buf[40] = {};
        for (int i = 0; i < 9; ++i)
            for (int b = 0; b < 4; ++b) buf[4 * i + b] = uint8_t(c.words[i] >> (8 * b));
        EXPECT_EQ(dirty_ram_checkpoint_validate(buf, c.size), c.ok) << c.name;
        EXPECT_EQ(dirty_ram_checkpoint_read(buf, c.size), c.ok) << c.name;
        if (c.ok) {
            uint8_t back[36];
            dirty_ram_checkpoint_write(back);
            EXPECT_EQ(std::memcmp(back, buf, 36), 0) << c.name;
            EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), int(c.words[0])) << c.name;
        }
    }
    dirty_ram_checkpoint_leave();
    dirty_ram_ld_delay_discard();
}

TEST_F(DirtyRamTest, LoadDelayFlushCommitsBothSlots) {
    cpu.load_delay_reg = 5;
    cpu.load_delay_value = 0x55;
    cpu.load_delay_armed = 1;
    const uint32_t slot[4] = {6, 0x66, 0, 1};
    dirty_ram_ld_delay_restore(slot);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[5], 0x55u);
    EXPECT_EQ(cpu.gpr[6], 0x66u);
    EXPECT_EQ(cpu.load_delay_reg, 0u);
    uint32_t out[4];
    dirty_ram_ld_delay_save(out);
    EXPECT_EQ(out[3], 0u);
}

TEST_F(DirtyRamTest, SpanRunnerRefusesBadSpansAndRunsGoodOnes) {
    DirtyRamSpanFailure f;
    EXPECT_EQ(dirty_ram_run_span(&cpu, kClean, kClean, 100), 0);
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, uint32_t(DIRTY_SPAN_INVALID));
    EXPECT_EQ(dirty_ram_run_span(&cpu, kClean, 0xA0050010u, 100), 0);  // other segment
    EXPECT_EQ(dirty_ram_run_span(&cpu, kClean + 2, kClean + 8, 100), 0);

    // Clean game text runs as a span, there is no return address inside it.
    put(kClean, {ADDIU(2, 0, 1), ADDIU(3, 2, 1), ADDIU(4, 3, 1)});
    EXPECT_EQ(dirty_ram_run_span(&cpu, kClean, kClean + 12, 100), 1);
    EXPECT_EQ(cpu.gpr[4], 3u);
    EXPECT_EQ(cpu.pc, kClean + 12);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u);
}

TEST_F(DirtyRamTest, WatchJsonKeepsTheLast32Frames) {
    put(0x8001A954u, {NOP});
    for (uint32_t f = 0; f < 40; ++f) {
        s_frame_count = f;
        dirty_ram_dispatch(&cpu, 0x8001A954u, 0);  // clean: declines, still counted
    }
    std::vector<char> buf(16384);
    const size_t n = dirty_ram_re954_json(buf.data(), buf.size());
    const std::string js(buf.data(), n);
    EXPECT_NE(js.find("\"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295"), std::string::npos);
    EXPECT_NE(js.find("\"dispatch_8001A954\": {\"max_per_frame\":1,\"cur_frame\":39,\"cur_count\":1,\"history\":[{\"f\":7,"),
              std::string::npos)
        << js;
    EXPECT_EQ(js.find("{\"f\":6,"), std::string::npos);
    s_frame_count = 0;
}

TEST_F(DirtyRamTest, GameLoadSummarisesThePcTableOnce) {
    put(kDirty, {ADDIU(2, 0, 1), ADDIU(3, 0, 2)});
    dirty_ram_dispatch(&cpu, kDirty, kDirty + 8);
    dirty_ram_dispatch(&cpu, kDirty, kDirty + 8);
    dirty_ram_pc_table_game_load();
    PsxInterpPreload rec;
    dirty_ram_pc_table_preload(reinterpret_cast<uint8_t*>(&rec));
    EXPECT_EQ(rec.closed, 1u);
    EXPECT_EQ(rec.interp[0], 2u);  // blocks run
    EXPECT_EQ(rec.addresses[PSX_INTERP_PLACE_TEXT], 1u);
    EXPECT_EQ(rec.hits[PSX_INTERP_PLACE_TEXT], 2u);
}

// --- precise slices -----------------------------------------------------

TEST_F(DirtyRamTest, Deliverability) {
    struct Case {
        uint32_t sr, cause, istat, imask;
        int expect;
    } cases[] = {
        {0x101, 0x100, 0, 0, 1},    // software interrupt without hardware lines
        {0x001, 0, 1, 1, 0},        // hardware line, SR bit 10 clear
        {0x401, 0, 1, 1, 1},        // hardware line enabled
        {0x400, 0, 1, 1, 0},        // IEc clear
        {0x401, 0, 1, 0, 0},        // masked in I_MASK
    };
    for (const Case& c : cases) {
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        i_stat = c.istat;
        i_mask = c.imask;
        EXPECT_EQ(precise_irq_deliverable(&cpu), c.expect) << std::hex << c.sr << " " << c.cause;
    }
    i_stat = i_mask = 0;
}

TEST_F(DirtyRamTest, GateAndSliceRunner) {
    psx_precise_slice_reset_settings_for_test();
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kClean, 4, 1), 0);  // slicing off
    g_psx_precise_slice = 1;
    put(kClean, {ADDIU(2, 0, 1), ADDIU(3, 0, 2), I(4, 0, 0, 2), ADDIU(4, 0, 3), NOP, ADDIU(5, 0, 9)});
    EXPECT_EQ(psx_slice_block_impl(&cpu, kClean, 6, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_HANDED_BACK));
    EXPECT_EQ(cpu.pc, kClean + 20);  // handed back after the taken branch
    EXPECT_EQ(cpu.gpr[4], 3u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_EQ(g_precise_mode, 0);

    setenv("PSX_PRECISE_MARGIN", "-5", 1);
    psx_precise_slice_reset_settings_for_test();
    psx_slice_block_impl(&cpu, 0xBFC00000u, 0, 0);
    EXPECT_EQ(g_slice_probe_bound, 0u);  // negative margin counts as 0
    unsetenv("PSX_PRECISE_MARGIN");
    g_psx_precise_slice = 0;
}

TEST_F(DirtyRamTest, BlockEstimatesStayInsideTwoMegabytes) {
    put(kClean, {I(35, 8, 2, 0), R(0x18, 2, 3, 0), ADDIU(2, 0, 1), (18u << 26) | (2u << 21) | (8u << 16)});
    // Loads, multiplies and GTE reads are counted; far beyond the deadline
    // the scan is skipped.
    EXPECT_EQ(source_cpu_block_bound_ex(&cpu, kClean, 4, 1, 240), 8u * 4 + 240 + 37);
    EXPECT_EQ(source_cpu_block_bound_ex(&cpu, kClean, 4, 0xFFFFFFFFu, 240), 4u * (240 + 88));
    EXPECT_EQ(source_cpu_block_gte_value_delay(kClean, 4), 1);
    EXPECT_EQ(source_cpu_block_gte_value_delay(kClean, 3), 0);
    source_cpu_block_facts(kClean, 4);
    EXPECT_EQ(g_slice_block_facts.loads, 1u);
    EXPECT_EQ(g_slice_block_facts.extra_cycles, 37u);
    EXPECT_EQ(g_slice_block_facts.gte_read, 1);
    // A block running past 2 MiB is never read: unknown, so always sliced.
    EXPECT_EQ(source_cpu_block_bound_ex(&cpu, 0x801FFFF0u, 8, 1, 240), 0xFFFFFFFFu);
    source_cpu_block_facts(0x807FFFF0u, 0x80000);
    EXPECT_EQ(source_cpu_block_bound_facts(&cpu, 0x807FFFF0u, 0x80000, 240), 0xFFFFFFFFu);
    EXPECT_EQ(source_cpu_block_gte_value_delay(0x801FFFFCu, 2), 1);
}

TEST_F(DirtyRamTest, SliceDiagFile) {
    EXPECT_EQ(psx_slice_diag_write(nullptr), 0);
    const kxtest::TempDir tmp;
    const std::string dir = tmp.path().string();
    ASSERT_EQ(psx_slice_diag_write(dir.c_str()), 1);
    FILE* f = std::fopen((dir + "/slice-diag.json").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[2048] = {};
    std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_NE(std::strstr(text, "\"schema\": \"psx-slice-diag-v2\""), nullptr);
    EXPECT_NE(std::strstr(text, "\"block_facts_cache\": {\"hits\": 0, \"fills\": 0,"), nullptr);
}

}  // namespace
}  // namespace dirty_ram_test

namespace dirty_ram_test {
namespace {

TEST(DirtyRamXprobe, WatchListAndJson) {
    dirty_ram_xprobe_arm(0, 0, 0);
    dirty_ram_xprobe_watch_set("0x80010000, 0x8001A954;bogus\t123");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3u);
    uint32_t w = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &w), 1);
    EXPECT_EQ(w, 0x0001A954u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(3, &w), 0);
    CPUState cpu{};
    cpu.gpr[4] = 7;
    s_frame_count = 5;
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80020008u, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80020010u, 0);  // not watched
    std::vector<char> buf(1 << 16);
    const std::string js(buf.data(), dirty_ram_xprobe_json(buf.data(), buf.size()));
    EXPECT_NE(js.find("\"tripped\": 0"), std::string::npos) << js;
    EXPECT_NE(js.find("\"op\":\"RES\",\"site\":20,\"src\":2147614728,\"tgt\":2147592532,\"ds\":7"), std::string::npos) << js;
    EXPECT_NE(js.find("{\"f\":5,\"cr\":2,\"a954\":1"), std::string::npos) << js;
    EXPECT_NE(js.find("\"op\":\"?\""), std::string::npos) << js;  // detail names stop at code 5
    s_frame_count = 0;
}

}  // namespace
}  // namespace dirty_ram_test
