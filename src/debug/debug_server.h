// Debug server: a loopback TCP service that takes one request line per
// connection and runs it on the emulation thread at the next poll point.
// It serves trusted local scripts (debug/debug_server_bounds.h has what a
// client may reach).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <stdio.h>

#include "exec/abi/cpu_state.h"
#include "core/debug_hooks.h"  // the hooks table app fills with the functions below

#ifdef __cplusplus
extern "C" {
#endif

// Start policy.
int debug_server_requested(void);
void debug_server_apply_request(uint16_t port);
void debug_server_init(int port);
void debug_server_shutdown(void);

// Runs one request line (without its newline, at most 8191 bytes) as a
// poll does and returns the reply lines, valid until the next request.
// Emulation thread only; tests and the fuzz target call it directly.
const char* debug_server_run_line(const char* line);

// Reply operations: valid only inside a command handler.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send_ok(int id);
void send_error(int id, const char* error);
void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words,
                       size_t count);

// Request field readers.
char* json_get_str(const char* line, const char* key, char* out, size_t size);
long json_get_int(const char* line, const char* key, long def);
uint32_t hex_to_u32(const char* text);
// A field read by json_get_str (32 bytes) then hex_to_u32; 0 when absent.
int json_get_hex(const char* line, const char* key, uint32_t* out);
uint32_t json_get_hex_or(const char* line, const char* key, uint32_t def);
// A field read by json_get_str (32 bytes) then as an unsigned number with a
// C-style base prefix; 0 when absent.
int json_get_num(const char* line, const char* key, uint64_t* out);

// Whether the debug server is requested (0 or 1); the environment may
// override it when start-up applies the request.
void debug_server_request(int flag);

// Serves pending debug requests on the calling (emulation) thread.
void debug_server_poll(void);
// Once per emulated frame: records the frame in the history and advances
// s_frame_count (the argument is ignored).
void debug_server_record_frame(int ignored);
// After a savestate load: restarts an input route that waits for a load and
// applies an armed fingerprint reset.
void debug_server_note_savestate_loaded(void);
// Every dirty-RAM dispatch target: drives the cycle watch; 1 when the dirty
// break fired for this target (its state is then captured), else 0.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// A watched RAM word read (the machine reaches it through
// debug_server_trace_ram_read_watch while g_ram_read_watch_active is set).
void frame_history_ram_read_watch(uint32_t phys, uint32_t value);

// Listening status and send statistics.
void debug_server_get_status(int* listening, int* port, int* last_error);
uint64_t debug_server_get_tcp_stall_ms(void);
// Replies that could not be sent whole (the client stopped reading or left).
uint64_t debug_server_get_tcp_clients_dropped(void);

// Unknown-dispatch ring and call-entry profile.
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
UnknownDispatchEntry crash_trace_unknown_get(uint64_t n);
int ce_profile_json(char* buffer, size_t size);

// Device trace ring: one note per interrupt raise (line or source, detail).
void device_trace_note(uint32_t source, uint32_t detail);
// Parity trace: a watched store, one dispatch while armed (reader reads guest
// words), and one record (kind 3 = thread switch).
void parity_trace_note_write(uint32_t phys, int width, uint32_t pc);
void parity_trace_record_dispatch(CPUState* cpu, uint32_t target, ParityReadFn reader);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t tcb,
                         PsxParityReadFn read, CPUState* cpu);

// Freeze-dump writers: each writes its ring as a JSON array (at most `limit`
// entries) to the stream.
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t limit);
// The DMA trace as one JSON object (at most `limit` entries).
void debug_server_freeze_dump_dma_trace_json(FILE* f, uint32_t limit);
// The recorded frame's accesses as JSON lines; RAM accesses only at the
// watched addresses (count 0..32; more, or a null file or list, writes nothing).
void debug_server_dump_watched_writes(FILE* f, const uint32_t* addresses, uint32_t count);

// Debug input override: the button words forced on port 1 / port 2, or -1,
// and whether port 1 is overridden.
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
bool debug_server_input_override_active(void);

// Hooks other subsystems call (debug_guest_ra: core/debug_hooks.h).
uint32_t debug_guest_sp(void);
void debug_server_log_call_entry_fn(uint32_t addr);
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
uint64_t debug_server_get_tcp_drops(void);
int debug_server_is_connected(void);
void debug_server_wait_if_paused(int x);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);
void debug_server_trace_write_check(void);
void debug_server_check_watchpoints(void);

// Ports 3..8 by index 2..7: the forced button word or -1.
int debug_server_get_input_override_extra(int index);
// 1 and the port-1 stick bytes lx, ly, rx, ry while forced, else 0.
int debug_server_get_axis_override(uint8_t out[4]);
// 1 and the synthetic host gamepad while active (outputs optional), else 0.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override(void);
// Index 0 or 1: -1 automatic, 0 unplugged, 1 plugged.
int debug_server_get_pad_connected_override(int index);
int debug_server_turbo_enabled(void);
// 1 and the forced trigger values while set, else 0 (outputs unchanged).
int debug_server_get_trigger_override(int* left, int* right);
#ifdef __cplusplus
}

// A command handler: request id and the whole request line.
using DebugCommandFn = void (*)(int id, const char* line);
struct DebugCommand {
    const char* name;
    DebugCommandFn handler;
};
// The command table, ended by an entry whose name is null.
extern const DebugCommand _s_commands[];
// Finds a command by exact name; null when there is none.
DebugCommandFn debug_server_find_command(const char* name);

// Seconds the I/O thread gives a request to be taken by the emulation thread
// before it answers "emu busy or frozen" (30); tests shorten it.
void debug_server_set_busy_waits(int waits);
#endif
