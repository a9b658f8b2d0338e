// Native-wide draw-time rules that carry 4:3 primitives into the wide
// margins: full-picture rectangles, backdrop stretches, radial masks,
// screen-mask and reveal-edge fills, and the repeat and feedback copies of
// tagged textured rectangles; plus the widen-mode tiling of screen-tagged
// rectangles. Emulation thread only.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/mod_arena.h"
#include "exec/abi/cpu_state.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"

namespace {

constexpr int kMaxCopies = 128;

bool nw_unpresented() { return gpu_ws_mode() == 2 && !gpu_ws_present_native_43(); }

bool source_known() { return ws_current_source() != kWsUnknownSource; }

uint32_t current_key() { return psx_gpu_packet_key(ws_current_source()); }

bool sprite_order(const int32_t* xs, const int32_t* ys) {
  return ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
}

// Rounds to nearest, halves away from zero.
int64_t div_round(int64_t n, int64_t d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

void draw_flat_fill(int x, int y, int w, int h, uint16_t colour, int semi) {
  const GpuState& s = g_gpu;
  gr_set_semi_transparency(semi, int(s.semi_transparency));
  gr_draw_flat_rect(x + s.draw_offset_x, y + s.draw_offset_y, w, h, colour);
}

// The current command comes from a word-aligned address inside RAM.
bool source_in_ram(uint32_t* src_out) {
  const uint32_t src = ws_current_source();
  if (src == kWsUnknownSource || (src & 3u) || (src & 0x1FFFFFFFu) >= g_psx_ram_size) return false;
  *src_out = src;
  return true;
}

// The drawing area is exactly one picture wide.
bool area_one_picture(int W) {
  const GpuState& s = g_gpu;
  return s.draw_area_right >= s.draw_area_left && int(s.draw_area_right - s.draw_area_left) + 1 == W;
}

bool in_area(int x, int y, int w, int h) {
  const GpuState& s = g_gpu;
  int left = 0, right = 0;
  draw_area_x_bounds(&left, &right);
  return left < x + w && right >= x && int(s.draw_area_top) < y + h && int(s.draw_area_bottom) >= y;
}

}  // namespace

int ws_expand_fullscreen_rect(int* x, int y, int* w, int h) {
  if (!x || !w || !nw_unpresented()) return 0;
  const int o = ws_nw_configured_offset();
  const int base = ws_disp_x(), W = ws_disp_w(), H = ws_picture_height();
  if (o <= 0 || *x > base || y > 0 || *x + *w < base + W || y + h < H) return 0;
  *x -= o;
  *w += 2 * o;
  return o;
}

void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys) {
  if (!g_ws_nw.backdrop || !nw_unpresented()) return;
  const int o = ws_nw_configured_offset();
  if (o < 1 || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return;
  const int base = ws_disp_x(), W = ws_disp_w();
  if (W <= 0) return;
  int32_t lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int k = 1; k < 4; ++k) {
    lx = std::min(lx, xs[k]);
    hx = std::max(hx, xs[k]);
    ly = std::min(ly, ys[k]);
    hy = std::max(hy, ys[k]);
  }
  if (lx > base + 24 || hx < base + W - 24 || int64_t(hy) - ly <= 63) return;
  for (int k = 0; k < 4; ++k) {
    const bool near_x = xs[k] - lx <= 24 || hx - xs[k] <= 24;
    const bool near_y = ys[k] - ly <= 24 || hy - ys[k] <= 24;
    if (!near_x || !near_y) return;
  }
  const int64_t c = base + W / 2;
  for (int k = 0; k < 4; ++k) xs[k] = int32_t(c + div_round((int64_t(xs[k]) - c) * (W + 2 * int64_t(o)), W));
}

int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys) {
  if (!nw_unpresented() || psx_ws_x_margin() <= 0 || !source_known()) return 0;
  const uint32_t key = current_key();
  const uint32_t now = ws_frame();
  const uint32_t* cur = nullptr;
  const uint32_t n = ws_current_words(&cur);
  const uint32_t home = (key >> 2) & (kWsTagSlots - 1);
  const WsRadialTag* hit = nullptr;
  for (int i = 0; i < kWsTagProbes && !hit; ++i) {
    const WsRadialTag& e = g_ws_tags.radial[(home + uint32_t(i)) & (kWsTagSlots - 1)];
    if (!e.in_use || e.key != key || now < e.frame || now - e.frame > kWsTagMaxAge) continue;
    if (e.words != n || e.hash != ws_guard_hash(cur, n)) continue;
    hit = &e;
  }
  if (!hit) return 0;
  const int W = ws_disp_w(), H = ws_picture_height();
  const double f = hit->radius;
  if (W <= 0 || H < 0 || !std::isfinite(f) || f < 1.0 || f > 64.0) return 1;
  for (int k = 0; k < 4; ++k) {
    xs[k] = int32_t(std::lround(W / 2 + (xs[k] - W / 2) * f));
    ys[k] = int32_t(std::lround(H / 2 + (ys[k] - H / 2) * f));
  }
  return 1;
}

int ws_nw_reveal_edges(int words) {
  if (!g_ws_tags.reveal_edges_seen || !nw_unpresented() || !source_known()) return 0;
  int side = 0;
  if (ws_hud_anchor_lookup_result_ex(g_ws_tags.reveal_edge, current_key(), uint32_t(words), ws_frame(), &side,
                                     nullptr) != 1)
    return 0;
  if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  return side < 0 ? 1 : (side == 0 ? 3 : 2);
}

void ws_nw_reveal_fills(int sides, const int32_t* xs, const int32_t* ys, int textured) {
  const int m = draw_area_wide_x_margin(), W = ws_disp_w(), H = ws_picture_height();
  if (!sides || m <= 0 || W <= 0 || H < 0 || !sprite_order(xs, ys)) return;
  const int x0 = std::min(xs[0], xs[1]), x1 = std::max(xs[0], xs[1]);
  const int y0 = std::min(ys[0], ys[2]), y1 = std::max(ys[0], ys[2]);
  if (x0 >= x1 || y0 >= y1) return;
  int fills[2][4];
  int n = 0;
  if (x0 < 1) {
    const bool full_screen = y0 <= 0 && x1 >= W && y1 >= H;
    if (!full_screen && (sides & 1) && x0 > -m) {
      const int f[4] = {-m, y0, m + x0, y1 - y0};
      std::copy(f, f + 4, fills[n++]);
    }
  }
  if ((sides & 2) && x1 >= W && x1 < W + m) {
    const int f[4] = {x1, y0, W + m - x1, y1 - y0};
    std::copy(f, f + 4, fills[n++]);
  }
  if (!n) return;
  const GpuState& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  if (!textured) {
    for (int i = 0; i < n; ++i)
      draw_flat_fill(fills[i][0], fills[i][1], fills[i][2], fills[i][3], gpu_color15(w[0]), int((w[0] >> 25) & 1));
    return;
  }
  // The quad's first texel stretched over each fill.
  const int u0 = int(w[2] & 0xFF), v0 = int((w[2] >> 8) & 0xFF);
  const uint64_t packed = uint64_t((w[2] >> 12) & 0x3F0) | uint64_t((w[2] >> 22) & 0x1FF) << 16 |
                          uint64_t((w[4] >> 16) & 0x1FF) << 32;
  gr_set_color_modulation(int(w[0] & 0xFF), int((w[0] >> 8) & 0xFF), int((w[0] >> 16) & 0xFF), int((w[0] >> 24) & 1));
  gr_set_semi_transparency(int((w[0] >> 25) & 1), int(s.semi_transparency));
  for (int i = 0; i < n; ++i)
    gr_draw_textured_rect_scaled(fills[i][0] + s.draw_offset_x, fills[i][1] + s.draw_offset_y, fills[i][2],
                                 fills[i][3], u0, v0, u0, v0, packed);
}

int ws_nw_flat_quad_fills(int32_t* xs, int32_t* ys, uint16_t colour15, int semi) {
  if (!nw_unpresented() || !source_known()) return 0;
  if (ws_hud_anchor_lookup_result_ex(g_ws_tags.screen_mask, current_key(), 5, ws_frame(), nullptr, nullptr) == 1) {
    const int m = draw_area_wide_x_margin(), W = ws_disp_w(), H = ws_picture_height();
    if (m > 0 && W > 0 && H >= 0 && sprite_order(xs, ys)) {
      const int x0 = xs[0], x1 = xs[1], y0 = ys[0], y2 = ys[2];
      const bool one_edge = (y0 <= 0 && y2 < H) || (y0 > 0 && y2 >= H);
      if (y0 < y2 && x1 >= W && x0 < 1 && one_edge) {
        if (x0 > -m) draw_flat_fill(-m, y0, m + x0, y2 - y0, colour15, semi);
        if (x1 < W + m) draw_flat_fill(x1, y0, W + m - x1, y2 - y0, colour15, semi);
      } else if (y0 == 0 && y2 == H && ys[3] == H) {
        if (x0 <= 0 && x0 > -m && x0 < x1) draw_flat_fill(-m, 0, m + x0, H, colour15, semi);
        else if (x0 < x1 && x1 == xs[3] && x1 >= W && x1 < W + m) draw_flat_fill(x1, 0, W + m - x1, H, colour15, semi);
      }
    }
    return 1;
  }
  const int sides = ws_nw_reveal_edges(5);
  if (!sides) return 0;
  ws_nw_reveal_fills(sides, xs, ys, 0);
  return 1;
}

int ws_reveal_clear_tag_match(uint32_t source, uint32_t words, uint32_t frame) {
  if (source == kWsUnknownSource) return 0;
  return ws_hud_anchor_lookup_result_ex(g_ws_tags.reveal_clear, psx_gpu_packet_key(source), words, frame, nullptr,
                                        nullptr) == 1;
}

void ws_tile_rect(const WsScreenTag* tag, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                  uint16_t page) {
  if (!tag || tag->tile_width <= 0 || w == 0 || h == 0) return;
  const int64_t t = tag->tile_width;
  if (tag->total > 0) {
    x -= u;
    u = 0;
    w = tag->total;
  }
  const int64_t a = tag->anchor_x, num = ws_squash_num(), den = ws_squash_den();
  const int64_t base = ws_disp_x(), W = ws_disp_w();
  if (den == 0) return;
  const int64_t L = a + num * (base - a) / den, R = a + num * (base + W - a) / den;
  const int64_t k0 = (L - x) / t - 1, k1 = (R - x) / t;
  if (k1 - k0 + 1 > kMaxCopies) return;
  const GpuState& s = g_gpu;
  const uint64_t packed = uint64_t(uint16_t(clut_x)) | uint64_t(uint16_t(clut_y)) << 16 | uint64_t(page) << 32;
  bool set_up = false;
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t cx = x + k * t;
    if (cx + w <= L || cx >= R) continue;
    const int32_t sx0 = ws_squash_around(int32_t(cx), int32_t(a));
    const int32_t sx1 = ws_squash_around(int32_t(cx + w), int32_t(a));
    const int sw = sx1 - sx0;
    if (sw <= 0) continue;
    const int dx = sx0 + s.draw_offset_x, dy = y + s.draw_offset_y;
    if (!in_area(dx, dy, sw, h)) continue;
    if (!set_up) {
      const uint32_t w0 = s.gp0_cmd_buf[0];
      gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), int((w0 >> 24) & 1));
      gr_set_semi_transparency(int((w0 >> 25) & 1), int(s.semi_transparency));
      set_up = true;
    }
    gr_draw_textured_rect_scaled(dx, dy, sw, h, u, v, u + w, v + h, packed);
  }
}

int ws_repeat_rect_tag_lookup(const WsSmallTag* table, uint32_t key, uint32_t words, uint32_t frame) {
  const uint32_t home = (key >> 2) & (kWsSmallSlots - 1);
  const uint32_t* cur = nullptr;
  const uint32_t n = ws_current_words(&cur);
  for (int i = 0; i < kWsTagProbes; ++i) {
    const WsSmallTag& e = table[(home + uint32_t(i)) & (kWsSmallSlots - 1)];
    if (!e.in_use || e.key != key) continue;
    if (frame < e.frame || frame - e.frame > kWsTagMaxAge) continue;
    if (e.words != words || words > n || e.hash != ws_guard_hash(cur, words)) continue;
    return e.value;
  }
  return 0;
}

void ws_nw_rect_repeat_tags(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
  const int m = draw_area_wide_x_margin(), W = ws_disp_w();
  uint32_t src = 0;
  if (m <= 0 || !source_in_ram(&src) || !area_one_picture(W)) return;
  const uint32_t* cur = nullptr;
  const uint32_t n = ws_current_words(&cur);
  const int p = ws_repeat_rect_tag_lookup(g_ws_tags.repeat, psx_gpu_packet_key(src), n, ws_frame());
  const int left = int(g_gpu.draw_area_left);
  if (p <= 0 || w <= 0 || h <= 0 || w - 1 > 255 || x < -8192 || x > 8192 || m > 2048 || left >= 1024 ||
      W - 1 >= 1024 || u + w > 256 || p > 4096)
    return;
  // Copies clipped to each margin; a copy crossing into both margins gives
  // two pieces, so the piece limit also bounds the copies.
  struct Piece {
    int x, w, u;
  } pieces[kMaxCopies];
  int count = 0;
  const int64_t margins[2][2] = {{int64_t(left) - m, left}, {int64_t(left) + W, int64_t(left) + W + m}};
  for (const auto& mg : margins) {
    for (int64_t k = floor_div(mg[0] - x - w, p); k <= floor_div(mg[1] - x, p); ++k) {
      const int64_t cx = x + k * p;
      const int64_t a = std::max<int64_t>(cx, mg[0]), b = std::min<int64_t>(cx + w, mg[1]);
      if (b <= a) continue;
      if (count == kMaxCopies) return;
      pieces[count++] = {int(a), int(b - a), u + int(a - cx)};
    }
  }
  for (int i = 0; i < count; ++i)
    if (in_area(pieces[i].x, y, pieces[i].w, h))
      gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, clut_x, clut_y, page);
}

int ws_feedback_rect_spans(int x, int w, int tex_x, int left, int W, int m, WsFeedbackSpan* spans) {
  int n = 0;
  if (x <= left && left < x + w) spans[n++] = {left - m, tex_x + left - x - m, m};
  if (x < left + W && left + W <= x + w) spans[n++] = {left + W, tex_x + left + W - x, m};
  return n;
}

void ws_nw_rect_feedback_tags(int x, int y, int w, int h, int u, int v, uint32_t colour, int raw, int semi) {
  const int m = draw_area_wide_x_margin(), W = ws_disp_w();
  uint32_t src = 0;
  if (m <= 0 || !source_in_ram(&src) || !area_one_picture(W)) return;
  const uint32_t* cur = nullptr;
  const uint32_t n = ws_current_words(&cur);
  if (ws_repeat_rect_tag_lookup(g_ws_tags.feedback, psx_gpu_packet_key(src), n, ws_frame()) == 0) return;
  const GpuState& s = g_gpu;
  if (s.texpage_colors != 2) return;
  const int tex_x = int(s.texpage_x) * 64 + u;
  int origin = -1;
  for (uint32_t i = 0; i < g_gpu_display_x_count && i < 4; ++i) {
    const int o = int(g_gpu_display_x_history[i]);
    if (tex_x >= o && tex_x < o + W) {
      origin = o;
      break;
    }
  }
  if (origin < 0) return;
  WsFeedbackSpan spans[2];
  const int count = ws_feedback_rect_spans(x, w, tex_x, int(s.draw_area_left), W, m, spans);
  const int tex_y = v | int(s.texpage_y) << 8;
  const int blend = semi ? int(s.semi_transparency) : -1;
  for (int i = 0; i < count; ++i)
    gr_wide_feedback_rect(origin, spans[i].tex_x, tex_y, spans[i].x, y, spans[i].w, h, int(colour & 0xFF),
                          int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF), raw, blend);
}
