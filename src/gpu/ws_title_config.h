// The title's widescreen configuration as start-up hands it to the GPU front
// end (and the GTE's dome sites and projection scale). Lists of records come
// as parallel arrays of their fields with a count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KestrixV4 {
struct WidescreenAspectCone;
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_full_2d(int on);
// Wide 2D-background layout (the hook sites are placed by the didezoiler).
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int count);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_percent);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                    const uint32_t* range, int range_count);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int edge_width);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results,
                                int count);
// Per site: vertex_counts[i] ANDs that consume a vertex register each
// (address, word, register; flattened in order), then the one branch that
// tests the folded result (fold address and word).
void gpu_ws_set_sxy_cull_sites(const int32_t* vertex_counts, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_expected, const uint32_t* vertex_regs,
                               const uint32_t* fold_addresses, const uint32_t* fold_expected, int count);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                    int count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int count);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_aspect_cone(const KestrixV4::WidescreenAspectCone& cone);
void gpu_ws_set_auto_hooks(int screen_x, int backdrop);
void gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count);
void gpu_ws_set_cull_imms(const uint32_t* width_imms, int width_count, const uint32_t* height_imms,
                          int height_count);
// Backdrop X store sites (at most 16). The unsquash functions concern
// compiled code only.
void psx_ws_set_backdrop_sites(const uint32_t* x_sites, int x_count, const uint32_t* unsquash_funcs,
                               int unsquash_count);

// GTE: the dome call sites, and the title's projection (field-of-view) scale
// read from its game.toml (1.0 when it names none or cannot be read).
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
double psx_projection_scale_load_config(const char* game_toml_path);
