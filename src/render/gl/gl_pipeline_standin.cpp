// Least high-resolution pass services, as the renderer core and
// presentation call them.
#include "render/gl/gl_internal.h"

namespace kxgl {

void end_hr_pass() {}

}  // namespace kxgl
