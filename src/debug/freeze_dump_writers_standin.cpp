// Least freeze-dump writers: the trace rings are not kept yet, so each ring
// is written as an empty array.
#include "core/debug_freeze_dump.h"

extern "C" {
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t) { std::fputs("[]", f); }
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t) { std::fputs("[]", f); }
}
