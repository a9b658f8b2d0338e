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
/* Host draw window index (0 or 1) over [addr, addr + size) of the mod GPU-DMA
   arena: linked-list nodes there may be drawn at once. Size 0 clears the
   window. Returns 1 when set or cleared, 0 when refused. */
int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t size);
/* Widescreen scene predicates (functions without arguments returning an
   int32; null removes one): the world scene is widened gameplay; the retained
   scene answers 0 none, 1 a retained scene begins, 2 it continues. */
void psx_mod_set_world_scene_predicate(void* predicate);
void psx_mod_set_retained_scene_predicate(void* predicate);
/* Adaptive backdrop preload windows on or off. */
void psx_mod_set_adaptive_backdrop_preload(int on);
/* Native-wide NCLIP sites: branches on an NCLIP result decided from the
   native-wide sign (zero sites: BLEZ of a zero result). Invalid input is a
   plugin fault and ends the process. */
void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* words, int count);
void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int count);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word);

#ifdef __cplusplus
}
#endif
