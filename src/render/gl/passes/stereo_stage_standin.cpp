// Least stereo stages: one write stage whose eye targets the OpenGL side
// makes and captures into; nothing publishes or presents them.
#include "render/gl/passes/render_pass_gl.h"

namespace {
PassStereoStage s_stage{};
}  // namespace

PassStereoStage* render_pass_write_stage() { return &s_stage; }

void render_pass_stages_reset() {
    s_stage.staged = 0;
    for (int& v : s_stage.rect) v = 0;
}
