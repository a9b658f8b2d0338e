#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/debug_hooks.h"
#include "core/memory.h"
#include "core/traps.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/mod_hooks.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"

namespace {

// Guest RAM of the test, with word 0x108 pointing at a thread control block.
class DispatchTrace : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ram_ = g_psx_ram;
        saved_size_ = g_psx_ram_size;
        saved_mask_ = g_psx_ram_mask;
        ram_.assign(0x200000, 0);
        g_psx_ram = ram_.data();
        g_psx_ram_size = 0x200000;
        g_psx_ram_mask = 0x1FFFFF;
        fntrace_arm(0);
        fntrace_clear();
        fntrace_set_game_range(0);
        g_insn_log_frozen = 0;
        g_fntrace_game_entry_hook = nullptr;
        unsetenv("PSX_FNTRACE_ARM");
    }
    void TearDown() override {
        fntrace_arm(0);
        fntrace_clear();
        fntrace_set_game_range(0);
        g_insn_log_frozen = 0;
        g_fntrace_game_entry_hook = nullptr;
        g_psx_ram = saved_ram_;
        g_psx_ram_size = saved_size_;
        g_psx_ram_mask = saved_mask_;
    }
    void put_word(uint32_t phys, uint32_t v) { std::memcpy(&ram_[phys], &v, 4); }
    CPUState cpu_at(uint32_t sp, uint32_t ra) {
        CPUState c{};
        c.gpr[29] = sp;
        c.gpr[31] = ra;
        for (int r = 4; r <= 7; ++r) c.gpr[r] = 0x100u + r;
        c.gpr[19] = 0x1300u;
        return c;
    }
    std::vector<uint8_t> ram_;
    uint8_t* saved_ram_ = nullptr;
    uint32_t saved_size_ = 0, saved_mask_ = 0;
};

TEST_F(DispatchTrace, ArmListIsBoundedAndKeepsOneEntryPerPc) {
    for (uint32_t i = 1; i <= 33; ++i) fntrace_arm(0x80010000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80010000u + 4 * 32);
    EXPECT_EQ(fntrace_arm_get(32), 0u);

    fntrace_arm(0);
    fntrace_arm(0x80020000u);
    fntrace_arm(0x80020000u);
    EXPECT_EQ(fntrace_arm_count(), 1u);
    fntrace_arm_clear();
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(DispatchTrace, ArmListFromTheEnvironment) {
    struct Case {
        const char* text;
        bool all;
        bool clears;
        std::vector<uint32_t> pcs;
    };
    const Case cases[] = {
        {"all,0x80010000", true, false, {0x80010000u}},
        {"ALL", true, false, {}},
        {"12;010\t0x1F\r\n99", false, false, {12u, 8u, 0x1Fu, 99u}},
        {"bogus 0x80030000 7x", false, false, {0x80030000u}},
        {"0x80010000 0", false, true, {}},
        {"0", false, true, {}},
        {"", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fntrace_arm(0);
        fntrace_arm(0x80090000u);  // cleared by a 0 token, kept otherwise
        setenv("PSX_FNTRACE_ARM", c.text, 1);
        fntrace_arm_from_env("PSX_FNTRACE_ARM");
        std::vector<uint32_t> want = c.pcs;
        if (!c.clears) want.insert(want.begin(), 0x80090000u);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < fntrace_arm_count(); ++i) got.push_back(fntrace_arm_get(i));
        EXPECT_EQ(got, want);
        // Arm-all shows by tracing an unlisted target.
        fntrace_clear();
        CPUState cpu = cpu_at(0x801FFF00u, 0);
        fntrace_record(&cpu, 0x800ABCD0u);
        EXPECT_EQ(g_fntrace_seq, c.all ? 1u : 0u);
    }
    unsetenv("PSX_FNTRACE_ARM");
    fntrace_arm_from_env("PSX_FNTRACE_ARM");  // unset: nothing changes
}

TEST_F(DispatchTrace, RecordFillsTailAndTraceRings) {
    s_frame_count = 77;
    fntrace_arm(0x80030000u);
    const uint64_t tail0 = g_disp_tail_seq;
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010044u);
    fntrace_record(&cpu, 0x80030000u);
    fntrace_record(&cpu, 0x80030010u);  // not armed

    const PsxDispTailEntry& t = g_disp_tail[tail0 % PSX_DISP_TAIL_SIZE];
    EXPECT_EQ(g_disp_tail_seq, tail0 + 2);
    EXPECT_EQ(t.cycle, psx_get_cycle_count());
    EXPECT_EQ(t.target, 0x80030000u);
    EXPECT_EQ(t.ra, 0x80010044u);
    EXPECT_EQ(t.sp, 0x801FFF00u);

    ASSERT_EQ(g_fntrace_seq, 1u);
    const PsxFntraceEntry& e = g_fntrace_ring[0];
    const uint32_t want[9] = {77, 0x80030000u, 0x80010044u, 0x104, 0x105, 0x106, 0x107, 0x1300,
                              0x801FFF00u};
    EXPECT_EQ(std::memcmp(&e, want, sizeof want), 0);
    s_frame_count = 0;
}

// A dispatch with nothing armed settles that none is traced; arming a PC or
// all of them afterwards must bring the trace back.
TEST_F(DispatchTrace, ArmingAfterAnUnarmedDispatchTracesAgain) {
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010044u);
    for (const uint32_t arm : {0x80030000u, 0xFFFFFFFFu}) {
        fntrace_arm(0);
        fntrace_record(&cpu, 0x80030000u);
        const uint64_t seq = g_fntrace_seq;
        fntrace_arm(arm);
        fntrace_record(&cpu, 0x80030000u);
        EXPECT_EQ(g_fntrace_seq, seq + 1) << std::hex << arm;
    }
}

TEST_F(DispatchTrace, StackRegionChangeRecordsTheThreadBlock) {
    put_word(0x108, 0x80000200u);
    put_word(0x200, 0x800A1230u);
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010000u);
    fntrace_record(&cpu, 0x80040000u);  // establishes the region if none is known
    const uint64_t seq0 = g_spdom_seq;
    cpu.gpr[29] = 0x801F0010u;  // same 64 KiB region
    fntrace_record(&cpu, 0x80040010u);
    EXPECT_EQ(g_spdom_seq, seq0);
    cpu.gpr[29] = 0x800E0000u;
    fntrace_record(&cpu, 0x80040020u);
    ASSERT_EQ(g_spdom_seq, seq0 + 1);
    const PsxSpdomEntry& s = g_spdom_ring[seq0 % PSX_SPDOM_RING_SIZE];
    EXPECT_EQ(s.seq, seq0);
    EXPECT_EQ(s.prev_sp, 0x801FFF00u);
    EXPECT_EQ(s.new_sp, 0x800E0000u);
    EXPECT_EQ(s.target, 0x80040020u);
    EXPECT_EQ(s.tcb, 0x800A1230u);

    put_word(0x108, 0);  // no current thread: tcb 0
    cpu.gpr[29] = 0x801FFF00u;
    fntrace_record(&cpu, 0x80040030u);
    EXPECT_EQ(g_spdom_ring[(seq0 + 1) % PSX_SPDOM_RING_SIZE].tcb, 0u);
}

TEST_F(DispatchTrace, NullPointerCallFreezesTheLogAfterTracingIt) {
    fntrace_arm(0xFFFFFFFFu);
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010000u);
    fntrace_record(&cpu, 0x80000010u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(g_fntrace_seq, 1u);
    fntrace_record(&cpu, 0x80050000u);
    EXPECT_EQ(g_fntrace_seq, 1u);
    g_insn_log_frozen = 0;  // the debug server thaws it
    fntrace_record(&cpu, 0x80050000u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    fntrace_record(&cpu, 0xA0000040u);  // 0x40 is past the first 64 bytes
    EXPECT_EQ(g_insn_log_frozen, 0);
}

// A dispatch makes the same dispatch-tail entry and log freeze whether or
// not one of the rarer notes is due with it.
TEST_F(DispatchTrace, TailAndLogFreezeAreAlikeWithOrWithoutANoteDue) {
    enum Gate { kNone, kStackRegion, kBail, kArmed, kGameRange, kFrozen };
    struct Case {
        const char* name;
        Gate gate;
        uint32_t target;
        int frozen_after;
    };
    const Case cases[] = {
        {"nothing due", kNone, 0x80050000u, 0},
        {"nothing due, into the vectors", kNone, 0x80000010u, 1},
        {"stack region change", kStackRegion, 0x80000010u, 1},
        {"bail counter change", kBail, 0x80000010u, 1},
        {"trace armed", kArmed, 0x80000010u, 1},
        {"game entry awaited", kGameRange, 0x80000010u, 1},
        {"log frozen before", kFrozen, 0x80050000u, 1},
    };
    constexpr uint32_t kSp = 0x801FFF00u, kRa = 0x80010044u;
    CPUState cpu = cpu_at(kSp, kRa);
    fntrace_record(&cpu, 0x80050000u);  // settles the stack region and the trace switch
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_insn_log_frozen = c.gate == kFrozen ? 1 : 0;
        cpu.gpr[29] = c.gate == kStackRegion ? 0x800E0000u : kSp;
        if (c.gate == kBail) ++g_psx_bail_flattened;
        if (c.gate == kArmed) fntrace_arm(0xFFFFFFFFu);
        if (c.gate == kGameRange) fntrace_set_game_range(0x80099000u);
        const uint64_t seq = g_disp_tail_seq;
        fntrace_record(&cpu, c.target);
        ASSERT_EQ(g_disp_tail_seq, seq + 1);
        const PsxDispTailEntry& t = g_disp_tail[seq % PSX_DISP_TAIL_SIZE];
        EXPECT_EQ(t.cycle, psx_get_cycle_count());
        EXPECT_EQ(t.target, c.target);
        EXPECT_EQ(t.ra, kRa);
        EXPECT_EQ(t.sp, cpu.gpr[29]);
        EXPECT_EQ(g_insn_log_frozen, c.frozen_after);
        fntrace_arm(0);
        fntrace_set_game_range(0);
        psx_traps_reset();
        g_insn_log_frozen = 0;
        cpu.gpr[29] = kSp;
        fntrace_record(&cpu, 0x80050000u);  // back in the usual stack region
    }
}

// The trace switch and a frozen log share one gate test with the rarer
// notes: a frozen log stops the trace entry only, never a note another gate
// stands for, such as the game's start at its awaited entry.
TEST_F(DispatchTrace, FrozenLogStopsTheTraceEntryOnly) {
    struct Case {
        const char* name;
        bool armed, frozen, entry_awaited;
        uint64_t traced;
        int started;
    };
    const Case cases[] = {
        {"armed", true, false, false, 1, 0},
        {"armed, log frozen", true, true, false, 0, 0},
        {"armed, log frozen, entry awaited", true, true, true, 0, 1},
        {"log frozen, entry awaited", false, true, true, 0, 1},
        {"entry awaited", false, false, true, 0, 1},
    };
    constexpr uint32_t kEntry = 0x80060000u;
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010044u);
    fntrace_record(&cpu, 0x80050000u);  // settles the stack region
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fntrace_clear();
        fntrace_arm(c.armed ? 0xFFFFFFFFu : 0u);
        fntrace_set_game_range(c.entry_awaited ? kEntry : 0u);
        g_insn_log_frozen = c.frozen ? 1 : 0;
        fntrace_record(&cpu, kEntry);
        EXPECT_EQ(g_fntrace_seq, c.traced);
        EXPECT_EQ(fntrace_is_game_started(), c.started);
        fntrace_arm(0);
        fntrace_set_game_range(0);
        g_insn_log_frozen = 0;
    }
}

int g_hook_calls;
uint32_t g_hook_pc;
void entry_hook(CPUState*, uint32_t pc) {
    ++g_hook_calls;
    g_hook_pc = pc;
}

TEST_F(DispatchTrace, GameStartsOnceAtTheEntryInAnySegment) {
    g_hook_calls = 0;
    g_fntrace_game_entry_hook = entry_hook;
    CPUState cpu = cpu_at(0x801FFF00u, 0);

    fntrace_record(&cpu, 0x80010000u);  // no entry set: never marks
    EXPECT_EQ(fntrace_is_game_started(), 0);

    fntrace_set_game_range(0x80010000u);
    fntrace_record(&cpu, 0x80010004u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_record(&cpu, 0x00010000u);  // same physical address
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_pc, 0x00010000u);
    fntrace_record(&cpu, 0x80010000u);
    fntrace_mark_game_started(&cpu, 0x80010000u);
    EXPECT_EQ(g_hook_calls, 1);

    fntrace_set_game_range(0x80010000u);  // a new boot clears the flag
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_restore_game_started(5);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_hook_calls, 1);  // restoring does not run the start actions

    fntrace_restore_game_started(0);
    fntrace_mark_game_started(&cpu, 0x80099000u);  // unconditional
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_hook_calls, 2);
}

// Compiled code raises the bail counter; the next dispatch notes the bail
// with the current function, sp, target and ra.
TEST_F(DispatchTrace, BailCounterChangesReachTheLedger) {
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010100u);
    fntrace_record(&cpu, 0x80011000u);  // settles on the counter as it is
    psx_traps_reset();
    fntrace_record(&cpu, 0x80011000u);
    uint64_t count = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);
    const uint32_t func = g_debug_current_func_addr;
    g_debug_current_func_addr = 0x80010000u;
    ++g_psx_bail_flattened;
    fntrace_record(&cpu, 0x80011000u);
    fntrace_record(&cpu, 0x80011000u);
    uint32_t site = 0, sp = 0, wild = 0, value = 0;
    psx_bail_ledger_top(&site, &wild, &sp, &value, &count, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(site, 0x80010000u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(wild, 0x80011000u);
    EXPECT_EQ(value, 0x80010100u);
    g_debug_current_func_addr = func;
    psx_traps_reset();
}

// Game start forgets the text pages' baseline and records the first 16
// bytes of RAM for the run report, with the low-RAM shadow cleared.
TEST(GameStart, ClearsTheTextBaselineAndRecordsTheEntryBytes) {
    ASSERT_EQ(memory_init(nullptr), 0);
    dirty_ram_reset_for_boot();
    const uint32_t lo = g_text_image_lo, floor = g_overlay_region_floor;
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x20000u;
    fntrace_set_game_range(0x80010000u);
    dirty_ram_mark_executable_range(0x80010000u, 0x2000u);
    ASSERT_EQ(dirty_ram_get_bitmap_word(0) & 0x30000u, 0x30000u);
    psx_write_word(0x80000004u, 0x11223344u);
    memory_set_low_ram_view_old(1);
    ASSERT_EQ(memory_low_ram_view()[4], 0x44);

    CPUState cpu{};
    fntrace_mark_game_started(&cpu, 0x80010000u);

    EXPECT_EQ(dirty_ram_get_bitmap_word(0) & 0x30000u, 0u);
    uint8_t entry[16] = {};
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    EXPECT_EQ(entry[4], 0x44);
    EXPECT_EQ(memory_low_ram_view()[4], 0);

    memory_set_low_ram_view_old(0);
    fntrace_set_game_range(0);
    dirty_ram_reset_for_boot();
    g_text_image_lo = lo;
    g_overlay_region_floor = floor;
}

TEST_F(DispatchTrace, FixedAnswers) {
    EXPECT_EQ(psx_game_address_in_text(0x80010000u), 0);
    EXPECT_EQ(psx_game_text_native_ok(), 0);
    EXPECT_EQ(psx_game_text_native_ok_full(), 0);
    uint32_t a = 1, b = 2, c = 3;
    EXPECT_EQ(psx_game_source_page_crc32(&a, &b, &c), 0);
    EXPECT_EQ(a + b + c, 0u);
    EXPECT_EQ(psx_game_source_page_crc32(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(interp_break_add(0x80010000u), -1);
    EXPECT_EQ(interp_trace_get(0), nullptr);
    EXPECT_EQ(interp_step(nullptr), 0);
}

// --- segment misses ---------------------------------------------------------

// Code exists only under KSEG0 in [0x80010000, 0x80020000).
int kseg0_probe(uint32_t pc) { return pc >= 0x80010000u && pc < 0x80020000u; }
int kuseg_probe(uint32_t pc) { return pc >= 0x00010000u && pc < 0x00020000u; }

class SegmentMiss : public ::testing::Test {
protected:
    void SetUp() override { psx_segment_miss_reset(); }
    void TearDown() override { psx_segment_miss_reset(); }
};

TEST_F(SegmentMiss, HomeAndNote) {
    struct Case {
        uint32_t pc;
        PsxSegmentProbeFn probe;
        uint32_t home;  // psx_segment_miss_note's answer; 0 = not recorded
    };
    const Case cases[] = {
        {0x00012340u, kseg0_probe, 0x80012340u},
        {0xA0012340u, kseg0_probe, 0x80012340u},
        {0x80012340u, kuseg_probe, 0x00012340u},
        {0x80012340u, kseg0_probe, 0},  // code is there: no miss
        {0x00032340u, kseg0_probe, 0},  // no home anywhere
        {0x00012340u, nullptr, 0},
    };
    uint64_t recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        EXPECT_EQ(psx_segment_miss_note(c.pc, c.probe, 0x80010000u, 0x801FFF00u, 9), c.home);
        if (c.home) {
            ++recorded;
            const PsxSegmentMissEntry* e = psx_segment_miss_get(uint32_t(recorded - 1));
            EXPECT_EQ(e->pc, c.pc);
            EXPECT_EQ(e->home, c.home);
            EXPECT_EQ(e->frame, 9u);
            EXPECT_EQ(e->kind, 0u);
        }
        EXPECT_EQ(psx_segment_miss_total(), recorded);
    }
    EXPECT_EQ(psx_segment_miss_home(0x00012340u, nullptr), 0u);
}

TEST_F(SegmentMiss, SummaryOrdersByCountThenPc) {
    psx_segment_miss_record_kind(0x80030000u, 0x30000u, 0, 0, 0, 1);
    for (int i = 0; i < 3; ++i) psx_segment_miss_record(0x00050000u, 0x80050000u, 0, 0, 0);
    psx_segment_miss_record(0x00040000u, 0x80040000u, 0, 0, 0);
    psx_segment_miss_record(0, 0, 0, 0, 0);  // ring only
    EXPECT_EQ(psx_segment_miss_total(), 6u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);

    uint32_t pcs[4] = {}, kinds[4] = {};
    uint64_t counts[4] = {};
    ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, counts, kinds, 4), 3u);
    EXPECT_EQ(pcs[0], 0x00050000u);
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(pcs[1], 0x00040000u);
    EXPECT_EQ(pcs[2], 0x80030000u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kinds[2]), "bios");
    EXPECT_STREQ(psx_segment_miss_kind_name(kinds[0]), "game");
    EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 1), 1u);
}

TEST_F(SegmentMiss, UniqueTableStopsWhenFullAndRingWraps) {
    // 1,024 distinct pcs that all hash to the same first slot.
    for (uint32_t i = 1; i <= 1025; ++i) psx_segment_miss_record(i << 12, 0x80000000u, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_unique(), 1024u);
    for (uint32_t i = 0; i < 4096; ++i) psx_segment_miss_record(0x1234u, 1, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_total(), 1025u + 4096u);
    EXPECT_EQ(psx_segment_miss_get(0)->seq, 4096u);  // oldest overwritten
    EXPECT_EQ(psx_segment_miss_get(4096)->seq, 4096u);
}

// --- publish ring -----------------------------------------------------------

TEST(PublishRing, KeepsTheLast1024Notes) {
    const uint64_t base = psx_publish_seq();
    for (uint32_t i = 0; i < 1100; ++i)
        psx_publish_note(PSX_PUBLISH_RFE, 0x80010000u + 4 * i, i);
    const uint64_t now = psx_publish_seq();
    EXPECT_EQ(now, base + 1100);
    EXPECT_EQ(psx_publish_get(now), nullptr);
    EXPECT_EQ(psx_publish_get(now - 1025), nullptr);
    const PsxPublishEntry* oldest = psx_publish_get(now - 1024);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->seq, now - 1024);
    EXPECT_EQ(oldest->value, 1100u - 1024u);
    const PsxPublishEntry* newest = psx_publish_get(now - 1);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->site, uint32_t(PSX_PUBLISH_RFE));
    EXPECT_EQ(newest->pc, 0x80010000u + 4 * 1099);

    psx_publish_note(PSX_PUBLISH_INTERP_EXIT, 0x80012000u, 1);
    psx_publish_note(PSX_PUBLISH_PRECISE_EXIT, 0xA0012000u, 2);
    const PsxPublishEntry* last = psx_publish_last_for(0x00012000u);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->value, 2u);
    EXPECT_EQ(psx_publish_last_for(0x80010000u), nullptr);  // fell out of the ring
}

TEST(PublishRing, SiteNames) {
    const char* const want[] = {"unknown",        "epc_real", "epc_sentinel",    "epc_delay_slot",
                                "cop0_swi",       "sched_resume_at", "sched_tcb", "rfe",
                                "deferred_switch", "precise_exit", "interp_exit", "unknown"};
    for (uint32_t s = 0; s < 12; ++s) EXPECT_STREQ(psx_publish_site_name(s), want[s]) << s;
    EXPECT_STREQ(psx_publish_site_name(0xFFFFFFFFu), "unknown");
}

// --- text pages against the source image ------------------------------------

TEST(TextSourceCheck, MarksDifferingPages) {
    // Image of 2.5 pages starting 0x800 into a page: chunks 0x800, 0x1000, 0x1000, 0x0 ...
    const uint32_t base = 0x10800, len = 0x2800;
    std::vector<uint8_t> src(len);
    for (uint32_t i = 0; i < len; ++i) src[i] = uint8_t(i * 7);
    auto crcs_of = [&](const std::vector<uint8_t>& d) {
        std::vector<uint32_t> c;
        c.push_back(crc32_compute(d.data(), 0x800));
        c.push_back(crc32_compute(d.data() + 0x800, 0x1000));
        c.push_back(crc32_compute(d.data() + 0x1800, 0x1000));
        return c;
    };
    const std::vector<uint32_t> crcs = crcs_of(src);
    std::vector<uint8_t> changed = src;
    changed[0x1900] ^= 1;  // third chunk: page 0x12000

    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
        uint32_t address, data_length;
        uint32_t first;
        uint32_t marked;
        uint32_t bitmap_bits;
    };
    const Case cases[] = {
        {"identical", &src, base, len, 0, 0, 0},
        {"one page differs", &changed, base, len, 0x12000, 1, 1u << 0x12},
        {"data shorter than the image", &src, base, 0x1000, 0x11000, 2, (1u << 0x11) | (1u << 0x12)},
        {"starts elsewhere", &src, 0x20000, 0x1001, 0x20000, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bitmap[2] = {};
        uint32_t first = 0xDEAD;
        EXPECT_EQ(psx_text_source_mismatch(c.data->data(), c.address, c.data_length, crcs.data(),
                                           uint32_t(crcs.size()), base, len, bitmap, 2, &first),
                  c.marked);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(bitmap[0], c.bitmap_bits);
        if (c.address == 0x20000) {
            EXPECT_EQ(bitmap[1], 3u);
        }
        // Marked pages are not counted twice.
        EXPECT_EQ(psx_text_source_mismatch(c.data->data(), c.address, c.data_length, crcs.data(),
                                           uint32_t(crcs.size()), base, len, bitmap, 2, nullptr),
                  0u);
    }

    uint32_t bitmap[1] = {};
    uint32_t first = 7;
    EXPECT_EQ(psx_text_source_mismatch(nullptr, base, len, crcs.data(), 3, base, len, bitmap, 1, &first),
              0u);
    EXPECT_EQ(first, 0u);
    // A single CRC checks only the first chunk.
    EXPECT_EQ(psx_text_source_mismatch(changed.data(), base, len, crcs.data(), 1, base, len, bitmap,
                                       1, nullptr),
              0u);
    // Pages beyond the bitmap are ignored.
    EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x80000, 0x1000, crcs.data(), 3, base, len,
                                       bitmap, 1, nullptr),
              0u);
}

// The parity trace's dispatch notes follow its switch, each way, with the
// usual dispatch's one gate test in front of them.
uint32_t g_parity_notes;
void count_parity_note(CPUState*, uint32_t, ParityReadFn) { ++g_parity_notes; }

TEST_F(DispatchTrace, ParityNotesFollowTheArmSwitch) {
    const DebugHooks* const saved = g_debug_hooks;
    const int saved_armed = parity_trace_is_armed();
    DebugHooks hooks = *debug_hooks_defaults();
    hooks.parity_trace_record_dispatch = count_parity_note;
    debug_hooks_set(&hooks);
    CPUState cpu = cpu_at(0x801FFF00u, 0x80010044u);
    fntrace_record(&cpu, 0x80050000u);  // settles the stack region and the trace switch
    struct Case {
        const char* name;
        int armed;
        uint32_t notes;
    } const cases[] = {
        {"armed", 1, 1},
        {"disarmed", 0, 0},
        {"armed again", 1, 1},
        {"disarmed again", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parity_trace_set_armed(c.armed);
        g_parity_notes = 0;
        const uint64_t tail0 = g_disp_tail_seq;
        fntrace_record(&cpu, 0x80050000u);
        EXPECT_EQ(g_parity_notes, c.notes);
        EXPECT_EQ(g_disp_tail_seq, tail0 + 1);
    }
    parity_trace_set_armed(saved_armed);
    debug_hooks_set(saved);
}

// The mod runtime's dispatch notes, counted through a hook table of the test.
uint32_t g_entry_notes, g_text_notes;
void count_entry_note(uint32_t) { ++g_entry_notes; }
void count_text_note(CPUState*, uint32_t) { ++g_text_notes; }

TEST_F(DispatchTrace, ModNotesAreMadeOnlyThroughTheirGates) {
    // The binary's own hooks and gates come back at the end: later tests
    // (and a repeated run) read the hook table.
    const PsxModHooks* const saved = g_psx_mod_hooks;
    const uint32_t saved_entry = g_psx_mod_entry_note_pc;
    const uint8_t saved_text = g_psx_mod_text_notes;
    PsxModHooks hooks = *psx_mod_hooks_default();
    hooks.on_dispatch = count_entry_note;
    hooks.text_on_dispatch = count_text_note;
    psx_mod_hooks_set(&hooks);
    struct Case {
        const char* name;
        uint32_t entry, text, target;
        uint32_t entry_notes, text_notes;
    } const cases[] = {
        {"neither gate open", 0x00010000u, 0, 0x80030000u, 0, 0},
        {"entry, cached view", 0x00030000u, 0, 0x80030000u, 1, 0},
        {"entry, uncached view", 0x00030000u, 0, 0xA0030000u, 1, 0},
        {"entry, user view", 0x00030000u, 0, 0x00030000u, 1, 0},
        {"another target than the entry", 0x00030000u, 0, 0x80030004u, 0, 0},
        {"entry unset, target 0", 0, 0, 0x80000000u, 1, 0},
        {"text notes on", 0x00010000u, 1, 0x80030000u, 0, 1},
        {"both", 0x00030000u, 1, 0x80030000u, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_mod_entry_note_set(c.entry);
        psx_mod_text_notes_set(int(c.text));
        g_entry_notes = g_text_notes = 0;
        const uint64_t tail0 = g_disp_tail_seq;
        CPUState cpu = cpu_at(0x801FFF00u, 0x80010044u);
        fntrace_record(&cpu, c.target);
        EXPECT_EQ(g_entry_notes, c.entry_notes);
        EXPECT_EQ(g_text_notes, c.text_notes);
        EXPECT_EQ(g_disp_tail_seq, tail0 + 1);  // the dispatch is in the tail either way
    }
    psx_mod_entry_note_set(saved_entry);
    psx_mod_text_notes_set(saved_text);
    psx_mod_hooks_set(saved);
}

}  // namespace
