// Least widescreen services: there are no host arenas, no duplicate
// split-screen pass and no native-wide masks, reveal edges, backdrop
// stretches, tiles, repeats or feedback; resets and notes have no state to
// act on. The per-command bookkeeping keeps only the backdrop phase.
#include "gpu/gpu_ws.h"

#include "gpu/gpu.h"

void gpu_ws_reset_start_values() {}
void gpu_ws_note_display_off() {}
int gpu_ws_bg_arena(uint32_t*, uint32_t*) { return 0; }
int gpu_ws_command_bookkeeping(uint32_t opcode) {
  ws_bg_phase_note(opcode);
  return 1;
}

// Draw-time services: nothing is widened, re-aimed or filled.
int ws_view_packet(int* shift) {
  if (shift) *shift = 0;
  return 0;
}
int ws_hud_sprite_squash() { return 0; }
int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
int ws_nw_flat_quad_fills(int32_t*, int32_t*, uint16_t, int) { return 0; }
int ws_nw_reveal_edges(int) { return 0; }
void ws_expand_fullscreen_rect(int*, int, int*, int) {}
void ws_tile_rect(const WsScreenTag*, int, int, int, int, int, int, int, int, uint16_t) {}
int ws_reveal_clear_tag_match(uint32_t, uint32_t, uint32_t) { return 0; }
void ws_nw_rect_repeat_tags(int, int, int, int, int, int, int, int, uint16_t) {}
void ws_nw_rect_feedback_tags(int, int, int, int, int, int, uint32_t, int, int) {}
