// Least texture banks and render thread, as the renderer core and
// presentation call them: no bank exists; no render thread runs, so no
// borrow is ever needed and nothing is recorded.
#include "render/gl/gl_internal.h"

namespace kxgl {

void end_hr_pass() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}
int rt_running() { return 0; }
int rt_on_render_thread() { return 0; }
void rt_borrow(const char*) {}
int rec_upload_open() { return 0; }
int rth_record_mode() { return 0; }
bool rth_record_present(int, int, const int32_t*) { return false; }

}  // namespace kxgl
