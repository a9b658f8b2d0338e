// Least render passes: none ever runs, so every register read is allowed.
#include "core/render_pass.h"

extern "C" {
int g_psx_render_pass_active = 0;
int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int psx_mod_local_view_scope(void) { return 0; }
}

void render_pass_reset_session() {}
