// Least high-resolution windows, native-wide surfaces, texture banks and
// render thread, as the renderer core calls them: no window, wide surface or
// bank exists; no render thread runs, so no borrow is ever needed.
#include "render/gl/gl_internal.h"

namespace kxgl {

void hiw_flush_queue() {}
int hiw_window_count() { return 0; }
void end_hr_pass() {}
void wide_state_reset() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}
int rt_running() { return 0; }
int rt_on_render_thread() { return 0; }
void rt_borrow(const char*) {}
int rec_upload_open() { return 0; }

}  // namespace kxgl
