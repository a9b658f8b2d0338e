// Least backdrop stretch settings: the backdrop stretch that reads them is
// not built, so they hold their start values.
#include "gpu/gpu_ws.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
