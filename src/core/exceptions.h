// Guest exceptions: delivery of interrupts into running code at its checks,
// the guest handler run as a nested native call, the escapes that leave a
// handler early and the resume latches that snapshots consult.
// Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"

// Guest address whose EPC means "no valid return address".
#define PSX_EXC_SENTINEL 0x80000048u

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);
// Raised while a delivery fetches the interrupted instruction under the
// reference-timed GPU service, so the boundary hook that fetch passes
// through does not hand the same interrupt off a second time.
extern int g_psx_irq_delivering;
int psx_exception_nest_depth(void);
int psx_defer_switch_pending(void);
void psx_note_changethread_in_handler_switch(void);
// Clears the delivery state (boot, interrupt controller reset).
void psx_exceptions_reset(void);

// Delivery timing that state sections carry: the interrupt cooldown, the
// delay-slot latch and the deferred thread switch.
typedef struct PsxExcTiming {
    uint64_t cooldown;
    uint32_t latch_addr;
    uint32_t latch_target;
    uint32_t latch_cause;
    uint32_t defer_old;
    uint32_t defer_new;
    uint32_t defer_pending;
} PsxExcTiming;
void psx_exceptions_timing_get(PsxExcTiming* out);
void psx_exceptions_timing_set(const PsxExcTiming* in);
// After a restore: clears the cooldown, the handler nesting, the deferred
// switch, the escapes, the check latches and counters.
void psx_exceptions_clear_after_restore(void);

// Nonzero whenever a mode is on that can send an interrupt check down its
// full path (a handler running, a deferred thread switch, frozen guest time,
// a savestate request, netplay engaged, a lockstep replay, conservative event
// stepping) or the record gate is counting down. The quiet check tests this
// one word, and the modes and the gate themselves only when it is set. Every writer of those calls the refresh after its
// write.
extern uint32_t g_psx_check_modes;
void psx_check_modes_refresh(void);

// Escape state shared with the run loop and the traps.
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;  // 0 none, 1 RFE, 2 context reload, 3 sentinel EPC
extern uint32_t g_exception_real_epc;
extern void* g_exception_owner_fiber;
extern uint32_t g_pending_exception_longjmp;
extern uint64_t g_exc_setjmp_epoch;

int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// The check at a boundary pc when it has nothing to do: 2 when the check
// already ran at pc on this cycle, 1 when it ran now and found nothing to
// deliver, no device due and no poll due; 0 when the full check is needed
// (nothing changed).
int psx_check_interrupts_quiet_at(CPUState* cpu, uint32_t pc);
// What psx_check_interrupts does when it has nothing to do, done and 1;
// 0 (nothing changed) when the full check is needed. With idle skipping on
// it passes where the full check would only run the idle detector: the
// caller runs that itself at its loops' turns (psx_idle_loop_turn).
int psx_check_interrupts_quiet(CPUState* cpu);
// psx_check_interrupts_quiet_at for a check whose full path runs with
// g_dirty_safe_resume_pc set to pc: 2 or 0 as there (0: the quiet pass may
// have taken the idle credit it found, so the caller goes on with
// psx_check_interrupts_past_quiet); 1 when it passed, with
// g_dirty_safe_resume_pc cleared as the full path leaves it.
int psx_check_interrupts_quiet_resume(CPUState* cpu, uint32_t pc);
// psx_check_interrupts past its quiet pass, for a caller that made that pass.
void psx_check_interrupts_past_quiet(CPUState* cpu);
// Right after a quiet check that passed with the cycle batch closed: how many
// more checks in a row would pass as it did, when nothing comes between them
// but plain guest instructions whose cycles go to the counter short of the
// next device service (so no interrupt, device or mode changes); 0 when a
// check could differ (a host poll due, the record gate counting down).
uint32_t psx_interrupts_quiet_repeatable(const CPUState* cpu);
// The same count where that pass is known to have been made with no check
// mode on (g_psx_check_modes clear) and nothing at all since: the interrupt
// state and the modes it found still stand, so only the counts are asked.
uint32_t psx_interrupts_quiet_repeatable_past_pass(void);
// Records n such passes as the checks would (their counters and the
// maintenance count); the caller has added their cycles.
void psx_interrupts_quiet_repeated(uint32_t n);
int psx_irq_opcode_eligible(uint32_t pc);
int psx_interrupt_cooldown_active(void);
int interrupts_source_irq_slot_live(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint64_t* checks_since_vblank, int* in_exception,
                         uint64_t* cooldown_remaining, uint64_t* delivered, uint64_t* nested_gated);
void psx_interrupt_delivery_diag(uint64_t* forced_by_defer, uint64_t* deliverable,
                                 uint64_t* nothing_pending, uint64_t* cpu_masked,
                                 uint64_t* cooldown, uint64_t* nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* masked_fast, uint64_t* idle_fast,
                                   uint64_t* total_checks, uint64_t* gate_entries,
                                   uint64_t* deliveries);
void interrupts_log_last_vblank_irqctx(const char* label);
// The gate's last reason: 0x100 delivering, 0x201 nested, 0x202 cooldown,
// 0x203 IEc clear, 0x204 not enabled, 0 nothing pending.
uint32_t psx_interrupt_gate_reason(void);
// Per line 0-9, 10 for lines 10 and up, 11 for no enabled line pending.
void psx_interrupt_line_stats(int line, uint64_t* deliveries, uint64_t* cycles);

// Delivery accounting, indexed as above (vblank, gpu, cdrom, dma, tmr0-2,
// sio0, sio1, spu, lightpen, sw): handlers entered and guest cycles spent.
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_cycles_total;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;

// One interrupt delivery, written at entry and completed at the handler's
// exit; record seq lives at slot seq % PSX_IRQCTX_RING.
typedef struct PsxIrqCtxRecord {
    uint64_t seq, entry_cycle;
    uint32_t frame, istat, imask, sr, watched_word, cd_dma, vblank, dma_depth, resume_pc, epc;
    uint32_t pc_after, reason, same_thread, restored;
    uint32_t v0_after, v0_saved, v1_after, v1_saved, ra_after, ra_saved;
    uint32_t restore_count, sp, pump_site;
    uint64_t exit_cycle;
} PsxIrqCtxRecord;
#define PSX_IRQCTX_RING 4096u
extern PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
extern uint64_t g_irqctx_seq;

// Leaves the running handler through its jump point; never returns.
[[noreturn]] void psx_exception_longjmp(void);
// On the fiber that owns the running handler: performs an escape that another
// fiber handed over (returns when there is none).
void psx_exception_take_pending_escape(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);

#ifdef __cplusplus
}
#endif
