// Backdrop coverage: a frame's textured rectangles marked on a grid of
// 8-pixel columns across the wide picture, and a veto on native-wide
// presentation when the 4:3 area is covered but the margins repeatedly are
// not. Fixed storage, so noting a rectangle is a masked OR per column.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"

WsBdx g_ws_bdx;

namespace {
// The grid as a render pass found it.
WsBdx s_pass_copy;
}  // namespace

namespace {

constexpr int kGridColumns = 1024;
constexpr int kGridWidth = 8192;
// Two short evaluations this close raise the veto.
constexpr uint32_t kShortRepeatFrames = 6;

void set_up(uint32_t frame) {
  WsBdx& b = g_ws_bdx;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  b.frame = frame;
  b.active = b.pending = 1;
  b.W = ws_disp_w();
  if (b.W == 0) b.W = 320;
  b.H = d.height ? int(d.height) : 240;
  b.o = ws_nw_configured_offset();
  const int64_t wide = int64_t(b.W) + 2 * int64_t(b.o);
  if (wide > kGridWidth) {
    b.origin = (b.W - kGridWidth) / 2;
    b.columns = kGridColumns;
  } else {
    b.origin = -b.o;
    b.columns = std::max<int64_t>(0, (wide + 7) / 8);
  }
  b.band = b.H <= 0 ? 1 : (b.H + 31) / 32;
  b.rows = b.H < 1 ? 0 : std::min(32, (b.H + b.band - 1) / b.band);
  b.rects = 0;
  b.min_x = INT_MAX;
  b.max_x = INT_MIN;
  std::memset(b.grid, 0, sizeof b.grid);
}

// First index whose centre (start + step * i + half) is at or past v.
int64_t first_centre_at(int64_t v, int64_t start, int64_t step, int64_t half) {
  const int64_t t = v - start - half;
  return t <= 0 ? 0 : (t + step - 1) / step;
}

}  // namespace

void ws_bdx_reset() { g_ws_bdx = WsBdx{}; }

void ws_bdx_pass_save() { s_pass_copy = g_ws_bdx; }
void ws_bdx_pass_restore() { g_ws_bdx = s_pass_copy; }

void ws_bdx_rect(int x0, int y0, int x1, int y1) {
  WsBdx& b = g_ws_bdx;
  if (x1 <= x0 || y1 <= y0 || !b.active || !b.pending) return;
  ++b.rects;
  b.min_x = std::min(b.min_x, x0);
  b.max_x = std::max(b.max_x, x1);
  const int64_t c0 = first_centre_at(x0, b.origin, 8, 4);
  const int64_t c1 = std::min<int64_t>(first_centre_at(x1, b.origin, 8, 4), b.columns);
  const int64_t r0 = first_centre_at(y0, 0, b.band, b.band / 2);
  const int64_t r1 = std::min<int64_t>(first_centre_at(y1, 0, b.band, b.band / 2), b.rows);
  if (c0 >= c1 || r0 >= r1) return;
  const uint32_t bits = uint32_t((r1 - r0 >= 32 ? ~uint64_t(0) : (uint64_t(1) << (r1 - r0)) - 1) << r0);
  for (int64_t c = c0; c < c1; ++c) b.grid[c] |= bits;
}

void ws_bdx_evaluate() {
  WsBdx& b = g_ws_bdx;
  WsBdxResults& r = b.results;
  if (!b.active || b.rects == 0 || b.o <= 0 || b.W < 1 || b.H < 1) return;
  // Canonical columns: centres inside [0, W).
  const int cf = int(std::min<int64_t>(first_centre_at(0, b.origin, 8, 4), b.columns));
  const int cl = int(std::min<int64_t>(first_centre_at(b.W, b.origin, 8, 4), b.columns));
  const int canon = std::max(0, cl - cf);
  const uint32_t row_mask = b.rows >= 32 ? ~0u : (1u << b.rows) - 1;
  int per_row[32] = {};
  int64_t covered = 0;
  for (int c = cf; c < cl; ++c) {
    const uint32_t g = b.grid[c] & row_mask;
    covered += std::popcount(g);
    for (int row = 0; row < b.rows; ++row) per_row[row] += (g >> row) & 1;
  }
  const int64_t cells = int64_t(canon) * b.rows;
  ++r.evaluations;
  r.eval_frame = b.frame;
  r.rects = b.rects;
  r.min_x = b.min_x;
  r.max_x = b.max_x;
  r.reveal = b.o;
  r.full = r.canon_pct = r.short_ = r.left_pct = r.right_pct = 0;
  if (cells == 0) return;
  r.canon_pct = int32_t(covered * 100 / cells);
  r.full = covered * 100 >= cells * 90;
  if (!r.full) return;
  uint32_t well = 0;
  for (int row = 0; row < b.rows; ++row)
    if (int64_t(per_row[row]) * 100 >= int64_t(canon) * 90) well |= 1u << row;
  const auto side = [&](int from, int to, int64_t* expected, int64_t* found) {
    *expected = *found = 0;
    for (int c = from; c < to; ++c) {
      *expected += std::popcount(well);
      *found += std::popcount(b.grid[c] & well);
    }
  };
  int64_t le = 0, lf = 0, re = 0, rf = 0;
  side(0, cf, &le, &lf);
  side(cl, b.columns, &re, &rf);
  r.left_pct = le ? int32_t(lf * 100 / le) : 100;
  r.right_pct = re ? int32_t(rf * 100 / re) : 100;
  bool is_short = lf < le || rf < re;
  if (!is_short) {
    const bool left_open = b.origin > -b.o && b.min_x > -b.o;
    const bool right_open = int64_t(b.origin) + 8 * int64_t(b.columns) < int64_t(b.W) + b.o &&
                            b.max_x < b.W + b.o;
    is_short = left_open || right_open;
  }
  r.short_ = is_short;
  if (!is_short) return;
  ++r.short_frames;
  if (b.have_short && b.frame - r.last_short <= kShortRepeatFrames) {
    r.veto = 1;
    r.veto_frame = b.frame;
    g_ws_scene.backdrop_veto = 1;
    g_ws_scene.backdrop_short_frame = b.frame;
  }
  b.have_short = 1;
  r.last_short = b.frame;
}

void ws_bdx_command(uint32_t opcode) {
  WsBdx& b = g_ws_bdx;
  const uint32_t f = ws_frame();
  if (!(b.active && b.frame == f)) {
    if (b.active && f < b.frame) {
      b.results = WsBdxResults{};
      b.have_short = 0;
      g_ws_scene.backdrop_veto = 0;
    } else if (b.active && b.pending) {
      ws_bdx_evaluate();
    }
    set_up(f);
  }
  if (opcode >= 0x20 && opcode <= 0x5F) {
    if (b.pending) {
      b.pending = 0;
      ws_bdx_evaluate();
    }
    return;
  }
  if (opcode < 0x60 || opcode > 0x7F || !(opcode & 0x04)) return;
  if (psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || gpu_host_bg_packet(nullptr)) return;
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  int32_t x = 0, y = 0;
  parse_vertex(w[1], &x, &y);
  static const int kSizes[4] = {0, 1, 8, 16};
  int width = kSizes[(opcode >> 3) & 3], height = width;
  if (width == 0) {
    width = int(w[3] & 0x3FF);
    height = int((w[3] >> 16) & 0x1FF);
  }
  ws_bdx_rect(x, y, x + width, y + height);
}
