// Least host video state: the internal scale stays at the user's default
// scale, the aspect is the title's start value, and no widescreen projection
// has been applied.
#include "host/host_video.h"

#include "host/host_settings.h"

int host_internal_scale() {
    const int s = g_host_settings.supersampling;
    return s < 1 ? 1 : s > 32 ? 32 : s;
}

void host_display_aspect(int* num, int* den) {
    if (num) *num = g_host_settings.aspect_w;
    if (den) *den = g_host_settings.aspect_h;
}

extern "C" int psx_ws_get_native_wide(void) { return g_host_settings.native_wide ? 1 : 0; }

int host_ws_projection_mode() { return -1; }
int host_ws_vsplit_default_aspect() { return 0; }
