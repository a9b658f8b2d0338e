// Wide 2D backgrounds: the hooks a title's compiled background code calls
// where it decides how many tile columns to draw, where to start, when to
// stream new ones and how many primitives it may emit; the per-layer packet
// ranges the GP0 engine re-aims; and the refill of ring columns the game never
// streamed. Emulation thread only.
#pragma once
#include <cstdint>

struct WsBg2dConfig {
  uint32_t layer_base, ring_base, map_size_addr, layer_stride_addr;
  uint32_t ring_cols, layer_count, layer_struct_stride, packet_cap;
};
void gpu_ws_bg2d_config(WsBg2dConfig* out);

void gpu_ws_bg2d_set_parent_links(int on);
// The arena's size is kept only for a 32-byte aligned address and a size of
// at least 32.
void gpu_ws_bg2d_set_host_arena(uint32_t address, uint32_t size);
// Layer packet ranges for the GP0 engine; begin returns ws_view_enabled().
int gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t mask);
void gpu_ws_bg2d_end_view_layer(int index, uint32_t packet_address);
// The layer's view (left, right, shift, padding a, padding b) and the picture
// width, or 0 when the background is not widened.
int gpu_ws_bg2d_get_view(int index, int32_t* view);
// The view of layer (no clamp outside 0..7); returns the offset used.
int ws_bg2d_layer_view(int32_t* view, int layer);
// The view of the background layer whose packet range holds the source,
// recorded this frame or the previous one: 1 when found.
int ws_bg2d_packet_view(uint32_t source, int32_t* view);
// Background generation (counted at each layer 0 begin with an arena).
uint32_t gpu_ws_bg2d_generation();
// Resets the per-frame and layer state (GPU reset); the configuration stays.
void ws_bg2d_reset();

// The `tarvel` engine's fresh-fix refill switch and its checks.
void gpu_ws_tarvel_set_freshfix(int on);
int gpu_ws_tarvel_freshfix_get();
int gpu_ws_tarvel_refill_cols();
// Compares the rings with the map: entries compared, mismatches in bad.
int gpu_ws_tarvel_validate(int* bad);
// One ring column from the map: 0 not available, 2 outside the map's pages,
// 1 done. write: copy into the ring, else count into total and bad.
int bg2d_fill_column(int layer, int x, int y, int scroll_x, int write, int* total, int* bad);

// Hooks called by compiled title code.
extern "C" {
int32_t psx_ws_bg2d_cols(int32_t count);
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_undercap(int32_t n, int32_t cap);
int32_t psx_ws_tarvel_bg_cols(int32_t count);
int32_t psx_ws_tarvel_bg_stream_right(int32_t x);
int32_t psx_ws_tarvel_bg_startx(int32_t x);
int32_t psx_ws_tarvel_bg_stream_left(int32_t x);
int32_t psx_ws_tarvel_bg_startcol(int32_t column);
int32_t psx_ws_tarvel_bg_undercap(int32_t n);
uint32_t psx_ws_tarvel_bg_bufbase(uint32_t address);
void psx_ws_tarvel_bg_stage_init(void);
void psx_ws_tarvel_bg_refill_all(void);
}
