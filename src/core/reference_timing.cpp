// Reference timing profiles for verification runs: models of a reference
// core's NTSC VBlank, GPUSTAT field/line bits and root counters 1 and 2. All
// are off unless their variables name the model; a comparison run must not
// go on with a wrong model, so misconfiguration and unsupported guest
// behaviour stop the program with status 4.
#include "core/reference_timing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_services.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "exec/abi/cpu_state.h"
#include "base/env_switches.h"

namespace {

constexpr uint64_t kGpuNum = 103896;  // GPU clocks per guest cycle, over 65,536
constexpr uint64_t kNone = ~uint64_t(0);
constexpr uint32_t kDeadlineSegments = 1056;

const PsxFieldClock kFieldInit = {103280u, 1u, 0, 566122u};
const PsxRasterRecord kRasterInit = {0, 0, 0, 3212u, 0, 0, 0, 263u, 0, 0, 16u, 256u, 1u, 0, 0, 0, 0, 0};
const PsxTimer1SourceClock kT1Init = {0, 0, 0, 0, 1, 0};
const PsxTimer2SourceClock kT2Init = {0, 0, 0, 0, 0, 0, 0, 1024u};

PsxFieldClock s_field = kFieldInit;
uint32_t s_field_display_mode;
PsxRasterRecord s_raster = kRasterInit;
uint64_t s_deadline = kNone;
uint32_t s_undelivered;
PsxTimer1SourceClock s_t1 = kT1Init;
PsxTimer2SourceClock s_t2 = kT2Init;
int s_raster_on, s_field_on, s_status_on, s_t1_on, s_t2_on;
PsxTimer2IrqFn s_t2_irq;

[[noreturn]] void refuse(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::exit(4);
}

bool env_set(const char* name, const char** value) {
    const char* v = base_env(name);
    *value = v ? v : "";
    return v && *v;
}

// Guest cycles that G GPU clocks take from a position with 16-bit fraction f.
uint64_t gpu_to_cycles(uint64_t g, uint32_t f) {
    const uint64_t num = g * 65536u;
    if (num <= f) return 0;
    return (num - f + kGpuNum - 1) / kGpuNum;
}

// ---- counter-1 reference clock ----

void t1_count(uint64_t k) {
    PsxTimer1SourceClock& c = s_t1;
    const uint64_t dist = c.counter < c.target ? c.target - c.counter : uint64_t(c.target) - c.counter + 0x10000u;
    uint64_t n = c.counter + k;
    const bool reset = (c.flags & 8u) != 0;
    const bool hit = k >= dist && (!reset || c.counter != c.target);
    if (reset && (hit || c.counter == c.target)) n = c.target ? n % c.target : 0;
    if (hit) c.flags |= 0x800u;
    if (n >= 0x10000u) c.flags |= 0x1000u;
    c.counter = uint32_t(n & 0xFFFFu);
}

void t1_update_to(uint64_t cycle) {
    PsxTimer1SourceClock& c = s_t1;
    if (cycle < c.last_update || cycle - c.last_update > 0xFFFFFFFFull)
        refuse("[timer1-source-clock] invalid ordered clock interval\n");
    const uint64_t k = cycle - c.last_update;
    c.last_update = cycle;
    if (k && c.run_state > 0 && !(c.flags & 0x100u)) t1_count(k);
}

void t1_check_target() {
    if (s_t1.counter == s_t1.target) {
        s_t1.flags |= 0x800u;
        if (s_t1.flags & 8u) s_t1.counter = 0;
    }
}

// ---- raster clock ----

// Effects of one segment boundary that the deadline simulation must not have.
struct Live {
    bool on;
    uint64_t cycle;
};

void t1_vblank_level(int level, uint64_t cycle) {
    if (!s_t1_on) return;
    t1_update_to(cycle);
    PsxTimer1SourceClock& c = s_t1;
    const int prev = c.last_vblank_level;
    c.last_vblank_level = level;
    if (!(c.flags & 1u)) return;
    switch ((c.flags >> 1) & 3u) {
    case 0: c.run_state = level ? 0 : 1; break;
    case 1:
    case 2:
        if (prev == 1 && level == 0) {
            c.counter = 0;
            if (c.target == 0) c.flags |= 0x800u;
        }
        c.run_state = ((c.flags >> 1) & 3u) == 1 ? 1 : level;
        break;
    default:
        if (c.run_state == -1 && prev == 0 && level == 1) c.run_state = 0;
        else if (c.run_state == 0 && prev == 1 && level == 0) c.run_state = 1;
        break;
    }
}

void t1_hblank(uint64_t cycle) {
    if (!s_t1_on) return;
    t1_update_to(cycle);
    if (s_t1.run_state > 0 && (s_t1.flags & 0x100u)) t1_count(1);
}

// Steps the record over one segment boundary; true at a VBlank rise.
bool raster_boundary(PsxRasterRecord& r, const Live& live) {
    if (r.segment == 0) {
        r.clocks_left = 200;
        r.segment = 1;
        if (live.on) t1_hblank(live.cycle);
        return false;
    }
    r.clocks_left = 3213u - (r.line_parity ^ 1u);
    r.segment = 0;
    r.line_parity ^= 1u;
    const uint32_t old_line = r.line++;
    if (r.lines_in_field == old_line + 2) r.field = (r.display_mode & 0x20u) ? r.field ^ 1u : 0;
    if (r.line == r.lines_in_field) {
        r.line = 0;
        r.lines_in_field = 263u - r.field;
    }
    const bool interlace480 = (r.display_mode & 0x24u) == 0x24u;
    bool rise = false;
    if (r.line == r.range_end) {
        const uint32_t was = r.in_vblank;
        r.in_vblank = 1;
        if (!was) {
            r.displayed_lines = 0;
            r.interlace_base = interlace480 ? (r.field ^ 1u) : 0;
            if (r.range_end == r.range_first) {
                r.in_vblank = 0;
            } else {
                rise = true;
                if (live.on) {
                    r.last_rise_cycle = live.cycle;
                    ++r.vblank_rises;
                    t1_vblank_level(1, live.cycle);
                }
            }
        }
    } else if (r.line == r.range_first) {
        const uint32_t was = r.in_vblank;
        r.in_vblank = 0;
        if (was && live.on) t1_vblank_level(0, live.cycle);
    }
    if (r.in_vblank) {
        r.vram_line = r.display_first_line;
    } else {
        const uint32_t counter = r.displayed_lines;
        r.vram_line = ((interlace480 ? r.interlace_base + 2 * counter : counter) + r.display_first_line) & 0x1FFu;
        r.displayed_lines = (counter + 1) & 0x1FFu;
    }
    return rise;
}

void require_synchronised(const char* text) {
    if (s_raster.raster_cycle != psx_cycle_count) refuse(text);
}

// ---- counter-2 reference clock ----

// Advances by k guest cycles; true when line 6 is to be raised.
bool t2_advance(uint64_t k) {
    PsxTimer2SourceClock& c = s_t2;
    if (k == 0 || (c.flags & 0x100u) || !c.armed) return false;  // no time passed: nothing changes
    const uint64_t s = c.subcount + k;
    c.subcount = uint32_t(s & 7u);
    const uint64_t t = (c.flags & 0x200u) ? s >> 3 : k;
    if (c.flags & 1u) return false;
    const bool reset = (c.flags & 8u) != 0;
    const bool repeat = (c.flags & 0x40u) != 0;
    if (repeat && t > 0 && (!reset || c.counter != c.target)) c.latch = 0;
    const uint64_t dist = c.counter < c.target ? c.target - c.counter : uint64_t(c.target) - c.counter + 0x10000u;
    uint64_t n = c.counter + t;
    bool target_ev = false, overflow_ev = false;
    if (t < dist) {
        if (reset && c.counter == c.target) {
            if (c.target == 0) {
                c.counter = 0;
                return false;
            }
            n %= c.target;
        }
        c.counter = uint32_t(n & 0xFFFFu);
        overflow_ev = n >= 0x10000u;
    } else {
        if (reset) n = c.target ? n % c.target : 0;
        const uint32_t old = c.counter;
        c.counter = uint32_t(n & 0xFFFFu);
        target_ev = !(reset && old == c.target);
        overflow_ev = n >= 0x10000u;
    }
    if (target_ev) c.flags |= 0x800u;
    if (overflow_ev) c.flags |= 0x1000u;
    bool raised = false;
    if ((target_ev && (c.flags & 0x10u)) || (overflow_ev && (c.flags & 0x20u))) {
        if (!c.latch || repeat) raised = true;
        c.latch = 1;
    }
    if (overflow_ev && repeat && !((c.flags & 0x20u) && !target_ev)) c.latch = 0;
    return raised;
}

void t2_raise() {
    if (s_t2_irq) s_t2_irq();
    psx_irq_raise(6, 0);
    event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_TIMER0 + 2, s_t2.counter);
}

uint32_t t2_deadline() {
    const PsxTimer2SourceClock& c = s_t2;
    if ((c.flags & 0x38u) == 0x28u && c.counter == c.target) return 1;
    if (!c.armed || (c.flags & 1u) || !(c.flags & 0x30u)) return 1024;
    uint64_t r = (c.counter >= c.target || ((c.flags & 0x28u) != 0x28u && !(c.flags & 0x10u)))
                     ? 0x10000u - c.counter
                     : uint64_t(c.target) - c.counter;
    if (c.flags & 0x200u) r = r * 8 - c.subcount;
    return r < 1024 ? uint32_t(r) : 1024u;
}

// Counter, mode and target reads; reading the mode clears its reached flags,
// then re-raises the target flag while the counter still sits on the target.
template <typename Clock>
uint32_t source_timer_read(Clock& t, uint32_t offset) {
    switch (offset & 0xCu) {
    case 0: return t.counter;
    case 4: {
        const uint32_t v = t.flags;
        t.flags &= ~0x1800u;
        if (t.counter == t.target) t.flags |= 0x800u;
        return v;
    }
    case 8: return t.target;
    default: return 0;
    }
}

}  // namespace

extern "C" {

PsxFieldClock* interrupts_field_clock(void) { return &s_field; }
PsxRasterRecord* interrupts_raster_record(void) { return &s_raster; }
uint32_t* interrupts_raster_undelivered(void) { return &s_undelivered; }
PsxTimer1SourceClock* timers_source_timer1(void) { return &s_t1; }
PsxTimer2SourceClock* timers_source_timer2(void) { return &s_t2; }

int interrupts_raster_comparison_active(void) { return s_raster_on; }
int interrupts_field_clock_active(void) { return s_field_on; }
int interrupts_gpu_status_model_active(void) { return s_status_on; }
int timers_source_raster_enabled(void) { return s_t1_on; }
int timers_source_timer2_enabled(void) { return s_t2_on; }
int timers_source_active(void) { return s_t1_on || s_t2_on; }

void psx_reference_timing_test_switches(int raster, int gpu_status_model, int timer_source) {
    s_raster_on = raster != 0;
    s_status_on = gpu_status_model != 0;
    s_t1_on = s_t2_on = timer_source != 0;
}

void psx_reference_timing_reset(void) {
    s_field = kFieldInit;
    s_field_display_mode = 0;
    s_raster = kRasterInit;
    s_deadline = kNone;
    s_undelivered = 0;
    s_t1 = kT1Init;
    s_t2 = kT2Init;
    s_raster_on = s_field_on = s_status_on = s_t1_on = s_t2_on = 0;
}

void interrupts_reference_timing_init(void) {
    const char* route;
    const char* model;
    const char* status;
    const bool have_route = env_set("PSX_INPUT_ROUTE_FILE", &route);
    s_raster_on = s_field_on = s_status_on = 0;
    s_field = kFieldInit;
    s_field_display_mode = 0;
    s_raster = kRasterInit;
    // The record starts at the current cycle, its fraction consistent with it.
    s_raster.raster_cycle = psx_cycle_count;
    s_raster.fraction = uint32_t((psx_cycle_count * kGpuNum) & 0xFFFFu);
    s_undelivered = 0;
    s_deadline = kNone;
    if (env_set("PSX_INPUT_ROUTE_FIELD_MODEL", &model)) {
        if (!have_route) refuse("[input-field-clock] invalid model or missing input route\n");
        if (std::strcmp(model, "octoshock-2.2.2-ntsc-raster") == 0) s_raster_on = 1;
        else if (std::strcmp(model, "octoshock-2.2.2-ntsc-fields") == 0) s_field_on = 1;
        else refuse("[input-field-clock] invalid model or missing input route\n");
    }
    if (env_set("PSX_GPU_STATUS_MODEL", &status)) {
        if (std::strcmp(status, "octoshock-2.2.2-raster") != 0 || !s_raster_on)
            refuse("[input-raster-status] invalid model or missing NTSC raster clock\n");
        s_status_on = 1;
    }
    if (s_raster_on) {
        interrupts_raster_recompute_deadline();
        std::fprintf(stderr,
                     "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; native IRQ "
                     "deferral/GPUSTAT/timers retained\n",
                     static_cast<unsigned long long>(s_deadline));
    }
    if (s_field_on)
        std::fprintf(stderr, "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, ratio=103896/65536\n",
                     s_field.next_period);
    if (s_status_on)
        std::fputs("[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n",
                   stderr);
}

void timers_reference_timing_init(void) {
    const char* route;
    const char* field;
    const char* t1;
    const char* t2;
    const bool have_route = env_set("PSX_INPUT_ROUTE_FILE", &route);
    env_set("PSX_INPUT_ROUTE_FIELD_MODEL", &field);
    s_t1_on = s_t2_on = 0;
    s_t1 = kT1Init;
    s_t1.last_update = s_raster.raster_cycle;
    s_t2 = kT2Init;
    if (env_set("PSX_TIMER1_MODEL", &t1)) {
        if (std::strcmp(t1, "octoshock-2.2.2") != 0 || std::strcmp(field, "octoshock-2.2.2-ntsc-raster") != 0 ||
            !have_route)
            refuse("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
        s_t1_on = 1;
        std::fputs("[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore "
                   "unsupported; timer2 has a separate option\n",
                   stderr);
    }
    if (env_set("PSX_TIMER2_MODEL", &t2)) {
        if (std::strcmp(t2, "octoshock-2.2.2") != 0 || !s_t1_on)
            refuse("[timer2-source-clock] requires named model and source timer1 profile\n");
        s_t2_on = 1;
        std::fputs("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n",
                   stderr);
    }
}

// ---- field clock ----

uint32_t interrupts_field_clock_period(void) {
    if (s_field_display_mode & 8u) refuse("[input-field-clock] NTSC comparison profile cannot run PAL display mode\n");
    return s_field.next_period;
}

void interrupts_field_clock_edge(void) {
    PsxFieldClock& f = s_field;
    const uint32_t period = interrupts_field_clock_period();
    (void)period;
    uint32_t lines;
    if (s_field_display_mode & 0x20u) {
        lines = f.field == 1 ? 263u : 262u;
        f.field = 1 - f.field;
    } else {
        lines = 263u;
        f.field = 0;
    }
    const uint64_t g = uint64_t(lines) * 3412u + ((lines + f.line_parity) >> 1);
    const uint64_t num = g * 65536u - f.fraction;
    const uint64_t next = (num + kGpuNum - 1) / kGpuNum;
    f.next_period = uint32_t(next);
    f.fraction = uint32_t(next * kGpuNum - num);
    f.line_parity = (lines + f.line_parity) & 1u;
}

// ---- raster clock ----

void interrupts_raster_advance(uint32_t n) {
    PsxRasterRecord& r = s_raster;
    const uint32_t rises_before = r.vblank_rises;
    const uint32_t start_fraction = r.fraction;
    const uint64_t total = uint64_t(n) * kGpuNum + start_fraction;
    uint64_t d = total >> 16;
    uint64_t consumed = 0;
    while (d >= r.clocks_left) {
        d -= r.clocks_left;
        consumed += r.clocks_left;
        raster_boundary(r, Live{true, r.raster_cycle + gpu_to_cycles(consumed, start_fraction)});
    }
    r.fraction = uint32_t(total & 0xFFFFu);
    r.clocks_left -= uint32_t(d);
    r.raster_cycle += n;
    if (s_t1_on) t1_update_to(r.raster_cycle);
    if (r.vblank_rises != rises_before) {
        s_undelivered += r.vblank_rises - rises_before;
        if (s_undelivered > 1) refuse("[input-raster-clock] more than one undelivered VBlank; comparison unsupported\n");
        interrupts_raster_recompute_deadline();
    }
}

void interrupts_raster_recompute_deadline(void) {
    PsxRasterRecord r = s_raster;
    uint64_t clocks = 0;
    s_deadline = kNone;
    for (uint32_t i = 0; i < kDeadlineSegments; ++i) {
        clocks += r.clocks_left;
        if (raster_boundary(r, Live{false, 0})) {
            const uint64_t at = gpu_to_cycles(clocks, s_raster.fraction);
            if (at <= kNone - 1 - s_raster.raster_cycle) s_deadline = s_raster.raster_cycle + at;
            return;
        }
    }
}

uint64_t interrupts_raster_deadline(void) { return s_deadline; }

uint64_t interrupts_raster_cycles_to_vblank(void) {
    if (s_undelivered) return 0;
    if (s_deadline == kNone) return kNone;
    return s_deadline > s_raster.raster_cycle ? s_deadline - s_raster.raster_cycle : 0;
}

int interrupts_raster_take_vblank(uint32_t* cycles_since_vblank) {
    if (!s_undelivered) return 0;
    --s_undelivered;
    if (cycles_since_vblank) *cycles_since_vblank = uint32_t(s_raster.raster_cycle - s_raster.last_rise_cycle);
    return 1;
}

void interrupts_raster_gp1(uint32_t word) {
    const uint32_t cmd = (word >> 24) & 0x3Fu;
    if (s_field_on) {
        if (cmd == 0x00) s_field_display_mode = 0;
        else if (cmd == 0x08) s_field_display_mode = word & 0xFFu;
    }
    if (!s_raster_on) return;
    require_synchronised("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n");
    PsxRasterRecord& r = s_raster;
    switch (cmd) {
    case 0x00:
        r.display_mode = 0;
        r.range_first = 16;
        r.range_end = 256;
        r.display_first_line = 0;
        break;
    case 0x05: r.display_first_line = (word >> 10) & 0x1FFu; return;
    case 0x07:
        r.range_first = word & 0x3FFu;
        r.range_end = (word >> 10) & 0x3FFu;
        break;
    case 0x08:
        if (word & 8u) refuse("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n");
        r.display_mode = word & 0xF7u;
        break;
    default: return;
    }
    interrupts_raster_recompute_deadline();
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = 0;
}

int interrupts_raster_gpu_status(uint32_t* bits) {
    if (!s_status_on) return 0;
    require_synchronised("[input-raster-status] unsynchronized GPUSTAT read\n");
    const uint32_t v = ((s_raster.vram_line & 1u) << 31) | ((1u - (s_raster.field & 1u)) << 13);
    if (bits) *bits = v;
    return 1;
}

void interrupts_observer_field_state(PsxObserverFieldState* out) {
    if (!out) return;
    out->cycles_since_vblank = interrupts_get_cycles_since_vblank();
    if (s_raster_on) {
        out->period = s_deadline == kNone ? kNone : s_deadline - s_raster.last_rise_cycle;
        out->field = int32_t(s_raster.field);
    } else if (s_field_on) {
        out->period = interrupts_field_clock_period();
        out->field = s_field.field;
    } else {
        out->period = g_psx_vblank_cycles;
        out->field = -1;
    }
}

void interrupts_reference_restore_check(int had_raster_section) {
    if ((s_raster_on || s_field_on) && !had_raster_section)
        refuse("[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster clock would be a "
               "stub)\n");
}

// ---- counter-1 reference clock ----

int timers_source_hblank_counter_read(uint32_t address) {
    return address >= 0x1F801110u && address <= 0x1F801113u && s_t1_on && (s_t1.flags & 0x100u) ? 1 : 0;
}

void timers_source_raster_event(int hblank, int level, uint64_t cycle) {
    if (hblank) t1_hblank(cycle);
    else t1_vblank_level(level, cycle);
}

void timers_source_raster_finish(void) {
    if (s_t1_on) t1_update_to(s_raster.raster_cycle);
}

uint32_t timers_source_timer1_read(uint32_t offset) {
    timers_source_raster_finish();
    return source_timer_read(s_t1, offset);
}

void timers_source_timer1_write(uint32_t offset, uint32_t value) {
    timers_source_raster_finish();
    PsxTimer1SourceClock& c = s_t1;
    char text[96];
    switch (offset & 0xCu) {
    case 0: c.counter = value & 0xFFFFu; break;
    case 4: {
        if (value & 0x30u) {
            std::snprintf(text, sizeof text, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n", value);
            refuse(text);
        }
        c.flags = (value & 0x3CFu) | (c.flags & 0x1800u);
        c.counter = 0;
        if (!(value & 1u)) {
            c.run_state = 1;
        } else {
            switch ((value >> 1) & 3u) {
            case 0: c.run_state = c.last_vblank_level == 0 ? 1 : 0; break;
            case 1: c.run_state = 1; break;
            case 2: c.run_state = c.last_vblank_level; break;
            default: c.run_state = -1; break;
            }
        }
        break;
    }
    case 8: c.target = value & 0xFFFFu; break;
    default:
        std::snprintf(text, sizeof text, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n", value);
        refuse(text);
    }
    t1_check_target();
}

// ---- counter-2 reference clock ----

void timers_source_set_timer2_irq(PsxTimer2IrqFn fn) { s_t2_irq = fn; }

void source_timer2_flush(void) {
    const uint32_t elapsed = s_t2.elapsed;
    s_t2.elapsed = 0;
    if (t2_advance(elapsed)) t2_raise();
    s_t2.deadline = t2_deadline();
}

void timers_source_timer2_peek(PsxTimer2SourceClock* out) {
    const PsxTimer2SourceClock saved = s_t2;
    t2_advance(s_t2.elapsed);
    if (out) *out = s_t2;
    s_t2 = saved;
}

void timers_source_timer2_advance(uint32_t cycles) {
    const uint64_t e = uint64_t(s_t2.elapsed) + cycles;
    if (e > s_t2.deadline) refuse("[timer2-source-clock] scheduler crossed timer deadline\n");
    s_t2.elapsed = uint32_t(e);
    if (e == s_t2.deadline) source_timer2_flush();
}

uint32_t timers_source_timer2_cycles_to_irq(void) {
    return s_t2.deadline > s_t2.elapsed ? s_t2.deadline - s_t2.elapsed : 0;
}

uint32_t timers_source_timer2_read(uint32_t offset) {
    source_timer2_flush();
    return source_timer_read(s_t2, offset);
}

void timers_source_timer2_write(uint32_t offset, uint32_t value) {
    source_timer2_flush();
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    PsxTimer2SourceClock& c = s_t2;
    switch (offset & 0xCu) {
    case 0:
        c.counter = value & 0xFFFFu;
        c.latch = 0;
        break;
    case 4:
        c.counter = 0;
        c.flags = (value & 0x3FFu) | (c.flags & 0x1800u);
        c.latch = 0;
        c.armed = 1;
        break;
    case 8: c.target = value & 0xFFFFu; break;
    default: break;
    }
    if (c.counter == c.target) {
        c.flags |= 0x800u;
        if (c.flags & 8u) c.counter = 0;
        if ((c.flags & 0x10u) && !c.latch) {
            c.latch = 1;
            t2_raise();
        }
    }
    c.deadline = t2_deadline();
}

}  // extern "C"

int psx_raster_reference_profile_active() { return s_raster_on; }
