// Least session switches of the GPU: no scene predicate or local view exists
// yet.
#include "gpu/gpu_session.h"

void gpu_ws_set_native_scene_predicate(void*) {}
void gpu_ws_set_local_view_only(int) {}
