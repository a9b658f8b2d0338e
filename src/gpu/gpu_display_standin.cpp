// Least display description until the VBlank and display code exists: the
// picture is derived from the GP1 settings alone (no 24-bit staging, no
// widescreen adjustment).
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

void gpu_get_display_info(GpuDisplayInfo* out) {
  const GpuState& s = g_gpu;
  static const int widths[4] = {256, 320, 512, 640};
  out->x = int(s.display_area_x);
  out->y = int(s.display_area_y);
  out->width = s.hres2 ? 368 : widths[s.hres1 & 3];
  int lines = s.v_display_y2 > s.v_display_y1 ? int(s.v_display_y2 - s.v_display_y1) : 0;
  if (s.vres && s.vertical_interlace) lines *= 2;
  out->height = lines;
  out->depth24 = int(s.display_depth & 1);
  out->disabled = int(s.display_disabled & 1);
}
