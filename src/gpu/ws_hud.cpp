// HUD anchoring and auto-UI transforms: the draw-time changes the polygon,
// line and rectangle handlers make to a primitive's X coordinates before the
// drawing offset: tagged HUD elements squashed around their anchors, auto-UI
// items kept unsquashed around their group anchors, and HUD elements moved
// to the native-wide edges. Emulation thread only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/mod_arena.h"
#include "exec/abi/psx_mod_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"

namespace {

constexpr double kFourThirds = 1.3333333333333333;

// The duplicate split-screen pass: -1 none, else its number.
int s_duplicate_pass = -1;

int64_t num() { return g_ws.squash_num; }
int64_t den() { return g_ws.squash_den; }

int64_t round_div(int64_t d, int64_t n) { return d >= 0 ? (d + n / 2) / n : (d - n / 2) / n; }

bool nw_unpresented() { return g_ws.mode == 2 && !gpu_ws_present_native_43(); }

bool source_known() { return ws_current_source() != kWsUnknownSource; }

int base_x() { return ws_disp_x(); }

// The tag's guard equals the current command.
bool guard_matches(uint64_t count, uint64_t hash, const uint32_t* words, uint32_t n) {
  if (n == 0) return count == 0 && hash == kWsEmptyHash;
  return count == n && hash == ws_guard_hash(words, n);
}

WsScreenTag s_screen_tag;

bool explicit_anchor_nw() {
  int side = 0;
  return nw_unpresented() && ws_explicit_hud_anchor_ex(&side, nullptr);
}

int32_t nearest(double v) { return int32_t(std::lround(v)); }

// X of one vertex around the item anchor, with the size factor.
int32_t item_x(int32_t x, int32_t ax, double s) {
  if (s >= 1.0) return int32_t(ax + round_div(int64_t(x - ax) * den(), num()));
  return ax + nearest(s * double(x - ax) * double(den()) / double(num()));
}

void item_transform(int32_t* xs, int32_t* ys, int n, const WsUiItem& item, double s) {
  const int delta = ws_shared_ui_delta();
  for (int i = 0; i < n; ++i) {
    xs[i] = item_x(xs[i], item.anchor, s) + delta;
    if (s < 1.0) ys[i] = item.vanchor + nearest(s * double(ys[i] - item.vanchor));
  }
  ws_ui_note_transform();
}

// Step 1 of every transform: projection-anchored elements.
bool projection_transform(int32_t* xs, int n) {
  int anchor = 0, projected = 0;
  if (!ws_projection_hud_anchor_ex(&anchor, &projected)) return false;
  const int shift = projected ? ws_projected_hud_shift(anchor) : 0;
  for (int i = 0; i < n; ++i) xs[i] = projected ? xs[i] + shift : ws_squash_around(xs[i], anchor);
  return true;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// --- Shared helpers -------------------------------------------------------------------------

bool ws_squash_active() { return g_ws.squash_num != g_ws.squash_den && !gpu_ws_present_native_43(); }

int32_t ws_squash_round(int64_t d) { return num() > 0 ? int32_t(round_div(d, num())) : int32_t(d); }

int32_t ws_squash_around(int32_t x, int32_t a) {
  if (num() <= 0 || den() <= 0) return x;
  return a + ws_squash_round(int64_t(x - a) * den());
}

int32_t ws_squash_width(int32_t w) {
  if (num() <= 0 || den() <= 0) return w;
  return std::max<int32_t>(1, int32_t((int64_t(w) * den() + num() / 2) / num()));
}

int ws_hud_thirds_anchor(int x, int w) {
  const int W = ws_disp_w(), base = base_x();
  const int64_t t = 3 * (int64_t(w) + 2 * (int64_t(x) - base));
  return t < 2 * W ? base : (t > 4 * W ? base + W : base + W / 2);
}

int ws_picture_height() {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return d.height ? d.height : 240;
}

int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys) {
  const int32_t lx = *std::min_element(xs, xs + 4), hx = *std::max_element(xs, xs + 4);
  const int32_t ly = *std::min_element(ys, ys + 4), hy = *std::max_element(ys, ys + 4);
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

int ws_explicit_cmp_u32(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  return (x > y) - (x < y);
}

// --- Anchors ------------------------------------------------------------------------------------

int ws_explicit_hud_anchor_ex(int* side, int* projected) {
  const uint32_t src = ws_current_source();
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  if (src == kWsUnknownSource || (src & 3u) || n < 1 || n > kWsMaxCommandWords) return 0;
  const uint32_t phys = src & 0x1FFFFFFFu;
  if (phys >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(src, 4)) return 0;
  const uint32_t now = ws_frame();
  int s = 0, p = 0;
  GpuWsTagStats& st = g_ws_tags.hud_stats;
  const int r = ws_hud_anchor_lookup_result_ex(g_ws_tags.hud, psx_gpu_packet_key(src), n, now, &s, &p);
  if (r == -1) ++st.stale;
  if (r == -2) ++st.guard_mismatch;
  if (r != 1) return 0;
  ++st.hit;
  st.last_hit_frame = now;
  if (side) *side = s;
  if (projected) *projected = p;
  return 1;
}

int ws_projection_hud_anchor_ex(int* anchor_x, int* projected) {
  if (!ws_squash_active()) return 0;
  int side = 0, p = 0;
  if (!ws_explicit_hud_anchor_ex(&side, &p)) return 0;
  const int W = ws_disp_w();
  if (anchor_x) *anchor_x = base_x() + (side < 0 ? 0 : (side == 0 ? W / 2 : W));
  if (projected) *projected = p;
  return 1;
}

int ws_projected_hud_shift(int a) {
  const int64_t c = base_x() + ws_disp_w() / 2;
  return int(a - ws_squash_round(int64_t(a) * den()) - c + ws_squash_round(c * den()));
}

int ws_tagged_anchor(int* anchor_x) {
  if (!ws_squash_active()) return 0;
  const uint32_t src = std::atomic_ref<uint32_t>(g_gpu.gp0_cmd_source_addr).load(std::memory_order_acquire);
  if (src == kWsUnknownSource) return 0;
  if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  const uint32_t now = ws_frame();
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t key = psx_gpu_packet_key(pass == 0 ? src - 4u : src);
    const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
    for (int i = 0; i < kWsTagProbes; ++i) {
      WsScreenTagEntry& e = g_ws_tags.tags[(home + uint32_t(i)) & (kWsTagSlots - 1)];
      const uint32_t k = std::atomic_ref<uint32_t>(e.key).load(std::memory_order_acquire);
      if (k != key || now - e.frame > kWsTagMaxAge) continue;
      bool match = e.kind == 0;
      if (!match && pass == 0) {
        if (g_ws.mode == 1 && n != 0) match = guard_matches(e.words, e.hash, words, n);
        else match = e.words == 0 && e.hash == kWsEmptyHash;
      }
      if (!match) continue;
      if (anchor_x) *anchor_x = e.arg;
      return 1;
    }
  }
  return 0;
}

const WsScreenTag* ws_screen_tag() {
  if (g_ws.mode != 1 || !ws_squash_active() || !source_known()) return nullptr;
  const uint32_t* words = nullptr;
  const uint32_t n = ws_current_words(&words);
  const uint32_t key = psx_gpu_packet_key(ws_current_source() - 4u);
  const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
  const uint32_t now = ws_frame();
  for (int i = 0; i < kWsTagProbes; ++i) {
    const WsScreenTagEntry& e = g_ws_tags.tags[(home + uint32_t(i)) & (kWsTagSlots - 1)];
    if (e.key != key || e.kind != 1 || now - e.frame > kWsTagMaxAge) continue;
    if (!guard_matches(e.words, e.hash, words, n)) continue;
    s_screen_tag = {e.arg, e.strip, e.total, {e.stretch[0], e.stretch[1], e.stretch[2], e.stretch[3]}};
    return &s_screen_tag;
  }
  return nullptr;
}

void ws_screen_transform_quad(int32_t* xs) {
  const WsScreenTag* t = ws_screen_tag();
  if (!t) return;
  const int64_t lo = t->stretch[0], hi = t->stretch[1], dlo = t->stretch[2], dhi = t->stretch[3];
  if (lo >= hi) {
    for (int i = 0; i < 4; ++i) xs[i] = ws_squash_around(xs[i], t->anchor_x);
    return;
  }
  const int64_t start = dlo + ws_squash_round((lo - dlo) * den());
  const int64_t span = dhi + ws_squash_round((hi - dhi) * den()) - start;
  for (int i = 0; i < 4; ++i) xs[i] = int32_t(start + round_div((xs[i] - lo) * span, hi - lo));
}

// --- Auto-UI ---------------------------------------------------------------------------------------

double ws_auto_ui_size() {
  if (!g_ws.auto_ui_proportional || g_ws.mode == 2 || num() <= 0) return 1.0;
  return std::min(1.0, std::sqrt(double(den()) * kFourThirds / double(num())));
}

int ws_ui_x(int x, int anchor, double size) {
  return anchor + nearest(size * double(x - anchor) * double(den()) / double(num()));
}

void ws_set_duplicate_pass(int pass) { s_duplicate_pass = pass; }

int ws_shared_ui_delta() {
  const int W = ws_disp_w();
  if (s_duplicate_pass < 0) return 0;
  return (s_duplicate_pass == 0 ? W / 4 : 3 * W / 4) - W / 2;
}

void ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n) {
  if (projection_transform(xs, n)) return;
  if (explicit_anchor_nw() || psx_ws_prim_is_tagged()) return;
  const WsUiItem* item = ws_auto_ui_item();
  if (!item) return;
  item_transform(xs, ys, n, *item, ws_auto_ui_size());
}

void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys) {
  if (projection_transform(xs, 4)) return;
  if (explicit_anchor_nw() || psx_ws_prim_is_tagged()) return;
  if (!ws_axis_aligned_quad(xs, ys)) {
    ws_auto_ui_transform_part(xs, ys, 4);
    return;
  }
  const int32_t lx = *std::min_element(xs, xs + 4), hx = *std::max_element(xs, xs + 4);
  const int32_t ly = *std::min_element(ys, ys + 4), hy = *std::max_element(ys, ys + 4);
  const int W = ws_disp_w(), H = ws_picture_height(), base = base_x();
  if (lx <= base && hx >= base + W && ly <= 0 && hy >= H) return;
  if (hx - lx > W / 2 && hy - ly > H / 4) return;
  const WsUiItem* item = ws_auto_ui_item();
  if (!item) return;
  item_transform(xs, ys, 4, *item, ws_auto_ui_size());
}

int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h || *w <= 0) return 0;
  int anchor = 0, projected = 0;
  if (ws_projection_hud_anchor_ex(&anchor, &projected)) {
    if (projected) {
      *x += ws_projected_hud_shift(anchor);
    } else {
      *x = ws_squash_around(*x, anchor);
      *w = ws_squash_width(*w);
    }
    return 1;
  }
  if (explicit_anchor_nw() || psx_ws_prim_is_tagged()) return 0;
  const int dx = ws_disp_x(), dw = ws_disp_w(), H = ws_picture_height();
  if (*x <= dx && *x + *w >= dx + dw && *y <= 0 && *y + *h >= H) return 0;
  if (*w > dw / 2 && *h > H / 4) return 0;
  const WsUiItem* item = ws_auto_ui_item();
  if (!item) return 0;
  const double s = ws_auto_ui_size();
  const int ax = item->anchor, ay = item->vanchor, delta = ws_shared_ui_delta();
  if (s >= 1.0) {
    *x = ax + ws_squash_round(int64_t(*x - ax) * den()) + delta;
    *w = ws_squash_width(*w);
  } else {
    const int x0 = ws_ui_x(*x, ax, s), x1 = ws_ui_x(*x + *w, ax, s);
    *x = x0 + delta;
    *w = std::max(1, x1 - x0);
    const int y0 = ay + nearest(s * double(*y - ay));
    *h = std::max(1, ay + nearest(s * double(*y + *h - ay)) - y0);
    *y = y0;
  }
  ws_ui_note_transform();
  return 1;
}

int ws_hud_sprite_squash() { return g_ws.hud_option != 0; }

int ws_sprt_fixed_transform(int* x, int* y, int size, int* h) {
  if (!ws_squash_active()) return 0;
  int anchor = 0;
  if (ws_tagged_anchor(&anchor)) {
    *x = ws_squash_around(*x, anchor);
    return ws_squash_width(size);
  }
  int rx = *x, ry = *y, rw = size, rh = h ? *h : size;
  if (ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh)) {
    *x = rx;
    *y = ry;
    if (h) *h = rh;
    return rw;
  }
  if (!ws_hud_sprite_squash()) return 0;
  *x = ws_squash_around(*x, ws_hud_thirds_anchor(*x, size));
  return ws_squash_width(size);
}

// --- Native-wide HUD shift --------------------------------------------------------------------------

int ws_nw_hud_shift(int x, int width) {
  if (!nw_unpresented()) return 0;
  uint32_t base = 0, size = 0;
  if (gpu_ws_bg_arena(&base, &size) && ws_tagged_world_primitive()) return 0;
  const int o = ws_nw_configured_offset();
  if (o <= 0) return 0;
  const uint32_t src = ws_current_source();
  if (src != kWsUnknownSource) {
    const uint32_t key = psx_gpu_packet_key(src - 4u);
    const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
    const uint32_t now = ws_frame();
    for (int i = 0; key != 0 && i < kWsRoleProbes; ++i) {
      const WsRoleEntry& e = g_ws_tags.roles[(home + uint32_t(i)) & (kWsTagSlots - 1)];
      if (e.key != key || now - e.frame > kWsTagMaxAge) continue;
      const int s = e.hud_anchor == 0xFF ? -1 : int(e.hud_anchor);
      if (s == 0) break;
      int shift = o * s;
      if (ws_view_enabled() && now - g_ws.view_frame <= 1) shift -= g_ws.view[2];
      return shift;
    }
  }
  int side = 0;
  if (ws_explicit_hud_anchor_ex(&side, nullptr)) return o * sign(side);
  const uint32_t phys = src & 0x1FFFFFFFu;
  const bool in_range = g_ws_nw.left_hud_lo < g_ws_nw.left_hud_hi && src != kWsUnknownSource &&
                        g_ws_nw.left_hud_lo <= phys && phys < g_ws_nw.left_hud_hi;
  if (!in_range && !g_ws_nw.hud_corners) return 0;
  if (g_ws.sprite_anchor && !ws_nw_hud_tag_rects() && psx_ws_prim_is_tagged()) return 0;
  const int64_t t = 3 * (2 * (int64_t(x) - ws_disp_x()) + width), W = ws_disp_w();
  if (t > 4 * W) return o;
  if (t < 2 * W) return -o;
  return 0;
}

void ws_nw_hud_shift_vertices(int32_t* xs, int n) {
  if (!nw_unpresented() || n <= 0) return;
  int side = 0;
  if (ws_explicit_hud_anchor_ex(&side, nullptr)) {
    const int shift = ws_nw_configured_offset() * sign(side);
    for (int i = 0; i < n; ++i) xs[i] += shift;
    return;
  }
  if (g_ws.sprite_anchor) return;
  const int32_t lx = *std::min_element(xs, xs + n), hx = *std::max_element(xs, xs + n);
  const int shift = ws_nw_hud_shift(lx, hx - lx);
  for (int i = 0; i < n; ++i) xs[i] += shift;
}
