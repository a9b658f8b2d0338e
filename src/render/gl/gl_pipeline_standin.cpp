// Least texture banks and render thread, as the renderer core and
// presentation call them: no bank exists; no render thread runs, so no code
// is ever on it.
#include "render/gl/gl_internal.h"

namespace kxgl {

void end_hr_pass() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}
int rt_on_render_thread() { return 0; }

}  // namespace kxgl
