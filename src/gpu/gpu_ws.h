// Widescreen services of the GPU front end that the GTE reads or notifies.
#pragma once

// Scene detector: n vertices projected by RTPS (1) or RTPT (3).
void psx_ws_note_gte_project(int n);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// Screen position of a projected vertex, for widescreen tagging.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 when precise NCLIP decisions are wanted.
int gpu_ws_precise_nclip_enabled();
// 1 while a render pass maps through the pose's projective scale.
int gpu_render_projective_enabled();
