// Interrupt checks. Compiled code and the interpreter call a check between
// guest instructions; it services due devices, runs the front-end polls
// (core/poll_point.h) and, when an enabled interrupt is pending and the CPU
// accepts it, hands it to the delivery (irq_delivery.cpp).
#include <cstdio>
#include <cstring>

#include "core/crash_trace.h"
#include "core/core_services.h"
#include "core/event_ring.h"
#include "core/exceptions.h"
#include "exec/abi/psx_cpu_services.h"
#include "core/guest_kernel.h"
#include "core/icache.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "core/frame_counter.h"
#include "core/mod_function_entry.h"
#include "core/netplay_hooks.h"
#include "core/poll_point.h"
#include "core/state_services.h"
#include "core/exceptions_internal.h"

using namespace exceptions_internal;

PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
uint64_t g_irqctx_seq;
uint64_t g_exc_src_deliveries[12];
uint64_t g_exc_src_cycles[12];
uint64_t g_exc_exits_total;
uint64_t g_exc_cycles_total;
uint64_t g_vblank_deliver_count;
uint64_t g_cdrom_deliver_count;
uint32_t g_psx_check_modes;

namespace exceptions_internal {
Delivery g_delivery;
Counters g_irq_counters;
}  // namespace exceptions_internal

namespace {

constexpr uint32_t kPolls = 16384u;

// Where execution resumes with safe as the dirty-RAM runner's resume PC (0: none).
inline uint32_t resume_pc_for(uint32_t safe) { return safe ? safe : g_delivery.resume_hint; }
inline uint32_t resume_pc_now() { return resume_pc_for(g_dirty_safe_resume_pc); }

// The registered polls (core/poll_point.h). A poll may long-jump out.
struct Poll {
    PsxPollFn fn;
    unsigned flags;
};
Poll s_polls[kPsxPollMax];
int s_poll_count;

// The polls whose flags include all of `need`, in registration order.
void run_polls(CPUState* cpu, uint32_t pc, unsigned need) {
    for (int i = 0; i < s_poll_count; ++i)
        if ((s_polls[i].flags & need) == need) s_polls[i].fn(cpu, pc);
}

void host_polls(CPUState* cpu, uint32_t pc) {
    for (int i = 0; i < s_poll_count; ++i) s_polls[i].fn(cpu, pc);
    psx_crash_trace_poll_soft_exit();
}

void fast_maintenance(CPUState* cpu) {
    if ((++g_delivery.fast_maint & 0x3FFFu) == 0 || g_psx_savestate_pending) host_polls(cpu, g_delivery.resume_hint);
}

void gate_event(uint16_t reason, uint32_t code) {
    if (g_delivery.gate_reason != reason) {
        g_delivery.gate_reason = reason;
        event_ring_record(2, code);
    }
}
// Returns true when the check must end (a shadow run refused the switch).
bool complete_deferred_switch(CPUState* cpu) {
    if (!g_delivery.defer_pending || !psx_hle_scheduler_enabled()) return false;
    uint32_t cur = psx_sched_current_tcb(cpu);
    if (!g_delivery.defer_new || !g_delivery.defer_old || cur != g_delivery.defer_old) {
        g_debug_hooks->log_thread_event(33, cpu, g_delivery.defer_old, g_delivery.defer_new, g_delivery.last_check_pc);
        g_delivery.defer_pending = 0;
        g_delivery.defer_new = g_delivery.defer_old = 0;
        psx_check_modes_refresh();
        return false;
    }
    uint32_t pc = g_delivery.last_check_pc;
    if (g_cosim_dirty_pump_site || !pc || (pc & 3) || !psx_is_dispatchable(pc)) return false;
    if (overlay_loader_shadow_native_thread_switch_bail()) return true;
    uint32_t target = g_delivery.defer_new;
    g_delivery.defer_pending = 0;
    g_delivery.defer_new = g_delivery.defer_old = 0;
    psx_check_modes_refresh();
    psx_sched_save_context(cpu, cur, pc);
    psx_sched_set_current_tcb(cpu, target);
    g_debug_hooks->log_thread_event(32, cpu, cur, target, pc);
    g_dirty_ram_interp_active = 0;
    g_delivery.resume_hint = 0;
    psx_scheduler_escape(PSX_ESC_THREAD_SWITCH, target);
}

void check_exit(bool flush_due) {
    ls_suppress_end();
    if (flush_due && !g_delivery.defer_pending) gpu_vblank_flush_present();
}

// Steps 4-14 of the check; returns whether a present flush is then due.
void check_body(CPUState* cpu, uint32_t R, bool netplay) {
    if (netplay && !g_delivery.in_exception &&
        psx_netplay_wait_loop_pc(g_delivery.last_check_pc) && (i_stat & i_mask) == 1)
        return;
    if (!g_delivery.in_exception && g_psx_savestate_pending) run_polls(cpu, R, PSX_POLL_ON_PENDING);
    g_irq_counters.path_entries++;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    uint32_t pend = i_stat & i_mask;
    if (!g_delivery.in_exception && !g_delivery.defer_pending && pend && (sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2)) {
        g_irq_counters.path_masked_fast++;
        fast_maintenance(cpu);
        return;
    }
    uint32_t S = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    bool slow;
    if (g_delivery.in_exception) {
        if (!(sr & kSrIEc)) return;
        slow = true;
    } else {
        if (!pend && !S && !g_delivery.defer_pending) {
            // A device loop's check is noted no more: it leaves the last
            // check's PC and cycle as they were, as with the detector off.
            if (psx_idle_skip_is_enabled() && !psx_idle_check_at_device_loop(R)) {
                g_delivery.last_check_pc = R;
                g_delivery.last_check_cycle = psx_cycle_count_now();
                // Only a note (a skip to the next event) can leave one pending.
                if (psx_idle_note_check(cpu, R)) pend = i_stat & i_mask;
            }
            if (!pend) {
                g_irq_counters.path_idle_fast++;
                fast_maintenance(cpu);
                return;
            }
        }
        slow = g_delivery.defer_pending || !pend;
    }
    g_delivery.last_check_pc = R;
    g_delivery.last_check_cycle = psx_get_cycle_count();
    ls_suppress_begin();
    g_delivery.total_checks++;
    if (!slow) {
        if (g_delivery.total_checks % kPolls == 0 || g_psx_savestate_pending) host_polls(cpu, R);
    } else {
        if (g_delivery.total_checks % kPolls == 0) {
            run_polls(cpu, R, PSX_POLL_IN_HANDLER);
            psx_crash_trace_poll_soft_exit();
        }
        interrupts_service_scheduled_events();
        if (!(i_stat & i_mask)) psx_idle_note_check(cpu, g_delivery.last_check_pc);
        if (!g_delivery.in_exception) {
            host_polls(cpu, g_delivery.last_check_pc);
            if (complete_deferred_switch(cpu)) return;
            if (!g_delivery.in_exception) g_delivery.checks_since_vblank++;
        }
    }
    if (int32_t(i_stat) != g_delivery.last_logged_istat) {
        g_delivery.last_logged_istat = int32_t(i_stat);
        event_ring_record(4, 0);
    }
    g_irq_counters.path_gate++;
    sr = cpu->cop0[PSX_COP0_SR];
    pend = i_stat & i_mask;
    S = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (!pend && !S) {
        g_delivery.gate_reason = 0;
        return;
    }
    if (g_delivery.in_exception) {
        int why = g_delivery.nest_depth > 1 ? 0 : g_rfe_escape_pending ? 1 : g_exc_escape_reason ? 2 : !(sr & kSrIEc) ? 3 : -1;
        if (why >= 0) {
            g_irq_counters.nested_by[why]++;
            g_delivery.nested_gated++;
            gate_event(0x201, 1);
            return;
        }
    }
    if (g_delivery.cooldown) {
        if (psx_get_cycle_count() < g_delivery.cooldown) {
            gate_event(0x202, 2);
            return;
        }
        g_delivery.cooldown = 0;
    }
    if (!(sr & kSrIEc)) {
        gate_event(0x203, 3);
        return;
    }
    if (!((pend && (sr & kSrIM2)) || S)) {
        gate_event(0x204, 4);
        return;
    }
    deliver(cpu, R);
}

// What g_psx_check_modes stands for.
bool modes_on() {
    return g_psx_guest_time_frozen || g_delivery.in_exception || g_delivery.defer_pending || g_psx_savestate_pending ||
           g_psx_netplay_engaged || g_ls_suppress_record > 0 || g_ls_replay_active || g_event_step_conservative;
}

// Whether the CPU would not take the pending interrupt (pend nonzero).
inline bool quiet_masked_by(uint32_t sr) { return (sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2); }

// With nothing pending: whether the CPU takes no software interrupt either
// and, with idle skipping on where the caller leaves the idle detector to
// the full check, the detector wants no note there.
template <class Ask>
inline bool quiet_idle_at(const CPUState* cpu, uint32_t sr, bool loops_watched, Ask ask) {
    // The gate counts only the passes it judges: a count shared with other
    // passes could step over a loop's check sites for good. One count down
    // is all a pass that asks nothing costs, the detector on or off.
    return !(sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (loops_watched || --g_idle_check_wait != 0 || ask());
}

// The ask at the resume PC the full check would use. Inlined where the
// check is a function of its own, so that the ask's call does not make it
// save the CPU pointer; the module loop's return check calls it instead
// (see psx_check_interrupts_quiet_resume), where inlining costs its pass.
inline bool ask_now() { return psx_idle_check_passed_over_inline(resume_pc_now()); }

// What else a quiet pass needs: no local cycle count open, no host poll due
// and none of the modes that need the full path. Modes: g_psx_check_modes is
// set (nothing in the check changes it).
template <bool Modes>
inline bool quiet_rest_ok() {
    return !g_psx_cyc_local_acc && ((g_delivery.fast_maint + 1) & 0x3FFFu) != 0 &&
           !(Modes && (g_psx_guest_time_frozen || g_delivery.in_exception || g_delivery.defer_pending ||
                       g_psx_savestate_pending || psx_netplay_hooks_active()));
}

// What a quiet check finds apart from the cycle batch: 1 for an interrupt
// pending but masked, 2 for none pending, 0 when the full check is needed
// (see quiet_idle_at and quiet_rest_ok). Ask: the idle detector's ask
// (psx_idle_check_passed_over at the resume PC), made only when a pass asks.
template <bool Modes, class Ask>
inline int quiet_kind_as(const CPUState* cpu, bool loops_watched, Ask ask) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t pend = i_stat & i_mask;
    const bool masked = pend != 0 && quiet_masked_by(sr);
    const bool idle = !pend && quiet_idle_at(cpu, sr, loops_watched, ask);
    if (!(masked || idle) || !quiet_rest_ok<Modes>()) return 0;
    return masked ? 1 : 2;
}
inline int quiet_kind(const CPUState* cpu, bool loops_watched) {
    return g_psx_check_modes ? quiet_kind_as<true>(cpu, loops_watched, ask_now)
                             : quiet_kind_as<false>(cpu, loops_watched, ask_now);
}

// The path counters and the maintenance count of n quiet passes of a kind.
__attribute__((always_inline)) inline void quiet_passes(int kind, uint32_t n) {
    if (__builtin_expect(kind == 1, 0)) g_irq_counters.quiet_masked += n;
    g_delivery.fast_maint += n;
}

// A quiet check's pass of a kind once the rest holds: the batch's fold and
// the counters. Inlined with the kind known, so that it is not tested again.
template <bool Modes>
__attribute__((always_inline)) inline bool quiet_pass(int kind, uint32_t b) {
    if (!quiet_rest_ok<Modes>()) return false;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += b;
    }
    quiet_passes(kind, 1);
    if (Modes) ls_suppress_end();
    return true;
}

// The quiet check past the batch's test; b: the open batch (0: none).
template <bool Modes, class Ask>
__attribute__((always_inline)) inline bool quiet_found(CPUState* cpu, bool loops_watched, Ask ask, uint32_t b) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    // Nothing pending is the usual state: laid out as the straight path.
    if (__builtin_expect((i_stat & i_mask) != 0, 0)) return quiet_masked_by(sr) && quiet_pass<Modes>(1, b);
    return quiet_idle_at(cpu, sr, loops_watched, ask) && quiet_pass<Modes>(2, b);
}

// The check's outcome when nothing can happen: no device due on the flush,
// no interrupt the CPU would take, no host poll due and none of the modes
// that need the full path. Does exactly what the full path does then (the
// flush, the path counters, the maintenance count, the record gate) and
// returns true; returns false with nothing changed. One test of the live
// state first, so the usual answer costs no call. Modes: see quiet_rest_ok;
// a check with a mode on is apart, as it mostly takes the full path.
// Finds what quiet_kind_as finds, a path per kind.
template <bool Modes, class Ask>
__attribute__((always_inline)) inline bool quiet_check_as(CPUState* cpu, bool loops_watched, Ask ask) {
    const uint32_t b = g_psx_cyc_batch;
    // A path per open batch too, so that the fold tests it no more.
    if (!b) return quiet_found<Modes>(cpu, loops_watched, ask, 0);
    // A service due at once (next 0) is due by this compare too.
    const bool due = psx_cycle_count + b >= psx_next_service_cycle;
    if ((Modes && (g_ls_replay_active | g_event_step_conservative)) || (due && !psx_in_device_service)) return false;
    return quiet_found<Modes>(cpu, loops_watched, ask, b);
}
template <class Ask>
__attribute__((noinline)) bool quiet_check_modes(CPUState* cpu, bool loops_watched, Ask ask) {
    return quiet_check_as<true>(cpu, loops_watched, ask);
}
template <class Ask = decltype(&ask_now)>
__attribute__((always_inline)) inline bool quiet_check(CPUState* cpu, bool loops_watched,
                                                      Ask ask = ask_now) {
    if (__builtin_expect(g_psx_check_modes != 0, 0)) return quiet_check_modes(cpu, loops_watched, ask);
    return quiet_check_as<false>(cpu, loops_watched, ask);
}

// The check past the quiet pass, apart so that a pass saves no registers.
__attribute__((noinline)) void check_full(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    uint32_t R = resume_pc_now();
    bool flush_due = false;
    const bool netplay = psx_netplay_hooks_active();
    if (netplay) {
        if (R) g_delivery.last_check_pc = R;
        if (!g_delivery.in_exception && !g_delivery.defer_pending) {
            gpu_vblank_flush_present();
            flush_due = psx_interrupt_delivery_needed(cpu) != 0;
        }
    }
    check_body(cpu, R, netplay);
    check_exit(flush_due);
}

}  // namespace

extern "C" {

void psx_check_modes_refresh(void) {
    g_psx_check_modes = modes_on() ? 1u : 0u;
    psx_modes_changed();
}

void psx_exceptions_reset(void) {
    std::memset(&g_delivery, 0, sizeof(g_delivery));
    psx_check_modes_refresh();
    g_delivery.last_check_cycle = ~0ull;
    g_delivery.last_logged_istat = -1;
    std::memset(&g_irq_counters, 0, sizeof(g_irq_counters));
    std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
    std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
    g_exc_exits_total = g_exc_cycles_total = 0;
    g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_exception_real_epc = 0;
    g_exception_owner_fiber = nullptr;
    g_pending_exception_longjmp = 0;
    psx_snapshot_host_call_reset();
}

void psx_exceptions_timing_get(PsxExcTiming* out) {
    if (!out) return;
    out->cooldown = g_delivery.cooldown;
    out->latch_addr = g_delivery.latch_addr;
    out->latch_target = g_delivery.latch_target;
    out->latch_cause = g_delivery.latch_cause;
    out->defer_old = g_delivery.defer_old;
    out->defer_new = g_delivery.defer_new;
    out->defer_pending = g_delivery.defer_pending;
}

void psx_exceptions_timing_set(const PsxExcTiming* in) {
    if (!in) return;
    g_delivery.cooldown = in->cooldown;
    g_delivery.latch_addr = in->latch_addr;
    g_delivery.latch_target = in->latch_target;
    g_delivery.latch_cause = in->latch_cause;
    g_delivery.defer_old = in->defer_old;
    g_delivery.defer_new = in->defer_new;
    g_delivery.defer_pending = in->defer_pending ? 1u : 0u;
    psx_check_modes_refresh();
}

void psx_exceptions_clear_after_restore(void) {
    g_delivery.cooldown = 0;
    g_delivery.in_exception = 0;
    g_delivery.nest_depth = 0;
    g_delivery.checks_since_vblank = 0;
    g_delivery.thread_changed = 0;
    g_delivery.defer_pending = 0;
    g_delivery.defer_old = 0;
    g_delivery.defer_new = 0;
    g_delivery.last_check_pc = 0;
    g_delivery.resume_hint = 0;
    g_irq_counters.maint_before += g_delivery.fast_maint;
    g_delivery.fast_maint = 0;
    g_delivery.total_checks = 0;
    g_delivery.last_check_cycle = ~0ull;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    psx_check_modes_refresh();
}

int psx_get_in_exception(void) { return g_delivery.in_exception; }
int psx_exception_nest_depth(void) { return g_delivery.nest_depth; }
int psx_defer_switch_pending(void) { return int(g_delivery.defer_pending); }
void psx_note_changethread_in_handler_switch(void) { g_delivery.thread_changed = 1; }
uint32_t psx_interrupt_gate_reason(void) { return g_delivery.gate_reason; }

void psx_check_interrupts(CPUState* cpu) {
    if (!quiet_check(cpu, false)) check_full(cpu);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t hint_pc) {
    uint32_t prev = g_delivery.resume_hint;
    g_delivery.resume_hint = hint_pc;
    psx_check_interrupts(cpu);
    g_delivery.resume_hint = prev;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return g_delivery.last_check_cycle == psx_cycle_count_now() && low29_eq(g_delivery.last_check_pc, pc);
}

int psx_check_interrupts_quiet_at(CPUState* cpu, uint32_t pc) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    if (g_delivery.last_check_cycle == now && low29_eq(g_delivery.last_check_pc, pc)) return 2;
    return quiet_check(cpu, false) ? 1 : 0;
}

// Inlined into the module loop (under LTO): see psx_check_interrupts_quiet_resume.
__attribute__((always_inline)) int psx_check_interrupts_quiet(CPUState* cpu) { return quiet_check(cpu, true) ? 1 : 0; }

// Inlined into a call's return (under LTO): the usual pass makes no host call.
__attribute__((always_inline)) int psx_check_interrupts_quiet_resume(CPUState* cpu, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return 2;
    // As the full check's own quiet pass sees it with the resume PC set to pc.
    if (!quiet_check(cpu, false, [pc] { return psx_idle_check_passed_over(resume_pc_for(pc)) != 0; })) return 0;
    g_dirty_safe_resume_pc = 0;
    return 1;
}

void psx_check_interrupts_past_quiet(CPUState* cpu) { check_full(cpu); }

namespace {
inline uint32_t repeatable_past_pass() {
    // Passes left before the one that makes the host poll (none: that one is
    // next, where the pass's kind would be 0).
    const uint32_t left = uint32_t(g_delivery.fast_maint + 1) & 0x3FFFu;
    if (g_psx_cyc_batch || psx_in_device_service || left == 0) return 0;
    return 0x4000u - left;
}
}  // namespace

// Inlined into the rerun's gate (under LTO), which asks it after each pass.
__attribute__((always_inline)) uint32_t psx_interrupts_quiet_repeatable_past_pass(void) {
    return repeatable_past_pass();
}

uint32_t psx_interrupts_quiet_repeatable(const CPUState* cpu) {
    // The record gate counts checks down: those must each be made.
    if ((g_ls_replay_active | g_event_step_conservative) || g_ls_suppress_record > 0 || !quiet_kind(cpu, true))
        return 0;
    return repeatable_past_pass();
}

void psx_interrupts_quiet_repeated(uint32_t n) {
    const uint32_t pend = i_stat & i_mask;
    quiet_passes(pend ? 1 : 2, n);
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(cpu, pc);
}

int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t slot_addr, uint32_t branch_target, int taken,
                                    uint32_t branch_insn) {
    uint32_t op = branch_insn >> 26;
    if (op == 18 && source_gpu_runtime_active()) return 0;
    g_delivery.latch_addr = slot_addr;
    g_delivery.latch_target = branch_target;
    g_delivery.latch_cause = ((op & 3u) << 28) | 0x80000000u | (taken ? 0x40000000u : 0u);
    uint32_t b = slot_addr - 4;
    uint32_t saved_safe = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = b;
    cpu->pc = b;
    psx_publish_note(3, b, slot_addr);
    uint64_t before = g_delivery.delivered;
    psx_check_interrupts_at(cpu, b);
    g_dirty_safe_resume_pc = saved_safe;
    g_delivery.latch_addr = g_delivery.latch_target = g_delivery.latch_cause = 0;
    int delivered = g_delivery.delivered != before;
    if (delivered && cpu->pc == 0) cpu->pc = b;
    return delivered;
}

int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
    if (g_delivery.defer_pending) {
        g_irq_counters.need_forced++;
        return 1;
    }
    if (!(i_stat & i_mask)) {
        g_irq_counters.need_nothing++;
        return 0;
    }
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if ((sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2)) {
        g_irq_counters.need_masked++;
        return 0;
    }
    if (psx_interrupt_cooldown_active()) {
        g_irq_counters.need_cooldown++;
        return 0;
    }
    if (g_delivery.in_exception && (g_delivery.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        g_irq_counters.need_nested++;
        return 0;
    }
    g_irq_counters.need_deliverable++;
    return 1;
}

int psx_irq_opcode_eligible(uint32_t pc) {
    if (!source_gpu_runtime_active()) return 1;
    uint32_t w;
    if (!psx_peek_word(pc, &w)) return 1;
    return (w >> 26) == 18 ? 0 : 1;
}

int psx_interrupt_cooldown_active(void) { return g_delivery.cooldown && psx_get_cycle_count() < g_delivery.cooldown; }

int interrupts_source_irq_slot_live(void) { return (g_delivery.latch_addr | g_delivery.latch_target | g_delivery.latch_cause) != 0; }

void psx_cyc_step(CPUState*) {
    // One issue cycle through the batch; with a guest cycle scale it is a
    // scaled charge (whole scaled cycles only, when scale batching is on).
    if (__builtin_expect(g_psx_gcs_recip_q16 != 0x10000u, 0)) {
        psx_cyc_charge_scaled(1);
        return;
    }
    psx_cyc_batch_charge(1);
}

void psx_get_freeze_diag(uint64_t* total_checks, uint64_t* checks_since_vblank, int* in_exception,
                         uint64_t* cooldown_remaining, uint64_t* delivered, uint64_t* nested_gated) {
    uint64_t now = psx_get_cycle_count();
    if (total_checks) *total_checks = g_delivery.total_checks;
    if (checks_since_vblank) *checks_since_vblank = g_delivery.checks_since_vblank;
    if (in_exception) *in_exception = g_delivery.in_exception;
    if (cooldown_remaining) *cooldown_remaining = (g_delivery.cooldown && now < g_delivery.cooldown) ? g_delivery.cooldown - now : 0;
    if (delivered) *delivered = g_delivery.delivered;
    if (nested_gated) *nested_gated = g_delivery.nested_gated;
}

void psx_interrupt_delivery_diag(uint64_t* forced_by_defer, uint64_t* deliverable, uint64_t* nothing_pending,
                                 uint64_t* cpu_masked, uint64_t* cooldown, uint64_t* nested) {
    if (forced_by_defer) *forced_by_defer = g_irq_counters.need_forced;
    if (deliverable) *deliverable = g_irq_counters.need_deliverable;
    if (nothing_pending) *nothing_pending = g_irq_counters.need_nothing;
    if (cpu_masked) *cpu_masked = g_irq_counters.need_masked;
    if (cooldown) *cooldown = g_irq_counters.need_cooldown;
    if (nested) *nested = g_irq_counters.need_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* masked_fast, uint64_t* idle_fast,
                                   uint64_t* total_checks, uint64_t* gate_entries, uint64_t* deliveries) {
    const Counters& c = g_irq_counters;
    const uint64_t quiet = c.maint_before + g_delivery.fast_maint - c.path_masked_fast - c.path_idle_fast;
    if (entries) *entries = c.path_entries + quiet;
    if (masked_fast) *masked_fast = c.path_masked_fast + c.quiet_masked;
    if (idle_fast) *idle_fast = c.path_idle_fast + (quiet - c.quiet_masked);
    if (total_checks) *total_checks = g_delivery.total_checks;
    if (gate_entries) *gate_entries = g_irq_counters.path_gate;
    if (deliveries) *deliveries = g_irq_counters.path_deliveries;
}

void psx_interrupt_line_stats(int line, uint64_t* deliveries, uint64_t* cycles) {
    int i = line < 0 ? 11 : line > 11 ? 11 : line;
    if (deliveries) *deliveries = g_exc_src_deliveries[i];
    if (cycles) *cycles = g_exc_src_cycles[i];
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    uint64_t n = g_irqctx_seq < kIrqCtxRing ? g_irqctx_seq : kIrqCtxRing;
    for (uint64_t k = 0; k < n; k++) {
        const IrqCtx& e = g_irqctx_ring[(g_irqctx_seq - 1 - k) % kIrqCtxRing];
        if (!e.vblank) continue;
        std::fprintf(stderr,
                     "kestrix: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)e.seq, (unsigned long long)e.entry_cycle, e.restored,
                     e.same_thread, e.reason, e.pc_after, e.epc, e.v0_after, e.v0_saved, e.v1_after, e.v1_saved);
        return;
    }
}

}  // extern "C"

int psx_poll_register(PsxPollFn fn, unsigned flags) {
    if (!fn) return 0;
    for (int i = 0; i < s_poll_count; ++i)
        if (s_polls[i].fn == fn) {
            s_polls[i].flags = flags;
            return 1;
        }
    if (s_poll_count >= kPsxPollMax) return 0;
    s_polls[s_poll_count++] = {fn, flags};
    return 1;
}

void psx_poll_unregister(PsxPollFn fn) {
    int n = 0;
    for (int i = 0; i < s_poll_count; ++i)
        if (s_polls[i].fn != fn) s_polls[n++] = s_polls[i];
    s_poll_count = n;
}

namespace {
// Delivery state starts cleared, as after a reset.
const bool s_reset_at_load = [] {
    psx_exceptions_reset();
    return true;
}();
}  // namespace
