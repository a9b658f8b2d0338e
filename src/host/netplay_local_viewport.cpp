// The title's local-viewport aspect for a match: one player's part of a
// shared wide picture, at the display aspect the title asks for.
// Main thread, before the run or between matches.
#include <cstdio>

#include "gpu/gpu_ws.h"
#include "host/host_boot.h"
#include "host/host_settings.h"
#include "host/mod_services.h"
#include "net/netplay_services.h"

namespace {
int s_on = 0;
int s_mode = 0;
}  // namespace

void netplay_local_viewport_configure(int on, int mode) {
    s_on = on ? 1 : 0;
    s_mode = mode;
}

void apply_netplay_local_viewport_aspect(int active) {
    if (!active || !s_on || s_mode == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (s_mode) {
        case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
        case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
        case 3:
            psx_mod_set_fixed_display_aspect(16, 9);
            psx_mod_set_adaptive_display_aspect(21, 9);
            break;
        case 4: {
            const bool wide = g_host_settings.aspect_w * 9 == g_host_settings.aspect_h * 21;
            psx_mod_set_fixed_display_aspect(wide ? 21 : 16, 9);
            break;
        }
        default: break;
    }
    std::fflush(stdout);
}
