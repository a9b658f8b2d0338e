// Least present-time widescreen services: native-wide presentation is never
// active and there is no local viewport, so every picture is presented at
// the display's own width.
#include "gpu/gpu_ws.h"

void gpu_ws_get_debug(GpuWsDebug* out) {
  if (out) *out = GpuWsDebug{};
}
int ws_native_wide_active() { return 0; }
int ws_nw_extra() { return 0; }
int ws_nw_present_width() { return 0; }
int gpu_ws_netplay_local_viewport_width() { return 0; }
int gpu_ws_netplay_local_viewport_base_x() { return 0; }
