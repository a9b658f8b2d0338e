// Widescreen services of the GPU front end that the GTE and the GPU's own
// command path read or notify.
#pragma once
#include <cstdint>

#include "exec/ws_sites.h"  // psx_ws_sprite_tag

// --- Widescreen policy: configuration, margins, the native 4:3 decision -------
// Target aspect num:den (below 1: 4:3), sprite anchor address, HUD option and
// mode (0 off, 1 widen, 2 native-wide); resynchronises the native-wide target.
void gpu_ws_configure(int num, int den, int sprite_anchor, int hud_option, int mode);
void gpu_ws_set_netplay_local_viewport(int on, int side);
// Debug margin override; negative clears it.
void gpu_ws_set_margin_override(int pixels);
void gpu_ws_set_local_view_scope(int on);
// Automatic view anchor: guest addresses of the anchor X, the scroll bounds
// and the enable byte. The bounds override holds when on and hi >= lo.
void gpu_ws_set_view_anchor(uint32_t x_addr, uint32_t lo_addr, uint32_t hi_addr, uint32_t enable_addr);
void gpu_ws_set_view_bounds_override(int on, int lo, int hi);
void gpu_ws_set_manual_view_anchor(int on, int anchor);
// Samples the automatic view anchor into the view record.
void ws_view_sample();
int ws_view_enabled();

// Scene detector: n vertices projected by RTPS (1) or RTPT (3).
void psx_ws_note_gte_project(int n);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// 1 while the game is in widenable gameplay.
int ws_game_mode();
// Screen position of a projected vertex, for widescreen tagging.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 when precise NCLIP decisions are wanted (the option set and a margin).
int gpu_ws_precise_nclip_enabled();
// The precise NCLIP option as configured.
int gpu_ws_precise_nclip_set();
// 1 while a render pass maps through the pose's projective scale.
int gpu_render_projective_enabled();

// Detector start values (at the start of a GPU reset) and the further start
// values set at its end.
void gpu_ws_detector_reset();
void gpu_ws_reset_start_values();
// Widescreen mode: 0 off, 1 widen, 2 native-wide.
int gpu_ws_mode();
// The display was switched off: the next reveal clears the wide margins.
void gpu_ws_note_display_off();
// Re-aims native-wide drawing after a drawing-area change.
void ws_nw_sync_target();
// Netplay local viewport: 1 with its base X, half width, present width and
// per-side offset when its layout applies (null outputs skipped).
int ws_local_viewport_layout(int* base_x, int* half, int* present, int* offset);
// Both split-screen halves were drawn within 8 frames and the local viewport
// gate accepts; the debug form adds the two ages.
int gpu_last_frame_vertical_split_screen();
int ws_vertical_split_active();
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
int gpu_ws_local_view_only();
// Native-wide extra guest pixels per side (same as ws_nw_configured_offset).
int gpu_ws_configured_x_reveal();
// Picture width widening works on (ws_disp_w).
int gpu_ws_display_width();
// psx_ws_sprite_tag, which compiled code calls, is in exec/ws_sites.h.
// Widescreen tag tables: cleared on reset; the current primitive is tagged world.
void gpu_ws_tag_tables_clear();
int ws_tagged_world_primitive();
// 2D-background host arena: 1 with base and size when one is configured.
int gpu_ws_bg_arena(uint32_t* base, uint32_t* size);
// Per-command widescreen bookkeeping; returns how often the command is
// dispatched (2 for the shared split-screen UI, else 1).
int gpu_ws_command_bookkeeping(uint32_t opcode);
// Linked-list DMA: node rank reset at the start and end of a list, the rank
// step of a node (count 0 adds 1), the widescreen prepass over a list ahead
// of execution and its header and node checks.
void gpu_ws_begin_linked_list(uint32_t address);
void gpu_ws_end_linked_list();
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t count);
void gpu_ws_prepass_linked_list(uint32_t address);
// Sets the node rank of the list being drawn (a snapshot restoring a walk).
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);

// --- Draw-time widescreen services used by the primitive handlers ---------------
// Native-wide margin in pixels on each side (0 when not configured).
int ws_nw_configured_offset();
// Per-packet view: 1 with the horizontal shift when the packet is re-aimed.
int ws_view_packet(int* shift);
// Squash ratio num:den (1:1 when nothing is squashed).
int ws_squash_num();
int ws_squash_den();
// HUD sprite squash option.
int ws_hud_sprite_squash();
// Displayed picture origin and width as widescreen sees them (the local
// viewport's when split, else the display's, 320 when that is 0).
int ws_disp_x();
int ws_disp_w();
// Explicitly anchored or tagged primitives: 1 with the anchor X.
int ws_tagged_anchor(int* anchor_x);
// Screen tag of the current packet (widen mode), or null.
struct WsScreenTag {
  int anchor_x;
  int tile_width;
};
const WsScreenTag* ws_screen_tag();
// Vertex transforms; each leaves the arrays unchanged when nothing applies.
void ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n);
void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys);
void ws_screen_transform_quad(int32_t* xs);
void ws_nw_hud_shift_vertices(int32_t* xs, int n);
int ws_nw_hud_shift(int x, int width);
// 1 when the radial mask replaced the quad's vertices.
int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys);
void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys);
// Margin fills of a flat quad (screen masks, reveal edges); 1 when the quad
// was fully drawn by them.
int ws_nw_flat_quad_fills(int32_t* xs, int32_t* ys, uint16_t colour15, int semi);
// Reveal edges for a textured quad: 1 when edges were reported (and the
// textured margin fills drawn).
int ws_nw_reveal_edges(int words);
// 1 when the four vertices are the four corners of their bounding box.
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys);
void ws_expand_fullscreen_rect(int* x, int y, int* w, int h);
// Rectangle transforms; 1 when applied.
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
// Drawn width of a fixed-size sprite, or 0 for unchanged.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h);
// Replaces a screen-tagged textured rectangle by tiles.
void ws_tile_rect(const WsScreenTag* tag, int x, int y, int w, int h, int u, int v, int clut_x,
                  int clut_y, uint16_t page);
// Reveal-clear tag of the current packet for this frame.
int ws_reveal_clear_tag_match(uint32_t source, uint32_t words, uint32_t frame);
// Repeat and feedback tags of a textured rectangle, after its draw.
void ws_nw_rect_repeat_tags(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                            uint16_t page);
void ws_nw_rect_feedback_tags(int x, int y, int w, int h, int u, int v, uint32_t colour, int raw,
                              int semi);
// Widescreen presentation state kept across a render pass.
void ws_pass_presentation_save();
void ws_pass_presentation_restore();

// --- Backdrop classification read by the renderers --------------------------
// Backdrop class of the primitive being drawn: 0 when it is not part of the
// native-wide backdrop, else nonzero (low two bits the class). Also keeps the
// policy's per-frame backdrop bookkeeping, so a renderer asks once per primitive.
int psx_ws_prim_in_backdrop();
// Makes psx_ws_prim_in_backdrop answer a fixed class, for renderer tests.
void gpu_ws_backdrop_answer_for_test(int answer);
// Backdrop stretch settings: on (start 1), and the percent (below 1:
// automatic, the native-wide width over the 4:3 width).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// 1 when the primitive being drawn carries a widescreen tag (a HUD or UI
// element seen this frame or within the last two).
int psx_ws_prim_is_tagged();
// The flat-backdrop setting: untextured primitives count as backdrop.
int gpu_ws_nw_flat_backdrop_enabled();
// Backdrop phases rather than tags classify primitives; x tolerance in pixels
// of the 4:3-window test.
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
// Backdrop preload margin: -2 "adaptive", other negatives "whole-row", a
// positive value "widen-cols" by that many pixels, 0 "off".
extern int g_ws_bd_margin;
void gpu_ws_set_adaptive_backdrop_preload(int on);
const char* gpu_ws_backdrop_margin_mode(int margin);

// --- Present-time widescreen services ------------------------------------------
// Widescreen debug record (the debug server's "ws" group, and what the present
// ring copies at every present).
struct GpuWsDebug {
  int32_t configured, active, game_mode, present_native_43;
  int32_t x_margin, activation_margin;
  int32_t squash[2];
  int32_t mode, nw_extra;
  int32_t view_anchor, view_left, view_right, view_shift;
  int32_t view_padding[2];
  int64_t cur_frame;
  int32_t bg2d_generations, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame;
  int32_t ovh_prims, last_ovh_frame;
  struct {
    int32_t configured, in_place, dense, ot_rank;  // ot_rank -1: none
    int64_t candidates, transforms;
  } auto_ui;
  struct {
    // calls, identity_43, vanilla_keep, visible_keep, guard_keep,
    // hysteresis_keep, outside_reject, queue_reject
    uint64_t counters[8];
    uint32_t queue_high_water[3];
  } aspect_cone;
  struct {
    uint64_t calls, identity;
    int32_t max_angle, max_widened;
  } terrain_angle;
  int32_t backdrop_veto;
};
void gpu_ws_get_debug(GpuWsDebug* out);
// One aspect-cone site's counters, in the order of GpuWsDebug's aspect_cone.
struct GpuWsAspectConeSiteDebug {
  uint32_t address;  // with bit 31 set
  uint64_t counters[8];
};
// 1 when the site exists and out is not null.
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out);
// Native-wide presentation is active this frame, and the width it adds.
int ws_native_wide_active();
int ws_nw_extra();
// Width of the native-wide picture as presented.
int ws_nw_present_width();
// This player's wide local viewport: width (0 or less: none) and VRAM x.
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
