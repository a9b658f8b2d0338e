// Least high-resolution windows, native-wide surfaces, texture banks and
// render thread, as the renderer core and presentation call them: no window,
// wide surface or bank exists; no render thread runs, so no borrow is ever
// needed and nothing is recorded.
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
int hiw_tiles(HiwTile*) { return 0; }
int hiw_alloc_tile(int, int, uint32_t) { return -1; }
int wide_surface_for_x(int) { return -1; }
bool wide_surface_get(int, WideSurface*) { return false; }
void wide_surface_widen(int, int, int, int, int) {}
int wide_fast_on() { return 0; }
int wide_blit_blocked() { return 1; }
int rth_record_mode() { return 0; }
bool rth_record_present(int, int, const int32_t*) { return false; }

}  // namespace kxgl
