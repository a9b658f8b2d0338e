// Reference-timed GPU service: a raster clock in GPU clocks, a 16-word
// command FIFO and a drawing budget that decide when each GP0 command takes
// effect, handing it to the GPU through the dispatch sink. It draws nothing
// itself. Off unless start-up enables it; emulation thread only.
#include "gpu/source_gpu_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/device_regs.h"
#include "core/gpu_services.h"
#include "core/pst_io.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "exec/abi/psx_icache.h"
#include "exec/dma_source.h"

extern "C" {
int g_source_gpu_runtime_enabled = 0;
}
SourceGpuRuntime g_source_gpu_rt;

namespace {

constexpr uint64_t kClocksPerCycleQ16 = 103896;  // GPU clocks per CPU cycle, 16-bit fraction
constexpr uint32_t kFractionStep = 38360;        // kClocksPerCycleQ16 mod 65536
constexpr uint64_t kEventSpan = 128;
constexpr int32_t kBudgetCap = 256;
constexpr uint32_t kSgr1Magic = 0x31524753u;
constexpr uint32_t kSgr1Version = 3;
constexpr uint32_t kRasterBytes = 80;
constexpr uint32_t kServiceWireBytes = 384;
constexpr uint32_t kSnapshotBytes = 8 + kServiceWireBytes + 2 * kRasterBytes;

SourceGpuRuntime& rt = g_source_gpu_rt;

int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
bool gouraud(uint32_t w) { return (w >> 28) & 1; }
bool textured(uint32_t w) { return (w >> 26) & 1; }
bool semi(uint32_t w) { return (w >> 25) & 1; }
bool is_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F; }
bool is_line(uint32_t op) { return op >= 0x40 && op <= 0x5F; }
bool is_rect(uint32_t op) { return op >= 0x60 && op <= 0x7F; }
bool is_immediate(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E) || (op >= 0xE3 && op <= 0xE5); }
bool is_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }
bool accepted_command(uint32_t op) {
  return (op <= 0x1E) || (op >= 0x20 && op <= 0x7F) || op == 0x80 || op == 0xA0 || op == 0xC0 ||
         (op >= 0xE1 && op <= 0xE6);
}
int32_t clamp_budget(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
uint32_t transfer_words(uint32_t size) {
  const uint64_t w = ((size - 1) & 0x3FFu) + 1;
  const uint64_t h = (((size >> 16) - 1) & 0x1FFu) + 1;
  return uint32_t((w * h + 1) / 2);
}

uint32_t command_length(uint32_t w) {
  const uint32_t op = w >> 24;
  if (is_polygon(op)) return 4 + 2 * gouraud(w) + 3 * textured(w);
  if (is_line(op)) return 3 + gouraud(w);
  if (is_rect(op)) return 2 + textured(w) + (((w >> 27) & 3) == 0 ? 1 : 0);
  if (op == 0x02) return 3;
  if (op == 0x80) return 4;
  if (op == 0xA0 || op == 0xC0) return 3;
  return 1;
}

bool interlace480(uint32_t mode) { return (mode & 0x24) == 0x24; }

// ---- raster ----
void raster_reset(SourceGpuRaster& r) {
  r = {};
  r.remaining = 3212;
  r.lines = 263;
  r.start = 16;
  r.end = 256;
  r.blank = 1;
}

void raster_advance(SourceGpuRaster& r, uint64_t n) {
  const uint64_t acc = n * kClocksPerCycleQ16 + r.fraction;
  uint64_t clocks = acc >> 16;
  uint64_t elapsed = 0;
  const uint64_t cycle0 = r.raster_cycle;
  const uint32_t fraction0 = r.fraction;
  while (clocks >= r.remaining) {
    clocks -= r.remaining;
    elapsed += r.remaining;
    if (r.line_phase == 0) {
      r.line_phase = 1;
      r.remaining = 200;
      continue;
    }
    r.remaining = 3212 + r.phase_change;
    r.line_phase = 0;
    r.phase_change ^= 1;
    r.scanline += 1;
    if (r.scanline == r.lines - 1) r.field = (r.mode & 0x20) ? r.field ^ 1 : 0;
    if (r.scanline >= r.lines) {
      r.scanline = 0;
      r.lines = 263 - r.field;
    }
    bool began = false;
    if (r.scanline == r.end) {
      if (!r.blank) {
        r.y_offset = 0;
        r.readout_field = interlace480(r.mode) ? r.field ^ 1 : 0;
        began = true;
      }
      r.blank = 1;
    }
    if (r.scanline == r.start) r.blank = 0;
    if (!r.blank) {
      const uint32_t line = interlace480(r.mode) ? r.readout_field + 2 * r.y_offset : r.y_offset;
      r.readout_y = (r.y_start + line) & 511;
      r.y_offset = (r.y_offset + 1) & 511;
    } else if (began) {
      r.blank_cycle =
          cycle0 + uint64_t(source_gpu_ceil_div(int64_t(elapsed * 65536) - fraction0, int64_t(kClocksPerCycleQ16)));
      r.blank_count += 1;
      r.readout_y = r.y_start;
    } else {
      r.readout_y = r.y_start;
    }
  }
  r.fraction = uint32_t(acc & 0xFFFF);
  r.remaining -= uint32_t(clocks);
  r.raster_cycle += n;
}

void advance_and_detect(uint64_t n) {
  SourceGpuClock& c = rt.clock;
  const uint32_t line0 = c.raster.scanline;
  const uint32_t blanks0 = c.raster.blank_count;
  raster_advance(c.raster, n);
  const bool changed = c.raster.scanline != line0;
  if (changed && c.raster.scanline == 0) c.frame_armed = 1;
  const bool reached = (changed && c.raster.scanline == 256) ||
                       (c.raster.blank_count != blanks0 && c.raster.scanline >= 232) ||
                       c.raster.scanline + 1 == c.raster.lines;
  if (c.frame_armed && !c.frame_pending && reached) {
    c.frame_pending = 1;
    c.frame_request = c.raster.raster_cycle;
  }
}

// ---- dispatch ----
void clear_dispatch() { rt.st.dispatch = {}; }

void set_dispatch(uint32_t kind, const uint32_t* words, uint32_t count) {
  SourceGpuDispatch& d = rt.st.dispatch;
  d.kind = kind;
  d.count = std::min<uint32_t>(count, 12);
  std::memcpy(d.words, words, d.count * sizeof(uint32_t));
}

void run_sink() {
  SourceGpuServiceState& s = rt.st;
  if (s.dispatch.kind == 0) return;
  if (rt.sink) s.budget = clamp_budget(int64_t(s.budget) - rt.sink(&s.dispatch));
}

void pop(uint32_t n, uint32_t* out) {
  SourceGpuServiceState& s = rt.st;
  n = std::min(n, s.queued);
  if (out) std::memcpy(out, s.fifo, n * sizeof(uint32_t));
  std::memmove(s.fifo, s.fifo + n, (s.queued - n) * sizeof(uint32_t));
  s.queued -= n;
}

void apply_immediate(uint32_t w) {
  SourceGpuServiceState& s = rt.st;
  switch (w >> 24) {
    case 0xE3:
      s.clip_x1 = int32_t(w & 0x3FF);
      s.clip_y1 = int32_t((w >> 10) & 0x3FF);
      break;
    case 0xE4:
      s.clip_x2 = int32_t(w & 0x3FF);
      s.clip_y2 = int32_t((w >> 10) & 0x3FF);
      break;
    case 0xE5:
      s.offset_x = sext11(w);
      s.offset_y = sext11(w >> 11);
      break;
    default: break;
  }
}

// ---- costs ----
int64_t segment_cost(int64_t base, uint32_t v0, uint32_t v1) {
  const int64_t dx = std::abs(int64_t(sext11(v1)) - sext11(v0));
  const int64_t dy = std::abs(int64_t(sext11(v1 >> 16)) - sext11(v0 >> 16));
  return dy < 512 && dx < 1024 ? base + 2 * std::max(dx, dy) : base;
}

bool row_skipped(const SourceGpuServiceState& s, int64_t y) { return source_gpu_skip_active(s) && uint32_t(y & 1) == s.skip_parity; }

int64_t fill_cost(const uint32_t* w) {
  const SourceGpuServiceState& s = rt.st;
  const int64_t width = w[2] & 0x3FF;
  const int64_t height = (w[2] >> 16) & 0x1FF;
  int64_t rows = height;
  if (source_gpu_skip_active(s)) {
    const int64_t y0 = (w[1] >> 16) & 0x1FF;
    rows = 0;
    for (int64_t y = y0; y < y0 + height; ++y) rows += row_skipped(s, y) ? 0 : 1;
  }
  return 2 + 46 + rows * ((((width + 15) >> 3) & ~int64_t(1)) + 9);
}

int64_t copy_cost(const uint32_t* w) {
  const int64_t width = (((w[3] & 0x3FF) - 1) & 0x3FF) + 1;
  const int64_t height = ((((w[3] >> 16) & 0x1FF) - 1) & 0x1FF) + 1;
  return 2 + 2 * width * height;
}

int64_t rect_cost(const uint32_t* w) {
  const SourceGpuServiceState& s = rt.st;
  int64_t width, height;
  source_gpu_rect_size(w, &width, &height);
  const int64_t x = int64_t(sext11(w[1])) + s.offset_x;
  const int64_t y = int64_t(sext11(w[1] >> 16)) + s.offset_y;
  const int64_t left = std::max<int64_t>(x, s.clip_x1), right = std::min<int64_t>(x + width - 1, s.clip_x2);
  const int64_t top = std::max<int64_t>(y, s.clip_y1), bottom = std::min<int64_t>(y + height - 1, s.clip_y2);
  int64_t cost = 2 + 16;
  if (left > right || top > bottom) return cost;
  const bool blend = semi(w[0]) || (s.mask & 2);
  const int64_t row = blend ? right - left + (right >> 1) - (left >> 1) + 2 : right - left + 1;
  for (int64_t r = top; r <= bottom; ++r) cost += row_skipped(s, r) ? 0 : row;
  return cost;
}

// What a triangle's row costs read, worked out once per triangle.
struct RowCostEnv {
  int64_t edge_top[3], edge_end[3];  // rows [top, end) each edge crosses
  int64_t clip_x1, clip_x2, clip_y1, clip_y2;
  bool skip;  // rows of skip_parity are not drawn
  uint32_t parity;
  bool shaded, blend;
};

// The cost of row Y; e holds the three edges' x at this row.
int64_t triangle_row(int64_t Y, const RowCostEnv& v, const SourceEdgeWalk (&e)[3]) {
  const int64_t yy = sext11(uint32_t(Y));
  if (yy < v.clip_y1 || yy > v.clip_y2) return 2;
  if (v.skip && uint32_t(Y & 1) == v.parity) return 0;
  int64_t xs[3];
  int hits = 0;
  for (int k = 0; k < 3; ++k) {
    if (Y < v.edge_top[k] || Y >= v.edge_end[k]) continue;
    xs[hits++] = e[k].x;
  }
  if (hits != 2) return -1;
  const int64_t left = std::min(xs[0], xs[1]), right = std::max(xs[0], xs[1]);
  const int64_t l = sext11(uint32_t(left));
  const int64_t w = std::min<int64_t>(l + (right - left), v.clip_x2 + 1) - std::max<int64_t>(l, v.clip_x1);
  if (w <= 0) return 0;
  return (v.shaded ? 2 * w : w) + (v.blend ? (w + 1) / 2 : 0);
}

int64_t polygon_cost(bool second) {
  const SourceGpuServiceState& s = rt.st;
  const uint32_t w0 = s.command_words[0];
  const bool g = gouraud(w0), t = textured(w0);
  const uint32_t stride = 1 + g + t;
  int64_t x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t v = s.command_words[1 + (k + (second ? 1 : 0)) * stride];
    x[k] = int64_t(sext11(v)) + s.offset_x;
    y[k] = int64_t(sext11(v >> 16)) + s.offset_y;
  }
  int64_t fixed = second ? 46 : 84;
  fixed += g && t ? 450 : t ? 180 : g ? 288 : 0;
  const int64_t minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
  const int64_t miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
  if (maxx - minx > 1023 || maxy - miny > 511 ||
      (y[2] - y[0]) * (x[1] - x[0]) == (x[2] - x[0]) * (y[1] - y[0]))
    return fixed;
  const int sv = x[2] < x[0] && x[2] <= x[1] ? 2 : x[1] <= x[0] ? 1 : 0;
  RowCostEnv env;
  for (int k = 0; k < 3; ++k) {
    const int64_t ya = y[kSourceTriangleEdges[k][0]], yb = y[kSourceTriangleEdges[k][1]];
    env.edge_top[k] = std::min(ya, yb);
    env.edge_end[k] = std::max(ya, yb);
  }
  env.clip_x1 = s.clip_x1;
  env.clip_x2 = s.clip_x2;
  env.clip_y1 = s.clip_y1;
  env.clip_y2 = s.clip_y2;
  env.skip = source_gpu_skip_active(s);
  env.parity = s.skip_parity;
  env.shaded = g || t;
  env.blend = semi(w0) || (s.mask & 2);
  int64_t raster = 0;
  SourceEdgeWalk e[3], up[3];
  source_edges_start(e, up, x, y, y[sv]);
  for (int64_t Y = y[sv]; Y < maxy; ++Y) {
    if (sext11(uint32_t(Y)) > s.clip_y2) break;
    const int64_t r = triangle_row(Y, env, e);
    if (r < 0) return -1;
    raster += r;
    for (SourceEdgeWalk& w : e) w.next();
  }
  for (int64_t Y = y[sv] - 1; Y >= miny; --Y) {
    if (sext11(uint32_t(Y)) < s.clip_y1) break;
    const int64_t r = triangle_row(Y, env, up);
    if (r < 0) return -1;
    raster += r;
    for (SourceEdgeWalk& w : up) w.next();
  }
  return fixed + raster;
}

// ---- command starts ----
void take_command(uint32_t n) {
  SourceGpuServiceState& s = rt.st;
  std::memset(s.command_words, 0, sizeof s.command_words);
  pop(n, s.command_words);
}

void start_polygon() {
  SourceGpuServiceState& s = rt.st;
  if (s.clip_y1 > 511 || s.clip_y2 > 511 || (source_gpu_skip_active(s) && !s.interlace_allowed)) {
    s.error = 1;
    return;
  }
  const uint32_t n = command_length(s.fifo[0]);
  take_command(n);
  const uint32_t w0 = s.command_words[0];
  if (textured(w0)) {
    const uint32_t stride = 1 + gouraud(w0) + 1;
    s.texpage = (s.texpage & ~0x9FFu) | ((s.command_words[1 + stride + 1] >> 16) & 0x9FF);
  }
  const int64_t cost = polygon_cost(false);
  if (cost < 0) {
    s.error = 1;
    return;
  }
  s.budget = clamp_budget(int64_t(s.budget) - cost);
  s.quad_command = w0 >> 24;
  s.triangles_started += 1;
  const bool quad = (w0 >> 27) & 1;
  s.phase = quad ? 2 : 0;
  set_dispatch(quad ? 2 : 1, s.command_words, n);
}

void start_line() {
  SourceGpuServiceState& s = rt.st;
  const uint32_t n = command_length(s.fifo[0]);
  take_command(n);
  const uint32_t w0 = s.command_words[0];
  const bool g = gouraud(w0);
  s.budget = clamp_budget(int64_t(s.budget) - segment_cost(18, s.command_words[1], s.command_words[2 + g]));
  if ((w0 >> 27) & 1) {
    s.polyline_active = 1;
    s.polyline_command = w0 >> 24;
    s.polyline_color = (g ? s.command_words[2] : w0) & 0xFFFFFF;
    s.polyline_vertex = s.command_words[n - 1];
  }
  set_dispatch(1, s.command_words, n);
}

void start_block() {
  SourceGpuServiceState& s = rt.st;
  const uint32_t n = command_length(s.fifo[0]);
  take_command(n);
  const uint32_t op = s.command_words[0] >> 24;
  const int64_t cost = op == 0x02 ? fill_cost(s.command_words) : op == 0x80 ? copy_cost(s.command_words)
                                                                             : rect_cost(s.command_words);
  s.budget = clamp_budget(int64_t(s.budget) - cost);
  set_dispatch(1, s.command_words, n);
}

void start_other() {
  SourceGpuServiceState& s = rt.st;
  const uint32_t n = command_length(s.fifo[0]);
  take_command(n);
  const uint32_t w = s.command_words[0];
  s.budget = clamp_budget(int64_t(s.budget) - 2);
  switch (w >> 24) {
    case 0xE1: s.texpage = w & 0x3FFF; break;
    case 0xE2: s.texture_window = w & 0xFFFFF; break;
    case 0xE3:
    case 0xE4:
    case 0xE5: apply_immediate(w); break;
    case 0xE6: s.mask = w & 3; break;
    case 0xA0:
    case 0xC0:
      s.transfer_remaining = transfer_words(s.command_words[2]);
      s.phase = (w >> 24) == 0xA0 ? 4 : 8;
      break;
    default: break;
  }
  set_dispatch(1, s.command_words, n);
}

void polyline_step() {
  SourceGpuServiceState& s = rt.st;
  // Only the terminator goes: the console draws the commands queued behind it.
  if (is_terminator(s.fifo[0])) {
    s.polyline_active = 0;
    pop(1, nullptr);
    return;
  }
  const bool g = gouraud(s.polyline_command << 24);
  if (s.queued <= uint32_t(g)) return;
  uint32_t words[2];
  pop(1 + g, words);
  const uint32_t vertex = words[g];
  uint32_t out[4] = {s.polyline_color | s.polyline_command << 24, s.polyline_vertex, words[0], vertex};
  set_dispatch(1, out, g ? 4 : 3);
  if (g) s.polyline_color = words[0] & 0xFFFFFF;
  s.budget = clamp_budget(int64_t(s.budget) - segment_cost(16, s.polyline_vertex, vertex));
  s.polyline_vertex = vertex;
}

void process() {
  SourceGpuServiceState& s = rt.st;
  if (s.queued == 0) return;
  const uint32_t head = s.fifo[0];
  const uint32_t op = head >> 24;
  if (!s.polyline_active && s.phase == 0 && is_immediate(op)) {
    pop(1, nullptr);
    apply_immediate(head);
    set_dispatch(1, &head, 1);
    return;
  }
  if (s.budget < 0) return;
  if (s.phase == 2) {
    const uint32_t qc = s.quad_command << 24;
    const uint32_t more = 1 + gouraud(qc) + textured(qc);
    if (s.queued < more) return;
    const uint32_t first = command_length(qc);
    pop(more, s.command_words + first);
    const int64_t cost = polygon_cost(true);
    if (cost < 0) {
      s.error = 1;
      return;
    }
    s.budget = clamp_budget(int64_t(s.budget) - cost);
    s.quad_halves += 1;
    s.phase = 0;
    set_dispatch(3, s.command_words, first + more);
    return;
  }
  if (s.phase == 4) {
    uint32_t w;
    pop(1, &w);
    set_dispatch(4, &w, 1);
    if (s.transfer_remaining) s.transfer_remaining -= 1;
    if (s.transfer_remaining == 0) s.phase = 0;
    return;
  }
  if (s.polyline_active) {
    polyline_step();
    return;
  }
  const bool whole = op == 0x02 || op == 0x80 || op == 0xA0 || op == 0xC0 || is_line(op) || is_polygon(op) ||
                     is_rect(op);
  if (whole && s.queued < command_length(head)) return;
  if (is_line(op)) start_line();
  else if (is_polygon(op)) start_polygon();
  else if (op == 0x02 || op == 0x80 || is_rect(op)) start_block();
  else start_other();
}

// Where the next word falls: 1 when it starts a command, 0 when it belongs
// to the last queued one.
bool word_starts_command() {
  const SourceGpuServiceState& s = rt.st;
  uint32_t i = 0;
  while (i < s.queued) {
    const uint32_t head = s.fifo[i];
    const uint32_t op = head >> 24;
    uint64_t len = command_length(head);
    if (is_polygon(op) && ((head >> 27) & 1)) len += 1 + gouraud(head) + textured(head);
    if (op == 0xA0 && i + 2 < s.queued) len += transfer_words(s.fifo[i + 2]);
    if (is_line(op) && ((head >> 27) & 1)) {
      uint64_t j = i + len;
      for (;;) {
        if (j >= s.queued) return false;
        if (is_terminator(s.fifo[j])) {
          ++j;
          break;
        }
        j += 1 + gouraud(head);
      }
      len = j - i;
    }
    if (i + len > s.queued) return false;
    i += uint32_t(len);
  }
  return true;
}

uint32_t head_allowance(uint32_t head) {
  const uint32_t op = head >> 24;
  if (is_polygon(op) || is_line(op)) return 0;
  if (op == 0x02) return 2;
  if (is_rect(op)) return textured(head) || ((head >> 27) & 3) == 0 ? 2 : 1;
  return 1;
}

[[noreturn]] void reject(uint32_t w) {
  std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", w, rt.st.error);
  source_gpu_fail("unsupported GP0 word");
}

// Whether the FIFO has no room for another word: a command waiting on a
// negative budget has some of its words counted as already taken.
bool queue_full() {
  const SourceGpuServiceState& s = rt.st;
  // The DMA asks at every step; most of the time the queue is far from full.
  if (s.queued < 16) return false;
  uint32_t counted = s.queued;
  if (!s.polyline_active && s.queued && s.budget < 0 && s.phase == 0)
    counted -= std::min(counted, head_allowance(s.fifo[0]));
  return counted > 15 || s.queued >= 32;
}

// A CPU store into a full FIFO holds the bus until the GPU has taken enough
// words, as on the console, so programs that write GP0 without polling
// GPUSTAT run. A writer inside a device's own service cannot wait; neither
// can a queue that would not drain within a second of guest time.
constexpr uint64_t kHoldLimitCycles = uint64_t(1) << 25;

void hold_while_full(uint32_t w) {
  const uint64_t start = psx_get_cycle_count();
  while (queue_full()) {
    const uint64_t now = psx_get_cycle_count();
    if (psx_in_device_service || g_psx_guest_time_frozen || now - start > kHoldLimitCycles) {
      rt.st.error = 2;
      reject(w);
    }
    const uint64_t due = std::min(rt.clock.gpu_due, rt.clock.dma_due);
    psx_advance_cycles(uint32_t(due > now ? std::min(due - now, kEventSpan) : 1));
    if (!source_gpu_service_to(psx_get_cycle_count())) source_gpu_fail("reversed device time");
  }
}

void note_first_triangle(uint32_t before) {
  const SourceGpuServiceState& s = rt.st;
  if (before != 0 || s.triangles_started == 0) return;
  std::fprintf(stderr,
               "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
               "offset=%d,%d mode=%02X mask=%u\n",
               (unsigned long long)psx_get_cycle_count(), s.budget, s.phase, s.queued, s.clip_x1, s.clip_y1,
               s.clip_x2, s.clip_y2, s.offset_x, s.offset_y, s.display_mode, s.mask);
}

// Nothing queued, no drawing time owed and no GPU DMA or MDEC transfer: the
// clock events change nothing another device or the CPU sees before it
// brings the service up to date (every register access and device service
// does), so the scheduler need not stop at them. Only channel 2 talks to the
// GPU; a transfer on another channel neither feeds the queue nor reads it.
bool service_quiet() {
  const SourceGpuServiceState& s = rt.st;
  return s.queued == 0 && s.phase == 0 && !s.polyline_active && s.budget >= 0 &&
         !(dma_channels_busy_mask() & (1u << 2)) && !dma_source_transfer_active() && !mdec_source_active();
}

// While the drawing time owed keeps the budget negative and no immediate
// command heads the queue, the clock's events take nothing from the queue;
// with no reference DMA or MDEC transfer they serve nothing else either, so
// the scheduler need not stop before the first event at which the budget
// has come back to 0 (they are still run, in order, when the service is
// brought up to date). 0 when an event may take something.
uint64_t owed_until() {
  const SourceGpuServiceState& s = rt.st;
  if (s.budget >= 0 || dma_source_transfer_active() || mdec_source_active()) return 0;
  if (s.queued && !s.polyline_active && s.phase == 0 && is_immediate(s.fifo[0] >> 24)) return 0;
  return s.last_process_cycle + (uint64_t(-int64_t(s.budget)) + 1) / 2;
}

// A word or DMA register write may end the quiet: the scheduler asks again.
void wake_scheduler() {
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

void settle_after_control() {
  rt.st.skip_parity = (rt.draw.y_start + rt.draw.readout_field) & 1;
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

void for_both_rasters(void (*fn)(SourceGpuRaster&, uint32_t), uint32_t v) {
  fn(rt.clock.raster, v);
  fn(rt.draw, v);
}

void reset_queue() {
  SourceGpuServiceState& s = rt.st;
  s.polyline_active = 0;
  s.transfer_remaining = 0;
  clear_dispatch();
  std::memset(s.fifo, 0, sizeof s.fifo);
  s.queued = 0;
  s.phase = 0;
  s.quad_command = 0;
  if (s.budget < 0) s.budget = 0;
}

// ---- wire formats ----
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

// u32 fields of SourceGpuRaster after the two cycles, in order.
uint32_t* raster_u32(SourceGpuRaster& r) { return &r.fraction; }
const uint32_t* raster_u32(const SourceGpuRaster& r) { return &r.fraction; }
static_assert(sizeof(SourceGpuRaster) == 80 && offsetof(SourceGpuRaster, readout_field) == 76);

void raster_write(const SourceGpuRaster& r, uint8_t* out) {
  put64(out, r.raster_cycle);
  put64(out + 8, r.blank_cycle);
  for (int i = 0; i < 16; ++i) put32(out + 16 + 4 * i, raster_u32(r)[i]);
}

bool raster_read(const uint8_t* in, SourceGpuRaster* r) {
  r->raster_cycle = get64(in);
  r->blank_cycle = get64(in + 8);
  for (int i = 0; i < 16; ++i) raster_u32(*r)[i] = get32(in + 16 + 4 * i);
  const uint32_t want = uint32_t((r->raster_cycle * kFractionStep) & 0xFFFF);
  if (r->fraction != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 r->fraction, (unsigned long long)r->raster_cycle, want);
    return false;
  }
  return r->remaining >= 1 && r->remaining <= 3213 && r->line_phase <= 1 &&
         (r->line_phase == 0 || r->remaining <= 200) && r->phase_change <= 1 && r->scanline < r->lines &&
         (r->lines == 262 || r->lines == 263) && r->field <= 1 && (r->mode & ~0xF7u) == 0 && r->start <= 1023 &&
         r->end <= 1023 && r->blank <= 1 && r->y_start <= 511 && r->y_offset <= 511 && r->readout_y <= 511 &&
         r->readout_field <= 1 && r->blank_cycle <= r->raster_cycle;
}

// Section 28 field table: offset and the u32 it holds (u64 and i32 fields
// are written by hand around it).
void service_write(const SourceGpuClock& c, const SourceGpuServiceState& s, uint8_t* out) {
  std::memset(out, 0, kServiceWireBytes);
  put64(out + 0, c.service_cycle);
  put64(out + 8, c.gpu_due);
  put64(out + 16, c.dma_due);
  put64(out + 24, c.frame_request);
  put32(out + 32, c.frame_armed);
  put32(out + 36, c.frame_pending);
  put32(out + 40, c.frame_returns);
  put32(out + 44, uint32_t(s.budget));
  put32(out + 48, s.queued);
  put32(out + 52, s.phase);
  put32(out + 56, s.quad_command);
  put64(out + 60, s.last_process_cycle);
  const int32_t ints[6] = {s.clip_x1, s.clip_y1, s.clip_x2, s.clip_y2, s.offset_x, s.offset_y};
  for (int i = 0; i < 6; ++i) put32(out + 68 + 4 * i, uint32_t(ints[i]));
  const uint32_t words[13] = {s.texpage,          s.texture_window,   s.mask,          s.display_mode,
                              s.dma_direction,    s.interlace_allowed, s.skip_parity,  s.triangles_started,
                              s.quad_halves,      s.polyline_active,  s.polyline_command, s.polyline_color,
                              s.polyline_vertex};
  for (int i = 0; i < 13; ++i) put32(out + 92 + 4 * i, words[i]);
  for (int i = 0; i < 12; ++i) put32(out + 144 + 4 * i, s.command_words[i]);
  put32(out + 192, s.transfer_remaining);
  put32(out + 196, s.dispatch.kind);
  put32(out + 200, s.dispatch.count);
  for (int i = 0; i < 12; ++i) put32(out + 204 + 4 * i, s.dispatch.words[i]);
  put32(out + 252, s.error);
  for (int i = 0; i < 32; ++i) put32(out + 256 + 4 * i, s.fifo[i]);
}

bool service_read(const uint8_t* in, SourceGpuClock* c, SourceGpuServiceState* s) {
  c->service_cycle = get64(in + 0);
  c->gpu_due = get64(in + 8);
  c->dma_due = get64(in + 16);
  c->frame_request = get64(in + 24);
  c->frame_armed = get32(in + 32);
  c->frame_pending = get32(in + 36);
  c->frame_returns = get32(in + 40);
  s->budget = int32_t(get32(in + 44));
  s->queued = get32(in + 48);
  s->phase = get32(in + 52);
  s->quad_command = get32(in + 56);
  s->last_process_cycle = get64(in + 60);
  int32_t* ints[6] = {&s->clip_x1, &s->clip_y1, &s->clip_x2, &s->clip_y2, &s->offset_x, &s->offset_y};
  for (int i = 0; i < 6; ++i) *ints[i] = int32_t(get32(in + 68 + 4 * i));
  uint32_t* words[13] = {&s->texpage,         &s->texture_window,   &s->mask,          &s->display_mode,
                         &s->dma_direction,   &s->interlace_allowed, &s->skip_parity,  &s->triangles_started,
                         &s->quad_halves,     &s->polyline_active,  &s->polyline_command, &s->polyline_color,
                         &s->polyline_vertex};
  for (int i = 0; i < 13; ++i) *words[i] = get32(in + 92 + 4 * i);
  for (int i = 0; i < 12; ++i) s->command_words[i] = get32(in + 144 + 4 * i);
  s->transfer_remaining = get32(in + 192);
  s->dispatch.kind = get32(in + 196);
  s->dispatch.count = get32(in + 200);
  for (int i = 0; i < 12; ++i) s->dispatch.words[i] = get32(in + 204 + 4 * i);
  s->error = get32(in + 252);
  for (int i = 0; i < 32; ++i) s->fifo[i] = get32(in + 256 + 4 * i);

  const uint64_t now = c->service_cycle;
  const bool transfer = s->phase == 4 || s->phase == 8;
  const SourceGpuDispatch& d = s->dispatch;
  return s->queued <= 32 && c->frame_armed <= 1 && c->frame_pending <= 1 && now < c->gpu_due &&
         c->gpu_due <= now + kEventSpan && now < c->dma_due && c->dma_due <= now + kEventSpan &&
         c->frame_request <= now && s->last_process_cycle <= now && s->mask <= 3 && s->dma_direction <= 3 &&
         s->interlace_allowed <= 1 && s->skip_parity <= 1 && s->texpage < 0x4000 && s->texture_window < 0x100000 &&
         s->display_mode <= 255 && (s->phase == 0 || s->phase == 2 || transfer) && s->quad_command <= 255 &&
         s->clip_x1 >= 0 && s->clip_x1 < 1024 && s->clip_x2 >= 0 && s->clip_x2 < 1024 && s->clip_y1 >= 0 &&
         s->clip_y1 < 1024 && s->clip_y2 >= 0 && s->clip_y2 <= 1023 && s->offset_x >= -1024 &&
         s->offset_x <= 1023 && s->offset_y >= -1024 && s->offset_y <= 1023 && s->polyline_active <= 1 &&
         s->polyline_command < 256 && s->transfer_remaining <= 262144 && (s->transfer_remaining != 0) == transfer &&
         d.kind <= 4 && d.count <= 12 && (d.kind == 0 || d.count != 0) && (d.kind != 4 || d.count == 1) &&
         (d.kind != 2 || d.count >= 4) && (d.kind != 3 || d.count >= 5) && s->error == 0;
}

void install(const SourceGpuClock& clock, const SourceGpuServiceState& state) {
  const SourceGpuRaster raster = rt.clock.raster;
  rt.clock = clock;
  rt.clock.raster = raster;
  rt.st = state;
  source_gpu_set_returns();
}

}  // namespace

// ---- shared with the boundary hook ----
[[noreturn]] void source_gpu_fail(const char* text) {
  std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", text, (unsigned long long)psx_get_cycle_count());
  std::fflush(nullptr);
  std::exit(2);
}

uint64_t source_gpu_phase_end_cycles(const SourceGpuRaster& r) {
  return uint64_t(source_gpu_ceil_div(int64_t(r.remaining) * 65536 - r.fraction, int64_t(kClocksPerCycleQ16)));
}

void source_gpu_set_returns() {
  rt.return_clock = rt.clock;
  rt.return_state = rt.st;
}

void source_gpu_service_event(uint64_t c, int reason) {
  SourceGpuServiceState& s = rt.st;
  if (s.error || c < s.last_process_cycle) {
    if (!s.error) s.error = 3;
    source_gpu_fail("unsupported command service");
  }
  clear_dispatch();
  if (c > s.last_process_cycle) {
    if (s.budget <= kBudgetCap) {
      const uint64_t gain = std::min<uint64_t>(c - s.last_process_cycle, uint64_t(1) << 20);
      s.budget = int32_t(std::min<int64_t>(int64_t(s.budget) + 2 * int64_t(gain), kBudgetCap));
    }
    s.last_process_cycle = c;
    process();
    if (s.error) source_gpu_fail("unsupported command service");
    run_sink();
    clear_dispatch();
  }
  SourceGpuRaster& d = rt.draw;
  if (c < d.raster_cycle || c - d.raster_cycle >= (uint64_t(1) << 32)) source_gpu_fail("invalid draw raster time");
  raster_advance(d, c - d.raster_cycle);
  s.skip_parity = (d.y_start + d.readout_field) & 1;
  if (reason == kSourceGpuTick || reason == kSourceGpuDmaWrite) dma_source_gpu_service_at(c);
}

int source_gpu_service_to(uint64_t T) {
  SourceGpuClock& c = rt.clock;
  if (T < c.service_cycle) return 0;
  for (;;) {
    const uint64_t at = std::min(c.gpu_due, c.dma_due);
    if (at > T) break;
    advance_and_detect(at - c.service_cycle);
    c.service_cycle = at;
    if (at >= c.gpu_due) {
      source_gpu_service_event(at, kSourceGpuRaster);
      c.gpu_due = c.service_cycle + std::min(source_gpu_phase_end_cycles(c.raster), kEventSpan);
    }
    if (at >= c.dma_due) {
      source_gpu_service_event(at, kSourceGpuTick);
      c.dma_due = at + kEventSpan;
    }
  }
  advance_and_detect(T - c.service_cycle);
  c.service_cycle = T;
  return 1;
}

// ---- entry points ----
void source_gpu_runtime_init() {
  if (g_source_gpu_runtime_enabled || psx_get_cycle_count() != 0 || g_psx_cpu_step_boundary_callback)
    source_gpu_fail("cold initialization/CPU owner required");
  source_gpu_boundary_reset();
  raster_reset(rt.clock.raster);
  raster_reset(rt.draw);
  const SourceGpuRaster raster = rt.clock.raster;
  rt.clock = {};
  rt.clock.raster = raster;
  rt.clock.gpu_due = rt.clock.dma_due = kEventSpan;
  rt.st = {};
  rt.st.interlace_allowed = 1;
  g_source_gpu_runtime_enabled = 1;
  g_psx_cpu_step_boundary_callback = source_gpu_cpu_boundary;
  source_gpu_set_returns();
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

namespace {
// Cycles from now to `due`, at least 1 (a due time already reached is served
// at the next cycle).
uint32_t cycles_until(uint64_t due) {
  const uint64_t now = psx_get_cycle_count();
  return now < due ? uint32_t(std::min<uint64_t>(due - now, 0xFFFFFFFEu)) : 1u;
}
}  // namespace

extern "C" {
int source_gpu_runtime_active(void) { return g_source_gpu_runtime_enabled; }

uint32_t source_gpu_runtime_cycles_to_event(void) {
  if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
  const SourceGpuClock& c = rt.clock;
  if (c.frame_pending) return 0;
  return cycles_until(std::min(c.gpu_due, c.dma_due));
}

}  // extern "C"

namespace {
[[gnu::noinline]] uint32_t enabled_cycles_to_service() {
  if (service_quiet()) return 0xFFFFFFFFu;
  const SourceGpuClock& c = rt.clock;
  return cycles_until(std::max(std::min(c.gpu_due, c.dma_due), owed_until()));
}
}  // namespace

extern "C" {
// Asked at every service: the answer while off is a leaf.
uint32_t source_gpu_runtime_cycles_to_service(void) {
  if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
  return enabled_cycles_to_service();
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) {
  if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
  const SourceGpuClock& c = rt.clock;
  if (c.frame_pending) return 0;
  uint64_t deadline = c.service_cycle + source_gpu_phase_end_cycles(c.raster);
  if (dma_source_transfer_active() || dma_channels_busy_mask() || dma_cpu_source_halted() || (i_mask & 0x602u))
    deadline = std::min(deadline, std::min(c.gpu_due, c.dma_due));
  return cycles_until(deadline);
}

uint32_t source_gpu_runtime_words_before_event(void) {
  if (!g_source_gpu_runtime_enabled) return 0;
  const SourceGpuClock& c = rt.clock;
  const uint64_t next = std::min(c.gpu_due, c.dma_due);
  const uint64_t now = psx_get_cycle_count();
  // The queue never reports full below 16 words, whatever a push takes.
  const uint32_t room = rt.st.queued < 16 ? 16 - rt.st.queued : 0;
  return next > now + 1 ? uint32_t(std::min<uint64_t>(next - now - 1, room)) : 0;
}

void source_gpu_runtime_advance(void) {
  if (g_source_gpu_runtime_enabled) source_gpu_service_to(psx_get_cycle_count());
}
}

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { rt.sink = sink; }

int source_gpu_runtime_gp0(uint32_t w) {
  if (!g_source_gpu_runtime_enabled) return 0;
  SourceGpuServiceState& s = rt.st;
  if (s.error) reject(w);
  if (queue_full()) hold_while_full(w);
  wake_scheduler();
  clear_dispatch();
  const uint32_t triangles = s.triangles_started;
  if (!s.polyline_active && s.phase == 0 && word_starts_command()) {
    const uint32_t op = w >> 24;
    if (!accepted_command(op)) {
      s.error = 1;
      reject(w);
    }
    if (s.queued == 0 && is_immediate(op)) {
      apply_immediate(w);
      set_dispatch(1, &w, 1);
      run_sink();
      clear_dispatch();
      note_first_triangle(triangles);
      return 1;
    }
  }
  if (queue_full()) {
    s.error = 2;
    reject(w);
  }
  s.fifo[s.queued++] = w;
  process();
  if (s.error) reject(w);
  run_sink();
  clear_dispatch();
  note_first_triangle(triangles);
  return 1;
}

int source_gpu_runtime_gp1(uint32_t w) {
  if (!g_source_gpu_runtime_enabled) return 0;
  if (!source_gpu_service_to(psx_get_cycle_count())) source_gpu_fail("reversed device time");
  SourceGpuServiceState& s = rt.st;
  switch ((w >> 24) & 0x3F) {
    case 0x00:
      reset_queue();
      s.clip_x1 = s.clip_y1 = s.clip_x2 = s.clip_y2 = 0;
      s.offset_x = s.offset_y = 0;
      s.texpage = s.texture_window = s.mask = s.display_mode = s.dma_direction = 0;
      for (SourceGpuRaster* r : {&rt.clock.raster, &rt.draw}) {
        r->mode = 0;
        r->start = 16;
        r->end = 256;
        r->y_start = 0;
      }
      break;
    case 0x01: reset_queue(); break;
    case 0x04: s.dma_direction = w & 3; break;
    case 0x05:
      for_both_rasters([](SourceGpuRaster& r, uint32_t v) { r.y_start = (v >> 10) & 0x1FF; }, w);
      break;
    case 0x07:
      for_both_rasters(
          [](SourceGpuRaster& r, uint32_t v) {
            r.start = v & 0x3FF;
            r.end = (v >> 10) & 0x3FF;
          },
          w);
      break;
    case 0x08:
      // The raster stays NTSC-timed; a PAL mode is kept for GPUSTAT only.
      s.display_mode = w & 0xFF;
      for_both_rasters([](SourceGpuRaster& r, uint32_t v) { r.mode = v & 0xF7; }, w & 0xFF);
      break;
    default: break;
  }
  settle_after_control();
  return 1;
}

void source_gpu_runtime_read() {
  if (!g_source_gpu_runtime_enabled) return;
  SourceGpuServiceState& s = rt.st;
  if (s.phase == 8 && s.transfer_remaining > 0 && --s.transfer_remaining == 0) s.phase = 0;
}

void source_gpu_runtime_dma_write() {
  if (!g_source_gpu_runtime_enabled) return;
  const uint64_t now = psx_get_cycle_count();
  if (!source_gpu_service_to(now)) source_gpu_fail("invalid DMA write time");
  source_gpu_service_event(now, kSourceGpuDmaWrite);
  wake_scheduler();
}

int source_gpu_runtime_ready() {
  if (!g_source_gpu_runtime_enabled) return -2;
  const SourceGpuServiceState& s = rt.st;
  if (s.phase == 4 || s.phase == 8) return s.queued == 0;
  if (s.polyline_active || s.phase == 2) return 0;
  if (s.queued == 0) return 1;
  const uint32_t head = s.fifo[0];
  const uint32_t op = head >> 24;
  if (op == 0x80 || op == 0xA0 || op == 0xC0 || op == 0x01 || op == 0xE1 || op == 0xE2 || op == 0xE6)
    return s.queued < 2;
  if (is_rect(op)) return s.queued < (((head >> 27) & 3) == 0 ? 3u : 2u + textured(head));
  if (is_polygon(op) || is_line(op) || op == 0x00) return 0;
  return s.queued < command_length(head);
}

uint32_t source_gpu_runtime_status_bits() {
  if (!g_source_gpu_runtime_enabled) return 0;
  const SourceGpuServiceState& s = rt.st;
  uint32_t v = 0;
  if (s.dma_direction & 2) v |= 1u << 25;
  if (s.queued == 0 && s.phase == 0 && s.budget >= 0) v |= 1u << 26;
  if (s.phase == 8) v |= 1u << 27;
  if (source_gpu_runtime_ready() == 1) v |= 1u << 28;
  return v;
}

void source_gpu_runtime_copy(SourceGpuClock* clock_out, SourceGpuServiceState* state_out) {
  if (clock_out) *clock_out = rt.clock;
  if (state_out) *state_out = rt.st;
}

void source_gpu_runtime_copy_return(SourceGpuClock* clock_out, SourceGpuServiceState* state_out) {
  if (clock_out) *clock_out = rt.return_clock;
  if (state_out) *state_out = rt.return_state;
}

void source_gpu_runtime_rederive_returns() { source_gpu_set_returns(); }

int source_gpu_runtime_set_frame_returns(uint32_t n) {
  if (!g_source_gpu_runtime_enabled) return 0;
  rt.clock.frame_returns = n;
  rt.return_clock = rt.clock;
  return 1;
}

int source_gpu_service_queue_empty() { return rt.st.queued == 0; }

int source_gpu_runtime_queue_full() { return g_source_gpu_runtime_enabled && queue_full(); }

int source_gpu_service_perturb(const char* name) {
  if (!g_source_gpu_runtime_enabled || !name || !name[0]) return 0;
  SourceGpuServiceState& s = rt.st;
  if (std::strcmp(name, "service_cycle") == 0) {
    rt.clock.service_cycle += 1;
    return 1;
  }
  if (std::strcmp(name, "service_frame_returns") == 0) {
    rt.clock.frame_returns += 1;
    return 1;
  }
  if (std::strcmp(name, "service_budget") == 0) {
    if (s.budget == INT32_MAX) return 0;
    s.budget += 1;
    return 1;
  }
  if (std::strcmp(name, "service_budget_debt") == 0) {
    if (s.budget < -2146483648) return 0;
    s.budget -= 1000000;
    return 1;
  }
  return 0;
}

void source_gpu_runtime_cpu_boundary() {}

uint32_t source_gpu_raster_wire_bytes() { return 2 * kRasterBytes; }

void source_gpu_raster_wire_write(uint8_t* out) {
  raster_write(rt.clock.raster, out);
  raster_write(rt.draw, out + kRasterBytes);
}

int source_gpu_raster_wire_read(const uint8_t* in, uint32_t size) {
  if (!in || size != 2 * kRasterBytes) return 0;
  SourceGpuRaster service{}, draw{};
  if (!raster_read(in, &service) || !raster_read(in + kRasterBytes, &draw)) return 0;
  rt.clock.raster = service;
  rt.draw = draw;
  return 1;
}

uint32_t source_gpu_service_wire_bytes() { return kServiceWireBytes; }

void source_gpu_service_wire_write(uint8_t* out) { service_write(rt.clock, rt.st, out); }

int source_gpu_service_wire_read(const uint8_t* in, uint32_t size) {
  if (!in || size != kServiceWireBytes) return 0;
  SourceGpuClock clock{};
  SourceGpuServiceState state{};
  if (!service_read(in, &clock, &state)) return 0;
  install(clock, state);
  return 1;
}

uint32_t source_gpu_runtime_snapshot_bytes() { return g_source_gpu_runtime_enabled ? kSnapshotBytes : 0; }

int source_gpu_runtime_snapshot_write(PstWriter* w) {
  if (!g_source_gpu_runtime_enabled) return 1;
  uint8_t block[kSnapshotBytes];
  put32(block, kSgr1Magic);
  put32(block + 4, kSgr1Version);
  service_write(rt.clock, rt.st, block + 8);
  raster_write(rt.clock.raster, block + 8 + kServiceWireBytes);
  raster_write(rt.draw, block + 8 + kServiceWireBytes + kRasterBytes);
  return pst_w_bytes(w, block, sizeof block);
}

int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  if (!g_source_gpu_runtime_enabled) return size == 0;
  if (!buf || size != kSnapshotBytes || get32(buf) != kSgr1Magic || get32(buf + 4) != kSgr1Version) return 0;
  SourceGpuClock clock{};
  SourceGpuServiceState state{};
  SourceGpuRaster service{}, draw{};
  if (!service_read(buf + 8, &clock, &state)) return 0;
  if (!raster_read(buf + 8 + kServiceWireBytes, &service) ||
      !raster_read(buf + 8 + kServiceWireBytes + kRasterBytes, &draw))
    return 0;
  if (service.raster_cycle != clock.service_cycle || draw.raster_cycle > clock.service_cycle) return 0;
  if (!apply) return 1;
  clock.raster = service;
  rt.clock = clock;
  rt.draw = draw;
  rt.st = state;
  source_gpu_set_returns();
  psx_next_service_cycle = 0;
  return 1;
}
