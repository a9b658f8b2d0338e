// Widescreen policy: configuration, the margin every widened test uses, the
// per-frame decision between widened gameplay and native 4:3 scenes, the
// native-wide surface and target, the netplay local viewport and the view
// anchors. Module state of the GPU front end; emulation thread only.
#include "gpu/gpu_ws_policy.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "core/device_regs.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_mod_gpu.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_session.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_title_config.h"
#include "base/env_switches.h"

WsPolicyState g_ws;
WsSceneStamps g_ws_scene;

namespace {

constexpr uint32_t kSplitMaxAge = 8;
constexpr uint32_t kTagGameModeFrames = 3;
constexpr uint32_t kGteGameModeFrames = 46;
constexpr uint32_t kOverhangFrames = 6;
constexpr uint32_t kConfirmFrames = 7;
constexpr uint32_t kMdecRecentHundredths = 30;

int32_t flag(int on) { return on ? 1 : 0; }

void set_gate(WsGate& g, uint32_t address, const uint32_t* values, int n) {
  g.count = values ? std::clamp(n, 0, 16) : 0;
  for (int i = 0; i < g.count; ++i) g.values[i] = values[i];
  g.address = address;
}

bool gate_set(const WsGate& g) { return g.address != 0 && g.count > 0; }

bool gate_accepts(const WsGate& g) {
  const uint32_t v = psx_read_word(g.address);
  return std::find(g.values, g.values + g.count, v) != g.values + g.count;
}

bool split_ages_recent() {
  return g_gpu_disp.split_age_left <= kSplitMaxAge && g_gpu_disp.split_age_right <= kSplitMaxAge;
}

bool force_2d() {
  if (g_ws.force_2d < 0) {
    g_ws.force_2d = base_env_on("PSX_WS_FORCE_2D") ? 1 : 0;
  }
  return g_ws.force_2d != 0;
}

bool anchor_in_use() { return g_ws.manual_anchor_on || g_ws.anchor_x != 0; }

int display_width() {
  const int w = gpu_display_mode_width();
  return w ? w : 320;
}

bool netplay_native_wide_split() {
  return g_ws.netplay_viewport && g_ws.viewport_native_wide && split_ages_recent();
}

bool fmv_now() {
  const uint32_t now = ws_frame();
  if (g_ws.fmv_frame != now) {
    g_ws.fmv_frame = now;
    g_ws.fmv = (g_gpu.display_depth & 1) || mdec_recently_active(kMdecRecentHundredths) ? 1 : 0;
  }
  return g_ws.fmv != 0;
}

void forget_scene_history() {
  const uint32_t past = ws_frame() - 1000;
  g_ws.stamp_48 = g_ws.world3d = past;
  g_ws_scene.last_ovh_frame = g_ws_scene.ovh_before = past;
  g_ws.stamp_512 = g_ws.stamp_512_twice = past;
  g_ws.latch_3d = 0;
  g_ws_scene.ovh_prims = 0;
}

// Hysteresis of the 3D-scene detector: 0 keeps the frame widened.
int detect_3d() {
  const uint32_t now = ws_frame();
  if (g_ws.detector_evaluated && now < g_ws.last_evaluated) g_ws.latch_3d = 0;
  g_ws.detector_evaluated = 1;
  g_ws.last_evaluated = now;
  if (ws_age(g_ws_scene.last_ovh_frame) <= kOverhangFrames) {
    g_ws.latch_3d = 1;
    g_ws.last_confirmed_3d = now;
    return 0;
  }
  if (g_ws.latch_3d && ws_age(g_ws.stamp_48) <= 2) {
    g_ws.last_confirmed_3d = now;
    return 0;
  }
  if (!g_ws.latch_3d) return 1;
  if (ws_age(g_ws.last_confirmed_3d) < kConfirmFrames) return 0;
  g_ws.latch_3d = 0;
  return 1;
}

int wanted_native_43() {
  if (!ws_game_mode()) {
    g_ws.latch_3d = 0;
    return 1;
  }
  if (g_ws.mode == 2 && g_ws.world_scene && g_ws.world_scene()) return 0;
  if (netplay_native_wide_split() && (!gate_set(g_ws.viewport_gate) || gate_accepts(g_ws.viewport_gate))) return 0;
  if (force_2d() || g_ws.full_2d || g_ws.gte_game_mode) return 0;
  if (g_ws_scene.backdrop_veto && ws_age(g_ws_scene.backdrop_short_frame) <= kOverhangFrames &&
      !(ws_age(g_ws_scene.last_ovh_frame) <= kOverhangFrames && ws_age(g_ws.stamp_512_twice) <= 2)) {
    g_ws.latch_3d = 0;
    return 1;
  }
  return detect_3d();
}

struct Layout {
  int base_x, half, present, offset;
};

bool layout(Layout* out) {
  if (!g_ws.netplay_viewport || g_ws.mode != 2 || !ws_target_wide() || !ws_split_active()) return false;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.disabled || d.depth24 || d.width <= 1 || (d.width & 1) || d.height == 0) return false;
  const int64_t w = d.width, num = g_ws.target_num, den = g_ws.target_den;
  int64_t wide = den ? (w * num * 3 + 2 * den) / (4 * den) : 0;
  const int half = d.width / 2;
  wide = std::max<int64_t>(wide, half);
  const int extra = int(wide - half);
  if (extra <= 1) return false;
  out->base_x = d.display_x + (g_ws.viewport_right ? half : 0);
  out->half = half;
  out->offset = extra / 2;
  out->present = half + 2 * out->offset;
  return true;
}

void neutral_view() { gr_wide_set_view(0, 0, 0, 0); }

bool view_current() { return ws_age(g_ws.view_frame) <= 1; }

}  // namespace

// --- Queries ---------------------------------------------------------------------

bool ws_split_active() {
  return split_ages_recent() && (!gate_set(g_ws.viewport_gate) || gate_accepts(g_ws.viewport_gate));
}

int ws_picture_width() {
  Layout l;
  return layout(&l) ? l.half : display_width();
}

int gpu_ws_mode() { return g_ws.mode; }
int ws_squash_num() { return g_ws.squash_num; }
int ws_squash_den() { return g_ws.squash_den; }

extern "C" int32_t psx_ws_x_margin(void) {
  if (g_ws.local_view_only && !g_ws.local_view_scope) return 0;
  if (g_ws.margin_override >= 0) return g_ws.margin_override;
  if (g_ws.mode == 2 && ws_target_wide())
    return ws_nw_configured_offset() * (anchor_in_use() ? 2 : 1) + g_ws.cull_guard;
  if (g_ws.squash_num == g_ws.squash_den || gpu_ws_present_native_43()) return 0;
  const int mw = gpu_display_mode_width();
  const int32_t half = mw < 64 ? 160 : mw / 2;
  const int32_t num = g_ws.squash_num, den = g_ws.squash_den;
  if (den == 0) return 0;
  return (half * (num - den) + den / 2) / den + g_ws.cull_guard;
}

int32_t ws_on_320(int32_t pixels) {
  const int w = ws_picture_width();
  if (w < 64 || w / 2 == 160) return pixels;
  return int32_t((int64_t(pixels) * 160 + w / 4) / (w / 2));
}

extern "C" int32_t psx_ws_x_margin_320(void) { return ws_on_320(psx_ws_x_margin()); }

extern "C" int32_t psx_ws_activation_margin(void) {
  const int32_t m = psx_ws_x_margin();
  return m <= 0 ? 0 : m + g_ws.activation_guard;
}

int ws_game_mode() {
  if (g_ws.mode == 2 && g_ws.world_scene && g_ws.world_scene()) return 1;
  if (netplay_native_wide_split() && (!gate_set(g_ws.viewport_gate) || gate_accepts(g_ws.viewport_gate)))
    return 1;
  if (gate_set(g_ws.gameplay_gate)) return gate_accepts(g_ws.gameplay_gate) ? 1 : 0;
  if (force_2d() || g_ws.full_2d) return 1;
  if (g_ws.gte_game_mode && ws_age(g_ws.stamp_3) < kGteGameModeFrames) return 1;
  return ws_age(g_ws_scene.last_tag_frame) < kTagGameModeFrames ? 1 : 0;
}

int gpu_ws_present_native_43() {
  if (g_ws.mode == 0) return 0;
  if (g_ws.native_scene && g_ws.native_scene()) return 1;
  const bool retained = g_ws.mode == 2 && g_ws.retained_scene;
  int32_t kind = 0;
  uint32_t key = 0;
  if (retained) {
    kind = g_ws.retained_scene();
    key = g_gpu.display_area_x | g_gpu.display_area_y << 10;
    if (g_ws.retained_valid && g_ws.retained_result && g_ws.retained_latched && kind != 1 &&
        !(kind == 2 && key == g_ws.retained_key))
      forget_scene_history();
  }
  const int r = wanted_native_43();
  if (!retained) return r ? 1 : (fmv_now() ? 1 : 0);
  if (fmv_now()) {
    g_ws.retained_valid = 1;
    g_ws.retained_result = 1;
    g_ws.retained_latched = 0;
    return 1;
  }
  const bool same_scene = kind == 2 && g_ws.retained_latched && key == g_ws.retained_key;
  if (kind == 1) {
    g_ws.retained_latched = 1;
    g_ws.retained_key = key;
  }
  if (same_scene || kind == 1) {
    if (g_ws.retained_valid) return g_ws.retained_result;
  } else {
    g_ws.retained_latched = 0;
  }
  g_ws.retained_valid = 1;
  g_ws.retained_result = r;
  return r;
}

int ws_native_wide_active() { return g_ws.mode == 2 && !gpu_ws_present_native_43() ? 1 : 0; }

int gpu_ws_precise_nclip_enabled() { return g_ws.precise_nclip && psx_ws_x_margin() > 0 ? 1 : 0; }
int gpu_ws_precise_nclip_set() { return g_ws.precise_nclip; }

int ws_nw_configured_offset() {
  if (g_ws.mode != 2 || !ws_target_wide()) return 0;
  Layout l;
  if (layout(&l)) return l.offset;
  const int64_t num = g_ws.target_num, den = g_ws.target_den;
  if (den == 0) return 0;
  return int(((3 * num - 4 * den) * display_width() + 4 * den) / (8 * den));
}
int gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

int ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width() {
  Layout l;
  if (layout(&l)) return l.present;
  return display_width() + ws_nw_extra();
}

int ws_disp_w() { return ws_picture_width(); }
int gpu_ws_display_width() { return ws_picture_width(); }

int ws_disp_x() {
  Layout l;
  return layout(&l) ? l.base_x : 0;
}
int gpu_ws_netplay_local_viewport_base_x() { return ws_disp_x(); }

int gpu_ws_netplay_local_viewport_width() {
  Layout l;
  return layout(&l) ? l.present : 0;
}

int ws_local_viewport_layout(int* base_x, int* half, int* present, int* offset) {
  Layout l;
  if (!layout(&l)) return 0;
  if (base_x) *base_x = l.base_x;
  if (half) *half = l.half;
  if (present) *present = l.present;
  if (offset) *offset = l.offset;
  return 1;
}

int gpu_last_frame_vertical_split_screen() { return ws_split_active() ? 1 : 0; }
int ws_vertical_split_active() { return gpu_last_frame_vertical_split_screen(); }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
  if (active) *active = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = int(g_gpu_disp.split_age_left);
  if (right_age) *right_age = int(g_gpu_disp.split_age_right);
}

int ws_view_enabled() {
  if (g_ws.mode != 2) return 0;
  const bool automatic = g_ws.anchor_x && g_ws.anchor_lo && g_ws.anchor_hi && g_ws.anchor_enable;
  if (!g_ws.manual_anchor_on && !automatic) return 0;
  return !gpu_ws_present_native_43() && ws_picture_width() <= 384 ? 1 : 0;
}

int gpu_ws_local_view_only() { return g_ws.local_view_only; }

void gpu_ws_get_debug(GpuWsDebug* out) {
  if (!out) return;
  GpuWsDebug d{};
  const int native = gpu_ws_present_native_43();
  d.configured = g_ws.squash_num != g_ws.squash_den;
  d.active = d.configured && !native;
  d.game_mode = ws_game_mode();
  d.present_native_43 = native;
  d.x_margin = psx_ws_x_margin();
  d.activation_margin = psx_ws_activation_margin();
  d.squash[0] = g_ws.squash_num;
  d.squash[1] = g_ws.squash_den;
  d.mode = g_ws.mode;
  d.nw_extra = ws_nw_extra();
  d.view_anchor = ws_view_enabled();
  const int e = ws_nw_configured_offset();
  if (d.view_anchor && view_current()) {
    d.view_left = g_ws.view[0];
    d.view_right = g_ws.view[1];
    d.view_shift = g_ws.view[2];
    d.view_padding[0] = g_ws.view[3];
    d.view_padding[1] = g_ws.view[4];
  } else {
    d.view_left = d.view_right = e;
  }
  d.cur_frame = int64_t(s_frame_count);
  d.last_tag_frame = int32_t(g_ws_scene.last_tag_frame);
  d.bg2d_generations = int32_t(gpu_ws_bg2d_generation());
  d.last_3d_frame = int32_t(g_ws_scene.last_3d_frame);
  d.gte_verts = int32_t(g_ws.project_prev);
  d.last_world3d_frame = int32_t(g_ws.world3d);
  d.ovh_prims = int32_t(g_ws_scene.ovh_prims);
  d.last_ovh_frame = int32_t(g_ws_scene.last_ovh_frame);
  d.auto_ui.configured = g_ws.auto_ui_squash;
  d.auto_ui.in_place = g_ws.auto_ui_in_place;
  ws_ui_debug(&d.auto_ui.dense, &d.auto_ui.ot_rank, &d.auto_ui.candidates, &d.auto_ui.transforms);
  ws_aspect_cone_counters(d.aspect_cone.counters, d.aspect_cone.queue_high_water);
  ws_angle_counters(&d.terrain_angle.calls, &d.terrain_angle.identity, &d.terrain_angle.max_angle,
                    &d.terrain_angle.max_widened);
  d.backdrop = g_ws_bdx.results;
  d.backdrop.veto = g_ws_scene.backdrop_veto && ws_age(g_ws_scene.backdrop_short_frame) <= kOverhangFrames;
  *out = d;
}

// --- Scene detector ----------------------------------------------------------------

void psx_ws_note_gte_project(int n) {
  const uint32_t now = ws_frame();
  if (g_ws.project_frame != now) {
    g_ws.project_prev = g_ws.project_frame == now - 1 ? g_ws.project_count : 0;
    g_ws.project_count = 0;
    g_ws.project_frame = now;
  }
  const uint32_t before = g_ws.project_count;
  g_ws.project_count += uint32_t(n);
  const auto crossed = [&](uint32_t level, uint32_t& stamp, uint32_t& twice) {
    if (before >= level || g_ws.project_count < level) return;
    if (stamp == now - 1) twice = now;
    stamp = now;
  };
  crossed(512, g_ws.stamp_512, g_ws.stamp_512_twice);
  if (g_ws.project_count >= 3 && g_ws.gte_game_mode) g_ws.stamp_3 = now;
  crossed(48, g_ws.stamp_48, g_ws.world3d);
}

void gpu_ws_detector_reset() {
  const uint32_t past = ws_frame() - 1000;
  g_ws.stamp_48 = g_ws.world3d = g_ws.stamp_512 = g_ws.stamp_512_twice = g_ws.stamp_3 = past;
  g_ws_scene.last_ovh_frame = g_ws_scene.ovh_before = past;
  g_ws_scene.ovh_prims = 0;
  g_ws.project_frame = uint32_t(-1);
  g_ws.project_count = g_ws.project_prev = 0;
  g_ws.detector_evaluated = g_ws.latch_3d = 0;
  g_ws.last_evaluated = g_ws.last_confirmed_3d = 0;
  g_ws_scene.backdrop_veto = 0;
  g_ws.fmv_frame = uint32_t(-1);
}

// --- Native-wide target ----------------------------------------------------------------

void ws_nw_sync_target() {
  if (g_ws.mode != 2 || gpu_ws_present_native_43()) {
    neutral_view();
    gr_wide_disable_target();
    return;
  }
  gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
  const GpuState& s = g_gpu;
  const int left = int(s.draw_area_left), right = int(s.draw_area_right);
  const int top = int(s.draw_area_top), bottom = int(s.draw_area_bottom);
  Layout l;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (layout(&l) && l.half > 0 && d.height > 0 && right >= l.base_x && left < l.base_x + l.half &&
      bottom >= top) {
    gr_wide_set_target(l.base_x);
    return;
  }
  if (g_ws.netplay_viewport) {
    gr_wide_disable_target();
    return;
  }
  if (!d.disabled && !d.depth24 && d.width > 0 && d.height > 0 && right >= d.display_x &&
      left < d.display_x + d.width && bottom >= d.display_y && top < d.display_y + d.height) {
    gr_wide_set_target(d.display_x);
    return;
  }
  for (uint32_t i = 0; i < g_gpu_display_x_count && i < 4; ++i) {
    if (g_gpu_display_x_history[i] == s.draw_area_left) {
      gr_wide_set_target(left);
      return;
    }
  }
  gr_wide_disable_target();
}

// --- View anchors --------------------------------------------------------------------------

void ws_view_sample() {
  if (g_ws.manual_anchor_on || !ws_view_enabled()) return;
  const int32_t e = ws_nw_configured_offset();
  const int32_t x = int16_t(psx_read_half(g_ws.anchor_x));
  int32_t lo = g_ws.bound_lo, hi = g_ws.bound_hi;
  if (!g_ws.bounds_override) {
    lo = int16_t(psx_read_half(g_ws.anchor_lo));
    hi = int16_t(psx_read_half(g_ws.anchor_hi));
  }
  int32_t l = e, r = e, shift = 0, pad_l = 0, pad_r = 0;
  if (lo <= x && x <= hi && e >= 1) {
    r = std::min(hi - x, 2 * e - std::min(x - lo, e));
    l = std::min(x - lo, 2 * e - r);
    const int32_t rest = 2 * e - l - r;
    pad_l = rest / 2;
    pad_r = rest - pad_l;
    shift = l - e + pad_l;
  }
  if (psx_read_byte(g_ws.anchor_enable) == 0) {
    l = r = e;
    shift = pad_l = pad_r = 0;
  }
  const int32_t rec[5] = {l, r, shift, pad_l, pad_r};
  std::copy(rec, rec + 5, g_ws.view);
  g_ws.view_frame = ws_frame();
}

// --- Setters ---------------------------------------------------------------------------------

void gpu_ws_configure(int num, int den, int sprite_anchor, int hud_option, int mode) {
  if (num < 1 || den < 1) {
    num = 4;
    den = 3;
  }
  g_ws.target_num = num;
  g_ws.target_den = den;
  g_ws.mode = mode;
  g_ws.squash_num = g_ws.squash_den = 1;
  if (mode == 1) {
    const int64_t a = 3 * int64_t(num), b = 4 * int64_t(den), g = std::gcd(a, b);
    g_ws.squash_num = int32_t(a / g);
    g_ws.squash_den = int32_t(b / g);
  }
  g_ws.sprite_anchor = sprite_anchor;
  g_ws.hud_option = hud_option;
  ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { g_ws.full_2d = flag(on); }
void gpu_ws_set_gte_game_mode(int on) { g_ws.gte_game_mode = flag(on); }
void gpu_ws_set_precise_nclip(int on) {
  g_ws.precise_nclip = flag(on);
  gpu_pgxp_apply_enable_rule();
}
void gpu_ws_set_clear_reveal(int on) { g_ws.clear_reveal = flag(on); }
void gpu_ws_set_auto_ui_in_place(int on) { g_ws.auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int on) { g_ws.auto_ui_proportional = flag(on); }
void gpu_ws_set_auto_ui_squash(int on) {
  g_ws.auto_ui_squash = flag(on);
  ws_ui_prepass_option_reset();
}
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int count) {
  set_gate(g_ws.gameplay_gate, address, values, count);
}
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count) {
  set_gate(g_ws.viewport_gate, count > 0 && values ? address : 0, values, count);
}
void gpu_ws_set_local_viewport_native_wide(int on) { g_ws.viewport_native_wide = flag(on); }
void gpu_ws_set_netplay_local_viewport(int on, int side) {
  g_ws.netplay_viewport = flag(on);
  g_ws.viewport_right = side == 1 ? 1 : 0;
  ws_nw_sync_target();
}
void gpu_ws_set_margin_override(int pixels) { g_ws.margin_override = pixels < 0 ? -1 : pixels; }
void gpu_ws_set_cull_guard_pixels(int pixels) { g_ws.cull_guard = std::clamp(pixels, 0, 256); }
void gpu_ws_set_activation_guard_pixels(int pixels) { g_ws.activation_guard = std::clamp(pixels, 0, 256); }
void gpu_ws_set_local_view_only(int on) { g_ws.local_view_only = flag(on); }
void gpu_ws_set_local_view_scope(int on) { g_ws.local_view_scope = flag(on); }

void psx_mod_set_world_scene_predicate(void* predicate) {
  g_ws.world_scene = reinterpret_cast<WsPredicate>(predicate);
}
void gpu_ws_set_native_scene_predicate(void* predicate) {
  g_ws.native_scene = reinterpret_cast<WsPredicate>(predicate);
}
void psx_mod_set_retained_scene_predicate(void* predicate) {
  g_ws.retained_scene = reinterpret_cast<WsPredicate>(predicate);
  g_ws.retained_valid = 0;
  g_ws.retained_result = 1;
  g_ws.retained_latched = 0;
  g_ws.retained_key = 0;
  g_ws.stamp_512 = g_ws.stamp_512_twice = ws_frame() - 1000;
}

void gpu_ws_set_view_anchor(uint32_t x_addr, uint32_t lo_addr, uint32_t hi_addr, uint32_t enable_addr) {
  g_ws.anchor_x = x_addr;
  g_ws.anchor_lo = lo_addr;
  g_ws.anchor_hi = hi_addr;
  g_ws.anchor_enable = enable_addr;
  g_ws.manual_anchor_on = 0;
  g_ws.bounds_override = 0;
  std::fill(g_ws.view, g_ws.view + 5, 0);
  g_ws.view_frame = uint32_t(-1);
  neutral_view();
}

void gpu_ws_set_view_bounds_override(int on, int lo, int hi) {
  g_ws.bounds_override = on && hi >= lo ? 1 : 0;
  g_ws.bound_lo = lo;
  g_ws.bound_hi = hi;
}

void gpu_ws_set_manual_view_anchor(int on, int anchor) {
  if (on) {
    const int e = ws_nw_configured_offset();
    anchor = std::clamp(anchor, -e, e);
    g_ws.manual_anchor_on = 1;
    g_ws.manual_anchor = anchor;
    const int32_t rec[5] = {e + anchor, e - anchor, anchor, 0, 0};
    std::copy(rec, rec + 5, g_ws.view);
    g_ws.view_frame = ws_frame();
    gr_wide_set_view(ws_view_enabled(), anchor, 0, 0);
    return;
  }
  if (g_ws.manual_anchor_on && !g_ws.anchor_x) {
    g_ws.view_frame = uint32_t(-1);
    neutral_view();
  }
  g_ws.manual_anchor_on = 0;
}
