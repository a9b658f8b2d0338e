// Debug-server services read by the run report, the freeze dump and the
// fatal halt: listening status, send statistics and the freeze-dump writers
// of the trace rings.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <cstdio>

#ifdef __cplusplus
extern "C" {
#endif

// Listening status and send statistics.
void debug_server_get_status(int* listening, int* port, int* last_error);
uint64_t debug_server_get_tcp_stall_ms(void);
// Replies that could not be sent whole (the client stopped reading or left).
uint64_t debug_server_get_tcp_clients_dropped(void);

// Unknown-dispatch ring and call-entry profile.
typedef struct UnknownDispatchEntry {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
} UnknownDispatchEntry;
uint64_t crash_trace_unknown_seq_get(void);
UnknownDispatchEntry crash_trace_unknown_get(uint64_t n);
int ce_profile_json(char* buffer, size_t size);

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

#ifdef __cplusplus
}
#endif
