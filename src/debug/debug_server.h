// Debug server: a loopback TCP service that takes one request line per
// connection and runs it on the emulation thread at the next poll point.
// It serves trusted local scripts (debug/debug_server_bounds.h has what a
// client may reach).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "core/debug_freeze_dump.h"  // status, send statistics and the rings the freeze dump reads
#include "mods/mod_host_requests.h"   // debug_server_request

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

// Hooks other subsystems call (debug_guest_ra: core/debug_hooks.h).
uint32_t debug_guest_sp(void);
extern uint32_t g_psx_last_fn_entry;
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

// Debug input override queries (the port-1 and port-2 words, and whether
// port 1 is overridden, are declared with the input routes in
// state/session_services.h). Ports 3..8 by index 2..7: the word or -1.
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
