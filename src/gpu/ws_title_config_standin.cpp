// Least widescreen draw-time and background options: the HUD, backdrop-fill,
// textured-edge and 2D-background services that would use them are not
// built, so the setters only note what they were given.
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

void gpu_ws_bg2d_configure(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                           uint32_t h) {
    note(__func__, {a, b, c, d, e, f, g, h});
}
void gpu_ws_set_nw_hud_corners(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) { note(__func__, {lo, hi}); }
void gpu_ws_set_nw_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_flat_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_phase_backdrop(int on) { note(__func__, {on}); }
void gpu_ws_set_nw_textured_edges(int on, int scale) { note(__func__, {on, scale}); }
