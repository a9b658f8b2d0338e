// GPU-side switches that a game session resets.
#pragma once

void gpu_ws_set_native_scene_predicate(void* predicate);
void gpu_ws_set_local_view_only(int on);
void psx_pgxp_session_reset();
