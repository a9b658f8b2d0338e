// Least widescreen sites: no list is set and the margin is 0, so every
// query answers "not a site" and every helper gives the console result.
#include "exec/ws_sites.h"

extern "C" {
int psx_ws_sites_active(void) { return 0; }
int32_t psx_ws_x_margin(void) { return 0; }
int32_t psx_ws_activation_margin(void) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
int psx_ws_is_cull_screen_x_site(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_local_viewport_width_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_sxy_cull_sites_exist(void) { return 0; }
int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_aspect_cone_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_cull_packed_x_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t, uint32_t, PsxWsFoldFn) { return 0; }
int psx_ws_func_has_screen_cull(const uint32_t*, uint32_t) { return 0; }
int psx_ws_cull_bltz_at(const uint32_t*, uint32_t, uint32_t) { return 0; }
int psx_ws_cull_bltz(uint32_t v) { return int32_t(v) < 0; }
int psx_ws_cull_bgez(uint32_t v) { return int32_t(v) >= 0; }
int psx_ws_cull_bltz_hi(uint32_t v) { return int32_t(v) < 0; }
int psx_ws_cull_slti(uint32_t v, uint32_t imm) { return int32_t(v) < int32_t(imm); }
int psx_ws_cull_slti_lower(uint32_t v, uint32_t imm) { return int32_t(v) < int32_t(int16_t(imm)); }
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) { return uint32_t(int32_t(int16_t(v))) < imm; }
int psx_ws_cull_sltu_band(uint32_t v, uint32_t bound) { return v < bound; }
int psx_ws_cull_vxrange(uint32_t v, uint32_t imm) { return uint32_t(v & 0xFFFFu) < uint32_t(int32_t(int16_t(imm))); }
uint32_t psx_ws_cull_lui_hi(uint32_t imm) { return uint32_t(int32_t(int16_t(imm))) << 16; }
uint32_t psx_ws_screen_x_bound(uint32_t v) { return v; }
uint32_t psx_ws_player_x_bound(uint32_t v) { return v; }
uint32_t psx_ws_depth_bound(uint32_t v) { return v; }
uint32_t psx_ws_plane_nx(uint32_t v) { return v; }
uint32_t psx_ws_xclip_bound(uint32_t v) { return v; }
uint32_t psx_ws_local_viewport_width(uint32_t v) { return v; }
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex) { return other & vertex; }
uint32_t psx_ws_backdrop_x(uint32_t v) { return v; }
int psx_ws_masked_reject(uint32_t flag, uint32_t) { return flag != 0; }
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t) { return vanilla; }
int32_t psx_ws_cull_scale(int32_t operand, int32_t) { return operand; }
int psx_ws_aspect_cone_result(uint32_t, int vanilla, uint32_t, int32_t, int32_t, int32_t) { return vanilla; }
int32_t psx_ws_angle_widen(int32_t angle) { return angle; }
int psx_ws_backdrop_preload(void) { return 0; }
uint32_t psx_ws_backdrop_value(uint32_t operand, int, uint32_t) { return operand; }
void psx_ws_backdrop_ring_note(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                               uint32_t) {}
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
}
