// Least presentation services the renderer core calls: render passes and
// frame-generation replay are not built, so nothing is refused or replayed.
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

int pass_refuse_write(const char*, int, int, int, int) { return 0; }
// No present path writes frame records yet: the ring stays empty.
FramePerfRing s_frame_perf;
int render_pass_in_transaction() { return 0; }
int fg_replay_in_progress() { return 0; }
void fg_request_history_reset() {}

}  // namespace kxgl

// No VR session is ever started: every statistic stays zero.
void psx_openxr_stats(PsxOpenxrStats* out) {
    if (out) *out = PsxOpenxrStats{};
}
