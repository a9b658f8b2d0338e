// Least overlay-loader report: no overlay library is loaded, counted or
// captured yet, the auto-compiler is not degraded, compiled code keeps no
// recent-function ring and no dirty block is logged.
#include <cstring>
#include <initializer_list>

#include "exec/abi/report_globals.h"
#include "core/overlay_report.h"

extern "C" {
uint32_t g_psx_recent_fn[PSX_RECENT_FN_RING] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
}

DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* zero, uint64_t* native,
                                 uint64_t* interp, uint64_t* stale_blocked, uint64_t* extra_a, uint64_t* extra_b,
                                 uint64_t* extra_c, uint64_t* extra_d, int* revalidations) {
    for (uint32_t* p : {loads, invalidations, zero})
        if (p) *p = 0;
    for (uint64_t* p : {native, interp, stale_blocked, extra_a, extra_b, extra_c, extra_d})
        if (p) *p = 0;
    if (revalidations) *revalidations = 0;
}
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* interp) {
    if (native) *native = 0;
    if (interp) *interp = 0;
}
void overlay_loader_get_miss_reasons(uint64_t* above_kernel, uint64_t* kernel) {
    if (above_kernel) std::memset(above_kernel, 0, 13 * sizeof(uint64_t));
    if (kernel) std::memset(kernel, 0, 13 * sizeof(uint64_t));
}
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* name, size_t name_size,
                               char* name2, size_t name2_size, uint32_t*, size_t, size_t* addr_count,
                               uint32_t* last_crc, int* last_file_found) {
    for (int* p : {active, valid_count, regions_checked, last_file_found})
        if (p) *p = 0;
    if (name && name_size) name[0] = 0;
    if (name2 && name2_size) name2[0] = 0;
    if (addr_count) *addr_count = 0;
    if (last_crc) *last_crc = 0;
}
int overlay_loader_load_frozen(void) { return 0; }
uint32_t overlay_loader_registered_count(void) { return 0; }
const char* autocompile_degraded_reason(void) { return nullptr; }
int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    buffer[0] = 0;
    return -1;
}
