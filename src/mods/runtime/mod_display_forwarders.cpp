// The display and widescreen services of plugins: each hands its arguments
// to the GPU's widescreen code and gives back its result.
#include "exec/abi/psx_mod_gpu.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"

extern "C" {

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int enable, int anchor) { gpu_ws_set_manual_view_anchor(enable, anchor); }
int psx_mod_tag_hud_primitive(uint32_t packet, int anchor_side) { return gpu_ws_tag_hud_primitive(packet, anchor_side); }
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor) {
    gpu_ws_tag_hud_prim_projected(packet, anchor);
}
int psx_mod_tag_world_primitive(uint32_t packet, int flag) { return gpu_ws_tag_world_primitive(packet, flag); }
// The GPU's mask and feedback tags take no argument beyond the packet.
void psx_mod_tag_screen_mask_quad(uint32_t packet, int) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int edge) { gpu_ws_tag_reveal_edge_quad(packet, edge); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, int, float radius_factor) {
    gpu_ws_tag_radial_screen_mask_quad(packet, radius_factor);
}
void psx_mod_tag_feedback_rect(uint32_t packet, int) { gpu_ws_tag_feedback_rect(packet); }
void psx_mod_set_gte_sxy_tracking(int enable) { gpu_ws_set_gte_sxy_tracking(enable); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

uint32_t psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return uint32_t(info.width);
}

uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return uint32_t(info.height);
}

}  // extern "C"
