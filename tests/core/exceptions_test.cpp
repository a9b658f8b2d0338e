#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/kernel_fixture.h"
#include "core/netplay_hooks.h"
#include "core/idle_skip.h"
#include "core/scheduler.h"
#include "core/exec_services.h"
#include "core/poll_point.h"
#include "core/state_services.h"
#include "exec/abi/cpu_timing.h"

namespace {

// What the handler saw when it was entered.
struct Seen {
    int calls;
    uint32_t epc, cause, sr, k0, r6, reason, depth, in_exc;
};
Seen g_seen;
void note_entry(CPUState* cpu) {
    g_seen.calls++;
    g_seen.epc = cpu->cop0[PSX_COP0_EPC];
    g_seen.cause = cpu->cop0[PSX_COP0_CAUSE];
    g_seen.sr = cpu->cop0[PSX_COP0_SR];
    g_seen.k0 = cpu->gpr[26];
    g_seen.r6 = cpu->cop0[6];
    g_seen.reason = g_exc_escape_reason;
    g_seen.depth = uint32_t(psx_exception_nest_depth());
    g_seen.in_exc = uint32_t(psx_get_in_exception());
}
inline uint32_t rfe(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

// Handler that acknowledges nothing and returns to EPC.
void h_plain(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}

class ExceptionTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_seen = {};
        install_vector();
    }
    uint64_t delivered() {
        uint64_t d = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &d, nullptr);
        return d;
    }
    uint64_t cooldown_left() {
        uint64_t c = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &c, nullptr, nullptr);
        return c;
    }
};

// Entry: the EPC written for a resume PC, the sentinel for PCs that cannot be
// returned to, and the handler found through the vector words.
struct EpcCase {
    const char* name;
    uint32_t resume;
    uint32_t epc;
    uint32_t reason;
};
class ExceptionEpc : public ExceptionTest, public ::testing::WithParamInterface<EpcCase> {};

TEST_P(ExceptionEpc, EntryWritesEpcCauseAndPushesTheModeStack) {
    const EpcCase& c = GetParam();
    on(kHandler, h_plain);
    psx_write_word(PSX_EXC_SENTINEL, 0xDEADBEEFu);
    cpu.cop0[PSX_COP0_SR] = 0x411;  // IEc, IEo, IM2
    cpu.cop0[PSX_COP0_CAUSE] = 0xB000007Cu;
    raise_vblank();
    psx_check_interrupts_at(&cpu, c.resume);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.epc, c.epc);
    EXPECT_EQ(g_seen.reason, c.reason);
    EXPECT_EQ(g_seen.cause & 0xF000007Cu, 0u) << "ExcCode 0, BD/BT/CE cleared";
    EXPECT_EQ(g_seen.sr & 0x3Fu, 0x04u) << "IEc moved to IEp, KUc/IEc cleared";
    EXPECT_EQ(g_seen.k0, kHandler) << "the vector's lui/addiu pair ran";
    EXPECT_EQ(g_seen.in_exc, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    if (c.epc == PSX_EXC_SENTINEL) EXPECT_EQ(word(PSX_EXC_SENTINEL), 0u);
    else EXPECT_EQ(word(PSX_EXC_SENTINEL), 0xDEADBEEFu);
}

INSTANTIATE_TEST_SUITE_P(
    Resume, ExceptionEpc,
    ::testing::Values(EpcCase{"ram", 0x80010000u, 0x80010000u, 0}, EpcCase{"bios", 0xBFC01000u, 0xBFC01000u, 0},
                      EpcCase{"kuseg_ram", 0x00020000u, 0x00020000u, 0},
                      EpcCase{"device_window", 0x1F801000u, PSX_EXC_SENTINEL, 3},
                      EpcCase{"misaligned", 0x80010002u, PSX_EXC_SENTINEL, 3},
                      EpcCase{"none", 0u, PSX_EXC_SENTINEL, 3}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExceptionTest, BevRunsTheRomHandlerWithoutReadingTheVector) {
    on(0xBFC00180u, h_plain);
    psx_write_word(0x80000080u, 0);  // a vector read would dispatch to 0
    cpu.cop0[PSX_COP0_SR] = 0x400000u;
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_table.unknown, 0);
    EXPECT_EQ(g_table.seen[0], 0xBFC00180u);
}

TEST_F(ExceptionTest, DelaySlotCheckPointsEpcAtTheBranch) {
    on(kHandler, h_plain);
    raise_vblank();
    const uint32_t beq = 0x10000004u;  // opcode 4: CE stays 0
    int got = psx_check_interrupts_delay_slot(&cpu, 0x80010004u, 0x80020000u, 1, beq);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(g_seen.epc, 0x80010000u);
    EXPECT_EQ(g_seen.cause & 0xF0000000u, 0xC0000000u) << "BD and BT";
    EXPECT_EQ(g_seen.r6, 0x80020000u);
    EXPECT_EQ(interrupts_source_irq_slot_live(), 0);

    // Not taken: BD only; COP1 branch puts its unit number in CE.
    g_seen = {};
    psx_exceptions_reset();
    raise_vblank();
    got = psx_check_interrupts_delay_slot(&cpu, 0x80010104u, 0x80020100u, 0, 0x45000003u);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(g_seen.epc, 0x80010100u);
    EXPECT_EQ(g_seen.cause & 0xF0000000u, 0x90000000u);
}

TEST_F(ExceptionTest, NothingDeliveredWhileTheCpuMasksTheLine) {
    on(kHandler, h_plain);
    // Software interrupt with IEc clear: the gate records 0x203.
    cpu.cop0[PSX_COP0_SR] = 0x100;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    psx_check_interrupts(&cpu);
    EXPECT_EQ(psx_interrupt_gate_reason(), 0x203u);
    // IEc set, IM2 clear, VBlank pending: the masked fast path, reason unchanged.
    cpu.cop0[PSX_COP0_CAUSE] = 0;
    cpu.cop0[PSX_COP0_SR] = 0x1;
    i_stat = i_mask = 1;
    psx_check_interrupts(&cpu);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(psx_interrupt_gate_reason(), 0x203u);
    uint64_t masked = 0;
    psx_interrupt_check_path_diag(nullptr, &masked, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(masked, 1u);
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1);
}

// The check's quiet answer: taken only when the full check would find
// nothing to do, and then with the batch folded as the full check folds it.
struct QuietCase {
    const char* name;
    uint32_t sr, cause, pending, batch;
    uint64_t next_service;
    int expect;
};
class ExceptionQuiet : public ExceptionTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(ExceptionQuiet, OnlyWhenNothingIsDue) {
    const QuietCase& q = GetParam();
    on(kHandler, h_plain);
    ASSERT_EQ(psx_idle_skip_is_enabled(), 0) << "settles the switch the quiet path reads";
    cpu.cop0[PSX_COP0_SR] = q.sr;
    cpu.cop0[PSX_COP0_CAUSE] = q.cause;
    i_stat = i_mask = q.pending;
    psx_cycle_count = 1000;
    g_psx_cyc_batch = q.batch;
    g_psx_cyc_batch_limit = q.batch + 1;
    psx_next_service_cycle = q.next_service;
    const uint64_t now = psx_get_cycle_count();
    // The pass counts as the full check's masked or idle fast path would.
    auto counters = [] {
        uint64_t e = 0, m = 0, i = 0;
        psx_interrupt_check_path_diag(&e, &m, &i, nullptr, nullptr, nullptr);
        return std::vector<uint64_t>{e, m, i, psx_interrupt_fast_maintenance()};
    };
    const auto c0 = counters();
    const int r = psx_check_interrupts_quiet_at(&cpu, 0x80010000u);
    EXPECT_EQ(r, q.expect);
    EXPECT_EQ(psx_get_cycle_count(), now);
    if (r == 1) {
        EXPECT_EQ(g_psx_cyc_batch, 0u) << "the batch is folded as a flush would";
        if (q.batch) {
            EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
        }
        const auto c1 = counters();
        const uint64_t masked = q.pending ? 1 : 0;
        EXPECT_EQ(c1[0] - c0[0], 1u);
        EXPECT_EQ(c1[1] - c0[1], masked);
        EXPECT_EQ(c1[2] - c0[2], 1 - masked);
        EXPECT_EQ(c1[3] - c0[3], 1u);
    } else {
        EXPECT_EQ(g_psx_cyc_batch, q.batch) << "nothing changed before the full check";
    }
    EXPECT_EQ(g_seen.calls, 0);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionQuiet,
    ::testing::Values(QuietCase{"idle", 0x401, 0, 0, 0, 5000, 1},
                      QuietCase{"idle_batch_short_of_the_deadline", 0x401, 0, 0, 40, 5000, 1},
                      QuietCase{"pending_but_masked", 0x1, 0, 1, 40, 5000, 1},
                      QuietCase{"pending_but_disabled_no_batch", 0x400, 0, 1, 0, 5000, 1},
                      QuietCase{"pending_and_enabled", 0x401, 0, 1, 0, 5000, 0},
                      QuietCase{"pending_and_enabled_batch_open", 0x401, 0, 1, 40, 5000, 0},
                      QuietCase{"software_interrupt", 0x101, 0x100, 0, 0, 5000, 0},
                      QuietCase{"software_interrupt_batch_open", 0x201, 0x200, 0, 40, 5000, 0},
                      QuietCase{"software_bit_not_enabled", 0x101, 0x200, 0, 40, 5000, 1},
                      QuietCase{"batch_reaches_the_deadline", 0x401, 0, 0, 40, 1040, 0},
                      QuietCase{"no_deadline_set", 0x401, 0, 0, 40, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// A waiting loop's turns may skip the quiet checks the last one promised:
// that many pass, the next is the host poll's and needs the full check, and
// recording skipped passes counts what the checks would have counted.
TEST_F(ExceptionTest, RepeatableQuietChecksEndAtTheHostPoll) {
    on(kHandler, h_plain);
    ASSERT_EQ(psx_idle_skip_is_enabled(), 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_stat = i_mask = 0;
    psx_cycle_count = 1000;
    psx_next_service_cycle = 1u << 30;
    ASSERT_EQ(psx_check_interrupts_quiet(&cpu), 1);
    auto counters = [] {
        uint64_t e = 0, m = 0, i = 0;
        psx_interrupt_check_path_diag(&e, &m, &i, nullptr, nullptr, nullptr);
        return std::vector<uint64_t>{e, m, i, psx_interrupt_fast_maintenance()};
    };
    const auto c0 = counters();
    for (int k = 0; k < 5; ++k) ASSERT_EQ(psx_check_interrupts_quiet(&cpu), 1);
    const auto c1 = counters();
    psx_interrupts_quiet_repeated(5);
    const auto c2 = counters();
    for (size_t k = 0; k < c0.size(); ++k) EXPECT_EQ(c2[k] - c1[k], c1[k] - c0[k]) << "counter " << k;

    const uint32_t n = psx_interrupts_quiet_repeatable(&cpu);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, 0x4000u);
    // The count past a pass with no mode on is the full one, up to the poll.
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(psx_check_interrupts_quiet(&cpu), 1) << k;
        ASSERT_EQ(psx_interrupts_quiet_repeatable_past_pass(), psx_interrupts_quiet_repeatable(&cpu)) << k;
    }
    EXPECT_EQ(psx_interrupts_quiet_repeatable(&cpu), 0u);
    EXPECT_EQ(psx_check_interrupts_quiet(&cpu), 0) << "the host poll's check";

    // Nothing is promised while a check could differ.
    psx_check_interrupts(&cpu);
    ASSERT_GT(psx_interrupts_quiet_repeatable(&cpu), 0u);
    const std::vector<std::pair<const char*, std::function<void(bool)>>> blockers = {
        {"batch open", [](bool on) { g_psx_cyc_batch = on ? 5 : 0; }},
        {"device service", [](bool on) { psx_in_device_service = on ? 1 : 0; }},
        {"record gate counting", [](bool on) { g_ls_suppress_record = on ? 2 : 0; }},
        {"savestate pending", [](bool on) { psx_state_pending_mark(PSX_PENDING_SLOT, on); }},
        {"interrupt deliverable", [](bool on) { i_stat = i_mask = on ? 1 : 0; }},
    };
    for (size_t k = 0; k < blockers.size(); ++k) {
        const auto& [name, set] = blockers[k];
        set(true);
        EXPECT_EQ(psx_interrupts_quiet_repeatable(&cpu), 0u) << name;
        // The two it cannot know from a pass made before them.
        if (k < 2) EXPECT_EQ(psx_interrupts_quiet_repeatable_past_pass(), 0u) << name;
        set(false);
    }
    EXPECT_EQ(g_seen.calls, 0);
}

// The path counts take in every pass, quiet or full, masked or idle, and a
// restore, which starts the host polls' count afresh, takes none away.
TEST_F(ExceptionTest, PathCountsOutlastARestore) {
    on(kHandler, h_plain);
    psx_cycle_count = 1000;
    psx_next_service_cycle = 1u << 30;
    auto counts = [] {
        uint64_t e = 0, m = 0, i = 0;
        psx_interrupt_check_path_diag(&e, &m, &i, nullptr, nullptr, nullptr);
        return std::vector<uint64_t>{e, m, i};
    };
    struct Pass {
        const char* name;
        uint32_t sr, pending;
        bool quiet;
        std::vector<uint64_t> adds;  // entries, masked, idle
    };
    const Pass passes[] = {
        {"quiet idle", 0x401, 0, true, {1, 0, 1}},
        {"quiet masked", 0x1, 1, true, {1, 1, 0}},
        {"full idle", 0x401, 0, false, {1, 0, 1}},
        {"full masked", 0x1, 1, false, {1, 1, 0}},
    };
    for (bool restored : {false, true}) {
        for (const Pass& p : passes) {
            cpu.cop0[PSX_COP0_SR] = p.sr;
            i_stat = i_mask = p.pending;
            const auto c0 = counts();
            if (p.quiet) ASSERT_EQ(psx_check_interrupts_quiet(&cpu), 1) << p.name;
            else psx_check_interrupts(&cpu);
            const auto c1 = counts();
            for (size_t k = 0; k < c0.size(); ++k)
                EXPECT_EQ(c1[k] - c0[k], p.adds[k]) << p.name << " counter " << k << (restored ? " after a restore" : "");
        }
        const auto before = counts();
        psx_exceptions_clear_after_restore();
        EXPECT_EQ(psx_interrupt_fast_maintenance(), 0u);
        EXPECT_EQ(counts(), before) << "a restore keeps the counts";
    }
    EXPECT_EQ(g_seen.calls, 0);
}

// Each mode that needs the full check, switched by its own writer: the quiet
// check refuses while it is on (the writer raised the mode word) and passes
// once it is off again. Netplay engaged with no session active changes
// nothing: the word only says the modes must be looked at. The record gate
// is counted down by the passes while it is set.
uint32_t g_quiet_in_handler;
void h_quiet_probe(CPUState* cpu) {
    g_quiet_in_handler = uint32_t(psx_check_interrupts_quiet(cpu));
    i_stat = 0;
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
TEST_F(ExceptionTest, EveryFullCheckModeStopsTheQuietPass) {
    on(kHandler, h_quiet_probe);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_stat = i_mask = 0;
    psx_cycle_count = 1000;
    psx_next_service_cycle = 1u << 30;
    PsxCycleFreezeState frozen{};
    struct Mode {
        const char* name;
        std::function<void(bool)> set;
        int quiet_while_on;
        // Stops the quiet pass only with the cycle batch open.
        bool batch_only = false;
    };
    const std::vector<Mode> modes = {
        {"savestate request", [](bool on) { psx_state_pending_mark(PSX_PENDING_REWIND, on); }, 0},
        {"frozen guest time",
         [&frozen](bool on) { on ? (void)psx_cycle_uncharged_begin(&frozen, 1u << 20) : (void)psx_cycle_uncharged_end(&frozen); },
         0},
        {"deferred thread switch",
         [](bool on) {
             PsxExcTiming t{};
             t.defer_pending = on;
             psx_exceptions_timing_set(&t);
         },
         0},
        {"netplay engaged, no session", [](bool on) { psx_netplay_set_engaged(on); }, 1},
        {"conservative event stepping", [](bool on) { psx_event_step_conservative_set(on); }, 0, true},
        // Its writers are the lockstep verifier's (their refresh: LockstepTest).
        {"lockstep replay",
         [](bool on) {
             g_ls_replay_active = on;
             psx_check_modes_refresh();
         },
         0, true},
    };
    for (const Mode& m : modes) {
        auto open_batch = [&m] {
            if (m.batch_only) g_psx_cyc_batch = 4;
        };
        open_batch();
        ASSERT_EQ(psx_check_interrupts_quiet(&cpu), 1) << m.name << ": quiet before";
        m.set(true);
        EXPECT_NE(g_psx_check_modes, 0u) << m.name;
        if (m.batch_only) {
            EXPECT_EQ(psx_check_interrupts_quiet(&cpu), 1) << m.name << ": quiet with the batch closed";
            open_batch();
        }
        EXPECT_EQ(psx_check_interrupts_quiet(&cpu), m.quiet_while_on) << m.name;
        m.set(false);
        EXPECT_EQ(g_psx_check_modes, 0u) << m.name << ": the last writer clears the word";
        open_batch();
        EXPECT_EQ(psx_check_interrupts_quiet(&cpu), 1) << m.name << ": quiet after";
    }
    // The record gate counting down: the passes count it down and the last
    // one clears the word.
    ls_suppress_begin();
    ls_suppress_begin();
    EXPECT_NE(g_psx_check_modes, 0u);
    EXPECT_EQ(psx_check_interrupts_quiet(&cpu), 1);
    EXPECT_EQ(g_ls_suppress_record, 1);
    EXPECT_NE(g_psx_check_modes, 0u);
    EXPECT_EQ(psx_check_interrupts_quiet(&cpu), 1);
    EXPECT_EQ(g_ls_suppress_record, 0);
    EXPECT_EQ(g_psx_check_modes, 0u);
    // A handler running: its own checks take the full path.
    g_quiet_in_handler = 9;
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_quiet_in_handler, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_check_modes, 0u);
}

// The poll point: the polls run in the order they were registered, a
// waiting state request runs the on-pending polls at the check itself, and
// the table refuses what it cannot hold.
std::string g_polled;
template <char Name>
void note_poll(CPUState*, uint32_t) {
    g_polled += Name;
}
TEST_F(ExceptionTest, PollPointRunsItsPollsInRegistrationOrder) {
    on(kHandler, h_plain);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_stat = i_mask = 0;
    ASSERT_EQ(psx_poll_register(note_poll<'a'>, PSX_POLL_ON_PENDING), 1);
    ASSERT_EQ(psx_poll_register(note_poll<'b'>, 0), 1);
    ASSERT_EQ(psx_poll_register(note_poll<'c'>, PSX_POLL_IN_HANDLER), 1);
    EXPECT_EQ(psx_poll_register(nullptr, 0), 0);
    auto polls_over_a_period = [this] {
        g_polled.clear();
        for (uint32_t k = 0; k < 0x4000u; ++k) psx_check_interrupts_at(&cpu, 0x80010000u);
        return g_polled;
    };
    EXPECT_EQ(polls_over_a_period(), "abc");

    g_polled.clear();
    psx_state_pending_mark(PSX_PENDING_SLOT, 1);  // nothing queued: the save poll passes
    psx_check_interrupts_at(&cpu, 0x80010000u);
    psx_state_pending_mark(PSX_PENDING_SLOT, 0);
    EXPECT_EQ(g_polled, "aabc") << "the on-pending poll first, then every poll";

    ASSERT_EQ(psx_poll_register(note_poll<'a'>, 0), 1) << "registering again keeps the place";
    psx_poll_unregister(note_poll<'b'>);
    EXPECT_EQ(polls_over_a_period(), "ac");
    g_polled.clear();
    psx_state_pending_mark(PSX_PENDING_SLOT, 1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    psx_state_pending_mark(PSX_PENDING_SLOT, 0);
    EXPECT_EQ(g_polled, "ac") << "no on-pending poll left";

    const PsxPollFn more[] = {note_poll<'1'>, note_poll<'2'>, note_poll<'3'>, note_poll<'4'>,
                              note_poll<'5'>, note_poll<'6'>, note_poll<'7'>, note_poll<'8'>};
    int taken = 0;
    for (PsxPollFn fn : more) taken += psx_poll_register(fn, 0);
    EXPECT_LT(taken, 8) << "the table holds kPsxPollMax polls";
    EXPECT_EQ(psx_poll_register(note_poll<'9'>, 0), 0);
    for (PsxPollFn fn : more) psx_poll_unregister(fn);
    psx_poll_unregister(note_poll<'a'>);
    psx_poll_unregister(note_poll<'c'>);
    EXPECT_EQ(polls_over_a_period(), "");
    EXPECT_EQ(g_seen.calls, 0);
}

// With and without an RFE in the handler the mode stack ends popped once.
void h_rfe(CPUState* cpu) {
    note_entry(cpu);
    cpu->cop0[PSX_COP0_SR] = rfe(cpu->cop0[PSX_COP0_SR]);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
TEST_F(ExceptionTest, ModeStackPopsOnceWhetherOrNotTheHandlerRfes) {
    for (HostFn fn : {h_plain, h_rfe}) {
        psx_exceptions_reset();
        g_table.count = 0;
        on(kHandler, fn);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        raise_vblank();
        psx_check_interrupts_at(&cpu, 0x80010000u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    }
}

// Cooldown after the handler: unchanged I_STAT, acknowledged line, line 7.
struct CooldownCase {
    const char* name;
    uint32_t istat, imask, ack;
    uint64_t cooldown;
};
uint32_t g_ack;
void h_ack(CPUState* cpu) {
    note_entry(cpu);
    i_stat &= ~g_ack;
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
class ExceptionCooldown : public ExceptionTest, public ::testing::WithParamInterface<CooldownCase> {};
TEST_P(ExceptionCooldown, SpacingOfTheNextDelivery) {
    const CooldownCase& c = GetParam();
    on(kHandler, h_ack);
    g_ack = c.ack;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_stat = c.istat;
    i_mask = c.imask;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(cooldown_left(), c.cooldown);
    i_stat |= 0x2;
    i_mask |= 0x2;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_seen.calls, c.cooldown ? 1 : 2);
    if (c.cooldown) {
        EXPECT_EQ(psx_interrupt_gate_reason(), 0x202u);
        psx_advance_cycles(uint32_t(c.cooldown));
        psx_check_interrupts_at(&cpu, 0x80010000u);
        EXPECT_EQ(g_seen.calls, 2);
    }
}
INSTANTIATE_TEST_SUITE_P(Handler, ExceptionCooldown,
                         ::testing::Values(CooldownCase{"unchanged", 0x1, 0x1, 0, 8192},
                                           CooldownCase{"acknowledged", 0x5, 0x5, 0x1, 128},
                                           CooldownCase{"line7", 0x80, 0x80, 0x80, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Register restore, default policy (returning to EPC restores).
void h_clobber_to(CPUState* cpu, uint32_t pc) {
    note_entry(cpu);
    for (int r = 1; r < 32; r++) cpu->gpr[r] = 0x1000u + uint32_t(r);
    cpu->hi = cpu->lo = 7;
    cpu->pc = pc;
}
void h_clobber_epc(CPUState* cpu) { h_clobber_to(cpu, cpu->cop0[PSX_COP0_EPC]); }
void h_clobber_elsewhere(CPUState* cpu) { h_clobber_to(cpu, 0x80015000u); }
TEST_F(ExceptionTest, RegistersComeBackOnlyWhenTheHandlerReturnsToEpc) {
    for (int r = 1; r < 32; r++) cpu.gpr[r] = uint32_t(r);
    on(kHandler, h_clobber_epc);
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(cpu.gpr[2], 2u);
    EXPECT_EQ(cpu.gpr[31], 31u);
    EXPECT_EQ(cpu.hi, 0u);

    psx_exceptions_reset();
    g_table.count = 0;
    on(kHandler, h_clobber_elsewhere);
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(cpu.gpr[2], 0x1002u);
    EXPECT_EQ(cpu.pc, 0x80015000u);
}

TEST_F(ExceptionTest, PendingLoadIsCommittedBeforeEntry) {
    on(kHandler, h_plain);
    cpu.load_delay_reg = 8;
    cpu.load_delay_value = 0x1234;
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(cpu.gpr[8], 0x1234u);
    EXPECT_EQ(cpu.load_delay_reg, 0u);
}

// Nested delivery: only at depth 1 with IEc set again and no escape pending.
void h_nested_inner(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
int g_outer_calls;
void h_nested_outer(CPUState* cpu) {
    g_outer_calls++;
    g_table.entries[0].fn = h_nested_inner;
    i_stat = 0;
    // Masked inside the handler: no delivery.
    i_stat = 2;
    i_mask = 3;
    psx_check_interrupts_at(cpu, 0x80000C90u);
    EXPECT_EQ(g_seen.calls, 0);
    // An RFE pending gates it.
    cpu->cop0[PSX_COP0_SR] |= 0x401;
    g_rfe_escape_pending = 1;
    psx_check_interrupts_at(cpu, 0x80000C90u);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(psx_interrupt_gate_reason(), 0x201u);
    g_rfe_escape_pending = 0;
    psx_check_interrupts_at(cpu, 0x80000C94u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.depth, 2u);
    EXPECT_EQ(g_seen.epc, 0x80000C94u);
    EXPECT_EQ(psx_exception_nest_depth(), 1);
    i_stat = 0;
    cpu->pc = 0x80010000u;
}
TEST_F(ExceptionTest, NestedDeliveryAtDepthOneWithInterruptsReenabled) {
    g_outer_calls = 0;
    on(kHandler, h_nested_outer);
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_outer_calls, 1);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

// Escapes from inside the handler.
int g_after_escape;
void h_longjmp(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_exception_longjmp();
    g_after_escape++;
}
void h_rfe_check(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    psx_rfe_mark_escape();
    EXPECT_EQ(g_exc_escape_reason, 1u);
    psx_rfe_escape_check(cpu);
    g_after_escape++;
}
int g_restore_round;
void h_restored_target(CPUState* cpu) {
    g_restore_round++;
    if (g_restore_round == 1) psx_restore_state_escape();  // a second restore lands here again
    cpu->pc = g_exception_real_epc;
}
void h_restore(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = 0x80000D00u;
    psx_restore_state_escape();
    g_after_escape++;
}
TEST_F(ExceptionTest, EscapesLeaveTheHandlerAtItsJumpPoint) {
    for (HostFn fn : {h_longjmp, h_rfe_check}) {
        psx_exceptions_reset();
        g_table.count = 0;
        g_after_escape = 0;
        on(kHandler, fn);
        raise_vblank();
        uint64_t epoch = psx_exception_setjmp_epoch();
        psx_check_interrupts_at(&cpu, 0x80010000u);
        EXPECT_EQ(g_after_escape, 0);
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(psx_exception_nest_depth(), 0);
        EXPECT_EQ(g_rfe_escape_pending, 0u);
        EXPECT_EQ(psx_exception_setjmp_epoch(), epoch + 1);
        EXPECT_EQ(cpu.pc, 0x80010000u);
    }
    // A savestate loaded inside the handler redispatches at the restored PC.
    psx_exceptions_reset();
    g_table.count = 0;
    g_table.seen_count = 0;
    g_after_escape = 0;
    g_restore_round = 0;
    on(kHandler, h_restore);
    on(0x80000D00u, h_restored_target);
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_after_escape, 0);
    EXPECT_EQ(g_restore_round, 2);
    ASSERT_EQ(g_table.seen_count, 3);
    EXPECT_EQ(g_table.seen[1], 0x80000D00u);
    EXPECT_EQ(g_table.seen[2], 0x80000D00u);
}

TEST_F(ExceptionTest, RfeOutsideAHandlerOnlyClearsThePendingFlag) {
    g_psx_dispatch_depth = 1;
    cpu.pc = 0x80010000u;
    CPUState before = cpu;
    psx_rfe_mark_escape();
    EXPECT_EQ(g_rfe_escape_pending, 1u);
    psx_rfe_escape_check(&cpu);
    EXPECT_EQ(g_rfe_escape_pending, 0u);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof(cpu)), 0);
    psx_restore_state_escape();  // outside a handler: nothing
}

// An RFE on a fiber that does not own the handler does not jump; an escape
// raised there is handed to the owner, which performs it.
int g_fiber_pending;
uint32_t g_handed;
PsxFiber* g_side_fiber;
void fiber_rfe(void*) {
    psx_rfe_mark_escape();
    psx_rfe_escape_check(g_cpu);
    g_fiber_pending = int(g_rfe_escape_pending);
    psx_exception_longjmp();
}
void h_fiber_rfe(CPUState* cpu) {
    note_entry(cpu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    g_side_fiber = psx_fiber_create(0, fiber_rfe, nullptr);
    ASSERT_NE(g_side_fiber, nullptr);
    psx_fiber_switch(g_side_fiber);
    g_handed = g_pending_exception_longjmp;
    psx_exception_take_pending_escape();
    g_after_escape++;
}
TEST_F(ExceptionTest, EscapeOnAnotherFiberIsHandedToTheOwner) {
    psx_fiber_convert_thread();
    on(kHandler, h_fiber_rfe);
    g_after_escape = 0;
    raise_vblank();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_fiber_pending, 1) << "the RFE check on the other fiber did not jump";
    EXPECT_EQ(g_handed, 1u);
    EXPECT_EQ(g_after_escape, 0) << "the owner jumped";
    EXPECT_EQ(g_pending_exception_longjmp, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    psx_fiber_destroy(g_side_fiber);
}

TEST_F(ExceptionTest, ResumeLatchesAndHostCallDepth) {
    psx_irq_arm_compiled_resume_pc(0x80010002u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0u);
    psx_irq_arm_compiled_resume_pc(0x80010000u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80010000u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80010000u);
    psx_irq_clear_resume_latches();
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);

    psx_snapshot_host_call_end();
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u);
    psx_snapshot_host_call_begin();
    psx_snapshot_host_call_begin();
    psx_snapshot_host_call_end();
    EXPECT_EQ(psx_snapshot_host_call_depth(), 1u);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 0) << "inside a host call";
    psx_snapshot_host_call_reset();
}

struct SnapCase {
    uint32_t site;
    uint32_t safe_pc;
    uint32_t pc;
    int dispatch_depth;
    int safe;
};
class SnapshotSafety : public KernelTest, public ::testing::WithParamInterface<SnapCase> {};
TEST_P(SnapshotSafety, PumpSiteTable) {
    const SnapCase& c = GetParam();
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.safe_pc;
    g_psx_dispatch_depth = c.dispatch_depth;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe);
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
}
INSTANTIATE_TEST_SUITE_P(
    Sites, SnapshotSafety,
    ::testing::Values(SnapCase{0, 0, 0, 0, 1}, SnapCase{4, 0x80010000u, 0xA0010000u, 1, 1},
                      SnapCase{5, 0x80010000u, 0x80010000u, 1, 0}, SnapCase{6, 0x80010000u, 0x80010000u, 1, 1},
                      SnapCase{7, 0x80010000u, 0x80010000u, 1, 0}, SnapCase{4, 0x80010000u, 0x80010004u, 1, 0},
                      SnapCase{4, 0x80010000u, 0x80010000u, 2, 0}, SnapCase{4, 0x80010002u, 0x80010002u, 1, 0}));

// Policy switches are read once per process: one subprocess per row. Each
// scenario exits with a status naming what happened.
enum Scenario { kRestore, kDefer, kLatch };
constexpr int kRestored = 1, kKept = 2;       // registers after the handler
constexpr int kDeferred = 3, kSwitched = 4;   // thread change in a nested call
constexpr int kSafeKept = 5, kSafeCleared = 6;  // safe resume PC inside the handler

uint32_t g_seen_safe;
void h_seen_safe(CPUState* c) {
    g_seen_safe = g_dirty_safe_resume_pc;
    c->pc = c->cop0[PSX_COP0_EPC];
}
void h_switch_to_b(CPUState* cpu) {
    psx_write_word(kPcb, KernelTest::tcb(1));
    i_stat = 0;
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
}
void a_nested_check(CPUState* cpu) {
    g_psx_dispatch_depth = 1;
    i_stat = i_mask = 1;
    cpu->cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(cpu, 0x80020020u);
}

struct PolicyCase {
    const char* name;
    const char* var;
    const char* value;
    Scenario scenario;
    bool to_epc;
    int expect;
};
class PolicySwitches : public ExceptionTest, public ::testing::WithParamInterface<PolicyCase> {
protected:
    int run(const PolicyCase& c) {
        setenv(c.var, c.value, 1);
        install_tcbs(2, tcb(0));
        set_tcb_resume(0, 0x80020000u);
        set_tcb_resume(1, 0x80030000u);
        raise_vblank();
        switch (c.scenario) {
        case kRestore:
            on(kHandler, c.to_epc ? h_clobber_epc : h_clobber_elsewhere);
            cpu.gpr[2] = 2;
            psx_check_interrupts_at(&cpu, 0x80010000u);
            return cpu.gpr[2] == 2 ? kRestored : kKept;
        case kDefer:
            i_stat = 0;
            on(kHandler, h_switch_to_b);
            on(0x80020000u, a_nested_check);
            on(0x80030000u, [](CPUState*) {});
            psx_scheduler_run(&cpu);
            return g_table.seen[g_table.seen_count - 1] == 0x80030000u ? kSwitched
                   : psx_defer_switch_pending()                         ? kDeferred
                                                                        : 0;
        case kLatch:
            on(kHandler, h_seen_safe);
            g_dirty_safe_resume_pc = 0x80010000u;
            psx_check_interrupts(&cpu);
            if (g_dirty_safe_resume_pc != 0x80010000u) return 0;
            return g_seen_safe == 0x80010000u ? kSafeKept : kSafeCleared;
        }
        return 0;
    }
};
TEST_P(PolicySwitches, OneSubprocessPerRow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PolicyCase& c = GetParam();
    EXPECT_EXIT(std::exit(run(c)), ::testing::ExitedWithCode(c.expect), "");
}
INSTANTIATE_TEST_SUITE_P(
    Env, PolicySwitches,
    ::testing::Values(
        PolicyCase{"same_thread_1_epc", "PSX_SAME_THREAD_RESTORE", "1", kRestore, true, kRestored},
        PolicyCase{"same_thread_1_elsewhere", "PSX_SAME_THREAD_RESTORE", "1", kRestore, false, kKept},
        PolicyCase{"same_thread_0", "PSX_SAME_THREAD_RESTORE", "0", kRestore, true, kKept},
        PolicyCase{"same_thread_2", "PSX_SAME_THREAD_RESTORE", "2", kRestore, true, kRestored},
        PolicyCase{"same_thread_3_no_escape", "PSX_SAME_THREAD_RESTORE", "3", kRestore, true, kKept},
        PolicyCase{"same_thread_junk_is_1", "PSX_SAME_THREAD_RESTORE", "9", kRestore, true, kRestored},
        PolicyCase{"defer_unset", "PSX_DEFER_SWITCH", "", kDefer, true, kDeferred},
        PolicyCase{"defer_on", "PSX_DEFER_SWITCH", "1", kDefer, true, kDeferred},
        PolicyCase{"defer_off", "PSX_DEFER_SWITCH", "0", kDefer, true, kSwitched},
        PolicyCase{"clear_latch_default", "PSX_EXC_CLEAR_RESUME_LATCH", "", kLatch, true, kSafeCleared},
        PolicyCase{"clear_latch_0", "PSX_EXC_CLEAR_RESUME_LATCH", "0", kLatch, true, kSafeKept},
        PolicyCase{"clear_latch_2", "PSX_EXC_CLEAR_RESUME_LATCH", "2", kLatch, true, kSafeCleared}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
