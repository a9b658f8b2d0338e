// Least presentation services the renderer core calls: the history of
// temporal effects is not built, so there is nothing to reset.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

void fg_request_history_reset() {}

}  // namespace kxgl
