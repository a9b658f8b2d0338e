// Least backdrop stretch and phase settings: nothing that sets them is built,
// so they hold their start values.
#include "gpu/gpu_ws.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 0;
int g_ws_bd_phase_thresh = 0;
