#include "core/timers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/event_ring.h"
#include "core/reference_timing.h"
#include "core/scheduler.h"
#include "core/interrupts.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kBase = 0x1F801100u;

enum : uint32_t {
    kSyncEnable = 1u << 0,
    kResetAtTarget = 1u << 3,
    kIrqTarget = 1u << 4,
    kIrqOverflow = 1u << 5,
    kRepeat = 1u << 6,
    kToggle = 1u << 7,
    kSrc8 = 1u << 8,
    kSrc9 = 1u << 9,
    kIrqIdle = 1u << 10,
    kReachedTarget = 1u << 11,
    kReachedFFFF = 1u << 12,
};

RootCounter s_rc[3];
uint32_t s_rem[3];  // dot clock (0-4), HBlank, divide-by-8 (0-7)
uint64_t s_fired_count[3];

uint32_t divisor(int i, uint32_t hblank = g_psx_hblank_cycles) {
    const uint32_t m = s_rc[i].mode;
    switch (i) {
    case 0: return (m & kSrc8) ? 5u : 1u;
    case 1: return (m & kSrc8) ? std::max<uint32_t>(hblank, 1u) : 1u;
    default: return (m & kSrc9) ? 8u : 1u;
    }
}

// Counter 2 in synchronisation modes 0 and 3 is paused.
bool stopped(int i) {
    const uint32_t m = s_rc[i].mode;
    if (i != 2 || !(m & kSyncEnable)) return false;
    const uint32_t sm = (m >> 1) & 3u;
    return sm == 0 || sm == 3;
}

void fire(int i) {
    RootCounter& c = s_rc[i];
    if (!(c.mode & kRepeat) && c.fired) return;
    c.fired = 1;
    ++s_fired_count[i];
    if (c.mode & kToggle) {
        const uint32_t was = c.toggle;
        c.toggle ^= 1u;
        if (was) {
            c.mode |= kIrqIdle;
        } else {
            c.mode &= ~kIrqIdle;
            psx_irq_raise(timer_irq[i], 0);
        }
    } else {
        c.mode &= ~kIrqIdle;
        psx_irq_raise(timer_irq[i], 0);
        c.mode |= kIrqIdle;
    }
    event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_TIMER0 + uint32_t(i), c.counter);
}

inline uint32_t to_target(const RootCounter& c) {
    return c.counter == c.target ? 0x10000u : uint32_t(uint16_t(c.target - c.counter));
}

__attribute__((noinline)) void advance_counts_stepwise(int i, uint64_t n) {
    RootCounter& c = s_rc[i];
    while (n > 0) {
        if (c.reset_delay) {
            c.counter = 0;
            const uint32_t k = uint32_t(std::min<uint64_t>(n, c.reset_delay));
            c.reset_delay = uint8_t(c.reset_delay - k);
            n -= k;
            continue;
        }
        const uint32_t old = c.counter;
        const uint32_t d = to_target(c);
        const uint32_t step = uint32_t(std::min<uint64_t>({n, uint64_t(d), uint64_t(0x10000u - old)}));
        c.counter = uint16_t(old + step);
        n -= step;
        if (step == d) {
            c.mode |= kReachedTarget;
            if (c.mode & kIrqTarget) fire(i);
            if (c.mode & kResetAtTarget) {
                // Counter 2 on the system clock shows its target for one more
                // cycle, then 0 for two: a target of 5 repeats every 7 cycles.
                if (i == 2 && !(c.mode & kSrc9) && c.target != 0) c.reset_delay = 2;
                else c.counter = 0;
            }
        }
        if (old + step > 0xFFFFu) {
            c.mode |= kReachedFFFF;
            if (c.mode & kIrqOverflow) fire(i);
        }
    }
}

inline void advance_counts(int i, uint64_t n) {
    RootCounter& c = s_rc[i];
    // Most spans reach neither the target nor the wrap: a plain add.
    if (!c.reset_delay && n < to_target(c) && c.counter + n <= 0xFFFFu) {
        c.counter = uint16_t(c.counter + n);
        return;
    }
    advance_counts_stepwise(i, n);
}

// Counter I's elapsed cycles, split by its divider; I is a constant so the
// fixed dividers (5 and 8) need no division instruction.
template <int I>
void advance_cycles(uint32_t cycles) {
    const uint32_t div = divisor(I);
    if (div == 1) {
        advance_counts(I, cycles);
        return;
    }
    const uint64_t acc = uint64_t(s_rem[I]) + cycles;
    if (acc < div) {
        s_rem[I] = uint32_t(acc);
        return;
    }
    uint64_t q;
    if (I == 0) q = acc / 5u;
    else if (I == 2) q = acc >> 3;
    else q = acc / div;
    s_rem[I] = uint32_t(acc - q * div);
    advance_counts(I, q);
}

// Deferred cycles. While no counter can reach its target or wrap within
// s_quiet cycles (its divider included), an advance only adds to s_pending;
// whatever reads or changes the counters applies the sum first, as the plain
// adds the advances would have made, with the HBlank length in force then.
uint64_t s_pending;
uint64_t s_quiet;  // 0: advances apply at once
uint32_t s_quiet_hblank;

// Each counter's next interrupt as a reading of s_clock (the cycles advanced;
// kNever: none), worked out at a query. Within the quiet span a counter only
// adds, so its interrupt stays where it was until a settle, a write, a tick
// or a load, which all end the span and forget these.
constexpr uint64_t kNever = ~uint64_t(0);
constexpr uint32_t kAllTimerLines = (1u << 4) | (1u << 5) | (1u << 6);  // timer_irq's lines
uint64_t s_clock;
uint64_t s_irq_at[3];
uint64_t s_irq_first;  // the earliest of them
bool s_irq_known;
uint32_t s_irq_hblank;
// Counter i's reads ahead hold up to this reading of s_clock (kNever: a
// paused counter's, always; 0: none). Its own target and wrap bound them,
// not another counter's: that one's flags are its own.
uint64_t s_reads_end[3];
uint32_t s_read_counters;  // bit i: counter i read ahead since then

void end_quiet() {
    s_quiet = 0;
    s_irq_known = false;
    s_reads_end[0] = s_reads_end[1] = s_reads_end[2] = 0;
    s_read_counters = 0;
}

// Fewer cycles than this take counter i to neither its target nor the wrap.
uint64_t plain_span(int i, uint32_t div) {
    const RootCounter& c = s_rc[i];
    if (c.reset_delay) return 0;
    const uint64_t counts = std::min<uint32_t>(to_target(c), 0x10000u - c.counter);
    if (div == 1) return counts;
    const uint64_t cycles = counts * div;
    return cycles > s_rem[i] ? cycles - s_rem[i] : 0;
}

void settle_quiet() {
    end_quiet();
    // Counters on the reference clocks are not deferred.
    if (timers_source_raster_enabled() || timers_source_timer2_enabled()) return;
    const uint64_t q0 = plain_span(0, divisor(0)), q1 = plain_span(1, divisor(1));
    const uint64_t q2 = stopped(2) ? kNever : plain_span(2, divisor(2));
    s_reads_end[0] = s_clock + q0;
    s_reads_end[1] = s_clock + q1;
    s_reads_end[2] = q2 == kNever ? kNever : s_clock + q2;
    s_quiet_hblank = g_psx_hblank_cycles;
    s_quiet = std::min({q0, q1, q2});
}

void add_plain(int i, uint64_t n, uint32_t div) {
    RootCounter& c = s_rc[i];
    if (div == 1) {
        c.counter = uint16_t(c.counter + n);
        return;
    }
    const uint64_t acc = uint64_t(s_rem[i]) + n;
    c.counter = uint16_t(c.counter + acc / div);
    s_rem[i] = uint32_t(acc % div);
}

void apply_pending() {
    if (!s_pending) return;
    const uint64_t n = s_pending;
    s_pending = 0;
    s_quiet -= n;  // the span left from the counters' new positions
    add_plain(0, n, divisor(0));
    add_plain(1, n, divisor(1, s_quiet_hblank));
    if (!stopped(2)) add_plain(2, n, divisor(2));
}

__attribute__((noinline)) void advance_now(uint32_t cycles) {
    apply_pending();
    advance_cycles<0>(cycles);
    // Counters 1 and 2 run on the reference clocks while those are on.
    if (!timers_source_raster_enabled()) advance_cycles<1>(cycles);
    if (timers_source_timer2_enabled()) timers_source_timer2_advance(cycles);
    else if (!stopped(2)) advance_cycles<2>(cycles);
    settle_quiet();
}

uint32_t counter_cycles_to_irq(int i) {
    const RootCounter& c = s_rc[i];
    if (!(c.mode & (kIrqTarget | kIrqOverflow))) return kNone;
    if (!(c.mode & kRepeat) && c.fired) return kNone;
    if (stopped(i)) return kNone;
    const uint32_t d = to_target(c);
    const uint32_t tt = (c.mode & kIrqTarget) ? (c.reset_delay ? uint32_t(c.target) + c.reset_delay : d) : kNone;
    uint32_t count;
    if (!(c.mode & kIrqOverflow)) {
        count = tt;
    } else {
        const uint32_t to = 0x10000u - c.counter;
        if (!(c.mode & kResetAtTarget)) count = std::min(tt, to);
        else count = (!c.reset_delay && d >= to && to < tt) ? to : tt;
    }
    if (count == kNone) return kNone;
    const uint64_t cyc = std::min<uint64_t>(uint64_t(count) * divisor(i), kNone);
    return cyc > s_rem[i] ? uint32_t(cyc - s_rem[i]) : 0u;
}

bool decode(uint32_t addr, int* index, uint32_t* reg) {
    if (addr < kBase || addr - kBase >= 0x30u) return false;
    *index = int((addr - kBase) >> 4);
    *reg = addr & 0xFu;
    return true;
}

}  // namespace

extern "C" {

const uint32_t timer_irq[3] = {4, 5, 6};

void timers_init(void) {
    s_pending = 0;
    end_quiet();
    std::memset(s_rc, 0, sizeof s_rc);
    std::memset(s_rem, 0, sizeof s_rem);
    std::memset(s_fired_count, 0, sizeof s_fired_count);
    timers_reference_timing_init();
    timers_source_set_timer2_irq([] { ++s_fired_count[2]; });
}

void timers_advance(uint32_t cycles) {
    if (cycles == 0) return;
    s_clock += cycles;
    // The scheduler advances every few cycles; most spans reach nothing.
    const uint64_t pending = s_pending + cycles;
    if (pending < s_quiet && g_psx_hblank_cycles == s_quiet_hblank && !timers_source_raster_enabled() &&
        !timers_source_timer2_enabled()) {
        s_pending = pending;
        return;
    }
    advance_now(cycles);
}

uint32_t timers_read(uint32_t addr) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg)) return 0;
    apply_pending();
    if (timers_source_timer2_enabled()) source_timer2_flush();
    if (i == 1 && timers_source_raster_enabled()) return timers_source_timer1_read(reg);
    if (i == 2 && timers_source_timer2_enabled()) return timers_source_timer2_read(reg);
    RootCounter& c = s_rc[i];
    switch (reg) {
    case 0: return c.counter;
    case 4: {
        const uint32_t m = c.mode;
        c.mode &= ~(kReachedTarget | kReachedFFFF);
        return m;
    }
    case 8: return c.target;
    default: return 0;
    }
}

}  // extern "C"

namespace {

// timers_read_ahead's read of counter i's register reg, its span answered.
inline uint32_t read_ahead(int i, uint32_t reg, uint64_t span) {
    // Within the settled quiet span every counter only adds, as
    // apply_pending would add the held cycles and these: nothing need move.
    const uint64_t n = s_pending + span;
    RootCounter& c = s_rc[i];
    switch (reg) {
    case 0: {
        uint32_t v = c.counter;
        if (!stopped(i)) {
            const uint32_t div = divisor(i, s_quiet_hblank);
            v += uint32_t(div == 1 ? n : (s_rem[i] + n) / div);
        }
        return uint16_t(v);
    }
    case 4: {
        // No flag rises within the span: clearing them now is clearing them then.
        const uint32_t v = c.mode;
        c.mode &= ~(kReachedTarget | kReachedFFFF);
        return v;
    }
    case 8: return c.target;
    default: return 0;
    }
}

// Whether the settled spans hold (the reference clocks and the HBlank
// length as they were).
inline bool reads_ahead_hold() {
    return !timers_source_raster_enabled() && !timers_source_timer2_enabled() && g_psx_hblank_cycles == s_quiet_hblank;
}

inline uint64_t span_to(uint64_t end) { return end > s_clock ? end - s_clock : 0; }

}  // namespace

extern "C" {

int timers_read_ahead(uint32_t addr, uint64_t span, uint32_t* out) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg) || !reads_ahead_hold() || span >= span_to(s_reads_end[i])) return 0;
    s_read_counters |= 1u << i;
    *out = read_ahead(i, reg, span);
    return 1;
}

uint32_t timers_read_ahead_again(uint32_t addr, uint64_t span) {
    int i;
    uint32_t reg;
    return decode(addr, &i, &reg) ? read_ahead(i, reg, span) : 0;
}

int timers_read_ahead_holds(uint32_t addr, uint32_t v) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg)) return 0;
    const RootCounter& c = s_rc[i];
    switch (reg) {
    case 0: return 0;
    // A flag the last read saw is gone now: the next read would differ.
    case 4: return c.mode == v;
    case 8: return c.target == v;
    default: return v == 0;
    }
}

uint64_t timers_read_ahead_span(void) {
    if (!reads_ahead_hold()) return 0;
    const uint32_t read = s_read_counters ? s_read_counters : 7u;
    uint64_t end = kNever;
    for (int i = 0; i < 3; ++i)
        if (read >> i & 1u) end = std::min(end, s_reads_end[i]);
    return span_to(end);
}

void timers_write(uint32_t addr, uint32_t value) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg)) return;
    apply_pending();
    end_quiet();
    if (timers_source_timer2_enabled()) {
        source_timer2_flush();
        if (i == 0 && reg == 4 && (value & 0x30u)) {
            std::fputs("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n", stderr);
            std::fflush(stderr);
            std::exit(4);
        }
    }
    if (i == 1 && timers_source_raster_enabled()) return timers_source_timer1_write(reg, value);
    if (i == 2 && timers_source_timer2_enabled()) return timers_source_timer2_write(reg, value);
    RootCounter& c = s_rc[i];
    switch (reg) {
    case 0:
        c.counter = uint16_t(value);
        c.reset_delay = 0;
        break;
    case 4:
        c.mode = (value & 0x3FFu) | kIrqIdle;
        c.counter = 0;
        c.toggle = 0;
        c.fired = 0;
        c.reset_delay = 0;
        s_rem[i] = 0;
        event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_TIMER0 + uint32_t(i), c.target);
        break;
    case 8: c.target = uint16_t(value); break;
    default: break;
    }
    // The write can bring the counter's interrupt closer than the deadline
    // the scheduler settled before it: have it settled again.
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}

}  // extern "C"

namespace {
[[gnu::noinline]] uint32_t memo_lines_cycles_to_irq(uint32_t irq_mask) {
    uint32_t best = kNone;
    for (int i = 0; i < 3; ++i)
        if ((irq_mask & (1u << timer_irq[i])) && s_irq_at[i] != kNever)
            best = std::min<uint64_t>(best, s_irq_at[i] > s_clock ? s_irq_at[i] - s_clock : 0);
    return best;
}

// timers_cycles_to_irq's answers past its quiet tests, out of line so the
// scheduler's usual question (the memo holds) is a leaf.
inline uint32_t memo_cycles_to_irq(uint32_t irq_mask) {
    // The scheduler asks for every line: the earliest counter answers.
    if ((irq_mask & kAllTimerLines) == kAllTimerLines) {
        if (s_irq_first == kNever) return kNone;
        return uint32_t(std::min<uint64_t>(kNone, s_irq_first > s_clock ? s_irq_first - s_clock : 0));
    }
    return memo_lines_cycles_to_irq(irq_mask);
}

[[gnu::noinline]] uint32_t memo_worked_out_cycles_to_irq(uint32_t irq_mask) {
    apply_pending();
    s_irq_first = kNever;
    for (int i = 0; i < 3; ++i) {
        const uint32_t d = counter_cycles_to_irq(i);
        s_irq_at[i] = d == kNone ? kNever : s_clock + d;
        s_irq_first = std::min(s_irq_first, s_irq_at[i]);
    }
    s_irq_known = true;
    s_irq_hblank = g_psx_hblank_cycles;
    return memo_cycles_to_irq(irq_mask);
}

// Counters on the reference clocks: nothing is kept.
[[gnu::noinline]] uint32_t source_clock_cycles_to_irq(uint32_t irq_mask) {
    s_irq_known = false;
    apply_pending();
    uint32_t best = kNone;
    for (int i = 0; i < 3; ++i) {
        if (!(irq_mask & (1u << timer_irq[i]))) continue;
        if (i == 1 && timers_source_raster_enabled()) continue;  // its IRQ modes are refused
        if (i == 2 && timers_source_timer2_enabled()) {
            best = std::min(best, timers_source_timer2_cycles_to_irq());
            continue;
        }
        best = std::min(best, counter_cycles_to_irq(i));
    }
    return best;
}

}  // namespace

extern "C" {

uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
    // No counter with an interrupt mode: nothing to look for.
    if (!((s_rc[0].mode | s_rc[1].mode | s_rc[2].mode) & (kIrqTarget | kIrqOverflow)) &&
        !timers_source_timer2_enabled())
        return kNone;
    if (timers_source_raster_enabled() || timers_source_timer2_enabled()) return source_clock_cycles_to_irq(irq_mask);
    if (!s_irq_known || s_irq_hblank != g_psx_hblank_cycles) return memo_worked_out_cycles_to_irq(irq_mask);
    return memo_cycles_to_irq(irq_mask);
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]) {
    apply_pending();
    for (int i = 0; i < 3; ++i) {
        const RootCounter& c = s_rc[i];
        counters[i] = c.counter;
        modes[i] = (c.mode & 0x1FFFu) | (c.fired ? 1u << 16 : 0u) | (uint32_t(c.reset_delay & 3u) << 17);
        targets[i] = c.target;
        toggles[i] = c.toggle;
        remainders[i] = s_rem[i];
    }
    if (timers_source_raster_enabled()) {
        const PsxTimer1SourceClock& a = *timers_source_timer1();
        counters[1] = uint16_t(a.counter);
        modes[1] = a.flags;
        targets[1] = uint16_t(a.target);
        toggles[1] = remainders[1] = 0;
    }
    if (timers_source_timer2_enabled()) {
        PsxTimer2SourceClock b;
        timers_source_timer2_peek(&b);
        counters[2] = uint16_t(b.counter);
        modes[2] = b.flags;
        targets[2] = uint16_t(b.target);
        toggles[2] = 0;
        remainders[2] = b.subcount;
    }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]) {
    apply_pending();
    end_quiet();
    for (int i = 0; i < 3; ++i) {
        RootCounter& c = s_rc[i];
        c.mode = modes[i] & 0x1FFFu;
        c.fired = (modes[i] >> 16) & 1u;
        // A delay of 3 cannot arise; a state that claims it is held to 2.
        c.reset_delay = uint8_t(std::min<uint32_t>((modes[i] >> 17) & 3u, 2u));
        c.counter = counters[i];
        c.target = targets[i];
        c.toggle = toggles[i] ? 1u : 0u;
        // Remainders beyond the divisor cannot arise either; keep them in range.
        const uint32_t div = i == 0 ? 5u : i == 1 ? std::max<uint32_t>(g_psx_hblank_cycles, 1u) : 8u;
        s_rem[i] = remainders[i] % div;
    }
}

void timers_get_debug(int index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* fired_count) {
    if (index < 0 || index > 2) return;
    apply_pending();
    if (counter) *counter = s_rc[index].counter;
    if (target) *target = s_rc[index].target;
    if (mode) *mode = s_rc[index].mode;
    if (fired_count) *fired_count = s_fired_count[index];
}

void timers_tick(uint32_t cycles) {
    apply_pending();
    end_quiet();
    if (s_rc[1].mode & kSrc8) advance_counts(1, g_psx_lines_per_frame);
    if (!(s_rc[0].mode & kSrc8)) advance_counts(0, cycles);
    if (!(s_rc[1].mode & kSrc8)) advance_counts(1, cycles);
    if (!stopped(2)) advance_cycles<2>(cycles);
}

}  // extern "C"
