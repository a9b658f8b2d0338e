#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/debug_hooks.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "core/reference_timing.h"
#include "core/scheduler.h"
#include "core/timers.h"

namespace {

constexpr uint32_t kNoTimerEvent = 0xFFFFFFFFu;

uint32_t reg(int i, uint32_t r) { return 0x1F801100u + uint32_t(i) * 0x10u + r; }

// One counter stepped one guest cycle at a time, written from the counter
// rules directly rather than from the chunked implementation.
struct ModelCounter {
    int index = 0;
    uint32_t counter = 0, mode = 0x400, target = 0, toggle = 0, fired = 0, delay = 0, rem = 0;
    uint32_t raises = 0;  // interrupt line raises
    uint32_t fires = 0;   // fire events that passed the one-shot gate

    void write_mode(uint32_t v) {
        mode = (v & 0x3FF) | 0x400;
        counter = toggle = fired = delay = rem = 0;
    }
    bool paused() const {
        return index == 2 && (mode & 1) && (((mode >> 1) & 3) == 0 || ((mode >> 1) & 3) == 3);
    }
    uint32_t divisor() const {
        if (index == 0) return (mode & 0x100) ? 5 : 1;
        if (index == 1) return (mode & 0x100) ? g_psx_hblank_cycles : 1;
        return (mode & 0x200) ? 8 : 1;
    }
    void fire() {
        if (!(mode & 0x40) && fired) return;
        fired = 1;
        ++fires;
        if (mode & 0x80) {
            toggle ^= 1;
            if (toggle) {
                mode &= ~0x400u;
                ++raises;
            } else {
                mode |= 0x400;
            }
        } else {
            ++raises;
        }
    }
    void count() {
        if (delay) {
            counter = 0;
            --delay;
            return;
        }
        const uint32_t old = counter;
        counter = (counter + 1) & 0xFFFF;
        if (counter == target) {
            mode |= 0x800;
            if (mode & 0x10) fire();
            if (mode & 0x08) {
                if (index == 2 && !(mode & 0x200) && target != 0) delay = 2;
                else counter = 0;
            }
        }
        if (old == 0xFFFF) {
            mode |= 0x1000;
            if (mode & 0x20) fire();
        }
    }
    void cycle() {
        if (paused()) return;
        if (++rem < divisor()) return;
        rem = 0;
        count();
    }
    // Cycles until the next interrupt event, or kNoTimerEvent within the bound.
    uint32_t cycles_to_fire(uint32_t bound) const {
        ModelCounter m = *this;
        for (uint32_t c = 1; c <= bound; ++c) {
            m.cycle();
            if (m.fires != fires) return c;
        }
        return kNoTimerEvent;
    }
};

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_video_timing_set_pal(0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
    }
    void TearDown() override { psx_video_timing_set_pal(0); }

    static void setup(int i, uint32_t mode, uint32_t target) {
        timers_write(reg(i, 8), target);
        timers_write(reg(i, 4), mode);
    }
    static uint32_t count(int i) { return timers_read(reg(i, 0)); }
};

}  // namespace

// Every counter, over a table of modes and targets, advanced in irregular
// chunks, against the one-cycle model: counter, flags, interrupt raises and
// the distance to the next interrupt.
TEST_F(TimersTest, MatchesTheOneCycleModelAcrossModesAndTargets) {
    const struct {
        int index;
        uint32_t mode, target;
    } cases[] = {
        {0, 0x058, 100},  {0, 0x018, 100},  {0, 0x0D8, 37},   {0, 0x158, 20},  {0, 0x030, 0},
        {0, 0x078, 0},    {0, 0x068, 0x10}, {0, 0x000, 500},  {0, 0x1D8, 3},   {0, 0x258, 50},
        {1, 0x058, 300},  {1, 0x158, 2},    {1, 0x0F0, 40},   {1, 0x050, 7},   {1, 0x05E, 90},
        {2, 0x008, 5},    {2, 0x058, 5},    {2, 0x258, 5},    {2, 0x0D8, 9},   {2, 0x001, 50},
        {2, 0x007, 50},   {2, 0x05B, 30},   {2, 0x05D, 30},   {2, 0x078, 0},   {2, 0x0F8, 1},
        {2, 0x358, 12},   {2, 0x070, 40000}, {2, 0x05E, 8},   {0, 0x070, 65000}, {1, 0x078, 65530},
    };
    std::mt19937 rng(1234);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "counter " << c.index << " mode 0x" << std::hex << c.mode << " target 0x"
                                          << c.target);
        timers_init();
        i_stat = 0;
        ModelCounter m;
        m.index = c.index;
        m.target = c.target;
        m.write_mode(c.mode);
        setup(c.index, c.mode, c.target);
        const uint32_t line_bit = 1u << (4 + c.index);
        uint32_t raises = 0;
        for (int step = 0; step < 60; ++step) {
            const uint32_t bound = 0x10000u * m.divisor() + 16;
            if (step % 6 == 0 && bound <= 600000u) {
                const uint32_t want = m.cycles_to_fire(bound);
                EXPECT_EQ(timers_cycles_to_irq(line_bit), want) << "step " << std::dec << step;
            }
            const uint32_t n = std::uniform_int_distribution<uint32_t>(0, 3)(rng) == 0
                                   ? std::uniform_int_distribution<uint32_t>(1, 3000)(rng)
                                   : std::uniform_int_distribution<uint32_t>(1, 9)(rng);
            // Raises inside one chunk merge into one sticky bit, so the
            // chunk is cut where the model raises.
            uint32_t done = 0;
            while (done < n) {
                const uint32_t before = m.raises;
                uint32_t k = 0;
                while (done + k < n && m.raises == before) {
                    m.cycle();
                    ++k;
                }
                timers_advance(k);
                done += k;
                if (m.raises != before) {
                    ++raises;
                    EXPECT_TRUE(i_stat & line_bit) << "step " << std::dec << step;
                } else {
                    EXPECT_FALSE(i_stat & line_bit) << "step " << std::dec << step;
                }
                i_stat = 0;
            }
            uint32_t cnt, tgt, mode;
            uint64_t fired;
            timers_get_debug(c.index, &cnt, &tgt, &mode, &fired);
            ASSERT_EQ(cnt, m.counter) << "step " << std::dec << step;
            ASSERT_EQ(mode, m.mode) << "step " << std::dec << step;
            ASSERT_EQ(fired, m.fires) << "step " << std::dec << step;
        }
        EXPECT_EQ(raises, m.raises);
    }
}

// Spans that reach no target and no wrap are held back and applied later:
// every register access, query, snapshot, change of the HBlank length or of
// the clock sources in between must find the counters where the one-cycle
// model has them.
TEST_F(TimersTest, HeldBackSpansAreAppliedBeforeEveryLookAndChange) {
    const struct {
        uint32_t mode[3], target[3];
    } setups[] = {
        {{0x100, 0x100, 0x200}, {0xFFFF, 0xFFFF, 0xFFFF}},  // dot clock, HBlank, /8
        {{0x108, 0x108, 0x208}, {40, 3, 25}},              // the same, resetting at near targets
        {{0x000, 0x008, 0x00B}, {700, 0, 60}},              // system clock, counter 2 synchronised
        {{0x058, 0x070, 0x001}, {300, 0xFFF0, 9}},          // interrupt modes, counter 2 paused
        {{0x158, 0x050, 0x258}, {30, 500, 20}},             // interrupt modes on the dividers
    };
    std::mt19937 rng(77);
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (const auto& su : setups) {
        SCOPED_TRACE(::testing::Message() << "modes 0x" << std::hex << su.mode[0] << " 0x" << su.mode[1] << " 0x"
                                          << su.mode[2]);
        psx_video_timing_set_pal(0);
        timers_init();
        ModelCounter m[3];
        for (int i = 0; i < 3; ++i) {
            m[i].index = i;
            m[i].target = su.target[i];
            m[i].write_mode(su.mode[i]);
            setup(i, su.mode[i], su.target[i]);
        }
        auto advance = [&](uint32_t n) {
            for (uint32_t c = 0; c < n; ++c)
                for (ModelCounter& x : m) x.cycle();
            timers_advance(n);
        };
        auto burst = [&] {
            for (int k = int(pick(1, 6)); k > 0; --k) advance(pick(0, 3) == 0 ? pick(1, 3000) : pick(1, 40));
        };
        auto expect_model = [&](const char* after) {
            for (int i = 0; i < 3; ++i) {
                uint32_t cnt, mode;
                timers_get_debug(i, &cnt, nullptr, &mode, nullptr);
                EXPECT_EQ(cnt, m[i].counter) << "counter " << i << " after " << after;
                EXPECT_EQ(mode, m[i].mode) << "counter " << i << " after " << after;
            }
        };
        for (int round = 0; round < 8; ++round) {
            burst();
            for (int i = 0; i < 3; ++i) EXPECT_EQ(count(i), m[i].counter) << "counter " << i << " register read";
            burst();
            // Asked again a few cycles on (a kept answer must have moved with
            // them); every line at once, asked before the single lines (its
            // answers worked out then) and after, by the earliest counter.
            for (int again = 0; again < 3; ++again) {
                if (again) advance(pick(1, 40));
                const uint32_t all_before = timers_cycles_to_irq(0xFFFFFFFFu);
                uint32_t earliest = kNoTimerEvent;
                for (int i = 0; i < 3; ++i) {
                    const uint32_t d = timers_cycles_to_irq(1u << (4 + i));
                    earliest = std::min(earliest, d);
                    const uint32_t bound = 0x10000u * m[i].divisor() + 16;
                    if (bound <= 600000u) EXPECT_EQ(d, m[i].cycles_to_fire(bound)) << "counter " << i;
                }
                EXPECT_EQ(all_before, earliest);
                EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), earliest);
                EXPECT_EQ(timers_cycles_to_irq(0x70u), earliest);
            }
            expect_model("the interrupt query");

            // A snapshot restored over later cycles drops them.
            burst();
            uint16_t cnt[3], tgt[3];
            uint32_t modes[3], tog[3], rem[3];
            timers_get_snapshot(cnt, modes, tgt, tog, rem);
            ModelCounter saved[3] = {m[0], m[1], m[2]};
            burst();
            timers_set_snapshot(cnt, modes, tgt, tog, rem);
            std::copy(saved, saved + 3, m);
            expect_model("a snapshot restore");

            burst();
            const int w = round % 3;
            m[w].target = (m[w].target + 7) & 0xFFFFu;
            timers_write(reg(w, 8), m[w].target);
            burst();
            expect_model("a target write");
        }
        // Longer HBlank lines from here on: the held cycles still count at
        // the old length, the later ones at the new.
        burst();
        psx_video_timing_set_pal(1);
        for (int k = 0; k < 700 && !HasFailure(); ++k) {
            advance(10);
            if (k % 4 == 0) expect_model("the switch to PAL");
        }

        // Counters 1 and 2 stop at the cycles they had when the reference clocks took over.
        burst();
        psx_reference_timing_test_switches(0, 0, 1);
        for (int c = 0; c < 900; ++c) m[0].cycle();
        timers_advance(900);
        psx_reference_timing_reset();
        expect_model("the reference clocks took over");
    }
    psx_video_timing_set_pal(0);
}

// The interrupt query keeps its answers between advances; a change of the
// HBlank length or of the clock sources right after one must not be answered
// from them.
TEST_F(TimersTest, KeptInterruptAnswersFollowAChangeRightAfterThem) {
    const uint32_t ntsc = 3 * PSX_HBLANK_CYCLES_NTSC, pal = 3 * PSX_HBLANK_CYCLES_PAL;
    const struct {
        const char* change;
        int pal, reference;
        uint32_t mask, before, after;
    } cases[] = {
        {"nothing", 0, 0, 0xFFFFFFFFu, ntsc, ntsc},
        {"nothing, counter 1 alone", 0, 0, 0x20u, ntsc, ntsc},
        {"the switch to PAL", 1, 0, 0xFFFFFFFFu, ntsc, pal},
        {"the switch to PAL, counter 1 alone", 1, 0, 0x20u, ntsc, pal},
        // Counter 1's interrupt modes are not served on the reference clocks.
        {"the reference clocks, counters 0 and 1", 0, 1, 0x30u, ntsc, 20000u},
        {"the reference clocks, counter 1 alone", 0, 1, 0x20u, ntsc, kNoTimerEvent},
    };
    for (const auto& c : cases) {
        psx_video_timing_set_pal(0);
        timers_init();
        setup(0, 0x58, 20000);   // system clock, repeating target interrupt
        setup(1, 0x158, 3);      // HBlank clock, three lines
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.before) << c.change;
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.before) << c.change << ", asked again";
        if (c.pal) psx_video_timing_set_pal(1);
        if (c.reference) psx_reference_timing_test_switches(0, 0, 1);
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.after) << c.change;
        psx_reference_timing_reset();
    }
    psx_video_timing_set_pal(0);
}

TEST_F(TimersTest, RepeatingTargetInterruptEveryHundredCycles) {
    setup(0, 0x58, 100);
    for (int k = 1; k <= 3; ++k) {
        i_stat = 0;
        timers_advance(99);
        EXPECT_EQ(i_stat & 0x10u, 0u);
        EXPECT_EQ(count(0), 99u);
        timers_advance(1);
        EXPECT_EQ(i_stat & 0x10u, 0x10u);
        EXPECT_EQ(count(0), 0u);
    }
    // One-shot: a single interrupt until the mode is written again.
    setup(0, 0x18, 100);
    i_stat = 0;
    timers_advance(100);
    EXPECT_EQ(i_stat & 0x10u, 0x10u);
    i_stat = 0;
    timers_advance(1000);
    EXPECT_EQ(i_stat & 0x10u, 0u);
    EXPECT_EQ(timers_cycles_to_irq(0x10), kNoTimerEvent);
    setup(0, 0x18, 100);
    timers_advance(100);
    EXPECT_EQ(i_stat & 0x10u, 0x10u);
}

TEST_F(TimersTest, ToggleModeRaisesOnEveryOtherEvent) {
    setup(0, 0x0D8, 10);
    const bool raised[] = {true, false, true, false};
    const bool idle_bit[] = {false, true, false, true};
    for (int k = 0; k < 4; ++k) {
        i_stat = 0;
        timers_advance(10);
        EXPECT_EQ((i_stat & 0x10u) != 0, raised[k]) << k;
        EXPECT_EQ((timers_read(reg(0, 4)) & 0x400u) != 0, idle_bit[k]) << k;
    }
    // Pulse mode leaves the line idle again.
    setup(0, 0x058, 10);
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x400u, 0x400u);
}

TEST_F(TimersTest, CounterTwoHoldsZeroForTwoCyclesAfterItsTarget) {
    setup(2, 0x008, 5);
    std::vector<uint32_t> seen;
    for (int c = 0; c < 14; ++c) {
        timers_advance(1);
        seen.push_back(count(2));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0, 0, 1, 2, 3, 4, 5, 0, 0}));
    // Divided by 8 it resets at once.
    setup(2, 0x208, 5);
    timers_advance(40);
    EXPECT_EQ(count(2), 0u);
    timers_advance(8);
    EXPECT_EQ(count(2), 1u);
}

TEST_F(TimersTest, CounterTwoPausesInSyncModesZeroAndThree) {
    const struct {
        uint32_t mode;
        uint32_t after_100;
    } cases[] = {{0x001, 0}, {0x007, 0}, {0x003, 100}, {0x005, 100}, {0x006, 100}};
    for (const auto& c : cases) {
        setup(2, c.mode, 0xFFFF);
        timers_advance(100);
        EXPECT_EQ(count(2), c.after_100) << std::hex << c.mode;
    }
    // Counters 0 and 1 ignore their synchronisation bits.
    setup(0, 0x001, 0xFFFF);
    setup(1, 0x007, 0xFFFF);
    timers_advance(100);
    EXPECT_EQ(count(0), 100u);
    EXPECT_EQ(count(1), 100u);
}

TEST_F(TimersTest, ClockSources) {
    setup(0, 0x100, 0xFFFF);  // dot clock: one count per 5 cycles
    setup(1, 0x100, 0xFFFF);  // HBlank
    setup(2, 0x200, 0xFFFF);  // system clock / 8
    timers_advance(4);
    EXPECT_EQ(count(0), 0u);
    timers_advance(1);
    EXPECT_EQ(count(0), 1u);
    timers_advance(2146 * 3 - 5);
    EXPECT_EQ(count(0), 2146u * 3 / 5);
    EXPECT_EQ(count(1), 3u);
    EXPECT_EQ(count(2), 2146u * 3 / 8);
    // Ignored source bits: bit 9 for counters 0 and 1, bit 8 for counter 2.
    setup(0, 0x200, 0xFFFF);
    setup(1, 0x200, 0xFFFF);
    setup(2, 0x100, 0xFFFF);
    timers_advance(10);
    EXPECT_EQ(count(0), 10u);
    EXPECT_EQ(count(1), 10u);
    EXPECT_EQ(count(2), 10u);
    // PAL lines are longer.
    psx_video_timing_set_pal(1);
    setup(1, 0x100, 0xFFFF);
    timers_advance(2156);
    EXPECT_EQ(count(1), 0u);
    timers_advance(1);
    EXPECT_EQ(count(1), 1u);
}

TEST_F(TimersTest, TargetZeroEventCoincidesWithTheWrap) {
    setup(0, 0x038, 0);
    timers_advance(0xFFFF);
    EXPECT_EQ(i_stat & 0x10u, 0u);
    timers_advance(1);
    EXPECT_EQ(i_stat & 0x10u, 0x10u);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800u, 0x1800u);
    uint64_t fired;
    timers_get_debug(0, nullptr, nullptr, nullptr, &fired);
    EXPECT_EQ(fired, 1u);  // one-shot: the overflow found it already fired
}

TEST_F(TimersTest, RegisterDecodeAndModeReadSideEffects) {
    setup(1, 0x3FF | 0x1C00, 0x12345);  // bits 10-12 written are not stored
    EXPECT_EQ(timers_read(reg(1, 8)), 0x2345u);
    EXPECT_EQ(timers_read(reg(1, 4)), 0x7FFu);
    timers_write(reg(1, 0), 0xABCDE);
    EXPECT_EQ(timers_read(reg(1, 0)), 0xBCDEu);
    const uint32_t zero_addrs[] = {reg(1, 2), reg(1, 0xC), 0x1F8010FCu, 0x1F801130u, 0x1F801140u, 0};
    for (uint32_t a : zero_addrs) EXPECT_EQ(timers_read(a), 0u) << std::hex << a;
    timers_write(0x1F801130u, 0x58);  // out of range: nothing changes
    timers_write(reg(2, 0xC), 0x58);
    EXPECT_EQ(timers_read(reg(2, 4)), 0u);

    // Reading the mode shows the reached flags once.
    setup(0, 0x008, 10);
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x800u, 0x800u);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x800u, 0u);
    // Writing the counter does not compare with the target.
    setup(0, 0x058, 10);
    i_stat = 0;
    timers_write(reg(0, 0), 10);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(count(0), 10u);
}

TEST_F(TimersTest, CyclesToIrqHonoursTheMaskAndTheDividers) {
    setup(0, 0x158, 10);  // dot clock, target 10
    setup(2, 0x258, 3);   // /8, target 3
    EXPECT_EQ(timers_cycles_to_irq(0x10), 50u);
    EXPECT_EQ(timers_cycles_to_irq(0x40), 24u);
    EXPECT_EQ(timers_cycles_to_irq(0x50), 24u);
    EXPECT_EQ(timers_cycles_to_irq(0x20), kNoTimerEvent);
    EXPECT_EQ(timers_cycles_to_irq(0), kNoTimerEvent);
    timers_advance(3);  // remainders count toward the next step
    EXPECT_EQ(timers_cycles_to_irq(0x10), 47u);
    EXPECT_EQ(timers_cycles_to_irq(0x40), 21u);
    // An HBlank counter far from its target stays within 32 bits.
    setup(1, 0x160, 0xFFFF);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0x10000u * 2146u);
}

TEST_F(TimersTest, SnapshotRoundTripsPackedModes) {
    setup(0, 0x158, 10);
    setup(1, 0x0D8, 4);
    setup(2, 0x058, 5);
    timers_advance(23);  // counter 1 toggled twice, counter 2 in its reset delay
    timers_advance(4);
    uint16_t cnt[3], tgt[3];
    uint32_t modes[3], tog[3], rem[3];
    timers_get_snapshot(cnt, modes, tgt, tog, rem);
    EXPECT_EQ(modes[2] >> 16, 1u | (1u << 1));  // fired, one delay cycle left
    EXPECT_EQ(rem[0], 27u % 5);

    timers_init();
    timers_set_snapshot(cnt, modes, tgt, tog, rem);
    uint16_t cnt2[3], tgt2[3];
    uint32_t modes2[3], tog2[3], rem2[3];
    timers_get_snapshot(cnt2, modes2, tgt2, tog2, rem2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cnt2[i], cnt[i]);
        EXPECT_EQ(modes2[i], modes[i]);
        EXPECT_EQ(tgt2[i], tgt[i]);
        EXPECT_EQ(tog2[i], tog[i]);
        EXPECT_EQ(rem2[i], rem[i]);
    }
    // Restored state keeps running the same way.
    timers_advance(1);
    EXPECT_EQ(count(2), 0u);
    timers_advance(1);
    EXPECT_EQ(count(2), 1u);

    // Out-of-range values from a snapshot are held in range.
    const uint32_t wild_modes[3] = {0xFFFFFFFFu, 0, 0};
    const uint32_t wild_rem[3] = {99, 0xFFFFFFFFu, 8};
    timers_set_snapshot(cnt, wild_modes, tgt, tog, wild_rem);
    timers_get_snapshot(cnt2, modes2, tgt2, tog2, rem2);
    EXPECT_EQ(modes2[0], 0x1FFFu | (1u << 16) | (2u << 17));
    EXPECT_LT(rem2[0], 5u);
    EXPECT_LT(rem2[1], 2146u);
    EXPECT_LT(rem2[2], 8u);
}

TEST_F(TimersTest, WholeFrameTick) {
    setup(0, 0x100, 0xFFFF);  // dot clock: not stepped by the frame tick
    setup(1, 0x100, 0xFFFF);  // HBlank: one count per line
    setup(2, 0x200, 0xFFFF);
    timers_tick(800);
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(count(1), 263u);
    EXPECT_EQ(count(2), 100u);
    setup(0, 0x000, 0xFFFF);
    setup(2, 0x001, 0xFFFF);  // paused
    timers_tick(800);
    EXPECT_EQ(count(0), 800u);
    EXPECT_EQ(count(2), 0u);
}

TEST_F(TimersTest, SchedulerServicesCountersAtTheirInterrupt) {
    // Through the device scheduler a repeating counter raises its line on
    // the exact cycle.
    i_mask = 0x10;
    setup(0, 0x058, 1000);
    psx_advance_cycles(999);
    EXPECT_EQ(i_stat & 0x10u, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(i_stat & 0x10u, 0x10u);
    EXPECT_EQ(psx_next_service_cycle, 2000u);
}

// A read ahead of the counters' last advance gives what an advance by the
// span and a read would, and moves no counter; a span that would bring a
// counter to its target or its wrap is refused. The model advances by the
// span only in a copy, as the counters must not move.
TEST_F(TimersTest, ReadsAheadGiveWhatAnAdvanceAndAReadWould) {
    const struct {
        uint32_t mode[3], target[3];
    } setups[] = {
        {{0x100, 0x100, 0x200}, {0xFFFF, 0xFFFF, 0xFFFF}},  // dot clock, HBlank, /8
        {{0x108, 0x108, 0x208}, {40, 3, 25}},              // the same, resetting at near targets
        {{0x000, 0x008, 0x00B}, {700, 0, 60}},              // system clock, counter 2 synchronised
        {{0x058, 0x070, 0x001}, {300, 0xFFF0, 9}},          // interrupt modes, counter 2 paused
        {{0x008, 0x000, 0x008}, {90, 0, 7}},                // counter 2's held zero after its target
    };
    std::mt19937 rng(505);
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    int ahead = 0, refused = 0;
    for (const auto& su : setups) {
        SCOPED_TRACE(::testing::Message() << "modes 0x" << std::hex << su.mode[0] << " 0x" << su.mode[1] << " 0x"
                                          << su.mode[2]);
        timers_init();
        ModelCounter m[3];
        for (int i = 0; i < 3; ++i) {
            m[i].index = i;
            m[i].target = su.target[i];
            m[i].write_mode(su.mode[i]);
            setup(i, su.mode[i], su.target[i]);
        }
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            const uint32_t n = pick(0, 3) == 0 ? pick(1, 2000) : pick(1, 30);
            for (uint32_t c = 0; c < n; ++c)
                for (ModelCounter& x : m) x.cycle();
            timers_advance(n);
            const int i = int(pick(0, 2));
            const uint32_t r = pick(0, 1) ? 0u : 4u;
            const uint32_t span = pick(0, 3) == 0 ? pick(0, 3000) : pick(0, 40);
            ModelCounter later = m[i];
            for (uint32_t c = 0; c < span; ++c) later.cycle();
            uint32_t v = 0xDEADu;
            if (timers_read_ahead(reg(i, r), span, &v)) {
                ++ahead;
                EXPECT_EQ(v, r == 0 ? later.counter : later.mode) << "counter " << i << " reg " << r;
                if (r == 4) m[i].mode &= ~0x1800u;  // no flag rose within the span
            } else {
                ++refused;
                EXPECT_EQ(v, 0xDEADu);
            }
            for (int k = 0; k < 3; ++k) {
                uint32_t cnt, mode;
                timers_get_debug(k, &cnt, nullptr, &mode, nullptr);
                ASSERT_EQ(cnt, m[k].counter) << "counter " << k << " moved, round " << round;
                ASSERT_EQ(mode, m[k].mode) << "counter " << k << ", round " << round;
            }
        }
    }
    EXPECT_GT(ahead, 100);
    EXPECT_GT(refused, 100);
}

// A counter's reads ahead reach up to its own target or wrap, not another
// counter's; the span a held poll may run through covers every counter read
// ahead since the counters settled (all of them when none was), and a settle
// or a write starts it again.
TEST_F(TimersTest, ReadAheadSpanCoversTheCountersReadSinceTheSettle) {
    constexpr uint64_t kForever = ~uint64_t(0);
    // After 100 cycles counter 0 is 200 cycles short of its target, counter
    // 1 65436 short of its wrap and counter 2 (/8) 300 short of its target.
    const struct {
        const char* name;
        uint32_t mode2;
        std::vector<int> read;
        uint32_t then_advance;  // 0: none
        bool then_write;
        uint64_t want;  // kForever: no end
    } cases[] = {
        {"nothing read", 0x208, {}, 0, false, 200},
        {"counter 2", 0x208, {2}, 0, false, 300},
        {"counter 1", 0x208, {1}, 0, false, 65436},
        {"counters 2 and 0", 0x208, {2, 0}, 0, false, 200},
        {"counter 1, then settled past counter 0's target", 0x208, {1}, 250, false, 50},
        {"counter 1, then a write", 0x208, {1}, 0, true, 0},
        {"paused counter 2", 0x001, {2}, 0, false, kForever},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timers_init();
        setup(0, 0x008, 300);
        setup(1, 0x000, 0);
        setup(2, c.mode2, 50);
        timers_advance(100);
        uint32_t v;
        for (int i : c.read) ASSERT_TRUE(timers_read_ahead(reg(i, 4), 0, &v)) << "counter " << i;
        if (c.then_advance) timers_advance(c.then_advance);
        if (c.then_write) timers_write(reg(0, 8), 300);
        const uint64_t span = timers_read_ahead_span();
        if (c.want == kForever) EXPECT_GT(span, uint64_t(1) << 40);
        else EXPECT_EQ(span, c.want);
        // Each counter read reads ahead just short of its own end.
        for (int i : c.read) {
            if (c.then_advance || c.then_write || c.want == kForever) break;
            const uint64_t own = i == 0 ? 200 : i == 1 ? 65436 : 300;
            EXPECT_EQ(timers_read_ahead(reg(i, 0), own - 1, &v), 1) << "counter " << i;
            EXPECT_EQ(timers_read_ahead(reg(i, 0), own, &v), 0) << "counter " << i;
        }
    }
}

// A held poll's reads of a counter register are counted at once only where
// each would give what the last read gave and change nothing: never the
// count, the mode only once the flags that read saw are cleared, no trace.
TEST_F(TimersTest, CounterReadsCountedAtOnceOnlyWhereTheRegisterHoldsStill) {
    const struct {
        const char* name;
        uint32_t addr;
        uint32_t advance;  // counter 2 (/8, reset at 50: its target every 400 cycles)
        bool trace, counted;
    } cases[] = {
        {"mode, no flag", reg(2, 4), 100, false, true},
        {"mode, its target reached", reg(2, 4), 450, false, false},
        {"mode of a counter that only runs", reg(0, 4), 100, false, true},
        {"target", reg(2, 8), 100, false, true},
        {"unused word", reg(2, 12), 100, false, true},
        {"upper half of the mode", reg(2, 6), 100, false, true},
        {"count", reg(2, 0), 100, false, false},
        {"traced mode", reg(2, 4), 100, true, false},
        {"past the counters", 0x1F801130u, 100, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timers_init();
        setup(0, 0x000, 0);
        setup(2, 0x208, 50);
        timers_advance(c.advance);
        uint32_t v = 0;
        timers_read_ahead(c.addr, 0, &v);  // the poll's last read (a mode read clears its flags)
        uint32_t cnt[3], mode[3];
        for (int k = 0; k < 3; ++k) timers_get_debug(k, &cnt[k], nullptr, &mode[k], nullptr);
        const uint64_t span = timers_read_ahead_span(), n0 = g_mmio_access_count;
        g_debug_mmio_trace = c.trace;
        EXPECT_EQ(mmio_counter_reads_again(c.addr, v, 1000), c.counted ? 1 : 0);
        g_debug_mmio_trace = 0;
        EXPECT_EQ(g_mmio_access_count - n0, c.counted ? 1000u : 0u);
        EXPECT_EQ(mmio_counter_reads_again(c.addr, v ^ 1u, 1), 0) << "another value";
        EXPECT_EQ(timers_read_ahead_span(), span);
        for (int k = 0; k < 3; ++k) {
            uint32_t x, m;
            timers_get_debug(k, &x, nullptr, &m, nullptr);
            EXPECT_EQ(x, cnt[k]);
            EXPECT_EQ(m, mode[k]);
        }
        // What they stand for: another read gives v again.
        uint32_t again = ~v;
        if (c.counted && timers_read_ahead(c.addr, 7, &again)) EXPECT_EQ(again, v);
    }
}

// Through the bus, a root counter's read between device events gives its
// value and flags at the read's cycle without a service; one whose span
// would bring a counter to its target has every device brought up to the
// read first, and the interrupt still comes on its own cycle.
TEST_F(TimersTest, RegisterReadsBetweenEventsAreExactWithoutAService) {
    i_mask = 0x10;
    setup(0, 0x058, 1000);  // interrupt at 1000, repeating
    setup(2, 0x208, 50);    // system clock / 8: its target every 400 cycles, no interrupt
    psx_advance_cycles(1);  // a service: the next one at counter 0's interrupt
    ASSERT_EQ(psx_next_service_cycle, 1000u);
    struct Read {
        uint64_t cycle;
        uint32_t count0, count2, reached2;  // the mode read clears the flag
        bool serviced;
    } reads[] = {
        {250, 250, 31, 0, false}, {399, 399, 49, 0, false}, {400, 400, 0, 1, true},
        {401, 401, 0, 0, false},  {999, 999, 24, 1, true},  {1000, 0, 25, 0, true},
        {1100, 100, 37, 0, false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.cycle);
        psx_advance_cycles(uint32_t(r.cycle - psx_cycle_count));
        const uint64_t before = psx_devices_time();
        EXPECT_EQ(mmio_read32(reg(0, 0)), r.count0);
        EXPECT_EQ(mmio_read16(reg(2, 0)), r.count2);
        EXPECT_EQ((mmio_read32(reg(2, 4)) >> 11) & 1u, r.reached2);
        EXPECT_EQ(psx_devices_time(), r.serviced ? r.cycle : before);
        EXPECT_EQ(i_stat & 0x10u, r.cycle >= 1000 ? 0x10u : 0u);
    }
    EXPECT_EQ(psx_next_service_cycle, 2000u);
}
