/* GPU enhancement switches exported to mods. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_mod_set_render_projective(int on);
void psx_mod_set_native_wide_projection_correction(int on);
/* Accepted for compatibility; near clipping is not adjustable. */
void psx_mod_set_native_wide_near_clip(int on, float near_z);
int psx_mod_texture_banks_supported(void);

#ifdef __cplusplus
}
#endif
