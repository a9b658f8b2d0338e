// HD texture pack session: the bookkeeping the GPU's router reports to.
#pragma once
#include <cstdint>

int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(int x);
// Re-stages the replacement textures from the whole VRAM (after a state load).
void gpu_hd_textures_restage();
// rect = u_min, v_min, u_max, v_max.
void gpu_hd_textures_observe_draw(int page, int clut_x, int clut_y, const int32_t rect[4],
                                  uint32_t texture_window, int blend_enabled);
