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
// 1 while gpu_ws_note_gte_sxy records anything.
int gpu_ws_gte_sxy_noting();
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
// Widescreen tag tables: the GPU reset frees the anchor-style, repeat and
// feedback tables (screen tags, roles and GTE stamps stay).
void gpu_ws_tag_tables_clear();
// World flag of the current packet's role, when tagged within 2 frames.
int ws_tagged_world_primitive();

// --- Primitive tags ------------------------------------------------------------
// Each tagger takes the guest address of a packet header (word aligned) and
// reads the command after it; a call that does not fit leaves no tag.
void gpu_ws_tag_hud_prim(uint32_t address, int anchor);
void gpu_ws_tag_hud_prim_projected(uint32_t address, int anchor);
void gpu_ws_tag_background_prim(uint32_t address);
void gpu_ws_tag_black_reveal_rect(uint32_t address);
void gpu_ws_tag_repeat_rect(uint32_t address, int count);
void gpu_ws_tag_feedback_rect(uint32_t address);
void gpu_ws_tag_screen_mask_quad(uint32_t address);
void gpu_ws_tag_reveal_edge_quad(uint32_t address, int side);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float radius);
void gpu_ws_tag_screen_prim(uint32_t address, int arg);
void gpu_ws_tag_tiled_strip(uint32_t address, int arg, int total, int strip);
void gpu_ws_tag_stretched_prim(uint32_t address, int lo, int hi, int arg, int extra);
// Role tags always take: 1.
int gpu_ws_tag_hud_primitive(uint32_t address, int anchor);
int gpu_ws_tag_world_primitive(uint32_t address, int world);
// One GPU command at a word-aligned address in RAM or the mod GPU-DMA arena:
// 1 with its words (up to 16) and count.
int ws_hud_command_words(uint32_t address, uint32_t* words, uint32_t* count);
// The current packet carries a screen tag.
int psx_ws_prim_is_tagged();
void gpu_ws_set_gte_sxy_tracking(int on);
int gpu_ws_gte_sxy_recent(int x, int y);
// Background-tagged, native-wide and tagged within 2 frames.
int gpu_ws_background_stretch_active();
int gpu_ws_background_requires_full_composite();
int gpu_ws_nw_flat_backdrop_enabled();
// Backdrop phase bookkeeping of one executed command byte.
void ws_bg_phase_note(uint32_t command);
// Present time: moves the backdrop gate's match counters of the frame into
// g_dbg_match_n and g_dbg_match_tagged.
void psx_ws_dbg_gate_frame_snapshot();
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
struct GpuWsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
};
void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background);
// Role statistics are not kept: both records come back zeroed.
void gpu_ws_get_role_stats(GpuWsTagStats* hud, GpuWsTagStats* world);
// Debug switch "tag_rects" of "ws_hud_mode".
void gpu_ws_set_nw_hud_tag_rects(int on);
// Native-wide options the GP0 engine and the renderers read.
struct WsNwOptions {
  int32_t hud_corners, hud_tag_rects;
  uint32_t left_hud_lo, left_hud_hi;  // 29-bit guest addresses
  int32_t backdrop, flat_backdrop, phase_backdrop, textured_edges;
};
extern WsNwOptions g_ws_nw;
// Textured-edge percentage: 0, or 100..400.
extern int g_ws_tex_edge_pct;

// --- HUD anchoring and the UI prepass ----------------------------------------------
// Explicit HUD anchor of the current packet: 1 with its side and projected flag.
int ws_explicit_hud_anchor_ex(int* side, int* projected);
int ws_projection_hud_anchor_ex(int* anchor_x, int* projected);
int ws_projected_hud_shift(int anchor_x);
double ws_auto_ui_size();
int ws_ui_x(int x, int anchor, double size);
int ws_shared_ui_delta();
// Compact item copy that grouping works on.
struct WsUiCompact {
  uint32_t key;
  int32_t x, w, y, h, anchor, group;
};
void ws_ui_group_assign(WsUiCompact* items, int n, int W, int dense, int in_place);
int ws_ui_anchor_for_bounds(int x, int w, int W);
// The "ws_ui_groups" members; returns the length written (never past size).
int psx_ws_ui_groups_json(char* buffer, int size);
// qsort comparators: 32-bit values ascending; prepass node indices by node
// key, ties by index.
int ws_explicit_cmp_u32(const void* a, const void* b);
int ws_ui_prepass_order_cmp(const void* a, const void* b);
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
// Ordering-table slot of the node being sent; -1 for none.
int gpu_ws_linked_list_rank();
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);

// --- Draw-time widescreen services used by the primitive handlers ---------------
// Native-wide margin in pixels on each side (0 when not configured).
int ws_nw_configured_offset();
// Per-packet view: left, right, shift, padding a, padding b.
void ws_view_packet(int32_t* view);
// Guest address of the current host background packet's header, or 0.
uint32_t ws_bg2d_host_packet();
// Squash ratio num:den (1:1 when nothing is squashed).
int ws_squash_num();
int ws_squash_den();
// The HUD option of gpu_ws_configure: untagged HUD sprites are squashed.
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
  int tile_width;  // strip columns of a tiled strip, else 0
  int total;       // total columns of a tiled strip, else 0
  int stretch[4];  // source lo, hi, destination lo, hi; empty unless stretched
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
// Margin fills of a tagged flat quad (screen masks, reveal edges); 1 when
// the quad is a tagged mask or edge and keeps its own geometry.
int ws_nw_flat_quad_fills(int32_t* xs, int32_t* ys, uint16_t colour15, int semi);
// Reveal edges of the current quad (words: its command length): 0, or the
// sides to fill, 1 left, 2 right, 3 both.
int ws_nw_reveal_edges(int words);
// Draws the reveal-edge fills of a quad in sprite order (coordinates before
// the drawing offset): flat in the command's colour, or textured with its
// first texel.
void ws_nw_reveal_fills(int sides, const int32_t* xs, const int32_t* ys, int textured);
// 1 when the four vertices are the four corners of their bounding box.
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys);
// Widens a rectangle covering the whole picture; returns the offset applied.
int ws_expand_fullscreen_rect(int* x, int y, int* w, int h);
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
// Margin spans of a feedback rectangle: screen X, texture X, width.
struct WsFeedbackSpan {
  int x, tex_x, w;
};
// 0, 1 or 2 spans: where the rectangle covers the drawing area's left edge
// and where it reaches the right edge.
int ws_feedback_rect_spans(int x, int w, int tex_x, int left, int W, int m, WsFeedbackSpan* spans);
// Widescreen presentation state kept across a render pass.
void ws_pass_presentation_save();
void ws_pass_presentation_restore();

// --- Backdrop classification read by the renderers --------------------------
// Backdrop class of the primitive being drawn: 1 backdrop, 2 textured edge,
// 0 neither. Also keeps the per-frame backdrop phase and packet span, so a
// renderer asks once per primitive.
int psx_ws_prim_in_backdrop();
// Makes psx_ws_prim_in_backdrop answer a fixed class, for renderer tests;
// a negative answer returns it to the rules.
void gpu_ws_backdrop_answer_for_test(int answer);
// Backdrop stretch settings: on (start 1), and the percent (below 1:
// automatic, the native-wide width over the 4:3 width).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Backdrop phases rather than tags classify primitives; x tolerance in pixels
// of the 4:3-window test.
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
// Backdrop debug filter: mode, 29-bit address range and CLUT; and the
// stretch results of the last present (applied, prims, current and base
// width, wide width, offset, source range).
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// Backdrop preload margin: -2 "adaptive", other negatives "whole-row", a
// positive value "widen-cols" by that many pixels, 0 "off".
extern int g_ws_bd_margin;
void gpu_ws_set_adaptive_backdrop_preload(int on);
// The backdrop knobs above that the debug server sets, by name.
enum GpuWsBackdropKnob {
    kWsBdMargin,
    kWsBdStretchOn,
    kWsBdStretchPct,
    kWsBdPhaseMode,
    kWsBdPhaseThresh,
    kWsDbgMode,
    kWsDbgLo,
    kWsDbgHi,
    kWsDbgClut,
};
void gpu_ws_backdrop_knob_set(GpuWsBackdropKnob knob, uint32_t value);
const char* gpu_ws_backdrop_margin_mode(int margin);

// --- Present-time widescreen services ------------------------------------------
// The backdrop coverage evaluator's latest results (its debug group
// "backdrop").
struct WsBdxResults {
  uint32_t eval_frame;
  uint32_t rects;
  int32_t min_x, max_x, reveal;
  int32_t full, canon_pct, short_, left_pct, right_pct;
  uint32_t last_short;
  int32_t veto;
  uint32_t veto_frame;
  uint64_t evaluations, short_frames;
};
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
  // "veto" is 1 only while the veto applies to the present decision.
  WsBdxResults backdrop;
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
