/* VSync-query high-level emulation: one configured VSync polling routine of
   the title run natively with the timing and effects that executing it
   would have, fast-forwarding to the next device event while a CD-ROM load
   is in progress and a listed caller polls. Compiled code calls
   psx_vsync_query_hle_try at the routine's entry. Emulation thread only. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_HLE_SITE_CAP 48

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
/* 1 when pc is the configured routine and the call was completed here
   (cpu->pc then holds the caller's ra); 0 to run the guest code. */
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
/* Polling callers (their return addresses): 0, a repeat or a 49th is ignored. */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc);
int psx_vsync_query_hle_event_horizon_count(void);
int psx_vsync_query_hle_extra_event_horizon_count(void);
/* Primary plus extra fast-forward hits and cycles; null outputs are skipped. */
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
/* The switches and counters as JSON members without braces; returns the
   length written (the text is cut to fit size). */
int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
/* Test seam: statistics, switches, lists and configuration back to start. */
void psx_vsync_query_hle_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
