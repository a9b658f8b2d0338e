// Widescreen policy internals shared by its files (configuration and
// margins, culling site lists, aspect cone, backdrop). Emulation thread only.
#pragma once
#include <cstdint>

#include "core/frame_counter.h"
#include "gpu/gpu_ws.h"

// Frame stamps are low 32 bits of the host frame counter, compared as
// unsigned differences, so kLongAgo counts as long past.
constexpr uint32_t kWsLongAgo = uint32_t(-1000);

struct WsGate {
  uint32_t address;
  int32_t count;
  uint32_t values[16];
};

using WsPredicate = int32_t (*)();

struct WsPolicyState {
  int32_t mode;
  int32_t target_num = 4, target_den = 3;
  int32_t squash_num = 1, squash_den = 1;
  int32_t margin_override = -1;
  int32_t cull_guard, activation_guard;
  int32_t local_view_only, local_view_scope;
  int32_t full_2d, gte_game_mode, precise_nclip, clear_reveal;
  int32_t auto_ui_in_place, auto_ui_proportional, auto_ui_squash;
  int32_t sprite_anchor, hud_option;
  WsGate gameplay_gate, viewport_gate;
  int32_t netplay_viewport, viewport_native_wide, viewport_right;
  WsPredicate world_scene, retained_scene, native_scene;
  // Retained-scene decision cache.
  int32_t retained_valid, retained_result = 1, retained_latched;
  uint32_t retained_key;
  // 3D-scene detector.
  int32_t detector_evaluated, latch_3d;
  uint32_t last_evaluated, last_confirmed_3d;
  // Projection counter.
  uint32_t project_frame = uint32_t(-1);
  uint32_t project_count, project_prev;
  uint32_t stamp_3 = kWsLongAgo, stamp_48 = kWsLongAgo, world3d = kWsLongAgo;
  uint32_t stamp_512 = kWsLongAgo, stamp_512_twice = kWsLongAgo;
  int32_t fmv;
  uint32_t fmv_frame = uint32_t(-1);
  int32_t force_2d = -1;
  // View anchor and the view record.
  int32_t manual_anchor_on, manual_anchor;
  uint32_t anchor_x, anchor_lo, anchor_hi, anchor_enable;
  int32_t bounds_override, bound_lo, bound_hi;
  int32_t view[5];
  uint32_t view_frame = uint32_t(-1);
};
extern WsPolicyState g_ws;

// Stamps the GP0 command bookkeeping keeps (overhanging primitives, shaded
// polygons), the sprite tagger's last tag and the backdrop evaluator's veto,
// read by the native 4:3 decision.
struct WsSceneStamps {
  uint32_t last_ovh_frame = kWsLongAgo, ovh_before = kWsLongAgo;
  uint32_t ovh_prims, ovh_prev;
  uint32_t ovh_frame = kWsLongAgo;  // last frame that counted an overhang
  uint32_t last_3d_frame = kWsLongAgo;
  uint32_t last_tag_frame = kWsLongAgo;
  int32_t backdrop_veto;
  uint32_t backdrop_short_frame = kWsLongAgo;
};
extern WsSceneStamps g_ws_scene;

inline uint32_t ws_frame() { return uint32_t(s_frame_count); }
inline uint32_t ws_age(uint32_t stamp) { return ws_frame() - stamp; }
// Neither native-wide nor squashing: no draw-time widescreen rule can move,
// copy or add to a primitive, so the drawing handlers skip the rules.
inline bool ws_draw_rules_off() { return g_ws.mode == 0 && g_ws.squash_num == g_ws.squash_den; }
// The target is wider than 4:3.
inline bool ws_target_wide() { return 3 * g_ws.target_num > 4 * g_ws.target_den; }
// Both halves of a vertical split were drawn lately and the local viewport
// gate accepts.
bool ws_split_active();
// Width of the picture widening works on: the local viewport's half width
// when its layout applies, else the display width.
int ws_picture_width();
// Pixels of the picture above expressed on a 320-pixel basis.
int32_t ws_on_320(int32_t pixels);
// Aspect-cone counters for the debug record.
void ws_aspect_cone_counters(uint64_t counters[8], uint32_t high_water[3]);
void ws_angle_counters(uint64_t* calls, uint64_t* identity, int32_t* max_angle, int32_t* max_widened);
// A quick "maybe a site" test in front of the linearly searched site
// records: one bit per word address modulo 64 Ki words.
struct WsSiteFilter {
  uint64_t bits[1024];
  void clear() {
    for (uint64_t& b : bits) b = 0;
  }
  void add(uint32_t pc) {
    const uint32_t k = (pc >> 2) & 0xFFFF;
    bits[k >> 6] |= uint64_t(1) << (k & 63);
  }
  bool maybe(uint32_t pc) const {
    const uint32_t k = (pc >> 2) & 0xFFFF;
    return (bits[k >> 6] >> (k & 63)) & 1;
  }
};

// Site tables of the other widescreen files, for psx_ws_sites_active.
bool ws_aspect_sites_set();
bool ws_backdrop_sites_set();
// The automatic backdrop flag of the culling configuration.
int gpu_ws_auto_backdrop();

// Backdrop coverage grid: which 8-pixel columns by band rows of the wide
// picture the frame's textured rectangles cover, and the results of the
// latest evaluation.
struct WsBdx {
  uint32_t frame;
  int32_t active, pending;
  int32_t W, H, o, origin, columns, band, rows;
  uint32_t rects;
  int32_t min_x, max_x;
  uint32_t grid[1024];
  WsBdxResults results;
  int32_t have_short;
};
extern WsBdx g_ws_bdx;
// Notes a textured rectangle covering [x0, x1) x [y0, y1).
void ws_bdx_rect(int x0, int y0, int x1, int y1);
void ws_bdx_evaluate();
// The grid's part of the per-command bookkeeping, for drawing commands in
// native-wide mode with a margin.
void ws_bdx_command(uint32_t opcode);
void ws_bdx_reset();
// The grid and its results are kept across a render pass.
void ws_bdx_pass_save();
void ws_bdx_pass_restore();
