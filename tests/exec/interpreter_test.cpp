#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/guest_exec.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "core/code_pages.h"
#include "exec/interpreter.h"
#include "support/synthetic_bios.h"
#include "exec/mips_encode.h"

namespace interpreter_test {
namespace {

using namespace kxtest::mips;

// Instruction encoders.
constexpr uint32_t Jx(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t COP(uint32_t cop, uint32_t rs, uint32_t rt, uint32_t rd) {
    return ((16 + cop) << 26) | (rs << 21) | (rt << 16) | (rd << 11);
}

constexpr uint32_t ADD(uint32_t d, uint32_t s, uint32_t t) { return R(32, s, t, d); }
constexpr uint32_t LWL(uint32_t t, int32_t off, uint32_t s) { return I(34, s, t, off); }
constexpr uint32_t LWR(uint32_t t, int32_t off, uint32_t s) { return I(38, s, t, off); }
constexpr uint32_t SWL(uint32_t t, int32_t off, uint32_t s) { return I(42, s, t, off); }
constexpr uint32_t SWR(uint32_t t, int32_t off, uint32_t s) { return I(46, s, t, off); }
constexpr uint32_t MFLO(uint32_t d) { return R(18, 0, 0, d); }
constexpr uint32_t MFHI(uint32_t d) { return R(16, 0, 0, d); }
constexpr uint32_t MFC0(uint32_t t, uint32_t d) { return COP(0, 0, t, d); }

constexpr uint32_t kBase = 0x80010000u;  // program
constexpr uint32_t kData = 0x80020000u;  // data, r8 points here
constexpr uint32_t kVector = 0x80000080u;

struct Case {
    const char* name;
    std::vector<uint32_t> code;
    std::vector<std::pair<int, uint32_t>> regs_in;  // index 32 = SR, 33 = hi, 34 = lo
    std::vector<std::pair<int, uint32_t>> regs_out;  // 35 = EPC, 36 = Cause, 37 = BadVaddr, 38 = pc
    std::vector<std::pair<uint32_t, uint32_t>> mem_in;   // offsets into the data area
    std::vector<std::pair<uint32_t, uint32_t>> mem_out;
    const char* unsupported = nullptr;
    uint32_t stop_pc = 0;  // 0: the end of the code
};

class InterpreterTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(3), "kx-interp-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        interp_clear_unsupported();
        // The program's page is interpreted code, so calls into it stay in
        // the interpreter.
        dirty_ram_reset_for_boot();
        dirty_ram_mark_executable_range(kBase, 0x1000);
    }
    // A case that ends on an unsupported instruction leaves the flag set, and
    // every interpreter user in this process would stop on it.
    void TearDown() override { interp_clear_unsupported(); }
};

// No stack pointer: register expectations start from an all-zero file.
CPUState fresh_cpu() {
    CPUState cpu = kx_guest_cpu();
    cpu.gpr[29] = 0;
    return cpu;
}

// Steps from the first instruction until the stop PC, the unsupported flag
// or a step limit.
void run(CPUState& cpu, uint32_t start, uint32_t stop) {
    uint32_t pc = start;
    interp_refresh_extras();
    for (int i = 0; i < 1000 && pc != stop && !interp_unsupported().set; ++i) {
        uint32_t next = 0;
        pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
    }
    cpu.pc = pc;
}

uint32_t* field(CPUState& cpu, int i) {
    if (i < 32) return &cpu.gpr[i];
    switch (i) {
    case 32: return &cpu.cop0[PSX_COP0_SR];
    case 33: return &cpu.hi;
    case 34: return &cpu.lo;
    case 35: return &cpu.cop0[PSX_COP0_EPC];
    case 36: return &cpu.cop0[PSX_COP0_CAUSE];
    case 37: return &cpu.cop0[PSX_COP0_BADVADDR];
    default: return &cpu.pc;
    }
}

TEST_P(InterpreterTest, RunsSequence) {
    const Case& c = GetParam();
    for (size_t i = 0; i < c.code.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, c.code[i]);
    for (auto [off, v] : c.mem_in) psx_write_word(kData + off, v);
    CPUState cpu = fresh_cpu();
    cpu.gpr[8] = kData;
    for (auto [i, v] : c.regs_in) *field(cpu, i) = v;
    const uint32_t stop = c.stop_pc ? c.stop_pc : kBase + 4 * (uint32_t)c.code.size();
    run(cpu, kBase, stop);
    if (c.unsupported) {
        ASSERT_TRUE(interp_unsupported().set);
        EXPECT_STREQ(interp_unsupported().reason, c.unsupported);
    } else {
        ASSERT_FALSE(interp_unsupported().set) << interp_unsupported().reason;
        EXPECT_EQ(cpu.pc, stop);
    }
    EXPECT_EQ(cpu.gpr[0], 0u);
    for (auto [i, v] : c.regs_out) EXPECT_EQ(*field(cpu, i), v) << "register/field " << i;
    for (auto [off, v] : c.mem_out) EXPECT_EQ(psx_read_word(kData + off), v) << "data +" << off;
}

const uint32_t kFn = kBase + 20;

INSTANTIATE_TEST_SUITE_P(
    Sequences, InterpreterTest,
    ::testing::Values(
        // Load delay.
        Case{"LoadSeenFromSecondInstruction",
             {LW(5, 0, 8), ADDU(6, 5, 0), ADDU(7, 5, 0)},
             {{5, 7}}, {{5, 0x1234}, {6, 7}, {7, 0x1234}}, {{0, 0x1234}}, {}},
        Case{"WriteInSlotCancelsLoad", {LW(5, 0, 8), ADDIU(5, 0, 1), NOP, NOP}, {}, {{5, 1}}, {{0, 0x1234}}, {}},
        Case{"OverflowingAddDoesNotCancelLoad",
             {LW(5, 0, 8), ADD(5, 9, 9), NOP},
             {{9, 0x40000000}}, {{5, 0x1234}}, {{0, 0x1234}}, {}},
        Case{"SecondLoadCommitsFirst",
             {LW(5, 0, 8), LW(6, 4, 8), ADDU(9, 6, 0), ADDU(7, 5, 0)},
             {{6, 3}}, {{7, 0x11}, {9, 3}, {6, 0x22}}, {{0, 0x11}, {4, 0x22}}, {}},
        Case{"SameRegisterLoadReplacesPending",
             {LW(5, 0, 8), LW(5, 4, 8), ADDU(6, 5, 0), ADDU(7, 5, 0)},
             {{5, 9}}, {{6, 9}, {7, 0x22}}, {{0, 0x11}, {4, 0x22}}, {}},
        Case{"LwlMergesPendingLoad",
             {LW(5, 0, 8), LWL(5, 5, 8), NOP, NOP},
             {{5, 0xFFFFFFFF}}, {{5, 0xCCDD3344}}, {{0, 0x11223344}, {4, 0xAABBCCDD}}, {}},
        Case{"LwrLwlUnalignedWord",
             {LWR(9, 1, 8), LWL(9, 4, 8), NOP, NOP},
             {{9, 0x55555555}}, {{9, 0xDD112233}}, {{0, 0x11223344}, {4, 0xAABBCCDD}}, {}},
        Case{"SwrSwlUnalignedWord",
             {SWR(10, 1, 8), SWL(10, 4, 8)},
             {{10, 0xAABBCCDD}}, {}, {{0, 0x11223344}, {4, 0x55667788}},
             {{0, 0xBBCCDD44}, {4, 0x556677AA}}},
        Case{"ByteAndHalfLoadsStores",
             {I(40, 8, 10, 3), I(41, 8, 10, 4), I(32, 8, 11, 3), I(36, 8, 12, 3), I(33, 8, 13, 4), I(37, 8, 14, 4),
              NOP, NOP},
             {{10, 0x12F4F0}}, {{11, 0xFFFFFFF0}, {12, 0xF0}, {13, 0xFFFFF4F0}, {14, 0xF4F0}}, {{0, 0}, {4, 0}},
             {{0, 0xF0000000}, {4, 0xF4F0}}},
        // Branches and delay slots.
        Case{"TakenBranchRunsSlotSkipsRest",
             {BEQ(0, 0, 2), ADDIU(2, 0, 5), ADDIU(3, 0, 9), ADDIU(4, 0, 1)},
             {}, {{2, 5}, {3, 0}, {4, 1}}, {}, {}},
        Case{"UntakenBranchFallsThrough",
             {BNE(0, 0, 2), ADDIU(2, 0, 5), ADDIU(3, 0, 9), ADDIU(4, 0, 1)},
             {}, {{2, 5}, {3, 9}, {4, 1}}, {}, {}},
        Case{"BranchSeesOldValueOfPendingLoad",
             {LW(5, 0, 8), BEQ(5, 0, 2), NOP, ADDIU(3, 0, 9), ADDIU(4, 0, 1)},
             {}, {{3, 0}, {4, 1}, {5, 0x77}}, {{0, 0x77}}, {}},
        Case{"BltzalNotTakenStillLinks",
             {I(1, 9, 16, 2), NOP, ADDIU(2, 0, 1), NOP},
             {{9, 1}}, {{31, kBase + 8}, {2, 1}}, {}, {}},
        Case{"BgezalTakenLinks",
             {I(1, 9, 17, 2), NOP, ADDIU(2, 0, 1), NOP},
             {{9, 1}}, {{31, kBase + 8}, {2, 0}}, {}, {}},
        Case{"JalAndJrReturn",
             {Jx(3, kFn), NOP, ADDIU(3, 0, 3), BEQ(0, 0, 3), NOP, ADDIU(2, 0, 7), R(8, 31, 0, 0), NOP},
             {}, {{2, 7}, {3, 3}, {31, kBase + 8}}, {}, {}},
        Case{"JalrLinksRd",
             {R(9, 9, 0, 7), NOP, NOP, NOP, ADDIU(2, 0, 4)},
             {{9, kBase + 16}}, {{7, kBase + 8}, {2, 4}}, {}, {}},
        Case{"JumpInDelaySlotIsRefused",
             {BEQ(0, 0, 2), Jx(2, kBase), NOP, NOP},
             {}, {}, {}, {}, "control-transfer in delay slot"},
        // Multiply and divide.
        Case{"DivByZeroNegative", {R(26, 1, 0, 0), MFLO(3), MFHI(4)}, {{1, (uint32_t)-5}}, {{3, 1}, {4, (uint32_t)-5}}, {}, {}},
        Case{"DivByZeroPositive", {R(26, 1, 0, 0), MFLO(3), MFHI(4)}, {{1, 5}}, {{3, 0xFFFFFFFF}, {4, 5}}, {}, {}},
        Case{"DivMinByMinusOne",
             {R(26, 1, 2, 0), MFLO(3), MFHI(4)},
             {{1, 0x80000000}, {2, 0xFFFFFFFF}}, {{3, 0x80000000}, {4, 0}}, {}, {}},
        Case{"DivSigned", {R(26, 1, 2, 0), MFLO(3), MFHI(4)}, {{1, (uint32_t)-7}, {2, 2}}, {{3, (uint32_t)-3}, {4, (uint32_t)-1}}, {}, {}},
        Case{"DivuByZero", {R(27, 1, 0, 0), MFLO(3), MFHI(4)}, {{1, 0x80000005}}, {{3, 0xFFFFFFFF}, {4, 0x80000005}}, {}, {}},
        Case{"MultSigned", {R(24, 1, 2, 0), MFLO(3), MFHI(4)}, {{1, (uint32_t)-3}, {2, 5}}, {{3, (uint32_t)-15}, {4, 0xFFFFFFFF}}, {}, {}},
        Case{"MultuWide", {R(25, 1, 2, 0), MFLO(3), MFHI(4)}, {{1, 0xFFFFFFFF}, {2, 2}}, {{3, 0xFFFFFFFE}, {4, 1}}, {}, {}},
        // ALU.
        Case{"AluMix",
             {ADD(3, 1, 2), R(42, 4, 0, 5), R(43, 4, 0, 6), R(3, 0, 4, 7, 4), R(4, 9, 1, 10), R(39, 1, 0, 11),
              I(15, 0, 12, 0x1234), I(13, 12, 12, 0x5678), I(10, 4, 13, -1), I(11, 1, 14, -1), ADDIU(0, 0, 5)},
             {{1, 0x7FFFFFFF}, {2, 1}, {4, 0xFFFFFFF0}, {9, 4}},
             {{3, 0x80000000}, {5, 1}, {6, 0}, {7, 0xFFFFFFFF}, {10, 0xFFFFFFF0}, {11, 0x80000000},
              {12, 0x12345678}, {13, 1}, {14, 1}},
             {}, {}},
        // Exceptions.
        Case{"MisalignedLoadRaisesAdel",
             {NOP, LW(5, 1, 8), NOP},
             {{5, 3}}, {{5, 3}, {35, kBase + 4}, {36, 4u << 2}, {37, kData + 1}}, {}, {}, nullptr, kVector},
        Case{"MisalignedStoreRaisesAdesWithBev",
             {SW(5, 2, 8), NOP},
             {{32, 1u << 22}}, {{35, kBase}, {36, 5u << 2}, {37, kData + 2}}, {}, {}, nullptr, 0xBFC00180u},
        Case{"MisalignedJumpTarget",
             {R(8, 9, 0, 0), NOP},
             {{9, kBase + 2}}, {{35, kBase}, {36, 4u << 2}, {37, kBase + 2}}, {}, {}, nullptr, kVector},
        Case{"ExceptionInDelaySlotNamesBranch",
             {NOP, BEQ(0, 0, 4), LW(5, 3, 8), NOP},
             {{32, 0x5}}, {{35, kBase + 4}, {36, 0x80000000u | (4u << 2)}, {37, kData + 3}, {32, 0x14}}, {}, {},
             nullptr, kVector},
        Case{"ExceptionCommitsPendingLoad",
             {LW(5, 0, 8), LW(6, 1, 8)},
             {}, {{5, 0x99}, {35, kBase + 4}}, {{0, 0x99}}, {}, nullptr, kVector},
        // Coprocessor moves.
        Case{"Cop0MovesAndDelayedRead",
             {MTC0(1, 12), MFC0(2, 12), ADDU(3, 2, 0), ADDU(4, 2, 0), MTC0(5, 13), MFC0(6, 13), NOP, NOP},
             {{1, 0x40000004}, {2, 7}, {5, 0xFFFFFFFF}},
             {{32, 0x40000004}, {3, 7}, {4, 0x40000004}, {6, 0x300}}, {}, {}},
        Case{"Rfe", {COP(0, 16, 0, 0) | 0x10}, {{32, 0x14}}, {{32, 0x15}}, {}, {}},
        Case{"Cop2MovesImmediateWhenUnusable",
             {COP(2, 4, 1, 0), COP(2, 0, 2, 0), ADDU(3, 2, 0), COP(2, 6, 1, 13), COP(2, 2, 4, 13), ADDU(5, 4, 0)},
             {{1, 0x00050003}}, {{2, 0x00050003}, {3, 0x00050003}, {4, 0x00050003}, {5, 0x00050003}}, {}, {}},
        Case{"Cop2ReadDelayedWhenUsable",
             {COP(2, 4, 1, 0), COP(2, 0, 2, 0), ADDU(3, 2, 0), ADDU(4, 2, 0)},
             {{32, 0x40000000}, {1, 0x00050003}, {2, 9}}, {{3, 9}, {4, 0x00050003}}, {}, {}},
        Case{"UnknownPrimaryOpcode", {I(19, 0, 0, 0)}, {}, {}, {}, {}, "primary opcode"},
        Case{"UnknownRegimm", {I(1, 0, 5, 0)}, {}, {}, {}, {}, "REGIMM rt"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(InterpreterTest, AluInstructionsChargeOneCycleEach) {
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(kBase + 4 * i, ADDIU(2, 2, 1));
    CPUState cpu = fresh_cpu();
    run(cpu, kBase, kBase + 16);  // the first pass fills the instruction cache line
    cpu.gpr[2] = 0;
    psx_cyc_batch_flush();
    const uint64_t before = psx_get_cycle_count();
    run(cpu, kBase, kBase + 16);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_get_cycle_count() - before, 4u);
    EXPECT_EQ(cpu.gpr[2], 4u);
}

// A native callee that comes back with another sp or ra breaks the contract:
// the bail is counted in the ledger under its return and wild addresses.
TEST(CallContract, BrokenContractsReachTheBailLedger) {
    psx_traps_reset();
    g_psx_call_bail = 0;
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFE00u;
    cpu.gpr[31] = 0x80012000u;
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(psx_call_contract(&cpu, 0x80010008u, 0x801FFF00u), 1);
        EXPECT_EQ(cpu.pc, 0x80012000u);
        uint32_t ret = 0, wild = 0, site_sp = 0, guest_sp = 0, distinct = 0;
        uint64_t count = 0;
        psx_bail_ledger_top(&ret, &wild, &site_sp, &guest_sp, &count, &distinct);
        EXPECT_EQ(ret, 0x80010008u);
        EXPECT_EQ(wild, 0x80012000u);
        EXPECT_EQ(site_sp, 0x801FFF00u);
        EXPECT_EQ(guest_sp, 0x801FFE00u);
        EXPECT_EQ(count, uint64_t(round));
        EXPECT_EQ(distinct, 1u);
        // The callee finally returns where it should: the bail resolves.
        cpu.pc = 0x80010008u;
        cpu.gpr[29] = 0x801FFF00u;
        EXPECT_EQ(psx_call_contract(&cpu, 0x80010008u, 0x801FFF00u), 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        cpu.gpr[29] = 0x801FFE00u;
    }
    psx_traps_reset();
}

TEST(InterpreterDecodable, KnownAndUnknownWords) {
    EXPECT_EQ(dirty_ram_word_looks_decodable(0xFFFFFFFFu), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(0xFFFFFFFDu), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(ADDU(1, 2, 3)), 1);
    EXPECT_EQ(dirty_ram_word_looks_decodable(R(1, 0, 0, 0)), 0);  // SPECIAL 1
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(1, 0, 17, 0)), 1);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(1, 0, 2, 0)), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(50, 0, 0, 0)), 1);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(17, 0, 0, 0)), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(59, 0, 0, 0)), 0);
}

}  // namespace
}  // namespace interpreter_test
