// Least enhancement state: the console's projection (no pose, aspect 1/1,
// field of view 1/1, far/dome off, no records); geometry correction is only
// its switch.
#include <cstring>

#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gte_enhance.h"

void gte_render_pose_get(GteRenderPose* pose) {
  if (!pose) return;
  std::memset(pose, 0, sizeof(*pose));
  pose->rotation[0] = pose->rotation[4] = pose->rotation[8] = 4096;
}
int gte_render_pose_active() { return 0; }
void gte_render_view_get(GteRenderView* view) {
  if (view) *view = GteRenderView{0, 0, 0};
}

void gte_display_aspect_pair(uint32_t* mul, uint32_t* div) {
  *mul = 1;
  *div = 1;
}
void gte_fov_scale_pair(uint32_t* num, uint32_t* den) {
  *num = 1;
  *den = 1;
}

int32_t gte_ws_get_far_threshold() { return 900; }
int gte_ws_suppress_enabled() { return 0; }
int gte_ws_dome_expand_pair(uint32_t* mul, uint32_t* div) {
  *mul = 1;
  *div = 1;
  return 0;
}
int gte_ws_dome_site_listed(uint32_t) { return 0; }
void gte_ws_note_far_test(uint32_t, int) {}
int gte_dome_probe_enabled() { return 0; }
uint32_t gte_dome_probe_depth() { return 4000; }
void gte_dome_probe_note(uint32_t, uint32_t) {}

void gte_postfx_projection_publish(uint32_t, int32_t, int32_t) {}

// Only the switch: no correction table is kept, so its lookups find nothing.
namespace {
int s_geometry_correction = 0;
}
void gte_geometry_correction_set(int on) {
  s_geometry_correction = on != 0;
  gpu_pgxp_apply_enable_rule();
}
int gte_geometry_correction_enabled() { return s_geometry_correction; }
void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }
uint32_t gte_geometry_correction_generation() { return 1; }
void gte_geometry_correction_note(int32_t, int32_t, int, int) {}

int gte_precision_speculative_active() { return 0; }
// No precision tracking runs, so a stored SXY word has no precise copy.
extern "C" void gte_precision_store_word(uint32_t, uint32_t) {}

int gte_fg_source_enabled() { return 0; }
void gte_fg_source_note(uint32_t, uint32_t, int16_t, int16_t, int16_t, const int16_t*, int32_t,
                        int32_t, int32_t, uint32_t) {}
void gte_geometry_correction_advance() {}

int gte_precision_load_word(uint32_t, uint32_t, int32_t*, GtePrecisionRecord*, uint32_t*) {
  return 0;
}
int gte_fg_source_lookup(uint32_t, uint32_t[2][6]) { return 0; }
void gte_fg_source_set(int) {}
