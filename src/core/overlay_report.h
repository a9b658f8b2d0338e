// Overlay-loader, auto-compiler and dirty-block facts that the run report
// reads.
#pragma once
#include <cstddef>
#include <cstdint>

// Every pointer may be null: libraries loaded, candidates taken out, 0,
// native dispatches, declined dispatches (all miss reasons), invalidations,
// store pc, address and length of the last self-modification blacklisting,
// libraries loaded again, reloads.
void overlay_loader_get_counters(uint32_t* loads, uint32_t* takeouts, uint32_t* zero, uint64_t* native,
                                 uint64_t* misses, uint64_t* invalidations, uint64_t* store_pc, uint64_t* store_addr,
                                 uint64_t* store_len, uint64_t* loads_again, int* reloads);
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* interp);
// 13 counters each, in the order of psx_interp_miss_reason_name.
void overlay_loader_get_miss_reasons(uint64_t* above_kernel, uint64_t* kernel);
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* name, size_t name_size,
                               char* name2, size_t name2_size, uint32_t* addrs, size_t addr_cap,
                               size_t* addr_count, uint32_t* last_crc, int* last_file_found);
int overlay_loader_load_frozen(void);
uint32_t overlay_loader_registered_count(void);
// The auto-compiler's degraded-mode reason, or null.
const char* autocompile_degraded_reason(void);
// Capture-queue fragment: length, or -1.
int overlay_capture_queue_report_json(char* buffer, int size);

// One-entry log of the last dirty block and its sequence count.
struct DirtyRamBlockLog {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
