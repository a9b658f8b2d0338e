// Least widescreen services: no widescreen presentation, nothing tagged.
#include "gpu/gpu_ws.h"

void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43() { return 1; }
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_precise_nclip_enabled() { return 0; }
int gpu_render_projective_enabled() { return 0; }
