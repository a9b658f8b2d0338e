#include <gtest/gtest.h>

#include "core/kernel_fixture.h"

namespace {

class TrapTest : public KernelTest {};

TEST_F(TrapTest, EnterAndExitCriticalSection) {
    install_tcbs(2, tcb(0));
    set_tcb_resume(0, 0x80020000u);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.cop0[PSX_COP0_CAUSE] = 0x80000400u;
    cpu.pc = 0x80010000u;
    cpu.gpr[4] = 1;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.gpr[2], 1u) << "interrupts were enabled";
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 1u, 0u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3u);
    // The TCB saw the critical context: resume after the SYSCALL, IEc/IM2
    // cleared in its SR word, its v0 slot says they were on, ExcCode 8.
    EXPECT_EQ(word(tcb(0) + 0x88), 0x80010004u);
    EXPECT_EQ(word(tcb(0) + 0x94) & 0x404u, 0u);
    EXPECT_EQ(word(tcb(0) + 0x08 + 8), 1u);
    EXPECT_EQ(word(tcb(0) + 0x98), 0x00000420u);

    cpu.pc = 0x80010010u;
    cpu.gpr[4] = 1;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.gpr[2], 0u) << "second enter: already disabled";

    cpu.pc = 0x80010020u;
    cpu.gpr[4] = 2;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x401u, 0x401u);
    EXPECT_EQ(word(tcb(0) + 0x88), 0x80010024u);
    EXPECT_EQ(word(tcb(0) + 0x94) & 0x404u, 0x404u);

    // Exit with no valid current TCB still enables interrupts.
    psx_write_word(kPcb, 0);
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.gpr[4] = 2;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
}

int g_vector_calls;
void vector_fn(CPUState* cpu) {
    g_vector_calls++;
    EXPECT_EQ(cpu->cop0[PSX_COP0_EPC], 0x80010000u);
    EXPECT_EQ(cpu->cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x20u);
    EXPECT_EQ(cpu->cop0[PSX_COP0_SR] & 0x3Fu, 0x04u);
    cpu->pc = 0x80010004u;
}
TEST_F(TrapTest, OtherSyscallsRunTheGuestVector) {
    psx_write_word(0x80000080u, 0x3C1A8000u);
    on(0x80000080u, vector_fn);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.pc = 0x80010000u;
    cpu.gpr[4] = 7;
    g_vector_calls = 0;
    EXPECT_EQ(psx_syscall(&cpu), 1);
    EXPECT_EQ(g_vector_calls, 1);
    EXPECT_EQ(cpu.pc, 0x80010004u);
}

TEST_F(TrapTest, LoadDelayIsCommittedBeforeTheSyscall) {
    cpu.load_delay_reg = 4;
    cpu.load_delay_value = 1;  // the pending load makes a0 = 1: EnterCriticalSection
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.load_delay_reg, 0u);
}

// Guest-exception models, one subprocess per row (read once). The exit status
// carries what the SYSCALL did: 10 entered the vector, 20 served in the host.
struct ModelCase {
    const char* name;
    const char* var;
    const char* value;
    uint32_t fn;
    int expect;
};
class SyscallModel : public TrapTest, public ::testing::WithParamInterface<ModelCase> {};
TEST_P(SyscallModel, SelectsGuestException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ModelCase& c = GetParam();
    EXPECT_EXIT(
        {
            setenv(c.var, c.value, 1);
            cpu.cop0[PSX_COP0_SR] = 0x401;
            cpu.cop0[PSX_COP0_CAUSE] = 0x8000047Cu;
            cpu.pc = 0x80010000u;
            cpu.gpr[4] = c.fn;
            int r = psx_syscall(&cpu);
            bool entered = r == 1 && cpu.pc == 0x80000080u && cpu.cop0[PSX_COP0_EPC] == 0x80010000u &&
                           cpu.cop0[PSX_COP0_CAUSE] == 0x00000420u && (cpu.cop0[PSX_COP0_SR] & 0x3Fu) == 0x04u;
            std::exit(entered ? 10 : r == 0 ? 20 : 30);
        },
        ::testing::ExitedWithCode(c.expect), "");
}
INSTANTIATE_TEST_SUITE_P(
    Env, SyscallModel,
    ::testing::Values(ModelCase{"cs_exception_enter", "PSX_CRITICAL_SECTION_MODEL", "exception", 1, 10},
                      ModelCase{"cs_exception_exit", "PSX_CRITICAL_SECTION_MODEL", "exception", 2, 10},
                      ModelCase{"cs_other_value", "PSX_CRITICAL_SECTION_MODEL", "host", 1, 20},
                      ModelCase{"all_guest", "PSX_SYSCALL_MODEL", "guest-exception", 1, 10}),
    [](const auto& i) { return std::string(i.param.name); });

// BREAK with the guest's vector: only a LUI/ORI-or-ADDIU/JR stub aimed at
// game RAM pages is entered.
struct BreakCase {
    const char* name;
    uint32_t w1, w2, w3;
    bool enters;
};
class BreakVector : public TrapTest, public ::testing::WithParamInterface<BreakCase> {};
TEST_P(BreakVector, EntersOnlyARealHandler) {
    const BreakCase& c = GetParam();
    psx_write_word(0x80000080u, c.w1);
    psx_write_word(0x80000084u, c.w2);
    psx_write_word(0x80000088u, c.w3);
    psx_write_word(0x80010000u, 0x0000040Du);  // break 0x10
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.pc = 0x80010000u;
    if (!c.enters) {
        EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80010000u), 0);
        std::remove("psx_crash.txt");
        EXPECT_EXIT(psx_game_break(&cpu, 0x10, 0x80010000u, 0), ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(crash_text(), "BREAK @ PC=0x80010000, code=0x00010\n");
        return;
    }
    EXPECT_EQ(psx_game_break(&cpu, 0x10, 0x80010000u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80010000u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x24u);
    uint32_t st[3];
    psx_break_guest_vector_stats(st);
    EXPECT_EQ(st[0], 1u);
    EXPECT_EQ(st[1], 0x80010000u);
    EXPECT_EQ(st[2], 0x10u);
}
INSTANTIATE_TEST_SUITE_P(
    Vectors, BreakVector,
    ::testing::Values(BreakCase{"ori_game_ram", 0x3C1A8001u, 0x375A0000u, 0x03400008u, true},
                      BreakCase{"addiu_game_ram", 0x3C1A8002u, 0x275AFFF0u, 0x03400008u, true},
                      BreakCase{"kernel_page", 0x3C1A8000u, 0x375A0C80u, 0x03400008u, false},
                      BreakCase{"above_2mb", 0x3C1A8030u, 0x375A0000u, 0x03400008u, false},
                      BreakCase{"jr_other_reg", 0x3C1A8001u, 0x375A0000u, 0x03600008u, false},
                      BreakCase{"empty", 0, 0, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

// Fatal traps: exit status 1 and the exact crash file.
struct FatalTrap {
    const char* name;
    int what;
    const char* text;
};
class TrapFatal : public TrapTest, public ::testing::WithParamInterface<FatalTrap> {};
TEST_P(TrapFatal, CrashFileThenHalt) {
    const FatalTrap& c = GetParam();
    std::remove("psx_crash.txt");
    cpu.pc = 0x80010000u;
    EXPECT_EXIT(
        {
            switch (c.what) {
            case 0: psx_break(&cpu, 0xABCDE, 0x80010000u); break;
            case 1: psx_arith_overflow(&cpu); break;
            case 2:
                psx_write_word(0x80000080u, 0);
                cpu.gpr[4] = 9;
                psx_syscall(&cpu);
                break;
            case 3: psx_unknown_dispatch(&cpu, 0x80033330u, 0x00033330u); break;
            case 4: psx_game_break(&cpu, 0x1, 0x80010000u, 1); break;
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), std::string(c.text));
}
INSTANTIATE_TEST_SUITE_P(
    Messages, TrapFatal,
    ::testing::Values(
        FatalTrap{"break", 0, "BREAK @ PC=0x80010000, code=0xABCDE\n"},
        FatalTrap{"overflow", 1, "OVERFLOW @ PC=0x80010000\n"},
        FatalTrap{"syscall_no_handler", 2, "SYSCALL 9 with no handler @ PC=0x80010000\n"},
        FatalTrap{"unknown_dispatch", 3,
                  "FAIL-FAST unknown dispatch: addr=0x80033330 phys=0x00033330 ra=0x00000000 a0=0x00000000 "
                  "a1=0x00000000 \xE2\x80\x94 see psx_last_run_report.json\n(didezoiler discovery gap: if addr is "
                  "BIOS ROM, seed it \xE2\x80\x94 didezoiler/seeds/ \xE2\x80\x94 and regen; "
                  "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n\n"},
        FatalTrap{"game_break_no_vector", 4, "BREAK @ PC=0x80010000, code=0x00001\n"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(TrapTest, UnalignedAccessReport) {
    std::remove("psx_crash.txt");
    cpu.gpr[31] = 0x80012345u;
    psx_write_word(0x800DFEE0u, 0x11111111u);
    psx_write_word(0x800DFF0Cu, 0x0000FFFFu);
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80100001u, 0x80010000u), ::testing::ExitedWithCode(1), "");
    std::string t = crash_text();
    EXPECT_EQ(t.rfind("ADEL: addr=0x80100001 PC=0x80010000 ra=0x80012345 v0=0x00000000 a0=0x00000000 "
                      "t9=0x00000000 (hit #1)\n  Callback table at 0x800DFEE0: [0]=0x11111111 [1]=0x00000000",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find(" [10]=0x00000000\n  Mask=0x0000FFFF s0=0x00000000"), std::string::npos) << t;
}

TEST_F(TrapTest, MisalignedDispatchTargetReport) {
    std::remove("psx_crash.txt");
    psx_write_word(0x80050000u, 0x80040002u);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80040002u, 0x00040002u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80040002");
    std::string t = crash_text();
    EXPECT_EQ(t.rfind("DISPATCH FATAL: misaligned target 0x80040002\n  aligned form: 0x80040000\n", 0), 0u) << t;
    EXPECT_NE(t.find("dispatch_tail (last 0 of 0):"), std::string::npos);
    EXPECT_NE(t.find("RAM scan for 0x80040002:\n    RAM[0x80050000] = 0x80040002\n"), std::string::npos) << t;
    EXPECT_NE(t.find("RAM scan for 0x80040000:\n    (not found in live PSX RAM)\n"), std::string::npos) << t;
}

// Dispatch targets with no code: the cases handled before the fail-fast.
struct StubCase {
    const char* name;
    uint32_t addr;
    uint32_t words[7];
    uint32_t expect_pc;
};
class UnknownDispatch : public TrapTest, public ::testing::WithParamInterface<StubCase> {};
TEST_P(UnknownDispatch, RecognisesStubs) {
    const StubCase& c = GetParam();
    for (int i = 0; i < 7; i++) psx_write_word(c.addr + 4u * uint32_t(i), c.words[i]);
    cpu.gpr[9] = 0x80077770u;  // t1, for jr t1
    cpu.gpr[5] = 2;             // a1, the jump-table index
    psx_write_word(0x80060008u, 0x80061234u);
    psx_unknown_dispatch(&cpu, c.addr, c.addr & 0x1FFFFFFFu);
    EXPECT_EQ(cpu.pc, c.expect_pc);
}
INSTANTIATE_TEST_SUITE_P(
    Stubs, UnknownDispatch,
    ::testing::Values(
        StubCase{"j", 0x80040000u, {0x080048D0u}, 0x80012340u},
        StubCase{"jr", 0x80040000u, {0x01200008u}, 0x80077770u},
        StubCase{"lui_ori_jr", 0x80040000u, {0x3C088005u, 0x35081234u, 0x01000008u}, 0x80051234u},
        StubCase{"lui_addiu_jr", 0x80040000u, {0x3C088005u, 0x2508FFFCu, 0x01000008u}, 0x8004FFFCu},
        StubCase{"jump_table",
                 0x80040000u,
                 {0x3C088006u, 0x35080000u, 0x00051080u, 0x01024021u, 0x8D080000u, 0x00000000u, 0x01000008u},
                 0x80061234u}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(TrapTest, UnknownDispatchCasesBeforeTheFailFast) {
    // addiu t0, zero, imm; jr t0; addiu t1, zero, imm2 (delay slot).
    psx_write_word(0x80040000u, 0x24081000u);
    psx_write_word(0x80040004u, 0x01000008u);
    psx_write_word(0x80040008u, 0x24090042u);
    psx_unknown_dispatch(&cpu, 0x80040000u, 0x00040000u);
    EXPECT_EQ(cpu.pc, 0x00001000u);
    EXPECT_EQ(cpu.gpr[9], 0x42u);
    // Address 0.
    cpu.pc = 5;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    // Physical 0xE10: no report.
    cpu.pc = 5;
    psx_unknown_dispatch(&cpu, 0x80000E10u, 0x00000E10u);
    EXPECT_EQ(cpu.pc, 0u);
    // The sentinel outside a handler with an RFE resume latched.
    g_async_rfe_resume_pc = 0x80023450u;
    const auto reaches = psx_unknown_dispatch_sentinel_reaches();  // counted for the whole process
    psx_unknown_dispatch(&cpu, PSX_EXC_SENTINEL, 0x48);
    EXPECT_EQ(cpu.pc, 0x80023450u);
    EXPECT_EQ(psx_unknown_dispatch_sentinel_reaches(), reaches + 1);
    g_async_rfe_resume_pc = 0;
}

TEST_F(TrapTest, SentinelDispatchInsideAHandlerLeavesIt) {
    install_vector();
    static int after;
    on(kHandler, [](CPUState* c) {
        psx_unknown_dispatch(c, PSX_EXC_SENTINEL, 0x48);
        after++;
    });
    i_stat = i_mask = 1;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
    i_stat = 0;
}

TEST_F(TrapTest, FailFastOffSurvivesUnknownTargets) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
            cpu.pc = 0x80010000u;
            psx_unknown_dispatch(&cpu, 0x80033330u, 0x00033330u);
            std::exit(cpu.pc == 0 && g_pc0_reason == 4 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(TrapTest, NestedGuestExceptionSyscallIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::remove("psx_crash.txt");
    EXPECT_EXIT(
        {
            setenv("PSX_SYSCALL_MODEL", "guest-exception", 1);
            install_vector();
            on(kHandler, [](CPUState* c) {
                c->pc = 0x80000CA0u;
                c->gpr[4] = 1;
                psx_syscall(c);
            });
            i_stat = i_mask = 1;
            cpu.cop0[PSX_COP0_SR] = 0x401;
            psx_check_interrupts_at(&cpu, 0x80010000u);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "nested synchronous IRQ entry unsupported at 80000CA0");
    EXPECT_EQ(crash_text(), "Guest syscall exception model: nested synchronous IRQ entry unsupported at 80000CA0\n");
}

TEST_F(TrapTest, BailLedgerProbesSixteenSlots) {
    // Pairs (R, 0) with R a multiple of 1024 all hash to slot 0.
    for (uint32_t i = 0; i < 17; i++) psx_bail_record(i * 1024u, 0x100, 0, 0x200);
    psx_bail_record(0, 0x100, 0, 0x200);
    uint32_t ra = 9, wild = 9, distinct = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &distinct);
    EXPECT_EQ(distinct, 16u) << "the 17th pair found no free slot";
    EXPECT_EQ(count, 3u) << "home slot counted the overflow and the repeat";
    EXPECT_EQ(ra, 0u);
}

TEST_F(TrapTest, ReturnAddressTripwireLatchesOnce) {
    cpu.gpr[31] = 1;
    psx_ra_tripwire(&cpu, 1, 0x80010000u, 5);  // previous ra already 1: no latch
    uint32_t site = 0, pc = 0, prev = 0;
    EXPECT_EQ(psx_ra_tripwire_get(&site, &pc, &prev), 0);
    psx_ra_tripwire(&cpu, 0x80012000u, 0x80010000u, 5);
    psx_ra_tripwire(&cpu, 0x80013000u, 0x80010010u, 6);
    ASSERT_EQ(psx_ra_tripwire_get(&site, &pc, &prev), 1);
    EXPECT_EQ(site, 5u);
    EXPECT_EQ(prev, 0x80012000u);
}

}  // namespace
