// Debug-server services read by the run report, the freeze dump and the
// fatal halt: listening status, send statistics and the freeze-dump writers
// of the trace rings.
#pragma once
#include <stdint.h>
#include <cstdio>

#ifdef __cplusplus
extern "C" {
#endif

// Listening flag (1 while the listening socket is open), port and a third
// value; each pointer may be null.
void debug_server_get_status(int* listening, int* port, int* third);
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_clients_dropped(void);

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

// Call-entry profile fragment; returns its length (0: nothing).
int ce_profile_json(char* buffer, int size);

#ifdef __cplusplus
}
#endif
