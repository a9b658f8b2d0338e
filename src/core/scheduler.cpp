#include "core/scheduler.h"

#include <algorithm>
#include <cstdlib>

#include "core/cdrom_regs.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/timers.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "core/netplay_hooks.h"
#include "core/render_pass.h"
#include "exec/abi/psx_abi.h"
#include "base/env_switches.h"

#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

uint64_t s_device_time;
bool s_replay_window;
uint64_t s_replay_saved;
uint64_t s_watchdog_next;
uint64_t s_pc_sample_next;
uint64_t s_next_sample;
uint32_t s_pump_acc;
// Until this cycle no device event, service or periodic check is due, as the
// last deadline worked out; 0 once a register was written since.
uint64_t s_quiet_until;
// g_mmio_access_count when the deadline was last worked out, carried on by
// the register writes that change no event query (psx_devices_write_kept_events):
// while they match, the queries answer as they did then.
uint64_t s_queries_mark;
// The devices' earliest event as the last deadline found it, before the
// service's span limit: the cycle a later deadline reaches at most while the
// queries answer as they did then.
uint64_t s_event_at;
// A query's answer behind the deadline stands only until the next access
// (kServeAfterAccess) or the exception handler's return (kServeAfterException):
// one byte, so that a deadline clears both at once.
uint8_t s_serve_after;
constexpr uint8_t kServeAfterAccess = 1, kServeAfterException = 2;
PsxTestDeviceQuery s_test_query;
PsxTestDeviceAdvance s_test_advance;

constexpr uint32_t kAllLines = 0xFFFFFFFFu;
constexpr uint64_t kWatchdogPeriod = 65536;
constexpr uint64_t kPcSamplePeriod = 1048576;
constexpr uint32_t kPumpPeriod = 65536;

inline bool service_due() {
    return psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle;
}

uint32_t earliest_event_except_dma() {
    uint32_t d = interrupts_cycles_to_vblank();
    d = std::min(d, timers_cycles_to_irq(kAllLines));
    d = std::min(d, cdrom_cycles_to_irq(kAllLines));
    d = std::min(d, source_gpu_runtime_cycles_to_service());
    d = std::min(d, gpu_queue_cycles_to_event());
    d = std::min(d, sio_cycles_to_irq(kAllLines));
    d = std::min(d, psx_spu_sample_event_cycles_to_next());
    if (s_test_query) d = std::min(d, s_test_query());
    return d;
}

// A DMA step due within a cycle settles the answer: the other queries could
// only lower it to 0, which the callers treat as 1. That is the common case
// while a block upload feeds the GPU a word per cycle.
uint32_t earliest_event() {
    const uint32_t dma = dma_cycles_to_internal_event();
    if (dma <= 1) return dma;
    return std::min(earliest_event_except_dma(), dma);
}

// Returns true when nothing that ran after the interrupt controller's check
// can have changed what that check reads, so a repeat of it would find
// nothing to do.
bool advance_all(uint32_t n) {
    psx_cycle_count += n;
    sio_advance(n);
    cdrom_advance(n);
    source_gpu_runtime_advance();
    gpu_queue_service();
    dma_advance(n);
    timers_advance(n);
    interrupts_advance_cycles(n);
    const int pumped = psx_spu_sample_event_service();
    if (s_test_advance) {
        s_test_advance(n);
        return false;
    }
    return !pumped;
}

// Frozen time: devices stand still; only the budget is watched.
void frozen_service() {
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_MAX_SPAN;
    g_psx_cycle_fast_limit = 0;
    if (g_psx_freeze_budget != 0 && psx_cycle_count - g_psx_freeze_start_cycle > g_psx_freeze_budget) {
        if (g_psx_freeze_uncharged) {
            g_psx_guest_time_frozen = 0;
            psx_check_modes_refresh();
            g_psx_freeze_budget = 0;
            g_psx_freeze_overrun = 1;
            psx_next_service_cycle = 0;
        } else if (PsxFreezeOverrunFn cb = g_psx_freeze_overrun_cb) {
            g_psx_freeze_overrun_cb = nullptr;
            cb();
        }
    }
}

void pump_note(uint32_t n) {
    uint64_t acc = uint64_t(s_pump_acc) + n;
    if (acc >= kPumpPeriod) {
        s_pump_acc = 0;
        if (psx_netplay_hooks_active()) g_psx_netplay_hooks->pump();
    } else {
        s_pump_acc = uint32_t(acc);
    }
}

void resync_common() {
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_device_time = psx_cycle_count;
    psx_next_service_cycle = 0;
    s_quiet_until = 0;
    psx_in_device_service = 0;
    psx_idle_skip_reset();
    g_psx_cycle_fast_limit = 0;
}

}  // namespace

extern "C" {

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
uint64_t g_psx_device_gen = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int g_event_step_conservative = 0;

int g_psx_guest_time_frozen = 0;
// Set by the freeze of a render pass; the bus routes stores and reads by it.
int g_psx_render_pass_active = 0;
uint64_t g_psx_freeze_start_cycle = 0;
uint64_t g_psx_freeze_budget = 0;
PsxFreezeOverrunFn g_psx_freeze_overrun_cb = nullptr;
int g_psx_freeze_uncharged = 0;
int g_psx_freeze_overrun = 0;

uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_modes_epoch = 0;
uint32_t g_psx_gcs_frac = 0;

uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;

int g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;

void psx_scheduler_set_test_device(PsxTestDeviceQuery query, PsxTestDeviceAdvance advance) {
    s_test_query = query;
    s_test_advance = advance;
}

uint64_t psx_devices_time(void) { return s_device_time; }

uint64_t psx_get_cycle_count(void) { return psx_cycle_count_now(); }

void psx_advance_cycles(uint32_t n) {
    if (g_psx_cyc_batch) {
        uint32_t b = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (uint64_t(b) + n > 0xFFFFFFFFu) {
            psx_cycle_count += b;
            if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
        } else {
            n += b;
        }
    }
    if (n == 0) return;
    if (UNLIKELY(g_ls_replay_active | g_event_step_conservative)) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
}

void psx_cpu_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
        g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
        uint64_t scaled = t >> 16;
        n = scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(scaled);
        if (n == 0) return;
    }
    psx_advance_cycles(n);
}

void psx_cyc_batch_flush(void) {
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        if (*acc) {
            uint32_t v = *acc;
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(v);
            g_psx_cyc_local_acc = acc;
        }
    }
    if (g_psx_cyc_batch) psx_advance_cycles(0);
}

void psx_cyc_batch_charge_slow(uint32_t e) {
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles(e);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += e;
        return;
    }
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        uint32_t nv = *acc + e;
        if (nv >= *acc && nv <= 0x0FFFFFFFu) {
            *acc = nv;
            return;
        }
        uint32_t old = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_advance_cycles(old);
        g_psx_cyc_local_acc = acc;
        *acc = e;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t nv = b + e;
    if (nv >= b) {
        if (g_psx_cyc_bb_defer >= 1) {
            g_psx_cyc_batch = nv;
            return;
        }
        if (b == 0) {
            uint64_t next = psx_next_service_cycle, now = psx_cycle_count;
            uint64_t ahead = next > now ? next - now : 0;
            g_psx_cyc_batch_limit = ahead ? uint32_t(std::min<uint64_t>(ahead, PSX_CYC_BATCH_MAX)) : 1u;
        }
        if (nv < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = nv;
            return;
        }
    }
    psx_advance_cycles(e);
}

namespace {
// The service's next deadline when the devices' earliest event is d cycles away.
uint64_t deadline_after(uint32_t d) {
    uint64_t h = std::max<uint32_t>(d, 1);
    h = std::min<uint64_t>(h, PSX_SERVICE_MAX_SPAN);
    if (psx_cycle_sample_period && s_next_sample > psx_cycle_count && s_next_sample - psx_cycle_count < h)
        h = s_next_sample - psx_cycle_count;
    return psx_cycle_count + h;
}

inline uint64_t quiet_span_end() { return std::min({psx_next_service_cycle, s_watchdog_next, s_pc_sample_next}); }

void note_quiet_until() {
    // A drive whose steps do not compose leaves no span quiet: each read is
    // a cut of the drive's steps.
    s_quiet_until = cdrom_steps_compose() ? quiet_span_end() : 0;
    s_queries_mark = g_mmio_access_count;
}

// note_quiet_until() for a drive known to compose.
inline void note_quiet_span() {
    s_quiet_until = quiet_span_end();
    s_queries_mark = g_mmio_access_count;
}

__attribute__((always_inline)) inline void set_deadline() {
    // The DMA's query sets the bit again when it leaves reads owed.
    g_psx_store_watch &= ~PSX_STORE_WATCH_DMA_AHEAD;
    s_serve_after = 0;
    const uint32_t d = earliest_event();
    s_event_at = psx_cycle_count + std::max<uint32_t>(d, 1);
    psx_next_service_cycle = deadline_after(d);
}

inline bool quiet_through(uint64_t cycle) {
    return cycle < s_quiet_until && cycle < psx_next_service_cycle && !(g_psx_guest_time_frozen | g_ls_replay_active);
}
}  // namespace

void psx_devices_didezoute_deadline(void) {
    set_deadline();
    note_quiet_until();
}

uint64_t psx_devices_next_event_except_dma(void) {
    if (s_device_time != psx_cycle_count) return psx_cycle_count;
    // The periodic checks run at the first service at or after their cycle.
    return std::min({deadline_after(earliest_event_except_dma()), s_watchdog_next, s_pc_sample_next});
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        frozen_service();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    // A zero limit sends charges made by devices during the service past the
    // inline batch path, so they reach the counter directly.
    const uint32_t saved_limit = g_psx_cyc_batch_limit;
    g_psx_cyc_batch_limit = 0;
    const uint64_t now = psx_cycle_count;

    if (s_device_time < now) {
        // Before the deadline, with the queries as the deadline found them,
        // the first step is the whole span: its query is not asked again.
        bool settled = s_queries_mark == g_mmio_access_count && quiet_through(now);
        psx_cycle_count = s_device_time;
        interrupts_service_scheduled_events();
        while (psx_cycle_count < now) {
            uint64_t d = settled ? now - psx_cycle_count + 1 : std::max<uint32_t>(earliest_event(), 1);
            settled = false;
            uint64_t step = std::min<uint64_t>(d, now - psx_cycle_count);
            bool checked;
            if (step >= 2 && d == step) {
                advance_all(uint32_t(d - 1));
                checked = advance_all(1);
            } else {
                checked = advance_all(uint32_t(std::max<uint64_t>(step, 1)));
            }
            // The advance ended with the check; only its count is owed.
            if (checked) ++g_psx_device_gen;
            else interrupts_service_scheduled_events();
        }
        s_device_time = now;
    }

    if (psx_cycle_sample_period && psx_cycle_sample_hook) {
        const uint64_t period = psx_cycle_sample_period;
        if (s_next_sample == 0 || s_next_sample > now + period) {
            s_next_sample = now + period;
        } else if (now >= s_next_sample) {
            uint64_t k = (now - s_next_sample) / period + 1;
            s_next_sample += k * period;
            psx_cycle_sample_hook(now, uint32_t(std::min<uint64_t>(k, 0xFFFFFFFFu)));
        }
    }

    set_deadline();
    psx_in_device_service = 0;
    g_psx_cyc_batch_limit = saved_limit;

    // The quiet span is worked out once, after the periodic checks, unless
    // one runs: its hooks then see the span as the deadline left it.
    if (now >= s_watchdog_next || now >= s_pc_sample_next) note_quiet_until();
    if (now >= s_watchdog_next) {
        s_watchdog_next = now + kWatchdogPeriod;
        starvation_watchdog_check(uint32_t(now), uint32_t(now >> 32));
        if (psx_netplay_hooks_active()) g_psx_netplay_hooks->pump();
    }
    if (now >= s_pc_sample_next) {
        s_pc_sample_next = now + kPcSamplePeriod;
        starvation_ring_pc_sample();
    }
    note_quiet_until();
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_replay_window) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_service();
        return;
    }
    if (g_event_step_conservative) {
        if (psx_in_device_service) {
            // A device charging during its own advance: no nested stepping.
            psx_cycle_count += n;
            return;
        }
        psx_in_device_service = 1;
        interrupts_service_scheduled_events();
        for (uint32_t i = 0; i < n; ++i) {
            advance_all(1);
            interrupts_service_scheduled_events();
        }
        psx_in_device_service = 0;
        s_device_time = psx_cycle_count;
        psx_next_service_cycle = 0;
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
    }
    pump_note(n);
}

namespace {
// psx_cyc_batch_flush(), for a batch or local accumulator to fold: the
// batch alone under plain stepping is folded here as psx_advance_cycles(0)
// folds it.
inline void flush_charges() {
    if (g_psx_cyc_local_acc || (g_ls_replay_active | g_event_step_conservative)) {
        psx_cyc_batch_flush();
        return;
    }
    psx_cycle_count += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
}
}  // namespace

void psx_devices_mmio_sync(void) {
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) flush_charges();
    if (g_psx_guest_time_frozen) {
        frozen_service();
        return;
    }
    if (s_device_time == psx_cycle_count) psx_devices_didezoute_deadline();
    else psx_devices_service_to_now();
    // The access may change what the queries answered: they are asked again
    // at the next cycle, as a deadline of 0 would have them.
    if (UNLIKELY(s_serve_after & kServeAfterAccess) && !psx_in_device_service) {
        psx_next_service_cycle = psx_cycle_count + 1;
        s_event_at = psx_cycle_count + 1;
    }
}

int psx_devices_defer_for_kept_write(void) {
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) flush_charges();
    const uint64_t now = psx_cycle_count;
    if (s_queries_mark != g_mmio_access_count || !quiet_through(now) || psx_in_device_service ||
        psx_cycle_sample_period)
        return 0;
    // The deadline a service here would set: the events stand where the
    // last one found them, so only the span limit moves it.
    g_psx_store_watch &= ~PSX_STORE_WATCH_DMA_AHEAD;
    psx_next_service_cycle = std::min<uint64_t>(s_event_at, now + PSX_SERVICE_MAX_SPAN);
    g_psx_cycle_fast_limit = 0;
    // The span was quiet, so the drive's steps composed at the last note, and
    // only kept writes (no drive register) came since: they still compose.
    note_quiet_span();
    // The write's own access, which psx_devices_write_kept_events would carry.
    ++s_queries_mark;
    return 1;
}

void psx_devices_catch_up(void) {
    if (g_psx_guest_time_frozen || psx_in_device_service) return;
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) psx_cyc_batch_flush();
    if (s_device_time != psx_cycle_count) psx_devices_service_to_now();
}

int psx_devices_quiet_through(uint64_t cycle) {
    // Bringing the devices up to such a cycle would run no event (a device
    // that wants a service at once sets the deadline to 0).
    return quiet_through(cycle);
}

uint64_t psx_devices_quiet_until(void) {
    if (g_psx_guest_time_frozen | g_ls_replay_active) return 0;
    return std::min(s_quiet_until, psx_next_service_cycle);
}

void psx_devices_sync_for_event_register(void) {
    if (g_psx_cyc_local_acc || g_psx_cyc_batch) psx_cyc_batch_flush();
    // The register reads as it would after the catch-up.
    if (psx_devices_quiet_through(psx_cycle_count)) return;
    psx_devices_mmio_sync();
}

void psx_devices_register_written(void) { s_quiet_until = 0; }

void psx_devices_serve_after_access(void) { s_serve_after |= kServeAfterAccess; }

void psx_devices_serve_after_exception(void) { s_serve_after |= kServeAfterException; }

void psx_devices_exception_returning(void) {
    // A replay serves the devices at the accesses it replays, nowhere else.
    if (!(s_serve_after & kServeAfterException) || g_ls_replay_active) return;
    psx_devices_catch_up();
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    const uint64_t next = psx_cycle_count + 1;
    if (psx_next_service_cycle > next) psx_next_service_cycle = next;
    if (s_event_at > next) s_event_at = next;
}

void psx_devices_write_kept_events(void) {
    if (s_queries_mark == g_mmio_access_count) ++s_queries_mark;
}

void psx_devices_queries_unsettled(void) { s_queries_mark = g_mmio_access_count - 1; }

int psx_cycle_replay_begin(uint64_t cycle) {
    if (!g_ls_replay_active || s_replay_window) return 0;
    s_replay_saved = psx_cycle_count;
    psx_cycle_count = cycle;
    s_replay_window = true;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    uint64_t c = psx_cycle_count;
    if (s_replay_window) {
        psx_cycle_count = s_replay_saved;
        s_replay_window = false;
    }
    return c;
}

void psx_modes_changed(void) { g_psx_modes_epoch = (g_psx_modes_epoch + 1) & 0x7FFFFFFFu; }

void psx_event_step_conservative_set(int on) {
    g_event_step_conservative = on ? 1 : 0;
    psx_check_modes_refresh();
    psx_cyc_batch_reroute();
}

void psx_event_step_conservative_env_init(void) {
    if (base_env_on("PSX_EVENT_STEP_CONSERVATIVE")) g_event_step_conservative = 1;
    psx_check_modes_refresh();
    psx_cyc_batch_reroute();
}

void psx_cycles_resync_after_restore(void) {
    resync_common();
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_drop_batch(void) {
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

void psx_cycles_reset_for_boot(void) {
    psx_cycle_count = 0;
    resync_common();
    s_device_time = 0;
    s_watchdog_next = 0;
    s_pc_sample_next = 0;
    s_next_sample = 0;
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_watchdog_fire(void) {
    starvation_watchdog_check(uint32_t(psx_cycle_count), uint32_t(psx_cycle_count >> 32));
}
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }

}  // extern "C"
