// Least presentation services the renderer core calls: frame-generation
// replay is not built, so nothing is replayed.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

int fg_replay_in_progress() { return 0; }
void fg_request_history_reset() {}

}  // namespace kxgl
