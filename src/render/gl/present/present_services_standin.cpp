// Least presentation service: the centre copy of a native-wide surface is
// blocked only by a set view.
#include "render/gl/present/present_internal.h"

namespace kxgl {

int wide_blit_blocked() { return wide_view_enabled(); }

}  // namespace kxgl
