// Least widescreen services: no widescreen presentation, nothing tagged, no
// host arenas; resets and notes have no state to act on.
#include "gpu/gpu_ws.h"

void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43() { return 1; }
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_precise_nclip_enabled() { return 0; }

void gpu_ws_detector_reset() {}
void gpu_ws_reset_start_values() {}
int gpu_ws_mode() { return 0; }
void gpu_ws_note_display_off() {}
void ws_nw_sync_target() {}
int ws_local_viewport_layout(int*, int*, int*) { return 0; }
void gpu_ws_tag_tables_clear() {}
int ws_tagged_world_primitive() { return 0; }
int gpu_ws_bg_arena(uint32_t*, uint32_t*) { return 0; }
int gpu_ws_command_bookkeeping(uint32_t) { return 1; }
