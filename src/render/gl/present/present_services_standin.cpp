// Least presentation services: frame blending and generation, stereo pairs
// and local views, dynamic resolution and HD movies are not built; the
// centre copy of a native-wide surface is blocked only by a set view.
// Blending never captures a frame, no pair is ever pending, frame generation
// never defers a frame, no resolution change is pending, no HD movie frame
// exists and the shared local-view drawing has no local mode.
#include "render/gl/present/present_internal.h"

namespace kxgl {

int wide_blit_blocked() { return wide_view_enabled(); }
int interp_capture(GLuint, int, int, int, int, int, int, int, const int*, int) { return 0; }
void interp_reset() {}
void hold_publish_interpolated() {}
void interp_present_source_interval() {}
int pair_present_pending() { return 0; }
void pair_present() {}
int fg_defers_real_frame() { return 0; }
int fg_presenting_generated() { return 0; }
int dyn_change_pending() { return 0; }
void dyn_apply_pending() {}
int dyn_ceiling() { return 0; }
int fmv_hd_lookup(const uint32_t*, int, int, int, const FmvHdQuery&, FmvHdFrame*) { return 0; }
void fmv_hd_reset_tracking() {}
void local_view_draw(int*, int*, int*, int*) {}
uint64_t fg_tick(void*, uint64_t) { return 0; }

}  // namespace kxgl
