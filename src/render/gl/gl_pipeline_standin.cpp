// Least high-resolution windows, texture banks and render thread, as the
// renderer core and presentation call them: no window or bank exists; no
// render thread runs, so no borrow is ever needed and nothing is recorded.
#include "render/gl/gl_internal.h"

namespace kxgl {

void hiw_flush_queue() {}
// No depth buffer is cleared yet: the reason is only kept.
void pgxp_depth_mark_stale(int reason) {
    if (g.pgxp_depth) g.depth_stale = reason;
}
int hiw_window_count() { return 0; }
void end_hr_pass() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}
int rt_running() { return 0; }
int rt_on_render_thread() { return 0; }
void rt_borrow(const char*) {}
int rec_upload_open() { return 0; }
int hiw_tiles(HiwTile*) { return 0; }
int hiw_alloc_tile(int, int, uint32_t) { return -1; }
int rth_record_mode() { return 0; }
bool rth_record_present(int, int, const int32_t*) { return false; }

}  // namespace kxgl
