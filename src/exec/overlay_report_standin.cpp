// Least run-report facts outside the overlay loader: compiled code keeps no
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
