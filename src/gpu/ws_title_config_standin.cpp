// The widescreen policy does not exist yet: its setters only note what they
// were given, so the order and values start-up hands over stay visible.
#include "gpu/ws_title_config.h"

#include <initializer_list>

namespace {
std::vector<std::string> s_calls;

void note(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        if (!first) s += ',';
        s += std::to_string(a);
        first = false;
    }
    s += ')';
    s_calls.push_back(std::move(s));
}
}  // namespace

const std::vector<std::string>& gpu_ws_config_calls() { return s_calls; }
void gpu_ws_config_calls_clear() { s_calls.clear(); }

void gpu_ws_set_local_viewport_width_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_local_viewport_native_wide(int on) { note(__func__, {on}); }
void gpu_ws_set_local_viewport_state_gate(uint32_t a, const uint32_t*, int n) { note(__func__, {a, n}); }
void gpu_ws_set_auto_ui_squash(int on) { note(__func__, {on}); }
void gpu_ws_set_auto_ui_in_place(int on) { note(__func__, {on}); }
void gpu_ws_set_auto_ui_proportional(int on) { note(__func__, {on}); }
void gpu_ws_set_full_2d(int on) { note(__func__, {on}); }
void gpu_ws_bg2d_configure(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                           uint32_t h) {
    note(__func__, {a, b, c, d, e, f, g, h});
}
void gpu_ws_set_gte_game_mode(int on) { note(__func__, {on}); }
void gpu_ws_set_precise_nclip(int on) { note(__func__, {on}); }
void gpu_ws_set_gameplay_state_gate(uint32_t a, const uint32_t*, int n) { note(__func__, {a, n}); }
void gpu_ws_set_nw_hud_corners(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) { note(__func__, {lo, hi}); }
void gpu_ws_set_nw_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_flat_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_phase_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_textured_edges(int on, int scale) { note(__func__, {on, scale}); }
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_clear_reveal(int on) { note(__func__, {on}); }
void gpu_ws_set_cull_guard_pixels(int px) { note(__func__, {px}); }
void gpu_ws_set_activation_guard_pixels(int px) { note(__func__, {px}); }
void gpu_ws_set_explicit_cull_sites(const uint32_t*, int a, const uint32_t*, int b, const uint32_t*, int c) {
    note(__func__, {a, b, c});
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_bias_lower_cull_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_negsub_cull_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_depth_cull_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_plane_nx_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_xclip_load_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_branch_cull_sites(const uint32_t*, int a, const uint32_t*, int b, const uint32_t*, int c) {
    note(__func__, {a, b, c});
}
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t*, int n, int w) { note(__func__, {n, w}); }
void gpu_ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const int32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_sxy_cull_sites(const int32_t*, const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*,
                               const uint32_t*, int n) {
    note(__func__, {n});
}
void gpu_ws_set_packed_x_sites(const uint32_t*, const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_masked_reject_sites(const uint32_t*, const uint32_t*, const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_cull_scale_sites(const uint32_t*, const uint32_t*, const int32_t*, const int32_t*, int n) {
    note(__func__, {n});
}
void gpu_ws_set_angle_sites(const uint32_t*, const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_aspect_cone(const KestrixV4::WidescreenAspectCone&) { note(__func__, {}); }
void gpu_ws_set_auto_hooks(int a, int b) { note(__func__, {a, b}); }
void gpu_ws_set_cull_screen_x_sites(const uint32_t*, int n) { note(__func__, {n}); }
void gpu_ws_set_cull_imms(const uint32_t*, int a, const uint32_t*, int b) { note(__func__, {a, b}); }
void psx_ws_set_backdrop_sites(const uint32_t*, int a, const uint32_t*, int b) { note(__func__, {a, b}); }
