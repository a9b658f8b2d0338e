// What the GP0 engine updates before it dispatches a command: the shaded-
// polygon stamps, the packet's wide view, one margin clear per drawing-area
// band, the primitive census, the overhang count, the backdrop coverage grid
// and the split-screen duplicate of shared UI elements.
#include <algorithm>
#include <cstring>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_tags.h"

namespace {

constexpr uint32_t kHostBgSignedShift = 0x54564248u;
// Guest halfwords of the camera the census records.
constexpr uint32_t kCameraX = 0x1F800176u;
constexpr uint32_t kCameraY = 0x1F800186u;
// Overhang beyond either picture edge that counts, and the count per frame
// that marks the frame.
constexpr int kOverhangSlack = 24;
constexpr uint32_t kOverhangPrims = 4;

// Margin-clear memo per draw_area_top.
struct ClearMemo {
  uint32_t frame[512];
  uint32_t generation[512];
};
// Nothing cleared yet, in any frame or generation.
ClearMemo s_clear = [] {
  ClearMemo m;
  std::memset(&m, 0xFF, sizeof m);
  return m;
}();

bool nw_unpresented() { return gpu_ws_mode() == 2 && !gpu_ws_present_native_43(); }

bool view_recent() { return ws_frame() - g_ws.view_frame <= 1; }

bool display_origin(uint32_t x) {
  for (uint32_t i = 0; i < g_gpu_display_x_count && i < 4; ++i)
    if (g_gpu_display_x_history[i] == x) return true;
  return false;
}

int picture_width_or_zero() {
  int base = 0, half = 0;
  if (ws_local_viewport_layout(&base, &half, nullptr, nullptr)) return half;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return int(d.width);
}

void margin_clear(bool arena, uint32_t arena_size) {
  const bool enabled = ws_view_enabled() != 0;
  int32_t a = 0, b = 0;
  if (enabled && view_recent()) {
    a = g_ws.view[3];
    b = g_ws.view[4];
  }
  bool run;
  if (enabled) {
    run = a || b || arena_size;
  } else {
    const int w = picture_width_or_zero();
    run = nw_unpresented() && arena && w <= 384;
  }
  const GpuState& s = g_gpu;
  const uint32_t top = s.draw_area_top;
  if (!run || top > 511) return;
  const uint32_t next = ws_frame() + 1, generation = gpu_ws_bg2d_generation();
  const bool done = arena ? s_clear.generation[top] == generation : s_clear.frame[top] == next;
  if (done || !display_origin(s.draw_area_left)) return;
  s_clear.frame[top] = next;
  s_clear.generation[top] = generation;
  gr_wide_clear_margins(int(s.draw_area_left), int(top), int(s.draw_area_bottom) - int(top) + 1, 0, 3);
}

void send_view(uint32_t opcode) {
  uint32_t base = 0, size = 0;
  const bool arena = gpu_ws_bg_arena(&base, &size) != 0;
  if (!arena && !g_ws.manual_anchor_on && g_ws.anchor_x == 0) return;
  if (opcode >= 0x20 && opcode <= 0x7F) margin_clear(arena, size);
  int32_t view[5];
  ws_view_packet(view);
  const uint32_t src = ws_current_source(), phys = src & 0x1FFFFFFFu;
  const bool left_hud = nw_unpresented() && src != kWsUnknownSource && g_ws_nw.left_hud_lo <= phys &&
                        phys < g_ws_nw.left_hud_hi;
  const bool hud = (!arena || !ws_tagged_world_primitive()) && ws_explicit_hud_anchor_ex(nullptr, nullptr);
  if (left_hud || hud) view[2] = view[3] = view[4] = 0;
  gr_wide_set_view(ws_view_enabled(), view[2], view[3], view[4]);
}

void census(uint32_t opcode) {
  if (!g_gpu_ws_census_on) return;
  const GpuState& s = g_gpu;
  GpuCensusRecord r{};
  r.frame = ws_frame();
  r.src_addr = s.gp0_cmd_source_addr;
  r.cam_x = int16_t(psx_read_half(kCameraX));
  r.cam_y = int16_t(psx_read_half(kCameraY));
  int32_t x = 0, y = 0, lo = 0, hi = 0;
  parse_vertex(s.gp0_cmd_buf[1], &x, &y);
  prim_sx_extent(opcode, &lo, &hi);
  r.x = int16_t(x);
  r.y = int16_t(y);
  r.x_min = int16_t(lo);
  r.x_max = int16_t(hi);
  r.base_x = int16_t(s.draw_area_left);
  r.opcode = uint8_t(opcode);
  r.tagged = uint8_t(psx_ws_prim_is_tagged());
  gpu_ws_census_append(r);
}

// Only the widescreen policy reads the count, so it is not kept with
// widescreen off, where it would cost every polygon an extent and a width.
void overhang(uint32_t opcode) {
  if (opcode > 0x3F || g_ws.mode == 0 || psx_ws_prim_is_tagged()) return;
  int32_t lo = 0, hi = 0;
  prim_sx_extent(opcode, &lo, &hi);
  const int W = ws_disp_w();
  if (lo >= -kOverhangSlack && hi <= W + kOverhangSlack) return;
  WsSceneStamps& st = g_ws_scene;
  const uint32_t now = ws_frame();
  if (st.ovh_frame != now) {
    st.ovh_prev = st.ovh_frame == now - 1 ? st.ovh_prims : 0;
    st.ovh_frame = now;
    st.ovh_prims = 1;
  } else {
    ++st.ovh_prims;
  }
  if (st.ovh_prims == kOverhangPrims && st.last_ovh_frame != now) {
    if (st.last_ovh_frame == now - 1) st.ovh_before = now;
    st.last_ovh_frame = now;
  }
}

// A rectangle or quad that is a shared UI element of the split screen.
bool shared_split_ui(uint32_t opcode) {
  const bool rect = opcode >= 0x60 && opcode <= 0x7F;
  const bool quad = (opcode >= 0x28 && opcode <= 0x2F) || (opcode >= 0x38 && opcode <= 0x3F);
  if (!rect && !quad) return false;
  if (!g_ws.netplay_viewport || g_ws.mode == 2 || !ws_split_active()) return false;
  if (psx_ws_prim_is_tagged()) return false;
  const WsUiItem* item = ws_auto_ui_item();
  return item && item->split;
}

}  // namespace

uint32_t ws_bg2d_host_packet() {
  if (!gpu_host_bg_packet(nullptr)) return 0;
  return g_gpu.gp0_cmd_source_addr - 4u;
}

void ws_view_packet(int32_t* view) {
  const int e = ws_nw_configured_offset();
  uint32_t marker = 0;
  if (gpu_host_bg_packet(&marker)) {
    const int64_t o = nw_unpresented() ? e : 0;
    // Words 3 to 5 of the packet after its command hold the shift and the
    // paddings; the marker is word 6.
    const uint32_t src = g_gpu.gp0_cmd_source_addr;
    const uint32_t w3 = psx_read_word(src + 12);
    const int64_t shift = (marker & 0x7FFFFFFFu) == kHostBgSignedShift ? int64_t(int16_t(w3)) : int64_t(int32_t(w3));
    const int64_t a = int32_t(psx_read_word(src + 16)), b = int32_t(psx_read_word(src + 20));
    view[0] = int32_t(shift + o - a);
    view[1] = int32_t(2 * o - b - (shift + o));
    view[2] = int32_t(shift);
    view[3] = int32_t(a);
    view[4] = int32_t(b);
    return;
  }
  if (ws_view_enabled()) {
    if (ws_bg2d_packet_view(g_gpu.gp0_cmd_source_addr, view)) return;
    if (view_recent()) {
      std::copy(g_ws.view, g_ws.view + 5, view);
      return;
    }
  }
  const int32_t plain[5] = {e, e, 0, 0, 0};
  std::copy(plain, plain + 5, view);
}

namespace {

// The features below, kept apart so the usual case, all of them off, returns
// without their frame.
[[gnu::noinline]] int bookkeeping_features(uint32_t opcode) {
  send_view(opcode);
  if (opcode >= 0x20 && opcode <= 0x7F) {
    census(opcode);
    overhang(opcode);
    if (g_ws.mode == 2 && ws_nw_configured_offset() >= 1) ws_bdx_command(opcode);
  }
  return g_ws.netplay_viewport && shared_split_ui(opcode) ? 2 : 1;
}

// Each feature's first test: no arena or anchor for the view, no census,
// widescreen off (overhang, backdrop) and no netplay viewport (split UI).
bool features_off() {
  return !gpu_ws_bg_arena(nullptr, nullptr) && !g_ws.manual_anchor_on && g_ws.anchor_x == 0 &&
         !g_gpu_ws_census_on && g_ws.mode == 0 && !g_ws.netplay_viewport;
}

}  // namespace

int gpu_ws_command_bookkeeping(uint32_t opcode) {
  opcode &= 0xFF;
  ws_bg_phase_note(opcode);
  return features_off() ? 1 : bookkeeping_features(opcode);
}

void gpu_ws_reset_start_values() {
  std::memset(&s_clear, 0xFF, sizeof s_clear);
  ws_bdx_reset();
  ws_bg2d_reset();
}
