// Dynamic resolution set-up.
#include "host/dynres.h"

#include <cstdio>
#include <cstdlib>

#include "host/internal_resolution.h"
#include "host/present.h"
#include "host/scale_renderer.h"

namespace {
bool g_enabled = false;

// PSX_DYNRES: -1 when unset, else its integer.
int dynres_wanted_setting() {
    const char* e = std::getenv("PSX_DYNRES");
    return e && *e ? std::atoi(e) : -1;
}
}  // namespace

int dynres_enabled() { return g_enabled ? 1 : 0; }

void dynres_setup() {
    g_enabled = false;
    const int ceiling = g_present_backends.gl_active ? scale_renderer()->dynres_ceiling() : 1;
    if (ceiling > 1) return;
    const int e = dynres_wanted_setting();
    if ((e < 0 ? g_ir.display : e) && g_present_backends.gl_active)
        std::printf("kestrix: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                    "window, or dual raster)\n");
}

void dynres_after_resolution_change(int old_display) {
    int e = dynres_wanted_setting();
    if (e < 0) e = g_ir.display;
    if (!e) {
        g_enabled = false;
        return;
    }
    if (old_display && g_enabled) return;
    dynres_setup();
    if (!g_enabled && g_present_backends.gl_active && scale_renderer()->dynres_ceiling() >= 2) g_enabled = true;
}
