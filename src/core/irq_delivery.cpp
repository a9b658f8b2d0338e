// Interrupt delivery: the R3000A exception entry in CPUState, the guest's
// handler run to completion as a nested native call, the return to the
// interrupted code or the hand-over to another guest thread, and the escapes
// that leave a handler early. The check (exceptions.cpp) calls in.
//
// Jump points: the handler runs under a setjmp point that the escapes below
// long-jump to. Frames between that point and an escape (the handler's guest
// code, the traps, the dispatcher) must hold no object with a destructor and
// no lock, since the long jump skips them. Everything that must survive the
// jump lives in module state or in volatile locals.
#include <csetjmp>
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
#include "core/exceptions_internal.h"
#include "base/env_switches.h"

using namespace exceptions_internal;

namespace {

jmp_buf s_exc_jmp;
uint32_t s_host_call_depth;

// Switches read once.
int s_clear_latch = -2;
int s_same_thread_raw = -2;
int s_defer_switch = -1;

int clear_latch_option() {
    if (s_clear_latch == -2) {
        s_clear_latch = int(base_env_int("PSX_EXC_CLEAR_RESUME_LATCH", INT_MIN, INT_MAX).value_or(1));
    }
    return s_clear_latch;
}

int same_thread_policy() {
    if (s_same_thread_raw == -2) {
        s_same_thread_raw = int(base_env_int("PSX_SAME_THREAD_RESTORE", -1, 3).value_or(-1));
    }
    if (s_same_thread_raw >= 0) return s_same_thread_raw;
    return psx_netplay_hooks_active_or_selfcheck() ? 3 : 1;
}

bool defer_switch_option() {
    if (s_defer_switch < 0) {
        s_defer_switch = base_env_on("PSX_DEFER_SWITCH", true) ? 1 : 0;
    }
    return s_defer_switch != 0;
}

uint32_t current_tcb_via(uint32_t (*rd)(uint32_t)) {
    if (!rd) return 0;
    uint32_t p = rd(0x108);
    return p ? rd(p) : 0;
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

}  // namespace

void exceptions_internal::deliver(CPUState* cpu, uint32_t R) {
    // Entry.
    uint32_t P = g_delivery.latch_addr ? g_delivery.latch_addr : R;
    if (!P && psx_scheduler_top_level_resume_active()) P = cpu->pc;
    if (P && !psx_irq_opcode_eligible(P)) return;
    bool ref_gpu = source_gpu_runtime_active() != 0;
    uint32_t ce = 0;
    if (ref_gpu && P && !(P & 3) && (in_bios(P) || in_ram(P))) {
        if (!g_delivery.latch_addr) {
            uint32_t w = 0;
            if (psx_peek_word(P, &w)) ce = (w << 2) & 0x30000000u;
        }
        dirty_ram_checkpoint_enter(P, g_delivery.latch_addr != 0, g_delivery.latch_addr ? g_delivery.latch_target : 0,
                                   g_delivery.latch_addr ? (g_delivery.latch_cause & 0x40000000u) : 0);
        ++g_psx_irq_delivering;
        psx_icache_fetch(cpu, P);
        --g_psx_irq_delivering;
        dirty_ram_checkpoint_leave();
        psx_cyc_step(cpu);
        psx_cyc_batch_flush();
    }
    uint32_t pend = i_stat & i_mask;
    g_delivery.gate_reason = 0x100;
    event_ring_record_aux(1, 0, R);
    g_irq_counters.path_deliveries++;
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
    const uint8_t prev_in_exc = g_delivery.in_exception;
    const bool nested = prev_in_exc != 0;
    g_delivery.in_exception = 1;
    psx_check_modes_refresh();
    g_delivery.nest_depth++;
    g_delivery.delivered++;
    g_irq_deliver_count++;
    const uint32_t entry_istat = i_stat;

    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    cause &= 0xFF00u;
    if (g_delivery.latch_addr) {
        cause |= g_delivery.latch_cause;
        cpu->cop0[6] = g_delivery.latch_target;
        g_delivery.latch_addr = g_delivery.latch_target = g_delivery.latch_cause = 0;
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
    psx_exec_phase_set(PSX_EXEC_PHASE_STATIC);
    g_psx_dispatch_depth = 0;
    const uint64_t handler_start = psx_get_cycle_count();

    run_handler(cpu, handler, seq, &f);

    g_exception_owner_fiber = f.owner_fiber;
    g_pending_exception_longjmp = f.pending_longjmp;
    g_dirty_ram_interp_active = f.dirty_active;
    if (f.safe_cleared) g_dirty_safe_resume_pc = f.safe_resume;
    psx_exec_phase_set(f.phase);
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
        if (g_delivery.resume_hint) {
            cpu->pc = g_delivery.resume_hint;
        } else if (psx_scheduler_top_level_resume_active()) {
            if (g_delivery.last_check_pc) cpu->pc = g_delivery.last_check_pc;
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

    const bool noted_change = g_delivery.thread_changed != 0;
    g_delivery.thread_changed = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(sr & kSrIEc)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
    if (!prev_in_exc) psx_devices_exception_returning();
    g_delivery.in_exception = prev_in_exc;
    psx_check_modes_refresh();
    if (g_delivery.nest_depth > 0) g_delivery.nest_depth--;

    uint64_t now = psx_get_cycle_count();
    if ((i_stat & i_mask) && i_stat == entry_istat)
        g_delivery.cooldown = now + 8192;
    else if ((((i_stat & i_mask) | (entry_istat & ~i_stat)) & 0x80u) != 0)
        g_delivery.cooldown = 0;
    else
        g_delivery.cooldown = now + 128;
    ls_suppress_end();

    if (resume_elsewhere) {
        if (!overlay_loader_shadow_native_thread_switch_bail()) {
            psx_cyc_batch_flush();
            g_delivery.resume_hint = 0;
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
            g_delivery.defer_new = tcb_after;
            g_delivery.defer_old = tcb_before;
            g_delivery.defer_pending = 1;
            psx_check_modes_refresh();
            g_delivery.resume_hint = 0;
            g_debug_hooks->log_thread_event(31, cpu, tcb_before, tcb_after, repc);
            return;
        }
        g_debug_hooks->log_thread_event(30, cpu, tcb_before, tcb_after, cpu->pc);
        g_delivery.resume_hint = 0;
        g_dirty_ram_interp_active = 0;
        psx_scheduler_escape(PSX_ESC_THREAD_SWITCH, tcb_after);
    }
}


// Escapes and resume latches.
extern "C" {

void psx_rfe_mark_escape(void) {
    g_rfe_escape_pending = 1;
    if (g_delivery.in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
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
    if (!g_delivery.in_exception) return;
    g_debug_hooks->log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    exc_jump(2);
}

int psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending) return 0;
    if (!g_delivery.in_exception) {
        g_rfe_escape_pending = 0;
        if (!(g_psx_dispatch_depth > 1 || g_call_unit_depth) || !psx_scheduler_can_resume_at(cpu->pc)) return 0;
        uint32_t p = 0, tcb = 0, epc = 0;
        psx_peek_word(0x108, &p);
        if (!p || !psx_peek_word(p & 0x1FFFFFFFu, &tcb) || !tcb) return 0;
        if (!psx_peek_word(tcb + 0x88, &epc) || !epc || !low29_eq(epc, cpu->pc)) return 0;
        if (overlay_loader_shadow_native_thread_switch_bail()) return 0;
        psx_cyc_batch_flush();
        g_delivery.resume_hint = 0;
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
    g_delivery.last_check_pc = pc;
    g_delivery.resume_hint = pc;
}

void psx_irq_clear_resume_latches(void) {
    g_delivery.last_check_pc = 0;
    g_delivery.resume_hint = 0;
    g_delivery.last_check_cycle = ~0ull;
}

uint32_t psx_last_irq_check_pc(void) { return g_delivery.last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return g_delivery.resume_hint; }
uint64_t psx_last_irq_check_cycle(void) { return g_delivery.last_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return g_delivery.total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return uint32_t(g_delivery.fast_maint); }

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
    if (g_delivery.in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || !pc || (pc & 3)) return 0;
    if (!g_dirty_safe_resume_pc || !low29_eq(g_dirty_safe_resume_pc, pc)) return 0;
    return site <= 6 && kSiteSafe[site];
}

int psx_irq_resume_context_snapshot_safe(void) {
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

}  // extern "C"
