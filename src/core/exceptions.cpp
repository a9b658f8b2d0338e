// Interrupt checks and guest exception delivery. Compiled code and the
// interpreter call a check between guest instructions; when an enabled
// interrupt is pending and the CPU accepts it, the check performs the R3000A
// exception entry in CPUState, runs the guest's handler to completion as a
// nested native call and then returns to the interrupted code, or hands the
// run loop another guest thread.
//
// Jump points: the handler runs under a setjmp point that the escapes below
// long-jump to. Frames between that point and an escape (the handler's guest
// code, the traps, the dispatcher) must hold no object with a destructor and
// no lock, since the long jump skips them. Everything that must survive the
// jump lives in module state or in volatile locals.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
uint64_t g_irqctx_seq;
uint64_t g_exc_src_deliveries[12];
uint64_t g_exc_src_cycles[12];
uint64_t g_exc_exits_total;
uint64_t g_exc_cycles_total;
uint64_t g_vblank_deliver_count;
uint64_t g_cdrom_deliver_count;

namespace {

constexpr uint32_t kSrIEc = 0x1u;
constexpr uint32_t kSrIM2 = 0x400u;
constexpr uint32_t kSrBEV = 0x400000u;
constexpr uint32_t kPolls = 16384u;

struct Delivery {
    uint8_t in_exception;
    int32_t nest_depth;
    uint8_t thread_changed;
    uint32_t resume_hint;
    uint32_t last_check_pc;
    uint64_t last_check_cycle;
    uint64_t total_checks;
    uint32_t fast_maint;
    uint32_t defer_pending;
    uint32_t defer_new;
    uint32_t defer_old;
    uint32_t latch_addr;
    uint32_t latch_target;
    uint32_t latch_cause;
    uint64_t cooldown;
    uint64_t delivered;
    uint64_t nested_gated;
    int32_t last_logged_istat;
    uint16_t gate_reason;
    uint64_t checks_since_vblank;
};
Delivery s;

struct Counters {
    uint64_t nested_by[4];  // depth, RFE pending, escape reason, IEc clear
    uint64_t need_forced, need_deliverable, need_nothing, need_masked, need_cooldown, need_nested;
    uint64_t path_entries, path_masked_fast, path_idle_fast, path_gate, path_deliveries;
};
Counters c;

using IrqCtx = PsxIrqCtxRecord;
constexpr uint32_t kIrqCtxRing = PSX_IRQCTX_RING;

jmp_buf s_exc_jmp;
uint32_t s_host_call_depth;

// Switches read once.
int s_clear_latch = -2;
int s_same_thread_raw = -2;
int s_defer_switch = -1;

int clear_latch_option() {
    if (s_clear_latch == -2) {
        const char* v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_latch = (v && *v) ? std::atoi(v) : 1;
    }
    return s_clear_latch;
}

int same_thread_policy() {
    if (s_same_thread_raw == -2) {
        const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int p = -1;
        if (v && *v) {
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            p = (end != v && n >= -1 && n <= 3) ? int(n) : -1;
        }
        s_same_thread_raw = p;
    }
    if (s_same_thread_raw >= 0) return s_same_thread_raw;
    return psx_netplay_hooks_active_or_selfcheck() ? 3 : 1;
}

bool defer_switch_option() {
    if (s_defer_switch < 0) {
        const char* v = std::getenv("PSX_DEFER_SWITCH");
        s_defer_switch = (v && v[0] == '0') ? 0 : 1;
    }
    return s_defer_switch != 0;
}

inline uint32_t resume_pc_now() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s.resume_hint; }
inline bool low29_eq(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
inline bool in_bios(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    return p >= 0x1FC00000u && p < 0x1FC80000u;
}
inline bool in_ram(uint32_t a) { return (a & 0x1FFFFFFFu) < g_psx_ram_size; }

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
    if ((++s.fast_maint & 0x3FFFu) == 0 || g_psx_savestate_pending) host_polls(cpu, s.resume_hint);
}

void gate_event(uint16_t reason, uint32_t code) {
    if (s.gate_reason != reason) {
        s.gate_reason = reason;
        event_ring_record(2, code);
    }
}

uint32_t current_tcb_via(uint32_t (*rd)(uint32_t)) {
    if (!rd) return 0;
    uint32_t p = rd(0x108);
    return p ? rd(p) : 0;
}

// Returns true when the check must end (a shadow run refused the switch).
bool complete_deferred_switch(CPUState* cpu) {
    if (!s.defer_pending || !psx_hle_scheduler_enabled()) return false;
    uint32_t cur = psx_sched_current_tcb(cpu);
    if (!s.defer_new || !s.defer_old || cur != s.defer_old) {
        g_debug_hooks->log_thread_event(33, cpu, s.defer_old, s.defer_new, s.last_check_pc);
        s.defer_pending = 0;
        s.defer_new = s.defer_old = 0;
        return false;
    }
    uint32_t pc = s.last_check_pc;
    if (g_cosim_dirty_pump_site || !pc || (pc & 3) || !psx_is_dispatchable(pc)) return false;
    if (overlay_loader_shadow_native_thread_switch_bail()) return true;
    uint32_t target = s.defer_new;
    s.defer_pending = 0;
    s.defer_new = s.defer_old = 0;
    psx_sched_save_context(cpu, cur, pc);
    psx_sched_set_current_tcb(cpu, target);
    g_debug_hooks->log_thread_event(32, cpu, cur, target, pc);
    g_dirty_ram_interp_active = 0;
    s.resume_hint = 0;
    psx_scheduler_escape(PSX_ESC_THREAD_SWITCH, target);
}

void check_exit(bool flush_due) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    if (flush_due && !s.defer_pending) gpu_vblank_flush_present();
}

void deliver(CPUState* cpu, uint32_t R);

// Steps 4-14 of the check; returns whether a present flush is then due.
void check_body(CPUState* cpu, uint32_t R, bool netplay) {
    if (netplay && !s.in_exception &&
        psx_netplay_wait_loop_pc(s.last_check_pc) && (i_stat & i_mask) == 1)
        return;
    if (!s.in_exception && g_psx_savestate_pending) run_polls(cpu, R, PSX_POLL_ON_PENDING);
    c.path_entries++;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    uint32_t pend = i_stat & i_mask;
    if (!s.in_exception && !s.defer_pending && pend && (sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2)) {
        c.path_masked_fast++;
        fast_maintenance(cpu);
        return;
    }
    uint32_t S = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    bool slow;
    if (s.in_exception) {
        if (!(sr & kSrIEc)) return;
        slow = true;
    } else {
        if (!pend && !S && !s.defer_pending) {
            if (psx_idle_skip_is_enabled()) {
                s.last_check_pc = R;
                s.last_check_cycle = psx_get_cycle_count();
                psx_idle_note_check(cpu, R);
                pend = i_stat & i_mask;
            }
            if (!pend) {
                c.path_idle_fast++;
                fast_maintenance(cpu);
                return;
            }
        }
        slow = s.defer_pending || !pend;
    }
    s.last_check_pc = R;
    s.last_check_cycle = psx_get_cycle_count();
    g_ls_suppress_record++;
    s.total_checks++;
    if (!slow) {
        if (s.total_checks % kPolls == 0 || g_psx_savestate_pending) host_polls(cpu, R);
    } else {
        if (s.total_checks % kPolls == 0) {
            run_polls(cpu, R, PSX_POLL_IN_HANDLER);
            psx_crash_trace_poll_soft_exit();
        }
        interrupts_service_scheduled_events();
        if (!(i_stat & i_mask)) psx_idle_note_check(cpu, s.last_check_pc);
        if (!s.in_exception) {
            host_polls(cpu, s.last_check_pc);
            if (complete_deferred_switch(cpu)) return;
            if (!s.in_exception) s.checks_since_vblank++;
        }
    }
    if (int32_t(i_stat) != s.last_logged_istat) {
        s.last_logged_istat = int32_t(i_stat);
        event_ring_record(4, 0);
    }
    c.path_gate++;
    sr = cpu->cop0[PSX_COP0_SR];
    pend = i_stat & i_mask;
    S = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (!pend && !S) {
        s.gate_reason = 0;
        return;
    }
    if (s.in_exception) {
        int why = s.nest_depth > 1 ? 0 : g_rfe_escape_pending ? 1 : g_exc_escape_reason ? 2 : !(sr & kSrIEc) ? 3 : -1;
        if (why >= 0) {
            c.nested_by[why]++;
            s.nested_gated++;
            gate_event(0x201, 1);
            return;
        }
    }
    if (s.cooldown) {
        if (psx_get_cycle_count() < s.cooldown) {
            gate_event(0x202, 2);
            return;
        }
        s.cooldown = 0;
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

// What a quiet check finds apart from the cycle batch: 1 for an interrupt
// pending but masked, 2 for none pending, 0 when the full check is needed
// (an interrupt the CPU would take, a host poll due, a mode that needs it,
// or, with idle skipping on, nothing pending where the caller leaves the
// idle detector to the full check).
inline int quiet_kind(const CPUState* cpu, bool loops_watched) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t pend = i_stat & i_mask;
    const bool masked = pend && (sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2);
    const bool idle =
        !pend && !(sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (loops_watched || g_idle_skip_enabled == 0);
    if (!(masked || idle) || g_psx_guest_time_frozen || g_psx_cyc_local_acc || s.in_exception || s.defer_pending ||
        g_psx_savestate_pending || ((s.fast_maint + 1) & 0x3FFFu) == 0 || psx_netplay_hooks_active())
        return 0;
    return masked ? 1 : 2;
}

// The path counters and the maintenance count of n quiet passes of a kind.
inline void quiet_passes(int kind, uint32_t n) {
    c.path_entries += n;
    if (kind == 1) c.path_masked_fast += n;
    else c.path_idle_fast += n;
    s.fast_maint += n;
}

// The check's outcome when nothing can happen: no device due on the flush,
// no interrupt the CPU would take, no host poll due and none of the modes
// that need the full path. Does exactly what the full path does then (the
// flush, the path counters, the maintenance count, the record gate) and
// returns true; returns false with nothing changed. One test of the live
// state first, so the usual answer costs no call.
inline bool quiet_check(CPUState* cpu, bool loops_watched) {
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        const uint64_t next = psx_next_service_cycle;
        const bool due = next == 0 || psx_cycle_count + b >= next;
        if ((g_ls_replay_active | g_event_step_conservative) || (due && !psx_in_device_service)) return false;
    }
    const int kind = quiet_kind(cpu, loops_watched);
    if (!kind) return false;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += b;
    }
    quiet_passes(kind, 1);
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    return true;
}

// State saved around one handler run. Filled before the jump point and not
// changed until the handler has finished, so a long jump back leaves it intact.
struct HandlerFrame {
    void* owner_fiber;
    uint32_t pending_longjmp;
    int dirty_active;
    uint32_t safe_resume;
    int safe_cleared;
    int phase;
    int dispatch_depth;
    jmp_buf jmp;
    HookContextSnapshot mod_ctx;
    uint32_t host_depth;
};

}  // namespace

extern "C" {

uint32_t g_rfe_escape_pending = 0;
uint64_t g_irq_deliver_count = 0;
int g_psx_irq_delivering = 0;
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
void* g_exception_owner_fiber = nullptr;
uint32_t g_pending_exception_longjmp = 0;
uint64_t g_exc_setjmp_epoch = 0;

void psx_exceptions_reset(void) {
    std::memset(&s, 0, sizeof(s));
    s.last_check_cycle = ~0ull;
    s.last_logged_istat = -1;
    std::memset(&c, 0, sizeof(c));
    std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
    std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
    g_exc_exits_total = g_exc_cycles_total = 0;
    g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    g_exception_real_epc = 0;
    g_exception_owner_fiber = nullptr;
    g_pending_exception_longjmp = 0;
    s_host_call_depth = 0;
}

void psx_exceptions_timing_get(PsxExcTiming* out) {
    if (!out) return;
    out->cooldown = s.cooldown;
    out->latch_addr = s.latch_addr;
    out->latch_target = s.latch_target;
    out->latch_cause = s.latch_cause;
    out->defer_old = s.defer_old;
    out->defer_new = s.defer_new;
    out->defer_pending = s.defer_pending;
}

void psx_exceptions_timing_set(const PsxExcTiming* in) {
    if (!in) return;
    s.cooldown = in->cooldown;
    s.latch_addr = in->latch_addr;
    s.latch_target = in->latch_target;
    s.latch_cause = in->latch_cause;
    s.defer_old = in->defer_old;
    s.defer_new = in->defer_new;
    s.defer_pending = in->defer_pending ? 1u : 0u;
}

void psx_exceptions_clear_after_restore(void) {
    s.cooldown = 0;
    s.in_exception = 0;
    s.nest_depth = 0;
    s.checks_since_vblank = 0;
    s.thread_changed = 0;
    s.defer_pending = 0;
    s.defer_old = 0;
    s.defer_new = 0;
    s.last_check_pc = 0;
    s.resume_hint = 0;
    s.fast_maint = 0;
    s.total_checks = 0;
    s.last_check_cycle = ~0ull;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
}

int psx_get_in_exception(void) { return s.in_exception; }
int psx_exception_nest_depth(void) { return s.nest_depth; }
int psx_defer_switch_pending(void) { return int(s.defer_pending); }
void psx_note_changethread_in_handler_switch(void) { s.thread_changed = 1; }
uint32_t psx_interrupt_gate_reason(void) { return s.gate_reason; }

void psx_check_interrupts(CPUState* cpu) {
    if (quiet_check(cpu, false)) return;
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    uint32_t R = resume_pc_now();
    bool flush_due = false;
    const bool netplay = psx_netplay_hooks_active();
    if (netplay) {
        if (R) s.last_check_pc = R;
        if (!s.in_exception && !s.defer_pending) {
            gpu_vblank_flush_present();
            flush_due = psx_interrupt_delivery_needed(cpu) != 0;
        }
    }
    check_body(cpu, R, netplay);
    check_exit(flush_due);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t hint_pc) {
    uint32_t prev = s.resume_hint;
    s.resume_hint = hint_pc;
    psx_check_interrupts(cpu);
    s.resume_hint = prev;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return s.last_check_cycle == psx_get_cycle_count() && low29_eq(s.last_check_pc, pc);
}

int psx_check_interrupts_quiet_at(CPUState* cpu, uint32_t pc) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    if (s.last_check_cycle == now && low29_eq(s.last_check_pc, pc)) return 2;
    return quiet_check(cpu, false) ? 1 : 0;
}

int psx_check_interrupts_quiet(CPUState* cpu) { return quiet_check(cpu, true) ? 1 : 0; }

uint32_t psx_interrupts_quiet_repeatable(const CPUState* cpu) {
    // The record gate counts checks down: those must each be made.
    if (g_psx_cyc_batch || (g_ls_replay_active | g_event_step_conservative) || psx_in_device_service ||
        g_ls_suppress_record > 0 || !quiet_kind(cpu, true))
        return 0;
    // Passes left before the one that makes the host poll.
    return 0x4000u - ((s.fast_maint + 1) & 0x3FFFu);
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
    s.latch_addr = slot_addr;
    s.latch_target = branch_target;
    s.latch_cause = ((op & 3u) << 28) | 0x80000000u | (taken ? 0x40000000u : 0u);
    uint32_t b = slot_addr - 4;
    uint32_t saved_safe = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = b;
    cpu->pc = b;
    psx_publish_note(3, b, slot_addr);
    uint64_t before = s.delivered;
    psx_check_interrupts_at(cpu, b);
    g_dirty_safe_resume_pc = saved_safe;
    s.latch_addr = s.latch_target = s.latch_cause = 0;
    int delivered = s.delivered != before;
    if (delivered && cpu->pc == 0) cpu->pc = b;
    return delivered;
}

int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
    if (s.defer_pending) {
        c.need_forced++;
        return 1;
    }
    if (!(i_stat & i_mask)) {
        c.need_nothing++;
        return 0;
    }
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if ((sr & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2)) {
        c.need_masked++;
        return 0;
    }
    if (psx_interrupt_cooldown_active()) {
        c.need_cooldown++;
        return 0;
    }
    if (s.in_exception && (s.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        c.need_nested++;
        return 0;
    }
    c.need_deliverable++;
    return 1;
}

int psx_irq_opcode_eligible(uint32_t pc) {
    if (!source_gpu_runtime_active()) return 1;
    uint32_t w;
    if (!psx_peek_word(pc, &w)) return 1;
    return (w >> 26) == 18 ? 0 : 1;
}

int psx_interrupt_cooldown_active(void) { return s.cooldown && psx_get_cycle_count() < s.cooldown; }

int interrupts_source_irq_slot_live(void) { return (s.latch_addr | s.latch_target | s.latch_cause) != 0; }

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
    if (total_checks) *total_checks = s.total_checks;
    if (checks_since_vblank) *checks_since_vblank = s.checks_since_vblank;
    if (in_exception) *in_exception = s.in_exception;
    if (cooldown_remaining) *cooldown_remaining = (s.cooldown && now < s.cooldown) ? s.cooldown - now : 0;
    if (delivered) *delivered = s.delivered;
    if (nested_gated) *nested_gated = s.nested_gated;
}

void psx_interrupt_delivery_diag(uint64_t* forced_by_defer, uint64_t* deliverable, uint64_t* nothing_pending,
                                 uint64_t* cpu_masked, uint64_t* cooldown, uint64_t* nested) {
    if (forced_by_defer) *forced_by_defer = c.need_forced;
    if (deliverable) *deliverable = c.need_deliverable;
    if (nothing_pending) *nothing_pending = c.need_nothing;
    if (cpu_masked) *cpu_masked = c.need_masked;
    if (cooldown) *cooldown = c.need_cooldown;
    if (nested) *nested = c.need_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* masked_fast, uint64_t* idle_fast,
                                   uint64_t* total_checks, uint64_t* gate_entries, uint64_t* deliveries) {
    if (entries) *entries = c.path_entries;
    if (masked_fast) *masked_fast = c.path_masked_fast;
    if (idle_fast) *idle_fast = c.path_idle_fast;
    if (total_checks) *total_checks = s.total_checks;
    if (gate_entries) *gate_entries = c.path_gate;
    if (deliveries) *deliveries = c.path_deliveries;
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

namespace {

// Runs the handler under the exception jump point until it returns or an
// escape lands here. Kept apart from the delivery so that nothing the
// delivery computes lives in a frame that calls setjmp.
__attribute__((noinline)) void run_handler(CPUState* cpu, uint32_t handler, uint64_t seq, const HandlerFrame* f) {
    g_exc_setjmp_epoch++;
    volatile uint32_t target = handler;
    for (;;) {
        int v = setjmp(s_exc_jmp);
        if (v == 0) {
            psx_kernel_dispatch(cpu, target);
            return;
        }
        g_mod_runtime_services->context_restore(&f->mod_ctx);
        s_host_call_depth = f->host_depth;
        g_psx_dispatch_depth = 0;
        if (v == 1) {
            g_debug_hooks->log_restore_event(4, cpu->pc, 1);
            return;
        }
        g_irqctx_ring[seq % kIrqCtxRing].restore_count++;
        g_debug_hooks->log_restore_event(3, cpu->pc, 2);
        target = cpu->pc;
    }
}

void deliver(CPUState* cpu, uint32_t R) {
    // Entry.
    uint32_t P = s.latch_addr ? s.latch_addr : R;
    if (!P && psx_scheduler_top_level_resume_active()) P = cpu->pc;
    if (P && !psx_irq_opcode_eligible(P)) return;
    bool ref_gpu = source_gpu_runtime_active() != 0;
    uint32_t ce = 0;
    if (ref_gpu && P && !(P & 3) && (in_bios(P) || in_ram(P))) {
        if (!s.latch_addr) {
            uint32_t w = 0;
            if (psx_peek_word(P, &w)) ce = (w << 2) & 0x30000000u;
        }
        dirty_ram_checkpoint_enter(P, s.latch_addr != 0, s.latch_addr ? s.latch_target : 0,
                                   s.latch_addr ? (s.latch_cause & 0x40000000u) : 0);
        ++g_psx_irq_delivering;
        psx_icache_fetch(cpu, P);
        --g_psx_irq_delivering;
        dirty_ram_checkpoint_leave();
        psx_cyc_step(cpu);
        psx_cyc_batch_flush();
    }
    uint32_t pend = i_stat & i_mask;
    s.gate_reason = 0x100;
    event_ring_record_aux(1, 0, R);
    c.path_deliveries++;
    if (pend & 1) g_vblank_deliver_count++;
    if (pend & 4) g_cdrom_deliver_count++;

    uint64_t seq = g_irqctx_seq++;
    IrqCtx& ctx = g_irqctx_ring[seq % kIrqCtxRing];
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.seq = seq;
    ctx.entry_cycle = psx_get_cycle_count();
    ctx.frame = uint32_t(s_frame_count);
    ctx.istat = i_stat;
    ctx.imask = i_mask;
    ctx.sr = cpu->cop0[PSX_COP0_SR];
    ctx.watched_word = cpu->read_word ? cpu->read_word(0x80000000u | kPsxWatchedRamWord) : 0;
    ctx.vblank = pend & 1;
    ctx.dma_depth = uint32_t(g_dma_exec_depth);
    ctx.resume_pc = R;
    ctx.sp = cpu->gpr[29];
    ctx.pump_site = g_cosim_dirty_pump_site;

    ls_note_exception_entry();
    const uint8_t prev_in_exc = s.in_exception;
    const bool nested = prev_in_exc != 0;
    s.in_exception = 1;
    s.nest_depth++;
    s.delivered++;
    g_irq_deliver_count++;
    const uint32_t entry_istat = i_stat;

    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    cause &= 0xFF00u;
    if (s.latch_addr) {
        cause |= s.latch_cause;
        cpu->cop0[6] = s.latch_target;
        s.latch_addr = s.latch_target = s.latch_cause = 0;
    } else if (ref_gpu) {
        cause |= ce;
    }
    psx_irq_refresh_cause_ip2();

    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t pre_sr = sr;
    sr = (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2);
    g_rfe_escape_pending = 0;

    uint32_t cand = R;
    if (!cand && psx_scheduler_top_level_resume_active()) cand = cpu->pc;
    bool valid = cand && !(cand & 3) && ((in_bios(cand) && psx_is_dispatchable(cand)) || in_ram(cand));
    if (valid) {
        cpu->cop0[PSX_COP0_EPC] = cand;
        g_exc_escape_reason = 0;
    } else {
        psx_host_write_word(PSX_EXC_SENTINEL, 0);
        cpu->cop0[PSX_COP0_EPC] = PSX_EXC_SENTINEL;
        g_exc_escape_reason = 3;
    }
    const uint32_t entry_epc = cpu->cop0[PSX_COP0_EPC];
    g_exception_real_epc = entry_epc;
    ctx.epc = entry_epc;

    if (cpu->load_delay_reg) cpu->gpr[cpu->load_delay_reg & 31] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
    cpu->load_delay_value = 0;
    cpu->gpr[0] = 0;

    uint32_t saved_gpr[32];
    std::memcpy(saved_gpr, cpu->gpr, sizeof(saved_gpr));
    const uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo;
    const uint32_t tcb_before = current_tcb_via(psx_read_word);

    uint32_t handler;
    if (pre_sr & kSrBEV) {
        handler = 0xBFC00180u;
    } else {
        uint32_t w1 = cpu->read_word(0x80000080u);
        uint32_t w2 = cpu->read_word(0x80000084u);
        handler = (w1 << 16) + uint32_t(int32_t(int16_t(w2 & 0xFFFFu)));
        uint32_t rt = (w2 >> 16) & 31u;
        if (rt) cpu->gpr[rt] = handler;
    }

    // Running the handler.
    HandlerFrame f;
    f.owner_fiber = g_exception_owner_fiber;
    f.pending_longjmp = g_pending_exception_longjmp;
    f.dirty_active = g_dirty_ram_interp_active;
    f.safe_resume = g_dirty_safe_resume_pc;
    f.safe_cleared = clear_latch_option() != 0;
    f.phase = g_exec_phase;
    f.dispatch_depth = g_psx_dispatch_depth;
    std::memcpy(&f.jmp, &s_exc_jmp, sizeof(jmp_buf));
    g_mod_runtime_services->context_save(&f.mod_ctx);
    f.host_depth = s_host_call_depth;

    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_bail_anomaly++;
        g_psx_call_bail = 0;
    }
    g_dirty_ram_interp_active = 0;
    if (f.safe_cleared) g_dirty_safe_resume_pc = 0;
    g_exec_phase = 3;
    g_psx_dispatch_depth = 0;
    const uint64_t handler_start = psx_get_cycle_count();

    run_handler(cpu, handler, seq, &f);

    g_exception_owner_fiber = f.owner_fiber;
    g_pending_exception_longjmp = f.pending_longjmp;
    g_dirty_ram_interp_active = f.dirty_active;
    if (f.safe_cleared) g_dirty_safe_resume_pc = f.safe_resume;
    g_exec_phase = f.phase;
    g_psx_dispatch_depth = f.dispatch_depth;
    std::memcpy(&s_exc_jmp, &f.jmp, sizeof(jmp_buf));
    g_mod_runtime_services->context_restore(&f.mod_ctx);
    s_host_call_depth = f.host_depth;

    // Return from the handler.
    const int policy = same_thread_policy();
    const uint32_t tcb_after = current_tcb_via(psx_read_word);
    const uint32_t reason = g_exc_escape_reason;
    const bool esc12 = reason == 1 || reason == 2;
    const bool same_tcb = tcb_before != 0 && tcb_after == tcb_before;
    bool same = false;
    bool epc_match = reason != 3 && g_exception_real_epc != 0 && low29_eq(cpu->pc, g_exception_real_epc);
    switch (policy) {
    case 1: same = epc_match; break;
    case 2: same = epc_match && same_tcb; break;
    case 3: same = esc12 && same_tcb; break;
    default: same = false; break;
    }
    if (same_tcb && entry_epc == PSX_EXC_SENTINEL && esc12) {
        same = true;
        if (s.resume_hint) {
            cpu->pc = s.resume_hint;
        } else if (psx_scheduler_top_level_resume_active()) {
            if (s.last_check_pc) cpu->pc = s.last_check_pc;
        } else {
            cpu->pc = 0;
        }
    }
    bool resume_elsewhere = false;
    if (!nested && f.safe_resume == 0 && esc12 && tcb_before && entry_epc != PSX_EXC_SENTINEL && same_tcb &&
        cpu->pc && !low29_eq(cpu->pc, entry_epc) && psx_scheduler_can_resume_at(cpu->pc)) {
        uint32_t tcb_epc = 0;
        psx_peek_word(tcb_before + 0x88, &tcb_epc);
        if (tcb_epc == cpu->pc) {
            uint32_t w = 0;
            if (cpu->pc == entry_epc + 4 && psx_peek_word(entry_epc, &w) && (w >> 25) == 0x25) {
                same = true;
            } else {
                same = false;
                resume_elsewhere = true;
            }
        }
    }

    const bool restored = reason != 3 && same;
    IrqCtx& done = g_irqctx_ring[seq % kIrqCtxRing];
    if (done.seq == seq) {
        done.pc_after = cpu->pc;
        done.reason = reason;
        done.same_thread = same;
        done.restored = restored;
        done.v0_after = cpu->gpr[2];
        done.v0_saved = saved_gpr[2];
        done.v1_after = cpu->gpr[3];
        done.v1_saved = saved_gpr[3];
        done.ra_after = cpu->gpr[31];
        done.ra_saved = saved_gpr[31];
        done.exit_cycle = psx_get_cycle_count();
    }
    const uint64_t spent = psx_get_cycle_count() - handler_start;
    bool any_line = false;
    for (int line = 0; line < 32; line++) {
        if (!(pend & (1u << line))) continue;
        int i = line < 10 ? line : 10;
        g_exc_src_deliveries[i]++;
        g_exc_src_cycles[i] += spent;
        any_line = true;
        if (line >= 10) break;
    }
    if (!any_line) {
        g_exc_src_deliveries[11]++;
        g_exc_src_cycles[11] += spent;
    }
    g_exc_exits_total++;
    g_exc_cycles_total += spent;

    if (restored) {
        const bool raster = psx_raster_reference_profile_active() != 0;
        const bool keep_k0 = raster || (policy == 1 && reason == 1 && !nested && same_tcb &&
                                        entry_epc != PSX_EXC_SENTINEL && cpu->pc == entry_epc &&
                                        cpu->pc == g_exception_real_epc);
        uint32_t k0 = cpu->gpr[26], k1 = cpu->gpr[27];
        std::memcpy(cpu->gpr, saved_gpr, sizeof(saved_gpr));
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
        if (keep_k0) cpu->gpr[26] = k0;
        if (raster) cpu->gpr[27] = k1;
    }

    const bool noted_change = s.thread_changed != 0;
    s.thread_changed = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(sr & kSrIEc)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
    s.in_exception = prev_in_exc;
    if (s.nest_depth > 0) s.nest_depth--;

    uint64_t now = psx_get_cycle_count();
    if ((i_stat & i_mask) && i_stat == entry_istat)
        s.cooldown = now + 8192;
    else if ((((i_stat & i_mask) | (entry_istat & ~i_stat)) & 0x80u) != 0)
        s.cooldown = 0;
    else
        s.cooldown = now + 128;
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;

    if (resume_elsewhere) {
        if (!overlay_loader_shadow_native_thread_switch_bail()) {
            psx_cyc_batch_flush();
            s.resume_hint = 0;
            g_dirty_ram_interp_active = 0;
            psx_scheduler_rfe_resume(cpu, cpu->pc, entry_epc);
        }
        return;
    }

    if (!nested && psx_hle_scheduler_enabled() && tcb_before && tcb_after && tcb_before != tcb_after &&
        (psx_tcb_state(cpu, tcb_after) == PSX_TCB_IN_USE || noted_change)) {
        if (overlay_loader_shadow_native_thread_switch_bail()) return;
        uint32_t repc = g_exception_real_epc;
        if (defer_switch_option() && !noted_change && (repc & 0x1FFF0000u) && (g_psx_dispatch_depth || g_call_unit_depth) &&
            repc && repc != PSX_EXC_SENTINEL && !(repc & 3) && psx_is_dispatchable(repc)) {
            std::memcpy(cpu->gpr, saved_gpr, sizeof(saved_gpr));
            sr = pre_sr;
            cpu->hi = saved_hi;
            cpu->lo = saved_lo;
            cpu->pc = repc;
            psx_sched_set_current_tcb(cpu, tcb_before);
            s.defer_new = tcb_after;
            s.defer_old = tcb_before;
            s.defer_pending = 1;
            s.resume_hint = 0;
            g_debug_hooks->log_thread_event(31, cpu, tcb_before, tcb_after, repc);
            return;
        }
        g_debug_hooks->log_thread_event(30, cpu, tcb_before, tcb_after, cpu->pc);
        s.resume_hint = 0;
        g_dirty_ram_interp_active = 0;
        psx_scheduler_escape(PSX_ESC_THREAD_SWITCH, tcb_after);
    }
}

}  // namespace

// Escapes and resume latches.
extern "C" {

void psx_rfe_mark_escape(void) {
    g_rfe_escape_pending = 1;
    if (s.in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
}

[[noreturn]] static void exc_jump(int value) {
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
        // The jump point lives on the owner's stack: hand the escape over.
        g_pending_exception_longjmp = uint32_t(value);
        psx_fiber_switch(static_cast<PsxFiber*>(g_exception_owner_fiber));
        trap_crash("exception escape resumed on a fiber that does not own the handler");
    }
    std::longjmp(s_exc_jmp, value);
}

void psx_exception_longjmp(void) {
    g_debug_hooks->log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    exc_jump(1);
}

void psx_exception_take_pending_escape(void) {
    uint32_t v = g_pending_exception_longjmp;
    if (!v || static_cast<void*>(psx_fiber_current()) != g_exception_owner_fiber) return;
    g_pending_exception_longjmp = 0;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    std::longjmp(s_exc_jmp, int(v));
}

void psx_restore_state_escape(void) {
    if (!s.in_exception) return;
    g_debug_hooks->log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    exc_jump(2);
}

int psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending) return 0;
    if (!s.in_exception) {
        g_rfe_escape_pending = 0;
        if (!(g_psx_dispatch_depth > 1 || g_call_unit_depth) || !psx_scheduler_can_resume_at(cpu->pc)) return 0;
        uint32_t p = 0, tcb = 0, epc = 0;
        psx_peek_word(0x108, &p);
        if (!p || !psx_peek_word(p & 0x1FFFFFFFu, &tcb) || !tcb) return 0;
        if (!psx_peek_word(tcb + 0x88, &epc) || !epc || !low29_eq(epc, cpu->pc)) return 0;
        if (overlay_loader_shadow_native_thread_switch_bail()) return 0;
        psx_cyc_batch_flush();
        s.resume_hint = 0;
        g_dirty_ram_interp_active = 0;
        psx_scheduler_rfe_resume(cpu, cpu->pc, 0);
    }
    if (cpu->pc == PSX_EXC_SENTINEL || psx_fiber_current() != g_exception_owner_fiber) return 0;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    std::longjmp(s_exc_jmp, 1);
}

uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (!pc || (pc & 3)) return;
    s.last_check_pc = pc;
    s.resume_hint = pc;
}

void psx_irq_clear_resume_latches(void) {
    s.last_check_pc = 0;
    s.resume_hint = 0;
    s.last_check_cycle = ~0ull;
}

uint32_t psx_last_irq_check_pc(void) { return s.last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s.resume_hint; }
uint64_t psx_last_irq_check_cycle(void) { return s.last_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return s.total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return s.fast_maint; }

void psx_snapshot_host_call_begin(void) { s_host_call_depth++; }
void psx_snapshot_host_call_end(void) {
    if (s_host_call_depth) s_host_call_depth--;
}
void psx_snapshot_host_call_reset(void) { s_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return s_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_host_call_depth = depth; }

uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    static const bool kSiteSafe[7] = {false, true, true, true, true, false, true};
    if (s_host_call_depth || g_mod_runtime_services->function_entry_active()) return 0;
    uint32_t site = g_cosim_dirty_pump_site;
    if (!site) return 1;
    if (s.in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || !pc || (pc & 3)) return 0;
    if (!g_dirty_safe_resume_pc || !low29_eq(g_dirty_safe_resume_pc, pc)) return 0;
    return site <= 6 && kSiteSafe[site];
}

int psx_irq_resume_context_snapshot_safe(void) {
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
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
