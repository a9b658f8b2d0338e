// What the machine and the levels above it report to the debug server, and
// the guest context it keeps for it. The debug server sits above them all,
// so every call into it goes through the DebugHooks table, which app fills
// at start-up; until then each slot answers as a program without a debug
// server would.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "exec/abi/cpu_state.h"
#include "core/frame_counter.h"  // exec/abi/psx_abi.h: g_debug_current_func_addr, g_ram_read_watch_active

#ifdef __cplusplus
extern "C" {
#endif

// The running CPU state, or null when unknown.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);

// Guest context kept by compiled code and the runtime (with
// g_debug_current_func_addr and g_psx_last_fn_entry, core/exec_services.h).
extern uint32_t g_debug_last_store_pc;
// The guest function entered last, as a call-entry hook reports it.
void psx_last_fn_entry_set(uint32_t addr);
// A boot starts outside any guest function, call unit or dispatch.
void psx_call_context_reset(void);
// The guest return-address register of the registered CPU (0 without one).
uint32_t debug_guest_ra(void);

// While g_ram_read_watch_active is set, every RAM word read goes to
// debug_server_trace_ram_read_watch (both in exec/abi/psx_abi.h).
void ram_read_watch_set_active(int on);

// Non-zero while whoever installed the register-access traces wants them;
// until then register accesses make no call into the table.
extern int g_debug_mmio_trace;

// Non-zero while the parity trace watches any word.
extern int g_parity_trace_armed;
int parity_trace_is_armed(void);
// Arms or disarms it; the store paths' watch word follows.
void parity_trace_set_armed(int on);
// Reads a guest word for the parity trace.
typedef uint32_t (*ParityReadFn)(CPUState* cpu, uint32_t address);
typedef ParityReadFn PsxParityReadFn;

// Dispatch ring of the crash trace: total entries and the entry at a
// sequence. The dispatcher records none yet, so the ring stays empty.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);

// One entry of the unknown-dispatch ring.
typedef struct UnknownDispatchEntry {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
} UnknownDispatchEntry;

// Writes one trace ring as a JSON array of at most `limit` entries.
typedef void (*DebugRingJsonFn)(FILE* f, uint32_t limit);

typedef struct DebugHooks {
    // Serves pending debug requests on the calling (emulation) thread.
    void (*poll)(void);

    // Machine events. RAM reads come only while g_ram_read_watch_active is
    // set, register accesses only while g_debug_mmio_trace is, parity notes
    // only while g_parity_trace_armed is set.
    void (*trace_ram_read_watch)(uint32_t phys, uint32_t value);
    void (*trace_mmio_read)(uint32_t addr, uint32_t value, int width);
    void (*trace_mmio_write)(uint32_t addr, uint32_t value, int width);
    // Serial-port register writes (width in bytes).
    void (*log_sio_write)(uint32_t address, uint32_t value, int width);
    // Guest thread and restore events for the trace rings.
    void (*log_thread_event)(int event, const CPUState* cpu, uint32_t tcb_a, uint32_t tcb_b, uint32_t pc);
    void (*log_restore_event)(int kind, uint32_t pc, uint32_t value);
    // Compiled-module probes.
    void (*log_probe)(void);
    void (*trace_dispatch)(void);
    // Device trace ring: one note per interrupt raise (line or source, detail).
    void (*device_trace_note)(uint32_t source, uint32_t detail);
    void (*parity_trace_note_write)(uint32_t phys, int width, uint32_t pc);
    // Records one dispatch; reader reads guest words.
    void (*parity_trace_record_dispatch)(CPUState* cpu, uint32_t target, ParityReadFn reader);
    // Parity trace record (kind 3 = thread switch).
    void (*parity_trace_record)(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t tcb,
                                PsxParityReadFn read, CPUState* cpu);
    // Unknown-dispatch ring.
    void (*unknown_dispatch_record)(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
    // Every dirty-RAM dispatch target: 1 when the dirty break fired for it.
    int (*dirty_break_maybe_pause)(uint32_t target, CPUState* cpu);

    // What the run report, the freeze dump and the fatal halt read: the
    // listening status (any output may be null), send statistics, the
    // unknown-dispatch ring, the call-entry profile and the trace rings.
    void (*get_status)(int* listening, int* port, int* last_error);
    uint64_t (*tcp_stall_ms)(void);
    // Replies that could not be sent whole (the client stopped reading or left).
    uint64_t (*tcp_clients_dropped)(void);
    uint64_t (*unknown_seq_get)(void);
    UnknownDispatchEntry (*unknown_get)(uint64_t n);
    // Writes the call-entry profile as JSON; the length written.
    int (*ce_profile_json)(char* buffer, size_t size);
    DebugRingJsonFn freeze_dump_wtrace_all_json;
    DebugRingJsonFn freeze_dump_wtrace_json;
    DebugRingJsonFn freeze_dump_frame_history_json;
    DebugRingJsonFn freeze_dump_sio_pc_json;
    DebugRingJsonFn freeze_dump_thread_trace_json;
    DebugRingJsonFn freeze_dump_restore_trace_json;
    DebugRingJsonFn freeze_dump_fn_entry_json;
    DebugRingJsonFn freeze_dump_dirty_block_json;

    // Once per emulated frame: records the frame and advances s_frame_count
    // (the argument is ignored). Without a debug server it only advances it.
    void (*record_frame)(int ignored);
    // After a savestate load: restarts an input route that waits for a load
    // and applies an armed fingerprint reset.
    void (*note_savestate_loaded)(void);
    // Button words a debug client forces on port 1 / port 2, or -1; whether
    // port 1 is overridden.
    int (*get_input_override)(void);
    int (*get_input_override_port2)(void);
    bool (*input_override_active)(void);
    // Whether the debug server is requested (0 or 1); the environment may
    // override it when start-up applies the request.
    void (*request)(int flag);
} DebugHooks;

// The table in use; never null.
extern const DebugHooks* g_debug_hooks;
const DebugHooks* debug_hooks_defaults(void);
// Installs a table; null restores the defaults.
void debug_hooks_set(const DebugHooks* hooks);

#ifdef __cplusplus
}
#endif
