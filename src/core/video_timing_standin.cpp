// Least video timing: the frame length follows the chosen standard; no
// VBlank edge is tracked yet and no comparison raster clock is active.
#include "core/interrupts.h"

extern "C" {
uint32_t g_psx_vblank_cycles = 564480;

int psx_video_timing_set_pal(int pal) {
    uint32_t cycles = pal ? 677376u : 564480u;
    int changed = cycles != g_psx_vblank_cycles;
    g_psx_vblank_cycles = cycles;
    return changed;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return 0; }
void interrupts_raster_gp1(uint32_t) {}
int interrupts_raster_gpu_status(uint32_t*) { return 0; }
}
