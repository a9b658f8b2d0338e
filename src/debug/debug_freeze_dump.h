// Debug-server services read by the run report, the freeze dump and the
// fatal halt: listening status, send statistics and the freeze-dump writers
// of the trace rings.
#pragma once
#include <stdint.h>
#include <cstdio>

#include "debug/debug_server.h"  // status and send statistics
#include "debug/diag_rings.h"    // call-entry profile, unknown-dispatch ring

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif
