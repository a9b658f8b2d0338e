#include <gtest/gtest.h>

#include "core/kernel_fixture.h"

namespace {

constexpr uint32_t kPcA = 0x80020000u;
constexpr uint32_t kPcB = 0x80030000u;
constexpr uint32_t kRetA = 0x80020100u;

class GuestKernelTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        install_vector();
    }
    // Thread A (TCB 0) current, thread B (TCB 1) ready.
    void two_threads() {
        install_tcbs(3, tcb(0));
        set_tcb_resume(0, kPcA);
        set_tcb_resume(1, kPcB);
    }
};

struct TcbCase {
    uint32_t base, size, tcb;
    int valid;
};
class TcbValidity : public GuestKernelTest, public ::testing::WithParamInterface<TcbCase> {};
TEST_P(TcbValidity, AddressMustBeAWholeEntryInsideTheTable) {
    const TcbCase& c = GetParam();
    psx_write_word(0x110, c.base);
    psx_write_word(0x114, c.size);
    EXPECT_EQ(psx_sched_tcb_valid(&cpu, c.tcb), c.valid);
    EXPECT_EQ(psx_tcb_state(&cpu, c.tcb) != 0, c.valid == 1 && word(c.tcb) != 0);
}
INSTANTIATE_TEST_SUITE_P(
    Table, TcbValidity,
    ::testing::Values(TcbCase{kTcbBase, 576, kTcbBase, 1}, TcbCase{kTcbBase, 576, kTcbBase + 192, 1},
                      TcbCase{kTcbBase, 576, kTcbBase + 96, 0}, TcbCase{kTcbBase, 576, kTcbBase + 576, 0},
                      TcbCase{kTcbBase, 576, kTcbBase - 192, 0}, TcbCase{0, 576, 0, 0},
                      TcbCase{kTcbBase, 0, kTcbBase, 0}));

TEST_F(GuestKernelTest, ContextSaveAndRestoreRoundTrip) {
    install_tcbs(1, tcb(0));
    for (int r = 1; r < 32; r++) cpu.gpr[r] = 0x100u + uint32_t(r);
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.cop0[PSX_COP0_CAUSE] = 0x400;
    psx_save_context_to_tcb(&cpu, tcb(0), 0x80012340u);
    EXPECT_EQ(word(tcb(0) + 0x88), 0x80012340u);
    EXPECT_EQ(word(tcb(0) + 0x94), 0x404u) << "pushed SR";
    EXPECT_EQ(word(tcb(0) + 0x08 + 4 * 31), 0x11Fu);
    CPUState fresh{};
    memory_attach_cpu(&fresh);
    EXPECT_EQ(psx_restore_context_from_tcb(&fresh, tcb(0)), 0x80012340u);
    EXPECT_EQ(fresh.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(fresh.cop0[PSX_COP0_CAUSE], 0x400u);
    EXPECT_EQ(fresh.gpr[26], 0x80012340u) << "k0 = resume PC";
    EXPECT_EQ(fresh.gpr[25], 0x119u);
    EXPECT_EQ(fresh.hi, 0x11u);
    EXPECT_EQ(fresh.lo, 0x22u);
}

TEST_F(GuestKernelTest, RunLoopDispatchesCpuPcWhenTheCurrentTcbIsOutsideTheTable) {
    install_tcbs(2, 0x80200000u);
    cpu.pc = 0x80011000u;
    on(0x80011000u, [](CPUState*) {});
    psx_scheduler_run(&cpu);
    ASSERT_EQ(g_table.seen_count, 1);
    EXPECT_EQ(g_table.seen[0], 0x80011000u);
    EXPECT_EQ(psx_scheduler_escape_code(), uint32_t(PSX_ESC_STOP));
    EXPECT_EQ(psx_scheduler_running(), 0);
}

TEST_F(GuestKernelTest, ArmedResumeGoesFirst) {
    two_threads();
    EXPECT_EQ(psx_scheduler_arm_resume(0), 0);
    EXPECT_EQ(psx_scheduler_arm_resume(PSX_EXC_SENTINEL), 0);
    ASSERT_EQ(psx_scheduler_arm_resume(0x80044000u), 1);
    on(0x80044000u, [](CPUState*) {});
    on(kPcA, [](CPUState*) {});
    psx_scheduler_run(&cpu);
    ASSERT_GE(g_table.seen_count, 1);
    EXPECT_EQ(g_table.seen[0], 0x80044000u);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    psx_scheduler_top_level_resume_clear();
}

void change_to_b(CPUState* cpu) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = KernelTest::tcb(1);
    cpu->gpr[31] = kRetA;
    cpu->gpr[16] = 0xAAAA;
    cpu->pc = kPcA + 0x10;
    psx_syscall(cpu);
}
int g_b_runs;
uint32_t g_b_s0;
void thread_b(CPUState* cpu) {
    g_b_runs++;
    g_b_s0 = cpu->gpr[16];
}
int g_a_after;
uint32_t g_a_pc_after;
void thread_a_fiber(CPUState* cpu) {
    change_to_b(cpu);
    g_a_after++;
    g_a_pc_after = cpu->pc;
    EXPECT_EQ(cpu->gpr[16], 0xAAAAu) << "A's registers are back";
}

TEST_F(GuestKernelTest, ThreadSwitchRunsTheNewThreadAndReturnsToTheCaller) {
    two_threads();
    g_b_runs = 0;
    psx_write_word(tcb(1) + 0x08 + 4 * 16, 0xBBBB);
    on(kPcA, change_to_b);
    on(kPcB, thread_b);
    on(kRetA, [](CPUState*) {});
    psx_scheduler_run(&cpu);
    ASSERT_EQ(g_table.seen_count, 3);
    EXPECT_EQ(g_table.seen[0], kPcA);
    EXPECT_EQ(g_table.seen[1], kPcB);
    EXPECT_EQ(g_table.seen[2], kRetA) << "A resumes at the ra saved by the switch";
    EXPECT_EQ(g_b_s0, 0xBBBBu);
    EXPECT_EQ(word(kPcb), tcb(0));
    EXPECT_EQ(word(tcb(0) + 0x88), kRetA);
}

TEST_F(GuestKernelTest, FiberModeRunsTheNewThreadOnItsOwnFiber) {
    psx_hle_scheduler_set_default(0);
    two_threads();
    g_b_runs = 0;
    g_a_after = 0;
    psx_write_word(tcb(1) + 0x08 + 4 * 16, 0xBBBB);
    on(kPcA, thread_a_fiber);
    on(kPcB, thread_b);
    for (int round = 0; round < 2; round++) {
        psx_write_word(kPcb, tcb(0));
        set_tcb_resume(0, kPcA);
        set_tcb_resume(1, kPcB);
        g_table.seen_count = 0;
        psx_scheduler_run(&cpu);
        EXPECT_EQ(g_b_runs, round + 1);
        EXPECT_EQ(g_b_s0, 0xBBBBu);
        EXPECT_EQ(g_a_after, round + 1);
        EXPECT_EQ(g_a_pc_after, 0u);
        EXPECT_EQ(g_pc0_reason, 2u);
        EXPECT_EQ(word(kPcb), tcb(0));
    }
    psx_hle_scheduler_set_default(1);
}

TEST_F(GuestKernelTest, ChangeThreadToTheCurrentThreadChangesNothing) {
    two_threads();
    for (int mode = 1; mode >= 0; mode--) {
        psx_hle_scheduler_set_default(mode);
        cpu.gpr[4] = 3;
        cpu.gpr[5] = tcb(0);
        cpu.pc = 0x80020010u;
        EXPECT_EQ(psx_syscall(&cpu), 0);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(word(tcb(0) + 0x88), kPcA) << "nothing saved";
    }
    psx_hle_scheduler_set_default(1);
}

TEST_F(GuestKernelTest, RefusedChangeThreadReloadsTheCurrentThread) {
    two_threads();
    psx_write_word(tcb(1), PSX_TCB_FREE);
    psx_write_word(tcb(0) + 0x08 + 4 * 2, 0x77);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1);
    EXPECT_EQ(psx_syscall(&cpu), 1);
    EXPECT_EQ(cpu.pc, kPcA);
    EXPECT_EQ(cpu.gpr[2], 0x77u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x403u);
    // No current thread: pop the live SR keeping bits 4-5, continue at EPC.
    psx_write_word(kPcb, 0);
    cpu.cop0[PSX_COP0_SR] = 0x3C;
    cpu.cop0[PSX_COP0_EPC] = 0x80015550u;
    cpu.gpr[4] = 3;  // the refusal reloaded every register
    cpu.gpr[5] = tcb(1);
    EXPECT_EQ(psx_syscall(&cpu), 1);
    EXPECT_EQ(cpu.pc, 0x80015550u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Fu);
}

// Escape codes of the run loop.
void lobby_fn(CPUState*) {
    psx_request_return_to_lobby();
    ADD_FAILURE() << "the request escapes";
}
void resume_fn(CPUState*) {
    if (g_table.seen_count == 1) psx_scheduler_resume_at(0x80046000u);
}
TEST_F(GuestKernelTest, EscapeCodesOfTheRunLoop) {
    two_threads();
    // 4: return to the lobby.
    on(kPcA, lobby_fn);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(psx_scheduler_escape_code(), uint32_t(PSX_ESC_LOBBY));
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    // Not running: only the flag.
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    // 2: resume at a PC, with an interrupt check before the dispatch.
    g_table.count = 0;
    g_table.seen_count = 0;
    on(kPcA, resume_fn);
    on(0x80046000u, [](CPUState*) {});
    psx_scheduler_run(&cpu);
    ASSERT_EQ(g_table.seen_count, 2);
    EXPECT_EQ(g_table.seen[1], 0x80046000u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80046000u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80046000u);
    psx_scheduler_top_level_resume_clear();
    psx_irq_clear_resume_latches();
}

// ChangeThread from inside a handler switches to the new thread through the
// run loop once the handler has been left.
uint32_t g_handler_switch_pc = 0x80000C90u;
void h_change_thread(CPUState* cpu) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = KernelTest::tcb(1);
    cpu->pc = g_handler_switch_pc;
    psx_syscall(cpu);
    ADD_FAILURE() << "the syscall leaves the handler";
}
void a_takes_irq(CPUState* cpu) {
    i_stat = i_mask = 1;
    cpu->cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(cpu, kPcA + 0x20);
    ADD_FAILURE() << "the check hands the run loop thread B";
}
TEST_F(GuestKernelTest, ChangeThreadInsideAHandler) {
    two_threads();
    on(kHandler, h_change_thread);
    on(kPcA, a_takes_irq);
    on(kPcB, [](CPUState*) { i_stat = 0; });
    uint32_t before[6];
    psx_changethread_in_handler_stats(before);  // counted for the whole process
    psx_scheduler_run(&cpu);
    ASSERT_EQ(g_table.seen_count, 3);
    EXPECT_EQ(g_table.seen[2], kPcB);
    EXPECT_EQ(word(kPcb), tcb(1));
    EXPECT_EQ(word(tcb(0) + 0x88), g_handler_switch_pc + 4);
    EXPECT_EQ(word(tcb(0) + 0x08 + 4 * 2), 1u) << "v0 slot";
    EXPECT_EQ(word(tcb(0) + 0x98) & 0x7Cu, 0x20u) << "ExcCode 8";
    uint32_t st[6];
    psx_changethread_in_handler_stats(st);
    EXPECT_EQ(st[0], before[0] + 1);
    EXPECT_EQ(st[4], tcb(1));
    EXPECT_EQ(psx_get_in_exception(), 0);
}

// A handler that changes the current TCB while the check sits in a nested
// native call returns to the interrupted code; the next check performs it.
void h_switch_tcb(CPUState* cpu) {
    psx_write_word(kPcb, KernelTest::tcb(1));
    i_stat = 0;
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
int g_deferred_seen;
void a_nested_call(CPUState* cpu) {
    g_psx_dispatch_depth = 1;
    i_stat = i_mask = 1;
    cpu->cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(cpu, kPcA + 0x20);
    g_deferred_seen = psx_defer_switch_pending();
    EXPECT_EQ(cpu->pc, kPcA + 0x20);
    EXPECT_EQ(KernelTest::word(kPcb), KernelTest::tcb(0)) << "A stays current for now";
    psx_check_interrupts_at(cpu, kPcA + 0x40);
    ADD_FAILURE() << "the deferred switch escapes";
}
TEST_F(GuestKernelTest, DeferredSwitchCompletesAtTheNextCheck) {
    two_threads();
    on(kHandler, h_switch_tcb);
    on(kPcA, a_nested_call);
    on(kPcB, [](CPUState*) {});
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_deferred_seen, 1);
    EXPECT_EQ(psx_defer_switch_pending(), 0);
    ASSERT_EQ(g_table.seen_count, 3);
    EXPECT_EQ(g_table.seen[2], kPcB);
    EXPECT_EQ(word(tcb(0) + 0x88), kPcA + 0x40) << "A saved at the check's PC";
    EXPECT_EQ(g_psx_dispatch_depth, 0) << "the escape reset the dispatch depth";
}

// Fatal paths: subprocess exit status and the crash file.
struct FatalCase {
    const char* name;
    int what;
    const char* text;
};
class RunLoopFatal : public GuestKernelTest, public ::testing::WithParamInterface<FatalCase> {};
TEST_P(RunLoopFatal, WritesTheCrashFileAndHalts) {
    const FatalCase& c = GetParam();
    std::remove("psx_crash.txt");
    EXPECT_EXIT(
        {
            two_threads();
            switch (c.what) {
            case 0:
                set_tcb_resume(0, 0);
                psx_scheduler_run(&cpu);
                break;
            case 1:
                on(kPcA, [](CPUState*) { psx_scheduler_escape(PSX_ESC_FATAL, 0); });
                psx_scheduler_run(&cpu);
                break;
            case 2:
                psx_save_context_to_tcb(&cpu, tcb(0), PSX_EXC_SENTINEL);
                break;
            case 3:
                on(kPcA, [](CPUState*) { psx_scheduler_resume_at(PSX_EXC_SENTINEL); });
                psx_scheduler_run(&cpu);
                break;
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), std::string(c.text) + "\n");
}
INSTANTIATE_TEST_SUITE_P(
    Messages, RunLoopFatal,
    ::testing::Values(
        FatalCase{"tcb_pc_zero", 0, "scheduler: TCB 0x80100000 has non-dispatchable resume PC 0x00000000"},
        FatalCase{"structured", 1, "scheduler: structured FATAL escape"},
        FatalCase{"sentinel_save", 2,
                  "fatal: exception sentinel 0x80000048 persisted in TCB 0x80100000 resume PC (save_context_to_tcb)"},
        FatalCase{"resume_at", 3, "savestate restore: non-dispatchable resume PC 0x80000048"}),
    [](const auto& i) { return std::string(i.param.name); });

// Fiber mode keeps a host-thread record per guest TCB, 32 at most.
void switch_through_39(CPUState* c) {
    for (int i = 1; i < 40; i++) {
        c->gpr[4] = 3;
        c->gpr[5] = KernelTest::tcb(i);
        c->gpr[31] = kRetA;
        psx_syscall(c);
    }
}
void thread_returns(CPUState*) {}
TEST_F(GuestKernelTest, FiberTableHoldsThirtyTwoThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::remove("psx_crash.txt");
    EXPECT_EXIT(
        {
            psx_hle_scheduler_set_default(0);
            install_tcbs(40, tcb(0));
            set_tcb_resume(0, kPcA);
            for (int i = 1; i < 40; i++) {
                set_tcb_resume(i, 0x80040000u + uint32_t(i) * 0x100u);
                on(0x80040000u + uint32_t(i) * 0x100u, thread_returns);
            }
            on(kPcA, switch_through_39);
            psx_scheduler_run(&cpu);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), "BIOS thread fiber table full\n");
}

TEST(Fibers, StackSizes) {
    PsxFiber* f = psx_fiber_create(4096, [](void*) {}, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(psx_fiber_stack_size(f), 131072u);
    psx_fiber_destroy(f);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_FIBER_STACK_KB", "100", 1);
            std::exit(psx_thread_fiber_stack_bytes() == 256u * 1024u ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            unsetenv("PSX_FIBER_STACK_KB");
            std::exit(psx_thread_fiber_stack_bytes() == 1024u * 1024u ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(Fibers, SwitchBackAndForth) {
    static PsxFiber* main_f;
    static int steps;
    steps = 0;
    main_f = psx_fiber_convert_thread();
    ASSERT_NE(main_f, nullptr);
    PsxFiber* f = psx_fiber_create(0, [](void*) {
        for (;;) {
            steps++;
            psx_fiber_switch(main_f);
        }
    }, nullptr);
    ASSERT_NE(f, nullptr);
    for (int i = 1; i <= 3; i++) {
        psx_fiber_switch(f);
        EXPECT_EQ(steps, i);
        EXPECT_EQ(psx_fiber_current(), main_f);
    }
    psx_fiber_switch(nullptr);
    psx_fiber_switch(main_f);
    psx_fiber_destroy(f);
}

}  // namespace
