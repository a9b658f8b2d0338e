// Least backdrop stretch and phase settings: nothing that sets them is built,
// so they hold their start values.
#include "gpu/gpu_ws.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 0;
int g_ws_bd_phase_thresh = 0;

// The backdrop debug filter and the last present's stretch results: no
// stretch pass reads the filter or writes results yet, so these stay as set.
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
int g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
