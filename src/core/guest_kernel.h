// The high-level guest kernel: thread control blocks in guest RAM, the run
// loop that dispatches the current thread and catches every escape, and the
// fiber mode that runs each guest thread on a host fiber of its own.
// Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"

#define PSX_TCB_SIZE 192u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_FREE 0x1000u
#define PSX_HOST_THREADS_MAX 32
#define PSX_SCHEDULER_SECTION_BYTES 16u

#ifdef __cplusplus
extern "C" {
#endif

// Run-loop escape codes.
enum {
    PSX_ESC_NONE = 0,
    PSX_ESC_THREAD_SWITCH = 1,
    PSX_ESC_RESUME_AT = 2,
    PSX_ESC_STOP = 3,
    PSX_ESC_LOBBY = 4,
    PSX_ESC_FATAL = 5,
};

// Guest thread context saves (op 0) and restores (op non-zero); record n at
// slot n % PSX_THREAD_CTX_RING.
typedef struct PsxThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t op;
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
} PsxThreadCtxRecord;
#define PSX_THREAD_CTX_RING 256u
extern PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_CTX_RING];
extern uint64_t g_thread_ctx_ring_seq;

void psx_scheduler_run(CPUState* cpu);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb);
int psx_is_dispatchable(uint32_t pc);
int psx_scheduler_can_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_arm_resume(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t entry_epc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
int psx_hle_scheduler_enabled(void);
void psx_hle_scheduler_set_default(int on);
void psx_changethread_in_handler_stats(uint32_t out[6]);
// Escapes to the run loop with a code and the TCB a switch went to.
[[noreturn]] void psx_scheduler_escape(uint32_t code, uint32_t target_tcb);
int psx_scheduler_running(void);
uint32_t psx_scheduler_escape_code(void);

// Scheduler savestate section: the return TCB and 12 zero bytes. Validation
// accepts a TCB of 0 or one the kernel's table (0x110/0x114) names, read
// through the CPU's read callback; a read also clears the run loop's escape
// code, target, resume PC and top-level resume flag.
void psx_scheduler_snapshot_write(uint8_t* buffer, size_t size);
int psx_scheduler_snapshot_validate(const uint8_t* buffer, size_t size, CPUState* cpu);
int psx_scheduler_snapshot_read(const uint8_t* buffer, size_t size, CPUState* cpu);

// ChangeThread outside a handler (both modes); returns the syscall result.
int psx_sched_change_thread(CPUState* cpu, uint32_t new_tcb);
// A thread change that cannot be honoured: reload the current thread (inside
// a handler this leaves the handler). Returns 1.
int psx_sched_refuse(CPUState* cpu);
// Counters of ChangeThread from inside a handler.
void psx_sched_note_handler_switch(uint32_t epc, uint32_t tcb);
void psx_sched_note_handler_same_tcb(void);
void psx_sched_note_handler_rejected(void);

// Every guest dispatch of the machine core goes through here; tests install
// a table of host functions in place of the code backend.
typedef void (*PsxDispatchFn)(CPUState* cpu, uint32_t pc);
void psx_kernel_dispatch(CPUState* cpu, uint32_t pc);
void psx_kernel_set_dispatch_fn(PsxDispatchFn fn);  // null: psx_dispatch

// Host fibers.
typedef struct PsxFiber PsxFiber;
PsxFiber* psx_fiber_convert_thread(void);
PsxFiber* psx_fiber_current(void);
PsxFiber* psx_fiber_create(size_t stack_size, void (*entry)(void*), void* arg);
void psx_fiber_switch(PsxFiber* fiber);
void psx_fiber_destroy(PsxFiber* fiber);
size_t psx_fiber_stack_size(const PsxFiber* fiber);
// Stack of each guest-thread fiber in bytes (PSX_FIBER_STACK_KB).
size_t psx_thread_fiber_stack_bytes(void);

#ifdef __cplusplus
}
#endif
