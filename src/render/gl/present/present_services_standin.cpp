// Least presentation services: frame generation is not built; the centre
// copy of a native-wide surface is blocked only by a set view. Frame
// generation never defers a frame.
#include "render/gl/present/present_internal.h"

namespace kxgl {

int wide_blit_blocked() { return wide_view_enabled(); }
int fg_defers_real_frame() { return 0; }
int fg_presenting_generated() { return 0; }
uint64_t fg_tick(void*, uint64_t) { return 0; }

}  // namespace kxgl
