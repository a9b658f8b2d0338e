#include "core/irq_state_sections.h"

#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/reference_timing.h"
#include "core/scheduler.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"

namespace {

constexpr uint32_t kGpuClockRatio = 103896u;  // GPU clocks per guest cycle, Q16
constexpr uint64_t kCooldownKeepLimit = 8192u;
constexpr uint32_t kTcbSize = 192u;

struct Mark {
    bool set;
    PsxResumeTiming timing;
};
Mark s_mark;
int s_load_had_raster;

// Little-endian cursor over a fixed-size section.
struct Out {
    uint8_t* p;
    void u32(uint32_t v) {
        for (int k = 0; k < 4; ++k) *p++ = uint8_t(v >> (8 * k));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
};
struct In {
    const uint8_t* p;
    uint32_t u32() {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
    uint64_t u64() {
        uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
};

void put_raster(Out& o, const PsxRasterRecord& r) {
    o.u64(r.raster_cycle);
    o.u64(r.last_rise_cycle);
    o.u32(r.fraction);
    o.u32(r.clocks_left);
    o.u32(r.segment);
    o.u32(r.line_parity);
    o.u32(r.line);
    o.u32(r.lines_in_field);
    o.u32(r.field);
    o.u32(r.display_mode);
    o.u32(r.range_first);
    o.u32(r.range_end);
    o.u32(r.in_vblank);
    o.u32(r.vblank_rises);
    o.u32(r.display_first_line);
    o.u32(r.displayed_lines);
    o.u32(r.vram_line);
    o.u32(r.interlace_base);
}

PsxRasterRecord get_raster(In& in) {
    PsxRasterRecord r;
    r.raster_cycle = in.u64();
    r.last_rise_cycle = in.u64();
    r.fraction = in.u32();
    r.clocks_left = in.u32();
    r.segment = in.u32();
    r.line_parity = in.u32();
    r.line = in.u32();
    r.lines_in_field = in.u32();
    r.field = in.u32();
    r.display_mode = in.u32();
    r.range_first = in.u32();
    r.range_end = in.u32();
    r.in_vblank = in.u32();
    r.vblank_rises = in.u32();
    r.display_first_line = in.u32();
    r.displayed_lines = in.u32();
    r.vram_line = in.u32();
    r.interlace_base = in.u32();
    return r;
}

bool raster_valid(const PsxRasterRecord& r) {
    const uint32_t want = uint32_t((r.raster_cycle * kGpuClockRatio) & 0xFFFFu);
    if (r.fraction != want) {
        std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     r.fraction, static_cast<unsigned long long>(r.raster_cycle), want);
        return false;
    }
    return r.clocks_left > 0 && r.clocks_left <= 3213u && r.segment < 2 && (r.segment != 1 || r.clocks_left <= 200u) &&
           r.line_parity < 2 && (r.display_mode & ~0xF7u) == 0 && r.line < r.lines_in_field && r.field < 2 &&
           r.range_first < 1024u && r.range_end < 1024u && r.in_vblank < 2 && r.display_first_line < 512u &&
           r.displayed_lines < 512u && r.vram_line < 512u && r.interlace_base < 2 &&
           (r.lines_in_field == 262u || r.lines_in_field == 263u) && r.raster_cycle >= r.last_rise_cycle;
}

// 0, or a TCB the kernel's table at 0x110/0x114 names.
bool tcb_ok(uint32_t tcb) {
    if (tcb == 0) return true;
    uint32_t base = 0, size = 0;
    if (!psx_peek_word(0x110u, &base) || !psx_peek_word(0x114u, &size)) return false;
    const uint32_t off = tcb - base;
    return base != 0 && size != 0 && off < size && off % kTcbSize == 0;
}

}  // namespace

extern "C" {

uint32_t timers_source_wire_bytes(void) { return PSX_TIMERS_SOURCE_WIRE_BYTES; }

void timers_source_wire_write(uint8_t* buffer) {
    if (!buffer) return;
    const PsxTimer1SourceClock& a = *timers_source_timer1();
    const PsxTimer2SourceClock& b = *timers_source_timer2();
    Out o{buffer};
    o.u32(a.flags);
    o.u32(a.counter);
    o.u32(a.target);
    o.u32(uint32_t(a.run_state));
    o.u32(uint32_t(a.last_vblank_level));
    o.u64(a.last_update);
    o.u32(b.counter);
    o.u32(b.flags);
    o.u32(b.target);
    o.u32(b.subcount);
    o.u32(b.latch);
    o.u32(b.armed);
    o.u32(b.elapsed);
    o.u32(b.deadline);
}

int timers_source_wire_read(const uint8_t* buffer, size_t size) {
    if (!buffer || size != PSX_TIMERS_SOURCE_WIRE_BYTES) return 0;
    In in{buffer};
    PsxTimer1SourceClock a;
    a.flags = in.u32();
    a.counter = in.u32();
    a.target = in.u32();
    a.run_state = int32_t(in.u32());
    a.last_vblank_level = int32_t(in.u32());
    a.last_update = in.u64();
    PsxTimer2SourceClock b;
    b.counter = in.u32();
    b.flags = in.u32();
    b.target = in.u32();
    b.subcount = in.u32();
    b.latch = in.u32();
    b.armed = in.u32();
    b.elapsed = in.u32();
    b.deadline = in.u32();
    // Values the clocks step with: 16-bit counters and targets, a sub-count
    // of 0-7, and a counter-2 deadline of 1-1,024 not yet crossed.
    if (a.counter > 0xFFFFu || a.target > 0xFFFFu || a.run_state < -1 || a.run_state > 1 ||
        (a.last_vblank_level != 0 && a.last_vblank_level != 1))
        return 0;
    if (b.counter > 0xFFFFu || b.target > 0xFFFFu || b.subcount > 7 || b.deadline == 0 || b.deadline > 1024u ||
        b.elapsed > b.deadline)
        return 0;
    *timers_source_timer1() = a;
    *timers_source_timer2() = b;
    return 1;
}

uint32_t interrupts_timing_wire_bytes(void) { return PSX_IRQ_TIMING_WIRE_BYTES; }

void interrupts_timing_wire_write(uint8_t* buffer) {
    if (!buffer) return;
    const PsxFieldClock& f = *interrupts_field_clock();
    int32_t seq = 0;
    uint64_t last = 0;
    interrupts_sio_timing_get(&seq, &last);
    PsxExcTiming t;
    psx_exceptions_timing_get(&t);
    Out o{buffer};
    o.u32(f.fraction);
    o.u32(f.line_parity);
    o.u32(uint32_t(f.field));
    o.u32(f.next_period);
    o.u32(*interrupts_raster_undelivered());
    o.u32(uint32_t(seq));
    o.u64(last);
    o.u64(t.cooldown);
    o.u32(t.latch_addr);
    o.u32(t.latch_target);
    o.u32(t.latch_cause);
    o.u32(t.defer_old);
    o.u32(t.defer_new);
    o.u32(t.defer_pending ? 1u : 0u);
}

int interrupts_timing_wire_read(const uint8_t* buffer, size_t size) {
    if (!buffer || size != PSX_IRQ_TIMING_WIRE_BYTES) return 0;
    In in{buffer};
    PsxFieldClock f;
    f.fraction = in.u32();
    f.line_parity = in.u32();
    f.field = int32_t(in.u32());
    f.next_period = in.u32();
    const uint32_t undelivered = in.u32();
    const int32_t seq = int32_t(in.u32());
    const uint64_t last = in.u64();
    PsxExcTiming t;
    t.cooldown = in.u64();
    t.latch_addr = in.u32();
    t.latch_target = in.u32();
    t.latch_cause = in.u32();
    t.defer_old = in.u32();
    t.defer_new = in.u32();
    t.defer_pending = in.u32() ? 1u : 0u;
    // The raster clock never holds more than one undelivered VBlank.
    if (undelivered > 1) return 0;
    *interrupts_field_clock() = f;
    *interrupts_raster_undelivered() = undelivered;
    interrupts_sio_timing_set(seq, last);
    psx_exceptions_timing_set(&t);
    return 1;
}

uint32_t interrupts_raster_wire_bytes(void) { return PSX_RASTER_WIRE_BYTES; }

void interrupts_raster_wire_write(uint8_t* buffer) {
    if (!buffer) return;
    Out o{buffer};
    put_raster(o, *interrupts_raster_record());
}

int interrupts_raster_wire_read(const uint8_t* buffer, size_t size) {
    if (!buffer || size != PSX_RASTER_WIRE_BYTES) return 0;
    In in{buffer};
    const PsxRasterRecord r = get_raster(in);
    if (!raster_valid(r)) return 0;
    *interrupts_raster_record() = r;
    return 1;
}

uint32_t interrupts_source_snapshot_bytes(void) {
    return interrupts_raster_comparison_active() ? PSX_IRQ_SOURCE_RECORD_BYTES : 0u;
}

void interrupts_source_snapshot_write(uint8_t* buffer) {
    if (!buffer || interrupts_source_snapshot_bytes() == 0) return;
    Out o{buffer};
    o.u32(PSX_IRQ_SOURCE_MAGIC);
    o.u32(interrupts_gpu_status_model_active() ? 3u : 1u);
    o.u32(*interrupts_raster_undelivered());
    put_raster(o, *interrupts_raster_record());
}

int interrupts_source_snapshot_read(const uint8_t* buffer, size_t size, int apply) {
    const uint32_t want = interrupts_source_snapshot_bytes();
    if (size != want) return 0;
    if (want == 0) return 1;
    if (!buffer) return 0;
    In in{buffer};
    if (in.u32() != PSX_IRQ_SOURCE_MAGIC) return 0;
    if (in.u32() != (interrupts_gpu_status_model_active() ? 3u : 1u)) return 0;
    const uint32_t undelivered = in.u32();
    if (undelivered > 1) return 0;
    const PsxRasterRecord r = get_raster(in);
    if (!raster_valid(r)) return 0;
    if (apply) {
        *interrupts_raster_record() = r;
        *interrupts_raster_undelivered() = undelivered;
        interrupts_raster_recompute_deadline();
        psx_next_service_cycle = 0;
    }
    return 1;
}

void interrupts_note_state_load(int has_raster_section) {
    s_load_had_raster = has_raster_section != 0;
    interrupts_raster_recompute_deadline();
}

int interrupts_state_load_had_raster(void) { return s_load_had_raster; }

void interrupts_resync_after_restore(void) {
    const Mark mark = s_mark;
    s_mark.set = false;

    psx_exceptions_clear_after_restore();
    g_psx_checks_since_vblank = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    g_ls_suppress_record = 0;
    psx_check_modes_refresh();
    interrupts_sio_resync();

    gpu_vblank_clear_deferred_present();

    if (!mark.set) return;
    const PsxResumeTiming& m = mark.timing;
    PsxExcTiming t;
    psx_exceptions_timing_get(&t);
    // A cooldown far beyond the restored clock would hold delivery back
    // indefinitely; a deferred switch must name threads that exist in the
    // restored RAM.
    const uint64_t now = psx_get_cycle_count();
    t.cooldown = m.irq_cooldown > now + kCooldownKeepLimit ? 0 : m.irq_cooldown;
    const bool tcbs_ok = m.defer_old_tcb && m.defer_new_tcb && tcb_ok(m.defer_old_tcb) && tcb_ok(m.defer_new_tcb);
    if (m.defer_pending && tcbs_ok) {
        t.defer_old = m.defer_old_tcb;
        t.defer_new = m.defer_new_tcb;
        t.defer_pending = 1;
    } else {
        t.defer_old = t.defer_new = t.defer_pending = 0;
    }
    psx_exceptions_timing_set(&t);
    interrupts_sio_timing_set(m.sio_seq_seen, m.sio_last_activity);
}

void interrupts_resume_timing_get(PsxResumeTiming* out) {
    if (!out) return;
    PsxExcTiming t;
    psx_exceptions_timing_get(&t);
    interrupts_sio_timing_get(&out->sio_seq_seen, &out->sio_last_activity);
    out->irq_cooldown = t.cooldown;
    out->defer_old_tcb = t.defer_old;
    out->defer_new_tcb = t.defer_new;
    out->defer_pending = t.defer_pending ? 1u : 0u;
}

void interrupts_resume_timing_set(const PsxResumeTiming* in) {
    if (!in) return;
    s_mark.timing = *in;
    s_mark.timing.defer_pending = in->defer_pending ? 1u : 0u;
    s_mark.set = true;
}

uint64_t interrupts_cosim_hash(uint64_t hash) {
    uint8_t bytes[13];
    Out o{bytes};
    o.u32(interrupts_get_cycles_since_vblank());
    uint64_t last = 0;
    interrupts_sio_timing_get(nullptr, &last);
    o.u64(last);
    bytes[12] = uint8_t(psx_get_in_exception());
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception) {
    if (cycles_since_vblank) *cycles_since_vblank = interrupts_get_cycles_since_vblank();
    if (in_exception) *in_exception = psx_get_in_exception();
}

int timers_source_perturb(const char* name) {
    if (!name || std::strcmp(name, "timer2_counter") != 0) return 0;
    timers_source_timer2()->counter ^= 1u;
    return 1;
}

int interrupts_raster_perturb(const char* name) {
    if (!name || !*name) return 0;
    PsxRasterRecord& r = *interrupts_raster_record();
    if (std::strcmp(name, "raster_fraction") == 0) {
        ++r.fraction;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", r.fraction);
        return 1;
    }
    if (std::strcmp(name, "raster_cycle") == 0) {
        ++r.raster_cycle;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                     static_cast<unsigned long long>(r.raster_cycle));
        return 1;
    }
    if (std::strcmp(name, "raster_rises") == 0) {
        ++r.vblank_rises;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", r.vblank_rises);
        return 1;
    }
    return 0;
}

int interrupts_timing_perturb(const char* name) {
    if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
    PsxExcTiming t;
    psx_exceptions_timing_get(&t);
    t.cooldown = psx_get_cycle_count() + 1000000u;
    psx_exceptions_timing_set(&t);
    return 1;
}

}  // extern "C"
