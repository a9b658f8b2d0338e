// Render-pass services that the machine core consults on register reads.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a mod render pass re-runs guest code.
extern int g_psx_render_pass_active;
int render_pass_mmio_read_allowed(uint32_t addr, int width);

#ifdef __cplusplus
}
#endif
