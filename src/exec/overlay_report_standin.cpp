// Least run-report facts outside the overlay loader: nothing is captured
// yet, the auto-compiler is not degraded, compiled code keeps no
// recent-function ring and no dirty block is logged.
#include "exec/abi/report_globals.h"
#include "core/overlay_report.h"

extern "C" {
uint32_t g_psx_recent_fn[PSX_RECENT_FN_RING] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
}

DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;

const char* autocompile_degraded_reason(void) { return nullptr; }
int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    buffer[0] = 0;
    return -1;
}
