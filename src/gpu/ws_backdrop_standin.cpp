// Least backdrop classification: no primitive is part of a backdrop (the
// widescreen policy that classifies them is not built), unless a test fixes
// the answer; the stretch settings hold their start values.
#include "gpu/gpu_ws.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 0;
int g_ws_bd_phase_thresh = 0;

namespace {
int s_answer = 0;
}  // namespace

int psx_ws_prim_in_backdrop() { return s_answer; }
int psx_ws_prim_is_tagged() { return 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return 0; }

void gpu_ws_backdrop_answer_for_test(int answer) { s_answer = answer; }
