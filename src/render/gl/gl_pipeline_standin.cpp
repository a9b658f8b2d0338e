// Least high-resolution windows, texture banks and render thread, as the
// renderer core and presentation call them: no window or bank exists; no
// render thread runs, so no borrow is ever needed and nothing is recorded.
#include <algorithm>

#include "render/gl/gl_internal.h"

namespace kxgl {

void hiw_flush_queue() {}
// No depth buffer is cleared yet: the reason is only kept.
void pgxp_depth_mark_stale(int reason) {
    if (g.pgxp_depth) g.depth_stale = reason;
}
void end_hr_pass() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}
int rt_running() { return 0; }
int rt_on_render_thread() { return 0; }
void rt_borrow(const char*) {}
int rec_upload_open() { return 0; }
// Tiles are only ever handed in by tests.
namespace {
HiwTile s_test_tiles[kHiwMaxTiles];
int s_test_tile_count;
}  // namespace

void hiw_tiles_set_for_test(const HiwTile* tiles, int n) {
    s_test_tile_count = tiles ? std::clamp(n, 0, kHiwMaxTiles) : 0;
    for (int i = 0; i < s_test_tile_count; ++i) s_test_tiles[i] = tiles[i];
}
int hiw_window_count() { return s_test_tile_count; }
int hiw_tiles(HiwTile* out) {
    for (int i = 0; i < s_test_tile_count; ++i) out[i] = s_test_tiles[i];
    return s_test_tile_count;
}
int hiw_alloc_tile(int, int, uint32_t) { return -1; }
int rth_record_mode() { return 0; }
bool rth_record_present(int, int, const int32_t*) { return false; }

}  // namespace kxgl
