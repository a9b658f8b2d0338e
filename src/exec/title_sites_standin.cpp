// Load acceleration, the draw-distance clamp and mod immediates are not built
// yet: the sites are counted and otherwise unused.
#include "exec/title_sites.h"

namespace {
int s_horizon = 0, s_extra = 0, s_clamp = 0, s_imm = 0;
}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t) { ++s_horizon; }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) { ++s_extra; }
int psx_vsync_query_hle_event_horizon_count() { return s_horizon; }
int psx_vsync_query_hle_extra_event_horizon_count() { return s_extra; }
void psx_draw_distance_set_clamp_sites(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, int n) {
    s_clamp = n < 0 ? 0 : n;
}
int psx_draw_distance_clamp_site_count() { return s_clamp; }
void psx_mod_immediate_set_sites(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, const uint16_t*,
                                 int n) {
    s_imm = n < 0 ? 0 : n;
}
int psx_mod_immediate_site_count() { return s_imm; }
