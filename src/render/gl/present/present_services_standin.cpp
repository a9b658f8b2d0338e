// Least presentation services: frame generation, stereo pairs and local
// views are not built; the centre copy of a native-wide surface is blocked
// only by a set view. No pair is ever pending and the shared local-view drawing has no local mode.
#include "render/gl/present/present_internal.h"

namespace kxgl {

int wide_blit_blocked() { return wide_view_enabled(); }
int pair_present_pending() { return 0; }
void pair_present() {}
void local_view_draw(int*, int*, int*, int*) {}

}  // namespace kxgl
