// Host video state the presenter reads: the internal scale, the display
// aspect and the widescreen projection choices.
#include "host/host_video.h"

#include <algorithm>

#include "host/host_settings.h"
#include "host/internal_resolution.h"

int host_internal_scale() { return std::clamp(g_ir.internal_scale, 1, 32); }

void host_display_aspect(int* num, int* den) {
    if (num) *num = g_host_settings.aspect_w;
    if (den) *den = g_host_settings.aspect_h;
}

extern "C" int psx_ws_get_native_wide(void) { return g_host_settings.native_wide ? 1 : 0; }

int host_ws_projection_mode() { return -1; }
int host_ws_vsplit_default_aspect() { return 0; }
