// Title sites of guest code that start-up hands to execution: load
// acceleration's VSync-query event horizons, the draw-distance clamp and the
// mod immediates.
#pragma once
#include <cstdint>

void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
int psx_vsync_query_hle_event_horizon_count();
int psx_vsync_query_hle_extra_event_horizon_count();
void psx_draw_distance_set_clamp_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* regs,
                                       const int32_t* maxima, int count);
int psx_draw_distance_clamp_site_count();
// values: `value_counts[i]` entries per site, flattened in order.
void psx_mod_immediate_set_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* groups,
                                 const int32_t* value_counts, const uint16_t* values, int count);
int psx_mod_immediate_site_count();
