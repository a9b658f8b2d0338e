// Syscalls and traps of the guest kernel (the entry points themselves are in
// exec/abi/machine_entry.h). Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"

#ifdef __cplusplus
extern "C" {
#endif

// Why a handler left cpu->pc at 0: 1 thread change to the current thread
// (fiber mode), 2 a fiber switch came back, 3 a critical-section syscall,
// 4 a survived unknown dispatch or a dispatch to 0, 0 the thread fiber entry.
extern uint32_t g_pc0_reason;

// Writes the message and a newline to psx_crash.txt, then halts.
[[noreturn]] void trap_crash(const char* message);
void psx_save_critical_context(CPUState* cpu, uint32_t resume_pc, int mode);
void psx_load_value_commit(CPUState* cpu);
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
void psx_break_guest_vector_stats(uint32_t out[3]);
uint32_t traps_parity_rw(CPUState* cpu, uint32_t addr);
int psx_guest_syscalls_active(void);
void psx_bail_ledger_top(uint32_t* ret_addr, uint32_t* wild_pc, uint32_t* site_sp,
                         uint32_t* guest_sp, uint64_t* count, uint32_t* distinct);
// Clears the bail ledger and the trip-wire (boot).
void psx_traps_reset(void);
// The latched trip-wire: 1 with its site, PC and previous ra, else 0.
int psx_ra_tripwire_get(uint32_t* site, uint32_t* pc, uint32_t* prev_ra);
uint64_t psx_unknown_dispatch_sentinel_reaches(void);

#ifdef __cplusplus
}
#endif
