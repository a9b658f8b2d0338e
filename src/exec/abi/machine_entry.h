// Entry points of the machine core that compiled code, overlays and modules
// call: interrupt checks, exception escapes, traps and the run loop's return
// TCB. C, so generated code can include it.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt checks between guest instructions. A check may run the guest's
// exception handler, and may not return when it hands the run loop another
// thread.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t hint_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
// At a branch delay slot; returns 1 when an exception was delivered.
int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t slot_addr, uint32_t branch_target,
                                    int taken, uint32_t branch_insn);
// Cheap test whether a check could deliver now.
int psx_interrupt_delivery_needed(CPUState* cpu);
// Charges one instruction issue.
void psx_cyc_step(CPUState* cpu);

// Exception escapes.
void psx_rfe_mark_escape(void);
int psx_rfe_escape_check(CPUState* cpu);
void psx_restore_state_escape(void);
uint64_t psx_exception_setjmp_epoch(void);
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);

// Traps. On return cpu->pc = 0 continues with the next instruction; any other
// value names where execution continues.
int psx_syscall(CPUState* cpu);
// The break and overflow reports halt the run.
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_arith_overflow(CPUState* cpu);
void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc);
void psx_unknown_dispatch(CPUState* cpu, uint32_t addr, uint32_t phys);
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
void psx_bail_record(uint32_t ret_addr, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);

// Guest console output: records one character; each line is printed to
// standard error as "tty: <line>" and the newest 64 KiB are kept.
void psx_guest_tty_putchar(int c);
// Copies the newest characters (at most max, oldest first) when buf is not
// null; returns the count and stores the total written so far.
uint32_t psx_guest_tty_snapshot(char* buf, uint32_t max, uint64_t* total_out);
void psx_guest_tty_reset(void);

// The TCB the run loop returns to when the dispatched thread returns.
uint32_t psx_scheduler_return_tcb(void);
void psx_scheduler_set_return_tcb(uint32_t tcb);

#ifdef __cplusplus
}
#endif
