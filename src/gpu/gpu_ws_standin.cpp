// Least widescreen services: nothing is tagged, there are no host arenas and
// no draw-time transforms; resets and notes have no state to act on.
#include "gpu/gpu_ws.h"

#include "gpu/gpu.h"

extern "C" void psx_ws_sprite_tag(CPUState*) {}
void gpu_ws_note_gte_sxy(int, int) {}

void gpu_ws_reset_start_values() {}
void gpu_ws_note_display_off() {}
void gpu_ws_tag_tables_clear() {}
int ws_tagged_world_primitive() { return 0; }
int gpu_ws_bg_arena(uint32_t*, uint32_t*) { return 0; }
int gpu_ws_command_bookkeeping(uint32_t) { return 1; }

// Draw-time services: nothing is widened, squashed, tagged or shifted.
int ws_view_packet(int* shift) {
  if (shift) *shift = 0;
  return 0;
}
int ws_hud_sprite_squash() { return 0; }
int ws_tagged_anchor(int*) { return 0; }
const WsScreenTag* ws_screen_tag() { return nullptr; }
void ws_auto_ui_transform_part(int32_t*, int32_t*, int) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
void ws_screen_transform_quad(int32_t*) {}
void ws_nw_hud_shift_vertices(int32_t*, int) {}
int ws_nw_hud_shift(int, int) { return 0; }
int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
int ws_nw_flat_quad_fills(int32_t*, int32_t*, uint16_t, int) { return 0; }
int ws_nw_reveal_edges(int) { return 0; }
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys) {
  int32_t lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int i = 1; i < 4; ++i) {
    lx = xs[i] < lx ? xs[i] : lx;
    hx = xs[i] > hx ? xs[i] : hx;
    ly = ys[i] < ly ? ys[i] : ly;
    hy = ys[i] > hy ? ys[i] : hy;
  }
  int classes = 0;
  for (int i = 0; i < 4; ++i) {
    int c = 0;
    if (xs[i] == lx && ys[i] == ly) c |= 1;
    if (xs[i] == hx && ys[i] == ly) c |= 2;
    if (xs[i] == lx && ys[i] == hy) c |= 4;
    if (xs[i] == hx && ys[i] == hy) c |= 8;
    if (!c) return 0;
    classes |= c;
  }
  return classes == 15;
}
void ws_expand_fullscreen_rect(int*, int, int*, int) {}
int ws_auto_ui_transform_rect(int*, int*, int*, int*) { return 0; }
int ws_sprt_fixed_transform(int*, int*, int, int*) { return 0; }
void ws_tile_rect(const WsScreenTag*, int, int, int, int, int, int, int, int, uint16_t) {}
int ws_reveal_clear_tag_match(uint32_t, uint32_t, uint32_t) { return 0; }
void ws_nw_rect_repeat_tags(int, int, int, int, int, int, int, int, uint16_t) {}
void ws_nw_rect_feedback_tags(int, int, int, int, int, int, uint32_t, int, int) {}
void ws_pass_presentation_save() {}
void ws_pass_presentation_restore() {}
