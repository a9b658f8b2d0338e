#include "core/interrupts.h"
#include "base/byte_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cdrom_regs.h"
#include "core/event_ring.h"
#include "core/guest_cycle_scale.h"
#include "core/irq_state_sections.h"
#include "core/reference_timing.h"
#include "core/timers.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/gpu_services.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kIrqBits = 0x7FFu;
constexpr uint32_t kCauseIP2 = 1u << 10;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// A card transfer holds VBlank back until the card has been quiet this many
// frame periods.
constexpr uint64_t kCardHoldPeriods = 10;

struct VideoTiming {
    uint32_t pal;
    uint32_t generation;
};
VideoTiming s_video;

uint32_t s_cycles_since_vblank;
int32_t s_sio_seq_seen;
uint64_t s_sio_last_activity;
uint32_t* s_cause;
PsxMidframeAudioPump s_pump;
uint64_t s_vblank_raises;

PsxTestSioSeqFn s_test_sio_seq;
PsxTestSioCardFn s_test_sio_card;

// SPU sample events: -1 unread, 0 off, 1 on.
int s_spu_events = -1;
PsxSpuSampleEventStats s_spu_stats;

int32_t sio_seq() { return s_test_sio_seq ? s_test_sio_seq() : sio_get_seq(); }
int sio_card_active() { return s_test_sio_card ? s_test_sio_card() : sio_card_protocol_active(); }

bool vblank_deferred_for_sio(uint32_t period) {
    if (!sio_card_active()) return false;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t quiet = now > s_sio_last_activity ? now - s_sio_last_activity : 0;
    return quiet < kCardHoldPeriods * uint64_t(period);
}

// Frame period: the reference field clock's when it runs.
uint32_t vblank_period() { return interrupts_field_clock_active() ? interrupts_field_clock_period() : g_psx_vblank_cycles; }

void fire_vblank_edge() {
    if (interrupts_raster_comparison_active()) {
        interrupts_raster_take_vblank(&s_cycles_since_vblank);
    } else if (interrupts_field_clock_active()) {
        s_cycles_since_vblank -= interrupts_field_clock_period();
        interrupts_field_clock_edge();
    } else {
        s_cycles_since_vblank -= g_psx_vblank_cycles;
    }
    g_psx_checks_since_vblank = 0;
    const uint64_t now = psx_get_cycle_count();
    event_ring_record_aux(PSX_EV_DEQ, PSX_EV_SRC_VBLANK, uint32_t(now));
    event_ring_record_aux(PSX_EV_ENQ, PSX_EV_SRC_VBLANK, uint32_t(now + g_psx_vblank_cycles));
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    g_debug_hooks->device_trace_note(0, 0);
    ++s_vblank_raises;
    event_ring_record(PSX_EV_ISTAT_RAISE, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_pump) s_pump();
}

bool spu_events_on() {
    if (s_spu_events < 0) s_spu_events = psx_spu_sample_events_switch_value(base_env("PSX_SPU_SAMPLE_EVENTS"));
    return s_spu_events != 0;
}

// The sample-event service when events are on and a pump is installed.
__attribute__((noinline)) int spu_sample_event_service_pumped() {
    ++s_spu_stats.service_checks;
    const bool irq_enabled = (spu_ctrl_read() & 0x40u) != 0;
    const uint64_t now = psx_get_cycle_count();
    const bool on_boundary = now % PSX_SPU_SAMPLE_CYCLES == 0;
    s_spu_stats.last_service_phase = uint32_t(now % PSX_SPU_SAMPLE_CYCLES);
    if (psx_cycle_count % PSX_SPU_SAMPLE_CYCLES == 0) {
        ++s_spu_stats.raw_boundaries;
        if (!on_boundary) ++s_spu_stats.deferred_mismatches;
    }
    if (irq_enabled) {
        ++s_spu_stats.enabled_services;
        if (on_boundary) {
            ++s_spu_stats.pumps_called;
            s_pump();
            return 1;
        }
    }
    return 0;
}

// The VBlank edges due at a service, after the quick check found one may be.
__attribute__((noinline)) void fire_due_vblank_edges() {
    if (interrupts_raster_comparison_active()) {
        // Edges come from the raster clock's rises, one per undelivered rise.
        while (*interrupts_raster_undelivered() && !vblank_deferred_for_sio(g_psx_vblank_cycles)) fire_vblank_edge();
        return;
    }
    for (;;) {
        const uint32_t period = vblank_period();
        if (s_cycles_since_vblank < period) return;
        if (vblank_deferred_for_sio(period)) return;
        fire_vblank_edge();
    }
}

// Whether a VBlank edge may be due at a device step.
inline bool frame_may_have_ended() {
    return interrupts_raster_comparison_active() || s_cycles_since_vblank >= vblank_period();
}

// interrupts_service_scheduled_events past its quiet test.
__attribute__((noinline)) void scheduled_events_due() {
    const int32_t seq = sio_seq();
    if (seq != s_sio_seq_seen) {
        s_sio_seq_seen = seq;
        s_sio_last_activity = psx_get_cycle_count();
    }
    if (frame_may_have_ended()) fire_due_vblank_edges();
}
}  // namespace

extern "C" {

uint32_t g_psx_vblank_cycles = PSX_VBLANK_CYCLES_NTSC;
uint32_t g_psx_hblank_cycles = PSX_HBLANK_CYCLES_NTSC;
uint32_t g_psx_lines_per_frame = PSX_LINES_NTSC;
int32_t g_psx_checks_since_vblank = 0;

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause) return;
    if (i_stat & i_mask & kIrqBits) *s_cause |= kCauseIP2;
    else *s_cause &= ~kCauseIP2;
}

void psx_irq_raise(uint32_t line, uint32_t detail) {
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    g_debug_hooks->device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause = cause;
    psx_irq_refresh_cause_ip2();
}

void interrupts_init(void) {
    g_psx_checks_since_vblank = 0;
    s_cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    s_vblank_raises = 0;
    s_sio_seq_seen = sio_seq();
    s_sio_last_activity = psx_get_cycle_count();
    interrupts_reference_timing_init();
}

void interrupts_advance_cycles(uint32_t cycles) {
    s_cycles_since_vblank += cycles;
    if (interrupts_raster_comparison_active()) interrupts_raster_advance(cycles);
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    ++g_psx_device_gen;
    // Runs at every device step; the usual answer (no new serial activity,
    // no frame ended) saves no registers.
    if (s_test_sio_seq || sio_get_seq() != s_sio_seq_seen || frame_may_have_ended()) scheduled_events_due();
}

uint32_t interrupts_cycles_to_vblank(void) {
    if (interrupts_raster_comparison_active()) {
        const uint64_t d = interrupts_raster_cycles_to_vblank();
        return d > kNone ? kNone : uint32_t(d);
    }
    const uint32_t period = vblank_period();
    return s_cycles_since_vblank < period ? period - s_cycles_since_vblank : 0;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t value) {
    interrupts_reference_restore_check(interrupts_state_load_had_raster());
    s_cycles_since_vblank = value;
}
uint64_t interrupts_vblank_raise_count(void) { return s_vblank_raises; }

uint32_t cycles_to_next_event(void) {
    uint32_t d = (i_mask & 1u) ? interrupts_cycles_to_vblank() : kNone;
    d = std::min(d, timers_cycles_to_irq(i_mask));
    d = std::min(d, cdrom_cycles_to_irq(i_mask));
    d = std::min(d, dma_cycles_to_irq(i_mask));
    d = std::min(d, sio_cycles_to_irq(i_mask));
    return d;
}

int psx_video_timing_set_pal(int pal) {
    const uint32_t p = pal ? 1u : 0u;
    if (p == s_video.pal) return 0;
    g_psx_vblank_cycles = p ? PSX_VBLANK_CYCLES_PAL : PSX_VBLANK_CYCLES_NTSC;
    g_psx_hblank_cycles = p ? PSX_HBLANK_CYCLES_PAL : PSX_HBLANK_CYCLES_NTSC;
    g_psx_lines_per_frame = p ? PSX_LINES_PAL : PSX_LINES_NTSC;
    s_video.pal = p;
    ++s_video.generation;
    return 1;
}

int psx_video_timing_is_pal(void) { return int(s_video.pal); }
uint32_t psx_video_timing_generation(void) { return s_video.generation; }

void psx_set_midframe_audio_pump(PsxMidframeAudioPump pump) { s_pump = pump; }

int psx_spu_sample_events_switch_value(const char* value) {
    return value && std::strcmp(value, "0") == 0 ? 0 : 1;
}

uint32_t psx_spu_sample_event_cycles_to_next(void) {
    ++s_spu_stats.deadline_queries;
    if (!spu_events_on()) {
        ++s_spu_stats.mode_rejects;
        return kNone;
    }
    if (!s_pump) {
        ++s_spu_stats.pump_missing_rejects;
        return kNone;
    }
    if (!(spu_ctrl_read() & 0x40u)) {
        ++s_spu_stats.ctrl_rejects;
        return kNone;
    }
    ++s_spu_stats.enabled_queries;
    const uint32_t phase = uint32_t(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    const uint32_t delta = PSX_SPU_SAMPLE_CYCLES - phase;
    s_spu_stats.last_query_phase = phase;
    s_spu_stats.last_query_delta = delta;
    return delta;
}

int psx_spu_sample_event_service(void) {
    if (!spu_events_on() || !s_pump) return 0;
    return spu_sample_event_service_pumped();
}

void psx_spu_sample_event_get_stats(PsxSpuSampleEventStats* out) {
    if (out) *out = s_spu_stats;
}

void interrupts_state_write(uint8_t out[PSX_IRQ_SECTION_BYTES]) {
    put_le32(out, i_stat);
    put_le32(out + 4, i_mask);
    put_le32(out + 8, s_cycles_since_vblank);
}

int interrupts_state_read(const uint8_t* data, size_t size) {
    if (!data || (size != PSX_IRQ_SECTION_BYTES && size != PSX_IRQ_SECTION_MIN_BYTES)) return 0;
    i_stat = le32(data);
    i_mask = le32(data + 4) & kIrqBits;
    if (size == PSX_IRQ_SECTION_BYTES) s_cycles_since_vblank = le32(data + 8);
    psx_irq_refresh_cause_ip2();
    return 1;
}

void interrupts_sio_timing_get(int32_t* seq_seen, uint64_t* last_activity) {
    if (seq_seen) *seq_seen = s_sio_seq_seen;
    if (last_activity) *last_activity = s_sio_last_activity;
}

void interrupts_sio_timing_set(int32_t seq_seen, uint64_t last_activity) {
    s_sio_seq_seen = seq_seen;
    s_sio_last_activity = last_activity;
}

void interrupts_sio_resync(void) {
    s_sio_seq_seen = sio_seq();
    s_sio_last_activity = psx_get_cycle_count();
}

void interrupts_set_test_sio(PsxTestSioSeqFn seq, PsxTestSioCardFn card_active) {
    s_test_sio_seq = seq;
    s_test_sio_card = card_active;
}

}  // extern "C"
