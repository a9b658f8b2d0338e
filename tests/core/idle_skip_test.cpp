#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "core/exceptions.h"
#include "core/exceptions_internal.h"
#include "core/exec_services.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "exec/interp_internal.h"

namespace {

constexpr uint32_t kLoopPc = 0x80012340u;
constexpr uint32_t kCounter = 0x80001000u;

// A machine on the bus with the interrupt controller idle and the next VBlank
// a chosen distance away, and a CPU that "runs" a waiting loop by hand.
class IdleSkipTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        psx_exceptions_reset();
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        g_idle_note_suppress = 0;
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        const uint32_t none = 0;
        psx_idle_skip_set_store_counter_sites(&none, 0);
        psx_idle_skip_set_audited_only(0);
        psx_idle_skip_reset();
        g_idle_skip_count = 0;
        g_idle_skip_cycles = 0;
        std::memset(&cpu, 0, sizeof cpu);
    }
    void TearDown() override {
        g_idle_skip_enabled = -1;
        g_idle_skip_ext = -1;
        g_psx_track_last_store = 0;
        psx_store_watch_refresh();
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_audited_only(0);
        BusTest::TearDown();
    }
    // Puts the next VBlank `cycles` ahead of the current cycle.
    void vblank_in(uint32_t cycles) {
        psx_cyc_batch_flush();
        psx_devices_service_to_now();
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - cycles);
        psx_next_service_cycle = 0;
    }
    CPUState cpu;
};

// r8 counts down by one per 20-cycle iteration; the note runs at the loop's
// interrupt check.
TEST_F(IdleSkipTest, RegisterCountdownIsSkippedOnItsFourthMatchingIteration) {
    cpu.gpr[8] = 1000;
    cpu.gpr[9] = 0x55;  // unchanged registers are fine
    // Devices are brought up to date at the first charge only, so the budget
    // at the skip counts from there.
    vblank_in(10000 + 20);
    psx_idle_note_check(&cpu, kLoopPc);
    for (int it = 1; it <= 4; ++it) {
        psx_advance_cycles(20);
        cpu.gpr[8] -= 1;
        psx_idle_note_check(&cpu, kLoopPc);
        EXPECT_EQ(g_idle_skip_count, 0u) << "iteration " << it;
    }
    psx_advance_cycles(20);
    cpu.gpr[8] -= 1;
    ASSERT_EQ(psx_idle_cycles_to_next_observable_event(), 10000u);
    // The guest's clock is four iterations ahead of the devices' (80
    // cycles): the event is 9,920 cycles away, 496 iterations.
    ASSERT_EQ(psx_get_cycle_count() - psx_devices_time(), 80u);
    const uint64_t before = psx_get_cycle_count();
    const uint32_t r8 = cpu.gpr[8];
    psx_idle_note_check(&cpu, kLoopPc);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(cpu.gpr[8], r8 - 496);
    EXPECT_EQ(psx_get_cycle_count() - before, 496u * 20);
    EXPECT_EQ(g_idle_skip_cycles, 9920u);
    EXPECT_EQ(g_idle_skip_last_pc, kLoopPc);
    EXPECT_EQ(g_idle_skip_last_quantum, 20u);
}

TEST_F(IdleSkipTest, SkipStopsBeforeTheCountdownRunsOut) {
    cpu.gpr[8] = 30;
    vblank_in(200000);
    psx_idle_note_check(&cpu, kLoopPc);
    for (int it = 0; it < 5; ++it) {
        psx_advance_cycles(20);
        cpu.gpr[8] -= 1;
        psx_idle_note_check(&cpu, kLoopPc);
    }
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(cpu.gpr[8], 1u);  // 25 left, 24 skipped
    EXPECT_EQ(g_idle_skip_cycles, 24u * 20);
}

TEST_F(IdleSkipTest, IrregularLoopsAreNeverSkipped) {
    struct Case {
        const char* name;
        void (*iteration)(CPUState& cpu, int it);
    } cases[] = {
        {"reads a device register", [](CPUState& c, int) {
             (void)psx_read_word(0x1F801070);
             c.gpr[8] -= 1;
         }},
        {"changing period", [](CPUState& c, int it) {
             psx_advance_cycles(uint32_t(it & 1));
             c.gpr[8] -= 1;
         }},
        {"two registers change", [](CPUState& c, int) {
             c.gpr[8] -= 1;
             c.gpr[9] += 1;
         }},
        {"counts up", [](CPUState& c, int) { c.gpr[8] += 1; }},
        {"hi changes", [](CPUState& c, int) {
             c.gpr[8] -= 1;
             c.hi += 1;
         }},
        {"stores without memory-counter mode", [](CPUState& c, int it) {
             psx_write_word(kCounter, uint32_t(100 - it));
             c.gpr[8] -= 1;
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        cpu.gpr[8] = 1000;
        vblank_in(100000);
        psx_idle_note_check(&cpu, kLoopPc);
        for (int it = 0; it < 12; ++it) {
            psx_advance_cycles(20);
            c.iteration(cpu, it);
            psx_idle_note_check(&cpu, kLoopPc);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
    }
}

TEST_F(IdleSkipTest, GatesThatStopTheDetector) {
    struct Case {
        const char* name;
        void (*set)(bool on);
    } cases[] = {
        {"switch off", [](bool on) { g_idle_skip_enabled = on ? 0 : 1; }},
        {"suppressed by an overlay call", [](bool on) { g_idle_note_suppress = on ? 1 : 0; }},
        {"precise mode", [](bool on) { g_precise_mode = on ? 1 : 0; }},
        {"lockstep replay", [](bool on) { g_ls_replay_active = on ? 1 : 0; }},
    };
    for (const Case& c : cases) {
        SetUp();
        cpu.gpr[8] = 1000;
        vblank_in(100000);
        c.set(true);
        psx_idle_note_check(&cpu, kLoopPc);
        for (int it = 0; it < 8; ++it) {
            psx_advance_cycles(20);
            cpu.gpr[8] -= 1;
            psx_idle_note_check(&cpu, kLoopPc);
        }
        c.set(false);
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
    }
    g_idle_skip_enabled = 0;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    g_idle_skip_enabled = 1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
}

// With memory-counter mode, a loop whose one store decrements a RAM word is
// skipped and the host writer stores the reduced count.
TEST_F(IdleSkipTest, MemoryCounterLoopIsSkippedThroughTheHostWriter) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const uint32_t sites[] = {0x80000100u, kLoopPc};
    psx_idle_skip_set_store_counter_sites(sites, 2);
    psx_write_word(kCounter, 100);
    vblank_in(3000);
    psx_idle_note_check(&cpu, kLoopPc);
    EXPECT_EQ(g_psx_track_last_store, 1);
    for (int it = 0; it < 5; ++it) {
        psx_advance_cycles(30);
        const uint32_t v = psx_read_word(kCounter) - 1;
        psx_write_word(kCounter, v);
        cpu.gpr[2] = v;  // the loop keeps the count in a register as well
        psx_idle_note_check(&cpu, kLoopPc);
    }
    ASSERT_EQ(g_idle_skip_count, 1u);
    const uint32_t left = psx_read_word(kCounter);
    EXPECT_EQ(cpu.gpr[2], left);
    EXPECT_LT(left, 95u);
    EXPECT_EQ(g_idle_skip_cycles, uint64_t(95 - left) * 30);

    // Without a host writer the mode is off and the stores disqualify the loop.
    SetUp();
    g_idle_skip_ext = 1;
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(sites, 2);
    psx_write_word(kCounter, 100);
    vblank_in(3000);
    psx_idle_note_check(&cpu, kLoopPc);
    EXPECT_EQ(g_psx_track_last_store, 0);
    for (int it = 0; it < 8; ++it) {
        psx_advance_cycles(30);
        psx_write_word(kCounter, psx_read_word(kCounter) - 1);
        psx_idle_note_check(&cpu, kLoopPc);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
}

// The store-counter switch left unread is taken from the environment at the
// first note that could track, and only with both a writer and a tracker.
TEST_F(IdleSkipTest, UnreadStoreCounterSwitchIsTakenFromTheEnvironment) {
    struct Case {
        const char* env;  // null: unset
        bool writer;
        int track;  // the tracking flag after a note
        int ext;    // the switch after it
    } cases[] = {
        {"1", true, 1, 1},
        {"10", true, 1, 1},
        {"0", true, 0, 0},
        {nullptr, true, 0, 0},
        {"1", false, 0, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.env) ::setenv("PSX_IDLE_SKIP_EXT", c.env, 1);
        else ::unsetenv("PSX_IDLE_SKIP_EXT");
        g_idle_skip_ext = -1;
        if (c.writer) psx_idle_skip_set_host_writer(psx_host_write_word);
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
        vblank_in(3000);
        psx_idle_note_check(&cpu, kLoopPc);
        EXPECT_EQ(g_psx_track_last_store, c.track) << (c.env ? c.env : "unset") << " writer " << c.writer;
        EXPECT_EQ(g_idle_skip_ext, c.ext) << (c.env ? c.env : "unset") << " writer " << c.writer;
        ::unsetenv("PSX_IDLE_SKIP_EXT");
    }
}

// A listed loop that calls a helper whose own interrupt check notes another
// PC: the helper's note nests inside the iteration. With a memory counter the
// loop is still skipped, one iteration short of the event.
TEST_F(IdleSkipTest, NestedNotesInsideAMemoryCounterLoop) {
    for (bool with_counter : {true, false}) {
        SetUp();
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer(psx_host_write_word);
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
        const uint32_t sites[] = {kLoopPc};
        psx_idle_skip_set_store_counter_sites(sites, 1);
        psx_write_word(kCounter, 1000);
        vblank_in(4000 + 40);
        psx_idle_note_check(&cpu, kLoopPc);
        for (int it = 0; it < 5; ++it) {
            psx_advance_cycles(20);
            psx_idle_note_check(&cpu, 0x80050000u);  // the helper
            psx_advance_cycles(20);
            if (with_counter) psx_write_word(kCounter, psx_read_word(kCounter) - 1);
            psx_idle_note_check(&cpu, kLoopPc);
        }
        if (!with_counter) {
            EXPECT_EQ(g_idle_skip_count, 0u) << "nested notes without a memory counter";
            continue;
        }
        ASSERT_EQ(g_idle_skip_count, 1u);
        EXPECT_EQ(g_idle_skip_last_quantum, 40u);
        // (budget - 1) / period iterations: the loop stops short of the event.
        const uint64_t n = g_idle_skip_cycles / 40;
        EXPECT_EQ(g_idle_skip_cycles % 40, 0u);
        EXPECT_GT(n, 50u);
        EXPECT_LT(g_idle_skip_cycles, 4000u);
        EXPECT_EQ(psx_read_word(kCounter), 995u - n);
    }
}

TEST_F(IdleSkipTest, AuditedOnlyModeOnlyWatchesListedSites) {
    const uint32_t sites[] = {0x80000200u};
    psx_idle_skip_set_store_counter_sites(sites, 1);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    g_psx_track_last_store = 1;
    psx_store_watch_refresh();
    psx_idle_skip_set_audited_only(1);
    EXPECT_EQ(g_psx_track_last_store, 0);
    cpu.gpr[8] = 1000;
    vblank_in(100000);
    for (int it = 0; it < 8; ++it) {
        psx_advance_cycles(20);
        cpu.gpr[8] -= 1;
        psx_idle_note_check(&cpu, kLoopPc);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
    for (int it = 0; it < 8; ++it) {
        psx_advance_cycles(20);
        cpu.gpr[8] -= 1;
        psx_idle_note_check(&cpu, 0x80000200u);
    }
    EXPECT_EQ(g_idle_skip_count, 1u);
}

// The interpreter's loop turns: an idle loop is watched until it is skipped,
// and a later visit skips after one matching turn; a busy loop is passed
// over for later visits without a note, for longer each time it is busy.
TEST_F(IdleSkipTest, LoopTurnsAreJudgedOncePerLoop) {
    auto turn = [&](bool idle) {
        psx_advance_cycles(20);
        if (!idle) cpu.gpr[9] += 3;
        return psx_idle_loop_turn(&cpu, kLoopPc);
    };
    vblank_in(100000);
    int first_visit = 0, verdict = PSX_IDLE_TURN_WATCH;
    while (verdict == PSX_IDLE_TURN_WATCH && first_visit < 10) verdict = turn(true), ++first_visit;
    ASSERT_EQ(verdict, PSX_IDLE_TURN_SKIPPED);
    EXPECT_EQ(first_visit, 6) << "a new candidate, its first iteration, then three matches and the skip";
    EXPECT_EQ(g_idle_skip_count, 1u);

    // The next visit, after an interrupt handler noted elsewhere.
    psx_idle_note_check(&cpu, 0x80050000u);
    vblank_in(100000);
    int second_visit = 0;
    verdict = PSX_IDLE_TURN_WATCH;
    while (verdict == PSX_IDLE_TURN_WATCH && second_visit < 10) verdict = turn(true), ++second_visit;
    ASSERT_EQ(verdict, PSX_IDLE_TURN_SKIPPED);
    EXPECT_EQ(second_visit, 3) << "a new candidate, its first iteration, one match";

    // A busy loop elsewhere: found busy, then passed over for 2, then 4 visits.
    constexpr uint32_t kBusyPc = 0x80012400u;
    auto busy_turn = [&] {
        psx_advance_cycles(20);
        cpu.gpr[9] += 3;
        return psx_idle_loop_turn(&cpu, kBusyPc);
    };
    for (int streak = 1; streak <= 2; ++streak) {
        int turns = 0;
        verdict = PSX_IDLE_TURN_WATCH;
        while (verdict == PSX_IDLE_TURN_WATCH && turns < 10) verdict = busy_turn(), ++turns;
        ASSERT_EQ(verdict, PSX_IDLE_TURN_BUSY);
        EXPECT_LE(turns, 3) << streak;
        const uint64_t notes_skipped_before = g_idle_skip_count;
        for (int visit = 0; visit < (1 << streak); ++visit) EXPECT_EQ(busy_turn(), PSX_IDLE_TURN_BUSY) << visit;
        EXPECT_EQ(g_idle_skip_count, notes_skipped_before);
    }
}

// The interpreter takes a busy loop's passed-over visits itself
// (psx_idle_loop_passed_over) before it calls the turn: both take from the
// same visits, and a PC sharing the loop's slot takes none of them; that PC
// judged there, or a reset, ends them.
TEST_F(IdleSkipTest, PassedOverVisitsAreTheTurnsOwn) {
    constexpr uint32_t kBusyPc = 0x80012400u;
    constexpr uint32_t kSameSlot = kBusyPc + 64u * 4u;
    struct Case {
        const char* name;
        // p: passed over at the loop, t: its turn, o: passed over at kSameSlot,
        // x: a turn at kSameSlot, z: passed over at PC 0, r: a reset
        const char* steps;
        const char* want;  // 1/0 for p, o and z; B (passed over) or W (noted) for t and x; - for r
    };
    const Case cases[] = {
        {"both visits passed over inline", "ppp", "110"},
        {"inline then the turn", "ptp", "1B0"},
        {"the turn then inline", "tpt", "B1W"},
        {"the slot's other PC takes nothing", "opop", "0101"},
        {"after the visits the turn watches", "ppt", "11W"},
        {"the slot's other PC judged there ends them", "xpt", "W0W"},
        {"a reset ends them; PC 0 has none", "rpz", "-00"},
    };
    for (const Case& c : cases) {
        psx_idle_skip_reset();
        vblank_in(100000);
        EXPECT_EQ(psx_idle_loop_passed_over(kBusyPc), 0) << c.name << ": not judged yet";
        // Found busy once: passed over for the next 2 visits.
        int verdict = PSX_IDLE_TURN_WATCH, turns = 0;
        while (verdict == PSX_IDLE_TURN_WATCH && turns < 10) {
            psx_advance_cycles(20);
            cpu.gpr[9] += 3;
            verdict = psx_idle_loop_turn(&cpu, kBusyPc);
            ++turns;
        }
        ASSERT_EQ(verdict, PSX_IDLE_TURN_BUSY) << c.name;
        std::string got;
        for (const char* st = c.steps; *st; ++st) {
            if (*st == 't' || *st == 'x') {
                // An idle turn: B only when passed over, W once it is noted.
                psx_advance_cycles(20);
                got += psx_idle_loop_turn(&cpu, *st == 't' ? kBusyPc : kSameSlot) == PSX_IDLE_TURN_BUSY ? 'B' : 'W';
            } else if (*st == 'r') {
                psx_idle_skip_reset();
                got += '-';
            } else {
                const uint32_t pc = *st == 'p' ? kBusyPc : *st == 'o' ? kSameSlot : 0u;
                got += psx_idle_loop_passed_over(pc) ? '1' : '0';
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A loop that is one block and touches a device register is passed over
// for good: at every visit and at its checks, until the block is built
// anew; then it is judged again, and skipped once it waits idle. A stepped
// loop's device read earns the usual visits only.
TEST_F(IdleSkipTest, DeviceLoopVerdictLastsUntilItsCodeChanges) {
    constexpr uint32_t kSameSlot = kLoopPc + 64u * 4u;
    struct Case {
        const char* name;
        bool one_block;
        // v: a visit, k: 1100 visits, n: a note at its check, i: idle turns
        // until judged, d: a device access then a visit's first turn, c: its
        // block built anew, o: kSameSlot's built, r: a reset
        const char* steps;
        const char* want;  // v/k: 1 passed over, 0 not; n: - passed over, n noted;
                           // i, d: S skipped, B busy, W still watched; c, o, r: .
    };
    const Case cases[] = {
        {"passed over for good, its checks too", true, "kvn", "11-"},
        {"its code changed: judged again and skipped", true, "cvi", ".0S"},
        {"another block built leaves it", true, "ovi", ".1B"},
        {"a reset ends it", true, "rni", ".nS"},
        // The caller's access, between the skipped visit and the next one.
        {"a device access before a visit's first turn is not the loop's", true, "cidk", ".SB0"},
        {"a stepped loop earns two visits only", false, "vvvn", "110n"},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(100000);
        auto turn = [&](bool device, bool first) {
            psx_advance_cycles(20);
            if (device) (void)psx_read_word(0x1F801070);
            return c.one_block ? psx_idle_block_loop_turn(&cpu, kLoopPc, first) : psx_idle_loop_turn(&cpu, kLoopPc);
        };
        auto verdict_of = [](int v) {
            return v == PSX_IDLE_TURN_SKIPPED ? 'S' : v == PSX_IDLE_TURN_BUSY ? 'B' : 'W';
        };
        ASSERT_EQ(turn(true, true), PSX_IDLE_TURN_WATCH) << c.name;
        ASSERT_EQ(turn(true, false), PSX_IDLE_TURN_BUSY) << c.name;
        std::string got;
        for (const char* st = c.steps; *st; ++st) {
            switch (*st) {
            case 'v':
                got += psx_idle_loop_passed_over(kLoopPc) ? '1' : '0';
                break;
            case 'k': {
                int passed = 0;
                for (int i = 0; i < 1100; ++i) passed += psx_idle_loop_passed_over(kLoopPc);
                got += passed == 1100 ? '1' : '0';
                break;
            }
            case 'n': {
                const uint64_t notes = g_idle_check_notes;
                psx_idle_note_check(&cpu, kLoopPc);
                got += g_idle_check_notes == notes ? '-' : 'n';
                break;
            }
            case 'i': {
                int verdict = PSX_IDLE_TURN_WATCH;
                for (int t = 0; t < 10 && verdict == PSX_IDLE_TURN_WATCH; ++t) verdict = turn(false, t == 0);
                got += verdict_of(verdict);
                break;
            }
            case 'd':
                got += verdict_of(turn(true, true));
                break;
            case 'r':
                psx_idle_skip_reset();
                got += '.';
                break;
            default:
                psx_idle_loop_code_changed(*st == 'c' ? kLoopPc : kSameSlot);
                got += '.';
                break;
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A two-block busy poll (C led by a load of I_STAT, branching back to A,
// which counts a spin down and falls into C): a note at either block that
// finds a device read since the last note makes both device loops, whose
// checks are noted no more until either block is built again, another loop
// takes either's slot, or a reset. A lead off RAM, or one from an address
// the loop changes, makes none.
TEST_F(IdleSkipTest, TwoBlockDevicePollVerdictLastsUntilEitherBlockChanges) {
    constexpr uint32_t kA = 0x80013000u, kC = kA + 8u;
    constexpr uint32_t kIStatLead = 0x8C431070u;  // lw v1, 0x1070(v0)
    struct Case {
        const char* name;
        uint32_t lead;
        uint32_t base;  // v0
        // C, A: a device read, then a note at that block's check; q: a note
        // at C's with no read; x: a note elsewhere; c, a: C's or A's block
        // built anew; o: a loop in A's slot judged; r: a reset
        const char* steps;
        const char* want;  // C, A, q: - passed over, n noted; the rest: .
    };
    const Case cases[] = {
        {"given at C's check, both blocks passed over", kIStatLead, 0x1F800000u, "CCA", "n--"},
        {"given at A's check", kIStatLead, 0x1F800000u, "AC", "n-"},
        {"a note with no device read gives none", kIStatLead, 0x1F800000u, "xqqCA", ".nnn-"},
        {"C built anew ends both, the next read gives it again", kIStatLead, 0x1F800000u, "CcAC", "n.n-"},
        {"A built anew ends both", kIStatLead, 0x1F800000u, "CaC", "n.n"},
        {"another loop in A's slot ends both", kIStatLead, 0x1F800000u, "CoC", "n.n"},
        {"a reset ends both", kIStatLead, 0x1F800000u, "CrA", "n.n"},
        {"a lead off RAM gives none", kIStatLead, 0x80000000u, "CCA", "nnn"},
        {"a lead whose base the loop changes gives none", 0x8C421070u /* lw v0, 0x1070(v0) */, 0x1F800000u, "CCA",
         "nnn"},
    };
    auto build = [](uint32_t pc) {
        interp_internal::build_block(interp_internal::g_blocks[interp_internal::block_slot(pc)], pc,
                                     g_psx_ram + ((pc & 0x1FFFFFFFu) & g_psx_ram_mask));
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(100000);
        // A: beqz a3, exit; nop. C: the lead; nop; andi v1, v1, 0x80; beqz v1, A; addiu a3, a3, -1.
        const uint32_t code[] = {0x10E00006u, 0, c.lead, 0, 0x30630080u, 0x1060FFFAu, 0x24E7FFFFu};
        for (uint32_t k = 0; k < 7; ++k) psx_write_word(kA + 4 * k, code[k]);
        build(kA);
        build(kC);
        cpu.gpr[2] = c.base;
        cpu.gpr[7] = 1000;
        std::string got;
        for (const char* st = c.steps; *st; ++st) {
            const uint64_t notes = g_idle_check_notes;
            switch (*st) {
            case 'C':
            case 'A':
            case 'q':
                psx_advance_cycles(20);
                if (*st != 'q') (void)psx_read_word(0x1F801070);
                psx_idle_note_check(&cpu, *st == 'A' ? kA : kC);
                got += g_idle_check_notes == notes ? '-' : 'n';
                continue;
            case 'c':
            case 'a':
                build(*st == 'c' ? kC : kA);
                psx_idle_loop_code_changed(*st == 'c' ? kC : kA);
                break;
            case 'o':
                (void)psx_idle_loop_turn(&cpu, kA + 64u * 4u);
                break;
            case 'x':
                psx_idle_note_check(&cpu, kA + 0x100u + 4u);
                break;
            default:
                psx_idle_skip_reset();
                break;
            }
            got += '.';
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A loop whose block at its entry holds a store, and whose turn stored,
// stores at every turn: it is passed over at every later visit (its checks
// still noted) until that block is built anew. A block with no store, or
// stores that may be counted, earn the usual two visits.
TEST_F(IdleSkipTest, StoringBlockLoopIsPassedOverUntilItsCodeChanges) {
    constexpr uint32_t kStore = 0xAC860000u;  // sw a2, 0(a0)
    constexpr uint32_t kAdd = 0x004A1021u;    // addu v0, v0, t2
    struct Case {
        const char* name;
        uint32_t first;  // the block's first word
        bool one_block;
        bool counting;  // store counting on
        // v: a visit, k: 1100 visits, n: a note at its check, c: built anew,
        // s: store counting may come on (a tracker is set)
        const char* steps;
        const char* want;  // v/k: 1 passed over, 0 not; n: - passed over, n noted; c: .
    };
    const Case cases[] = {
        {"passed over at every visit, its checks noted", kStore, true, false, "kn", "1n"},
        {"its code changed: judged again", kStore, true, false, "kcv", "1.0"},
        {"a block with no store", kAdd, true, false, "vvv", "110"},
        {"a stepped loop too", kStore, false, false, "kcv", "1.0"},
        {"stores that may be counted", kStore, true, true, "vvv", "110"},
        {"counting comes on after visits: judged again", kStore, true, false, "ksv", "1.0"},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(100000);
        if (c.counting) {
            g_idle_skip_ext = 1;
            psx_idle_skip_set_host_writer(psx_host_write_word);
            psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                            &g_guest_last_store_val);
        }
        // The block: the first word; bne v0, t1, back to it; addiu a0, a0, 4.
        const uint32_t code[] = {c.first, 0x1449FFFEu, 0x24840004u};
        for (uint32_t k = 0; k < 3; ++k) psx_write_word(kLoopPc + 4 * k, code[k]);
        interp_internal::build_block(interp_internal::g_blocks[interp_internal::block_slot(kLoopPc)], kLoopPc,
                                     g_psx_ram + ((kLoopPc & 0x1FFFFFFFu) & g_psx_ram_mask));
        auto turn = [&](bool first) {
            psx_advance_cycles(20);
            psx_write_word(kCounter, 7);
            return c.one_block ? psx_idle_block_loop_turn(&cpu, kLoopPc, first) : psx_idle_loop_turn(&cpu, kLoopPc);
        };
        ASSERT_EQ(turn(true), PSX_IDLE_TURN_WATCH) << c.name;
        ASSERT_EQ(turn(false), PSX_IDLE_TURN_BUSY) << c.name;
        std::string got;
        for (const char* st = c.steps; *st; ++st) {
            switch (*st) {
            case 'v':
                got += psx_idle_loop_passed_over(kLoopPc) ? '1' : '0';
                break;
            case 'k': {
                int passed = 0;
                for (int i = 0; i < 1100; ++i) passed += psx_idle_loop_passed_over(kLoopPc);
                got += passed == 1100 ? '1' : '0';
                break;
            }
            case 'n': {
                const uint64_t notes = g_idle_check_notes;
                psx_idle_note_check(&cpu, kLoopPc);
                got += g_idle_check_notes == notes ? '-' : 'n';
                break;
            }
            case 's':
                psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                                &g_guest_last_store_val);
                got += '.';
                break;
            default:
                psx_idle_loop_code_changed(kLoopPc);
                got += '.';
                break;
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Checks whose notes find no loop: a busy iteration, or a candidate left
// after one note for a note elsewhere (two call sites taking turns, or a
// call site and a short loop), are passed over for 2, then 4 later quiet
// checks; an idle loop's check is not.
TEST_F(IdleSkipTest, ChecksThatFoundNoLoopArePassedOver) {
    constexpr uint32_t kSiteA = 0x80012400u, kSiteB = 0x80012504u, kShortLoop = 0x80012608u;
    vblank_in(100000);
    auto passes = [](uint32_t pc) {
        int n = 0;
        g_idle_check_gate = 0;  // every pass asks: each spends one credit
        while (n < 10 && psx_idle_check_passed_over(pc)) ++n;
        return n;
    };
    struct Taker {
        const char* name;
        void (*note_elsewhere)(CPUState* c);
    };
    const Taker takers[] = {
        {"a loop's turn", [](CPUState* c) { psx_idle_block_loop_turn(c, kShortLoop, 1); }},
        {"a check elsewhere", [](CPUState* c) { psx_idle_note_check(c, kSiteB); }},  // last: B stays the candidate
    };
    for (const Taker& t : takers) {
        psx_idle_skip_reset();
        for (int streak = 1; streak <= 2; ++streak) {
            psx_idle_note_check(&cpu, kSiteA);
            t.note_elsewhere(&cpu);  // A, seen once, is left
            EXPECT_EQ(passes(kSiteA), 1 << streak) << t.name << ' ' << streak;
        }
    }
    psx_idle_note_check(&cpu, kSiteB);  // armed
    psx_advance_cycles(20);
    cpu.gpr[9] += 3;
    psx_idle_note_check(&cpu, kSiteB);  // busy
    EXPECT_EQ(passes(kSiteB), 2);

    for (int it = 0; it < 8 && g_idle_skip_count == 0; ++it) {
        psx_advance_cycles(20);
        psx_idle_note_check(&cpu, kLoopPc);
        EXPECT_EQ(psx_idle_check_passed_over(kLoopPc), 0) << it;
    }
    EXPECT_EQ(g_idle_skip_count, 1u);
}

// A call's return check makes its quiet pass as the full check would with
// the resume PC set to the return PC: while the notes follow a site that came
// back (armed), it takes a credit found there once, and a credit elsewhere
// leaves the check to its full path (which notes the check); while they
// follow none, the reset's first pass asks nothing. A check made there on
// this cycle already is not made again.
struct ReturnCheckCase {
    const char* name;
    uint32_t credited;  // the site given two credits
    bool following;     // the other site is noted again, so armed
    bool checked_now;   // a full check ran at the return PC on this cycle
    int expect;
    int credits_left;  // at `credited` afterwards
};
class IdleReturnCheck : public IdleSkipTest, public ::testing::WithParamInterface<ReturnCheckCase> {};

TEST_P(IdleReturnCheck, TakesTheCreditAtTheReturnPcOnce) {
    constexpr uint32_t kReturnPc = 0x80012400u, kOther = 0x80012504u, kStale = 0x80012600u;
    const ReturnCheckCase& c = GetParam();
    vblank_in(100000);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    const uint32_t second = c.credited == kReturnPc ? kOther : kReturnPc;
    psx_idle_note_check(&cpu, c.credited);
    psx_idle_note_check(&cpu, second);
    if (c.following) psx_idle_note_check(&cpu, second);
    if (c.checked_now) psx_check_interrupts_at(&cpu, kReturnPc);
    cpu.pc = kReturnPc;
    g_dirty_safe_resume_pc = kStale;
    const uint64_t notes = g_idle_check_notes;
    const int r = psx_check_interrupts_quiet_resume(&cpu, kReturnPc);
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(g_dirty_safe_resume_pc, r == 1 ? 0u : kStale);
    EXPECT_EQ(g_idle_check_notes, notes);
    if (r == 0) {
        g_dirty_safe_resume_pc = kReturnPc;
        psx_check_interrupts_past_quiet(&cpu);
        EXPECT_EQ(g_idle_check_notes, notes + 1) << "the full path ran";
    }
    g_dirty_safe_resume_pc = 0;
    int left = 0;
    g_idle_check_gate = 0;  // every pass asks: each spends one credit
    while (left < 10 && psx_idle_check_passed_over(c.credited)) ++left;
    EXPECT_EQ(left, c.credits_left);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleReturnCheck,
                         ::testing::Values(ReturnCheckCase{"credit_at_the_return_pc", 0x80012400u, true, false, 1, 1},
                                           ReturnCheckCase{"credit_elsewhere", 0x80012504u, true, false, 0, 2},
                                           ReturnCheckCase{"checked_on_this_cycle", 0x80012504u, true, true, 2, 2},
                                           ReturnCheckCase{"unasked_credit_at_the_return_pc", 0x80012400u, false,
                                                           false, 1, 2},
                                           ReturnCheckCase{"unasked_credit_elsewhere", 0x80012504u, false, false, 1,
                                                           2}),
                         [](const auto& i) { return std::string(i.param.name); });

// While no site is followed, one quiet return check in 64 asks for its
// site's note, whatever other passes (full checks, host polls) run between
// them: a loop whose check sites sat at a fixed offset from those would
// otherwise never be asked, and its idle wait never found.
TEST_F(IdleSkipTest, GatedReturnChecksAskOnceInSixtyFourWhateverRunsBetween) {
    constexpr uint32_t kReturnPc = 0x80012400u;
    vblank_in(100000);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.pc = kReturnPc;
    for (uint32_t others : {0u, 1u, 2u, 5u}) {
        psx_idle_skip_reset();
        int asked = 0;
        for (int i = 0; i < 128; ++i) {
            exceptions_internal::g_delivery.fast_maint += others;
            if (psx_check_interrupts_quiet_resume(&cpu, kReturnPc) == 0) ++asked;
        }
        EXPECT_EQ(asked, 2) << others << " other passes between";
    }
    // A pass that asks while the gate is shut stands for its span of passes
    // and spends their credit, so the site's next note is not put off.
    constexpr uint32_t kOther = 0x80012504u;
    psx_idle_skip_reset();
    psx_idle_note_check(&cpu, kReturnPc);
    psx_idle_note_check(&cpu, kOther);  // the return PC, left after one note, has 2 credits
    ASSERT_NE(g_idle_check_gate, 0u);
    EXPECT_EQ(psx_idle_check_passed_over(kReturnPc), 1);
    EXPECT_EQ(psx_idle_check_passed_over(kReturnPc), 0) << "one asking pass spent both credits";
}

// The passes count down to the next that asks with the detector off too:
// off, none asks; switched on after a long stretch off, the next asks within
// the gate's span, not the long one the off passes count in.
TEST_F(IdleSkipTest, GatedReturnChecksAskNothingOffAndResumeOnceSwitchedOn) {
    constexpr uint32_t kReturnPc = 0x80012400u;
    struct Case {
        const char* name;
        int on_after;  // -1: stays off
        int passes;    // made once it is on
        int asked;
    } cases[] = {
        {"off", -1, 128, 0},
        {"on after 1000 passes off", 1000, 128, 2},
        {"on after 20 passes off", 20, 128, 2},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_in(100000);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.pc = kReturnPc;
        psx_idle_skip_set_switches(0, -1);
        int asked = 0;
        for (int i = 0; i < (c.on_after < 0 ? 0 : c.on_after); ++i)
            if (psx_check_interrupts_quiet_resume(&cpu, kReturnPc) == 0) ++asked;
        if (c.on_after >= 0) psx_idle_skip_set_switches(1, -1);
        for (int i = 0; i < c.passes; ++i)
            if (psx_check_interrupts_quiet_resume(&cpu, kReturnPc) == 0) ++asked;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    // The full check's own quiet pass asks apart (inlined): off, it too takes
    // the full path only at the host polls' passes, its asking passes included.
    SetUp();
    vblank_in(100000);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    psx_idle_skip_set_switches(0, -1);
    const uint64_t full = exceptions_internal::g_irq_counters.path_entries;
    for (int i = 0; i < 70000; ++i) psx_check_interrupts_at(&cpu, kReturnPc);
    EXPECT_EQ(exceptions_internal::g_irq_counters.path_entries - full, 70000u / 0x4000u);
}

TEST_F(IdleSkipTest, BudgetIsTheNearestObservableEventAndAtLeastOne) {
    vblank_in(1234);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1234u);
    vblank_in(0);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1u);
}

}  // namespace
