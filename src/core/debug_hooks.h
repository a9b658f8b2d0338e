// Debug-server services that the machine core reports to or reads.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "core/frame_counter.h"

#ifdef __cplusplus
extern "C" {
#endif

// The running CPU state, or null when unknown.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);

// Guest context kept by compiled code and the runtime.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
// The guest return-address register of the registered CPU (0 without one).
uint32_t debug_guest_ra(void);

extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, int width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, int width);
// Device trace ring: one note per interrupt raise (line or source, detail).
void device_trace_note(uint32_t source, uint32_t detail);

// Non-zero while the parity trace watches any word; mirrors parity_trace_is_armed.
extern int g_parity_trace_armed;
int parity_trace_is_armed(void);
void parity_trace_note_write(uint32_t phys, int width, uint32_t pc);
// Records one dispatch while armed; reader reads guest words.
typedef uint32_t (*ParityReadFn)(CPUState* cpu, uint32_t address);
void parity_trace_record_dispatch(CPUState* cpu, uint32_t target, ParityReadFn reader);

// After a savestate load: restarts an input route that waits for a load and
// applies an armed fingerprint reset.
void debug_server_note_savestate_loaded(void);
// Once per emulated frame: records the frame in the debug server's history
// and advances s_frame_count (the argument is ignored).
void debug_server_record_frame(int ignored);
// Every dirty-RAM dispatch target: drives the cycle watch; 1 when the dirty
// break fired for this target (its state is then captured), else 0.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);

// Serves pending debug requests on the calling (emulation) thread.
void debug_server_poll(void);
// Serial-port register writes as the debug server sees them (width in bytes).
void debug_server_log_sio_write(uint32_t address, uint32_t value, int width);
// Guest thread and restore events for the debug server's trace rings.
void debug_server_log_thread_event(int event, const CPUState* cpu, uint32_t tcb_a, uint32_t tcb_b,
                                   uint32_t pc);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t value);
// Dispatch ring of the crash trace: total entries and the entry at a sequence.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);
// Unknown-dispatch ring.
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
typedef uint32_t (*PsxParityReadFn)(CPUState* cpu, uint32_t addr);
// Parity trace record (kind 3 = thread switch).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t tcb,
                         PsxParityReadFn read, CPUState* cpu);

#ifdef __cplusplus
}
#endif
