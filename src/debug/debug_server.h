// Debug server: a loopback TCP service that takes one request line per
// connection and runs it on the emulation thread at the next poll point.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start policy.
void debug_server_request(int flag);
int debug_server_requested(void);
void debug_server_apply_request(uint16_t port);
void debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_get_status(int* listening, int* port, int* last_error);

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

// Hooks other subsystems call.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
extern uint32_t g_psx_last_fn_entry;
void debug_server_log_call_entry_fn(uint32_t addr);
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
uint64_t debug_server_get_tcp_stall_ms(void);
// Replies that could not be sent whole (the client stopped reading or left).
uint64_t debug_server_get_tcp_clients_dropped(void);
uint64_t debug_server_get_tcp_drops(void);
int debug_server_is_connected(void);
void debug_server_wait_if_paused(int x);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);
void debug_server_trace_write_check(void);
void debug_server_check_watchpoints(void);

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

// Number of one-second waits the I/O thread gives a pending request before
// it answers "emu busy or frozen" (30); tests shorten it.
void debug_server_set_busy_waits(int waits);
#endif
