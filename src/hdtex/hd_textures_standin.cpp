// Least HD texture session: no pack is installed and nothing is dumped, so
// the session is never active and takes no reports.
#include "gpu/hd_textures.h"

int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(int) {}
void gpu_hd_textures_restage() {}
void gpu_hd_textures_observe_draw(int, int, int, const int32_t*, uint32_t, int) {}
