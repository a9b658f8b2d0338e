// GP0 data port: the state machine that gathers command words, streams
// CPU-to-VRAM pixels and walks polylines, with the optional draw-time model
// and the bounded FIFO of the reference timing profiles.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/core_services.h"
#include "core/diag.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu.h"

GpuTiming g_gpu_timing;
GpuCounters g_gpu_counters;

namespace {

constexpr int32_t kBudgetCap = 256;

// Budget after `cycles` more cycles of credit at 2 units per cycle: the sum
// when it stays within the cap, otherwise the larger of the old budget and
// the cap (a budget already above the cap is not cut).
int32_t refill_budget(int32_t budget, uint64_t cycles) {
  int64_t sum = cycles > (uint64_t(1) << 32) ? INT64_MAX : int64_t(budget) + 2 * int64_t(cycles);
  if (sum <= kBudgetCap) return int32_t(sum);
  return budget > kBudgetCap ? budget : kBudgetCap;
}

void fifo_refill() {
  GpuFifoModel& f = g_gpu_timing.fifo;
  uint64_t now = psx_get_cycle_count();
  if (now < f.fifo_clock) psx_fatal_halt("GPU queue clock moved backwards");
  f.fifo_budget = refill_budget(f.fifo_budget, now - f.fifo_clock);
  f.fifo_clock = now;
}

int iabs(int v) { return v < 0 ? -v : v; }

int32_t segment_cost(int dx, int dy, int32_t base) {
  dx = iabs(dx);
  dy = iabs(dy);
  if (dy > 511 || dx > 1023) return base;
  return base + 2 * (dx > dy ? dx : dy);
}

void fifo_consume() {
  GpuFifoModel& f = g_gpu_timing.fifo;
  GpuState& s = g_gpu;
  while (f.fifo_count > 0 && f.fifo_budget >= 0 && !s.vram_read_active) {
    uint32_t word = f.fifo_words[0], src = f.fifo_sources[0], node = f.fifo_nodes[0];
    uint32_t n = f.fifo_count - 1;
    std::memmove(f.fifo_words, f.fifo_words + 1, n * sizeof(uint32_t));
    std::memmove(f.fifo_sources, f.fifo_sources + 1, n * sizeof(uint32_t));
    std::memmove(f.fifo_nodes, f.fifo_nodes + 1, n * sizeof(uint32_t));
    f.fifo_words[n] = f.fifo_sources[n] = f.fifo_nodes[n] = 0;
    f.fifo_count = n;

    uint32_t saved_src = s.gp0_next_source_addr;
    uint16_t saved_node = g_gpu_timing.list_node;
    s.gp0_next_source_addr = src;
    g_gpu_timing.list_node = uint16_t(node);

    uint32_t before = s.gp0_state, h = s.polyline_has_prev;
    int32_t px = s.polyline_prev_x, py = s.polyline_prev_y;
    int saved_phase = g_exec_phase;
    psx_exec_phase_set(PSX_EXEC_PHASE_GPU);
    gpu_write_gp0_body(word);
    psx_exec_phase_set(saved_phase);
    s.gp0_next_source_addr = saved_src;
    g_gpu_timing.list_node = saved_node;

    uint32_t after = s.gp0_state;
    if ((before == GP0_POLYLINE_FLAT && h != 0 && after == GP0_POLYLINE_FLAT) ||
        (before == GP0_POLYLINE_SHADED && h == 2)) {
      f.fifo_budget -= segment_cost(s.polyline_prev_x - px, s.polyline_prev_y - py, 16);
    } else if ((before >= 2 && before <= 4) || after == GP0_GATHER ||
               after == GP0_POLYLINE_FLAT || after == GP0_POLYLINE_SHADED) {
      // Mid-transfer or mid-command: nothing completed.
    } else {
      int32_t cost = gpu_queue_command_cost();
      int32_t q = g_gpu_timing.quad_second_cost;
      g_gpu_timing.stall_pending = q > 0 && q < cost;
      if (g_gpu_timing.stall_pending) g_gpu_timing.stall_threshold = f.fifo_budget - q;
      f.fifo_budget -= cost;
    }
  }
}

void charge_draw_time() {
  GpuTiming& t = g_gpu_timing;
  int32_t cost = gpu_queue_command_cost();
  t.quad_second_cost = 0;
  uint64_t now = psx_get_cycle_count();
  uint64_t at = t.draw_clock > now ? t.draw_clock : now;
  int32_t b = refill_budget(t.draw_budget, at - t.draw_clock);
  if (b < 0) {
    // Still paying for earlier commands: the GPU is busy until repaid.
    int64_t debt = 1 - int64_t(b);
    at += uint64_t(debt / 2);
    int64_t nb = int64_t(b) + (debt & ~int64_t(1));
    b = int32_t(nb > kBudgetCap ? kBudgetCap : nb);
  }
  t.draw_busy_until = at;
  t.draw_clock = at;
  t.draw_budget = b - cost;
}

// --- Command cost ------------------------------------------------------------------

struct CostEnv {
  int skip;  // row parity skipped, or -1
  int left, top, right, bottom;
  int ox, oy;
  bool check_mask;
};

CostEnv cost_env() {
  const GpuState& s = g_gpu;
  CostEnv e;
  e.skip = (s.draw_to_display == 0 && s.vres && s.vertical_interlace) ? int(s.interlace_field & 1)
                                                                       : -1;
  e.left = int(s.draw_area_left);
  e.top = int(s.draw_area_top);
  e.right = int(s.draw_area_right);
  e.bottom = int(s.draw_area_bottom);
  e.ox = s.draw_offset_x;
  e.oy = s.draw_offset_y;
  e.check_mask = s.check_mask_bit != 0;
  return e;
}

bool row_skipped(const CostEnv& e, int row) { return e.skip >= 0 && (row & 1) == e.skip; }

}  // namespace

int32_t gpu_triangle_cost(const uint32_t* words, int second, int skip, int clip_x1, int clip_y1,
                          int clip_x2, int clip_y2, int ox, int oy, bool check_mask) {
  uint32_t w0 = words[0];
  bool gouraud = (w0 >> 28) & 1, textured = (w0 >> 26) & 1, semi = (w0 >> 25) & 1;
  int stride = 1 + gouraud + textured;
  int first = second ? 1 : 0;
  int64_t x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    uint32_t v = words[1 + (first + k) * stride];
    x[k] = gpu_sext11(v) + ox;
    y[k] = gpu_sext11(v >> 16) + oy;
  }
  int32_t fixed = second ? 46 : 84;
  if (gouraud && textured) fixed += 450;
  else if (textured) fixed += 180;
  else if (gouraud) fixed += 288;

  int64_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
  for (int k = 1; k < 3; ++k) {
    if (x[k] < minx) minx = x[k];
    if (x[k] > maxx) maxx = x[k];
    if (y[k] < miny) miny = y[k];
    if (y[k] > maxy) maxy = y[k];
  }
  if (maxx - minx > 1023 || maxy - miny > 511) return fixed;
  if ((y[2] - y[0]) * (x[1] - x[0]) == (x[2] - x[0]) * (y[1] - y[0])) return fixed;

  int s;
  if (x[2] < x[0] && x[2] <= x[1]) s = 2;
  else if (x[1] <= x[0]) s = 1;
  else s = 0;

  int64_t raster = 0;
  auto row_cost = [&](int64_t Y, bool down, bool* stop) -> bool {
    int yy = gpu_sext11(uint32_t(Y));
    if (down && yy > clip_y2) { *stop = true; return true; }
    if (!down && yy < clip_y1) { *stop = true; return true; }
    if (yy < clip_y1 || yy > clip_y2) { raster += 2; return true; }
    if (skip >= 0 && (Y & 1) == skip) return true;
    int64_t xs[3];
    int found = 0;
    static const int ea[3] = {0, 1, 2}, eb[3] = {1, 2, 0};
    for (int e = 0; e < 3; ++e) {
      int64_t x1 = x[ea[e]], y1 = y[ea[e]], x2 = x[eb[e]], y2 = y[eb[e]];
      int64_t lo = y1 < y2 ? y1 : y2, hi = y1 < y2 ? y2 : y1;
      if (Y < lo || Y >= hi) continue;
      // Exact intersection rounded up: ceil(x1 + (x2 - x1)(Y - y1) / (y2 - y1)).
      int64_t num = x1 * (y2 - y1) + (x2 - x1) * (Y - y1);
      int64_t den = y2 - y1;
      if (den < 0) { num = -num; den = -den; }
      int64_t q = num / den;
      if (num % den != 0 && num > 0) ++q;
      if (found < 3) xs[found] = q;
      ++found;
    }
    if (found != 2) return false;
    int64_t left = xs[0] < xs[1] ? xs[0] : xs[1], right = xs[0] < xs[1] ? xs[1] : xs[0];
    int64_t l = gpu_sext11(uint32_t(left));
    int64_t a = l + (right - left), cap = int64_t(clip_x2) + 1;
    int64_t wpx = (a < cap ? a : cap) - (l > clip_x1 ? l : clip_x1);
    if (wpx > 0) {
      raster += (gouraud || textured) ? 2 * wpx : wpx;
      if (semi || check_mask) raster += (wpx + 1) / 2;
    }
    return true;
  };
  bool stop = false;
  for (int64_t Y = y[s]; Y < maxy && !stop; ++Y)
    if (!row_cost(Y, true, &stop)) return -1;
  stop = false;
  for (int64_t Y = y[s] - 1; Y >= miny && !stop; --Y)
    if (!row_cost(Y, false, &stop)) return -1;
  if (raster < 0) return -1;
  int64_t total = fixed + raster;
  return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

int32_t gpu_queue_command_cost() {
  const GpuState& s = g_gpu;
  g_gpu_timing.quad_second_cost = 0;
  const uint32_t* w = s.gp0_cmd_buf;
  uint32_t op = w[0] >> 24;
  CostEnv e = cost_env();
  if (op >= 0x20 && op <= 0x3F) {
    int32_t a = gpu_triangle_cost(w, 0, e.skip, e.left, e.top, e.right, e.bottom, e.ox, e.oy,
                                  e.check_mask);
    int64_t total = a;
    if ((w[0] >> 27) & 1) {
      int32_t b = gpu_triangle_cost(w, 1, e.skip, e.left, e.top, e.right, e.bottom, e.ox, e.oy,
                                    e.check_mask);
      g_gpu_timing.quad_second_cost = b > 0 ? b : 0;
      total += b;
    }
    return total < 0 ? 0 : int32_t(total);
  }
  if (op >= 0x40 && op <= 0x5F) {
    uint32_t a = w[1], b = ((w[0] >> 28) & 1) ? w[3] : w[2];
    int dx = gpu_sext11(b) - gpu_sext11(a), dy = gpu_sext11(b >> 16) - gpu_sext11(a >> 16);
    return segment_cost(dx, dy, 18);
  }
  if (op >= 0x60 && op <= 0x7F) {
    int wd, ht;
    switch ((w[0] >> 27) & 3) {
      case 0: {
        uint32_t size = ((w[0] >> 26) & 1) ? w[3] : w[2];
        wd = int(size & 0x3FF);
        ht = int((size >> 16) & 0x1FF);
        break;
      }
      case 1: wd = ht = 1; break;
      case 2: wd = ht = 8; break;
      default: wd = ht = 16; break;
    }
    int x = gpu_sext11(w[1]) + e.ox, y = gpu_sext11(w[1] >> 16) + e.oy;
    int l = x > e.left ? x : e.left, r = x + wd - 1 < e.right ? x + wd - 1 : e.right;
    int t = y > e.top ? y : e.top, b = y + ht - 1 < e.bottom ? y + ht - 1 : e.bottom;
    if (r < l || b < t) return 18;
    int64_t per_row = r - l + 1;
    if (((w[0] >> 25) & 1) || e.check_mask) per_row += (r >> 1) - (l >> 1) + 1;
    int64_t rows = 0;
    for (int yy = t; yy <= b; ++yy)
      if (!row_skipped(e, yy)) ++rows;
    int64_t total = 18 + rows * per_row;
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
  }
  if (op == 0x02) {
    int wd = int(((w[2] & 0x3FF) + 15) & ~15u);
    int y = int((w[1] >> 16) & 0x1FF), h = int((w[2] >> 16) & 0x1FF);
    int64_t rows = 0;
    for (int i = 0; i < h; ++i)
      if (!row_skipped(e, y + i)) ++rows;
    return int32_t(48 + rows * (wd / 8 + 9));
  }
  if (op >= 0x80 && op <= 0x9F) {
    int64_t wd = ((int64_t(w[3] & 0x3FF) - 1) & 0x3FF) + 1;
    int64_t ht = ((int64_t((w[3] >> 16) & 0x1FF) - 1) & 0x1FF) + 1;
    return int32_t(2 + 2 * wd * ht);
  }
  if (op == 0x00 || op == 0xE3 || op == 0xE4 || op == 0xE5) return 0;
  return 2;
}

// --- Timing resets ---------------------------------------------------------------------

void gpu_draw_budget_reset() {
  GpuTiming& t = g_gpu_timing;
  uint64_t now = psx_get_cycle_count();
  t.draw_budget = 0;
  t.draw_clock = now;
  t.draw_busy_until = now;
}

void gpu_fifo_reset() {
  GpuTiming& t = g_gpu_timing;
  std::memset(&t.fifo, 0, sizeof t.fifo);
  t.stall_pending = 0;
  t.stall_threshold = 0;
  t.quad_second_cost = 0;
  if (!source_gpu_runtime_active()) t.fifo.fifo_clock = psx_get_cycle_count();
}

void gpu_timing_reset() {
  gpu_draw_budget_reset();
  gpu_fifo_reset();
}

// --- Word counts --------------------------------------------------------------------------

namespace {

constexpr int word_count_of(uint32_t op) {
  if (op == 0x02) return 3;
  if (op < 0x20) return 1;
  if (op < 0x40) {
    const int poly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
    return poly[(op - 0x20) >> 2];
  }
  if (op < 0x60) {
    if ((op & 0x08) != 0) return -1;
    return op < 0x50 ? 3 : 4;
  }
  if (op < 0x80) {
    const int rect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
    return rect[(op - 0x60) >> 2];
  }
  if (op < 0xA0) return 4;
  if (op < 0xE0) return 3;
  if (op < 0xF0 || op == 0xFF) return 1;
  return 0;
}

// Every command's count, looked up once per command word.
struct WordCounts {
  int8_t n[256];
};
constexpr WordCounts kWordCounts = [] {
  WordCounts t{};
  for (uint32_t op = 0; op < 256; ++op) t.n[op] = int8_t(word_count_of(op));
  return t;
}();

}  // namespace

int gp0_command_word_count(uint32_t op) { return kWordCounts.n[op & 0xFF]; }

int gpu_gp0_command_word_count(uint32_t op) { return op > 0xFF ? 0 : gp0_command_word_count(op); }

// --- State machine ------------------------------------------------------------------------

namespace {

void decode_vertex(uint32_t word, int32_t* x, int32_t* y) {
  *y = g_gpu.draw_offset_y + gpu_sext11(word >> 16);
  int32_t raw = gpu_vertex_x_wide() ? int32_t(int16_t(word & 0xFFFF)) : gpu_sext11(word);
  *x = g_gpu.draw_offset_x + raw;
}

bool within_reach(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return iabs(x1 - x0) <= 1023 && iabs(y1 - y0) <= 511;
}

bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_flat(uint32_t word) {
  GpuState& s = g_gpu;
  if (is_terminator(word) && s.polyline_has_prev > 1) {
    s.gp0_state = GP0_IDLE;
    return;
  }
  int32_t x, y;
  decode_vertex(word, &x, &y);
  if (s.polyline_has_prev && within_reach(s.polyline_prev_x, s.polyline_prev_y, x, y))
    gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, gpu_color15(s.polyline_color));
  s.polyline_prev_x = x;
  s.polyline_prev_y = y;
  if (s.polyline_has_prev < 2) ++s.polyline_has_prev;
}

void polyline_shaded(uint32_t word) {
  GpuState& s = g_gpu;
  switch (s.polyline_has_prev) {
    case 0:
      decode_vertex(word, &s.polyline_prev_x, &s.polyline_prev_y);
      s.polyline_prev_c = s.polyline_color;
      s.polyline_has_prev = 1;
      break;
    case 2: {
      int32_t x, y;
      decode_vertex(word, &x, &y);
      if (within_reach(s.polyline_prev_x, s.polyline_prev_y, x, y))
        gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
      s.polyline_prev_x = x;
      s.polyline_prev_y = y;
      s.polyline_prev_c = s.polyline_color;
      s.polyline_has_prev = 3;
      break;
    }
    case 3:
      if (is_terminator(word)) {
        s.gp0_state = GP0_IDLE;
        break;
      }
      [[fallthrough]];
    default:  // 1: a colour
      s.polyline_color = word & 0xFFFFFF;
      s.polyline_has_prev = 2;
      break;
  }
}

void start_command(uint32_t word) {
  GpuState& s = g_gpu;
  uint32_t op = word >> 24;
  int n = gp0_command_word_count(op);
  if (n == 0) gpu_halt_fmt("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
  if (n < 0) {
    s.polyline_semi_trans = (word >> 25) & 1;
    s.polyline_color = s.polyline_prev_c = word & 0xFFFFFF;
    s.polyline_has_prev = 0;
    gr_set_semi_transparency(int((word >> 25) & 1), int(s.semi_transparency));
    s.gp0_state = ((word >> 28) & 1) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_FLAT;
    ++g_gpu_counters.gp0_draw;
    ++g_gpu_counters.opcode_count[op];
    return;
  }
  s.gp0_cmd_buf[0] = word;
  s.gp0_cmd_source_addr = s.gp0_next_source_addr;
  if (n > 1) {
    s.gp0_state = GP0_GATHER;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = uint32_t(n);
  } else {
    s.gp0_words_collected = s.gp0_words_needed = 1;
    gp0_execute_command();
  }
}

}  // namespace

void gpu_write_gp0_body(uint32_t word) {
  GpuState& s = g_gpu;
  ++g_gpu_counters.gp0_words;
  switch (s.gp0_state) {
    case GP0_GATHER:
      if (s.gp0_words_collected < 16) s.gp0_cmd_buf[s.gp0_words_collected] = word;
      if (++s.gp0_words_collected >= s.gp0_words_needed) {
        s.gp0_state = GP0_IDLE;
        gp0_execute_command();
      }
      break;
    case GP0_VRAM_WRITE: gpu_vram_write_word(word); break;
    case GP0_POLYLINE_FLAT: polyline_flat(word); break;
    case GP0_POLYLINE_SHADED: polyline_shaded(word); break;
    default: start_command(word); break;
  }
}

extern "C" void gpu_set_gp0_source(uint32_t address) { g_gpu.gp0_next_source_addr = address; }

void gpu_set_list_node(uint32_t node) { g_gpu_timing.list_node = uint16_t(node); }

extern "C" void gpu_write_gp0(uint32_t word) {
  int saved_phase = g_exec_phase;
  psx_exec_phase_set(PSX_EXEC_PHASE_GPU);
  GpuTiming& t = g_gpu_timing;
  if (source_gpu_runtime_active()) {
    source_gpu_runtime_gp0(word);
  } else if (t.fifo_on) {
    fifo_refill();
    fifo_consume();
    GpuFifoModel& f = t.fifo;
    if (f.fifo_count >= 16) psx_fatal_halt("source GPU FIFO overflow");
    f.fifo_words[f.fifo_count] = word;
    f.fifo_sources[f.fifo_count] = g_gpu.gp0_next_source_addr;
    f.fifo_nodes[f.fifo_count] = t.list_node;
    ++f.fifo_count;
    fifo_consume();
    psx_next_service_cycle = 0;
  } else if (!t.draw_timing) {
    gpu_write_gp0_body(word);
  } else {
    uint32_t before = g_gpu.gp0_state;
    gpu_write_gp0_body(word);
    uint32_t after = g_gpu.gp0_state;
    if (before <= GP0_GATHER && (after == GP0_IDLE || after == GP0_VRAM_WRITE)) charge_draw_time();
  }
  psx_exec_phase_set(saved_phase);
}

// --- Scheduler and DMA queries ---------------------------------------------------------------

extern "C" void gpu_queue_service(void) {
  if (!g_gpu_timing.fifo_on || source_gpu_runtime_active()) return;
  fifo_refill();
  fifo_consume();
}

// gpu_queue_cycles_to_event with a queue model, draw timing or the
// reference GPU on.
[[gnu::noinline]] static uint32_t modelled_cycles_to_event() {
  const GpuTiming& t = g_gpu_timing;
  bool reference = source_gpu_runtime_active() != 0;
  // A DMA waiting on the reference GPU's full queue looks again when the GPU
  // next takes words.
  if (reference && source_gpu_runtime_queue_full()) return source_gpu_runtime_cycles_to_service();
  if (t.fifo_on || reference) {
    if (!reference && (t.fifo.fifo_budget < 0 || t.fifo.fifo_count > 0) && !g_gpu.vram_read_active)
      return t.fifo.fifo_budget < 0 ? uint32_t((1 - int64_t(t.fifo.fifo_budget)) / 2) : 1u;
    return 0xFFFFFFFFu;
  }
  if (t.draw_timing) {
    uint64_t now = psx_get_cycle_count();
    if (now >= t.draw_busy_until) return 0xFFFFFFFFu;
    uint64_t d = t.draw_busy_until - now;
    return d > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(d);
  }
  return 0xFFFFFFFFu;
}

// Asked at every service: with nothing modelled the answer is a leaf.
extern "C" uint32_t gpu_queue_cycles_to_event(void) {
  const GpuTiming& t = g_gpu_timing;
  if (!(t.fifo_on | t.draw_timing) && !source_gpu_runtime_active()) return 0xFFFFFFFFu;
  return modelled_cycles_to_event();
}

// Parameter words of the command being gathered before its last, the one
// that completes it.
static uint32_t gather_words_before_last(const GpuState& s) {
  return s.gp0_words_needed > s.gp0_words_collected + 1 ? s.gp0_words_needed - s.gp0_words_collected - 1 : 0;
}

extern "C" uint32_t gpu_gather_run_room(void) {
  const GpuState& s = g_gpu;
  if (s.gp0_state != GP0_GATHER || g_gpu_timing.fifo_on || source_gpu_runtime_active()) return 0;
  return gather_words_before_last(s);
}

extern "C" void gpu_write_gp0_gather_run(const uint32_t* words, uint32_t count) {
  GpuState& s = g_gpu;
  g_gpu_counters.gp0_words += count;
  for (uint32_t n = 0; n < count; ++n, ++s.gp0_words_collected)
    if (s.gp0_words_collected < 16) s.gp0_cmd_buf[s.gp0_words_collected] = words[n];
}

extern "C" uint32_t gpu_queue_silent_words(void) {
  if (source_gpu_runtime_active()) {
    // The DMA then reads those words from RAM at the end of the span: RAM
    // stores and DMA register reads meanwhile bring the devices up first.
    const uint32_t n = source_gpu_runtime_words_before_event();
    if (n) g_psx_store_watch |= PSX_STORE_WATCH_DMA_AHEAD;
    return n;
  }
  if (g_gpu_timing.fifo_on) return 0;
  const GpuState& s = g_gpu;
  if (s.gp0_state == GP0_GATHER) return gather_words_before_last(s);
  return gpu_vram_write_words_before_end();
}

static uint32_t idle_command_words(uint32_t word) {
  if (g_gpu.gp0_state != GP0_IDLE || !gpu_queue_room_unbounded()) return 0;
  const int n = gp0_command_word_count(word >> 24);
  return n > 0 ? uint32_t(n) : 0u;
}

// Inlined under LTO: the DMA's list walk asks it once a command, and its
// call made the walk save and restore its values around it.
extern "C" __attribute__((always_inline)) uint32_t gpu_idle_command_words(uint32_t word) {
  return idle_command_words(word);
}

extern "C" uint32_t gpu_idle_command_rest(uint32_t word) {
  const uint32_t n = idle_command_words(word);
  return n > 1 ? n - 1 : 0u;
}

// The 1 .. 16 words of a whole command into the command buffer, inline: a
// command is a dozen words at most, and a call to memcpy cost more than that.
// Each chunk overlaps the next where the length is not a multiple of it;
// only words 0 .. count - 1 are written.
static inline void copy_command_words(uint32_t* dst, const void* src, uint32_t count) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const size_t n = size_t(count) * sizeof(uint32_t);
  if (n >= 16) {
    __builtin_memcpy(d, s, 16);
    if (n > 32) __builtin_memcpy(d + 16, s + 16, 16);
    if (n > 48) __builtin_memcpy(d + 32, s + 32, 16);
    __builtin_memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    __builtin_memcpy(d, s, 8);
    __builtin_memcpy(d + n - 8, s + n - 8, 8);
  } else if (n) {
    __builtin_memcpy(d, s, 4);
  }
}

extern "C" void gpu_write_gp0_command(const void* words, uint32_t count, uint32_t first_source,
                                      uint32_t last_source) {
  const int saved_phase = g_exec_phase;
  psx_exec_phase_set(PSX_EXEC_PHASE_GPU);
  GpuState& s = g_gpu;
  g_gpu_counters.gp0_words += count;
  copy_command_words(s.gp0_cmd_buf, words, count);
  s.gp0_cmd_source_addr = first_source;
  s.gp0_next_source_addr = last_source;
  s.gp0_words_collected = s.gp0_words_needed = count;
  gp0_execute_command();
  psx_exec_phase_set(saved_phase);
}

extern "C" int gpu_queue_serviced_per_cycle(void) { return g_gpu_timing.fifo_on || source_gpu_runtime_active(); }

extern "C" int gpu_queue_has_space(void) {
  const GpuTiming& t = g_gpu_timing;
  if (source_gpu_runtime_active()) return !source_gpu_runtime_queue_full();
  if (t.fifo_on) return t.fifo.fifo_count < 16;
  if (!t.draw_timing) return 1;
  return psx_get_cycle_count() >= t.draw_busy_until;
}

extern "C" int gpu_queue_room_unbounded(void) {
  const GpuTiming& t = g_gpu_timing;
  return !source_gpu_runtime_active() && !t.fifo_on && !t.draw_timing;
}

extern "C" int gpu_dma_walk_ready(void) {
  if (source_gpu_runtime_active()) return 1;
  GpuTiming& t = g_gpu_timing;
  if (t.fifo_on) {
    fifo_refill();
    fifo_consume();
  }
  uint32_t st = g_gpu.gp0_state;
  if (t.fifo.fifo_count > 0 || st == GP0_GATHER || st == GP0_POLYLINE_FLAT ||
      st == GP0_POLYLINE_SHADED)
    return 0;
  if (!t.stall_pending) return 1;
  if (t.fifo.fifo_budget < t.stall_threshold) return 0;
  t.stall_pending = 0;
  return 1;
}

extern "C" int gpu_dma_source_ll_ready(void) {
  int r = source_gpu_runtime_ready();
  if (r != -2) return r;
  const GpuState& s = g_gpu;
  if (g_gpu_timing.reserved_fifo_words[1] != 0 || s.vram_read_active) return -1;
  if (s.gp0_state == GP0_IDLE) return 1;
  if (s.gp0_state == GP0_POLYLINE_FLAT && s.polyline_has_prev >= 2) return 0;
  return -1;
}

// --- Reference-service sink --------------------------------------------------------------------

int gpu_source_dispatch(SourceGpuDispatch* op) {
  GpuState& s = g_gpu;
  int saved_phase = g_exec_phase;
  psx_exec_phase_set(PSX_EXEC_PHASE_GPU);
  uint32_t n = op->count > 12 ? 12 : op->count;
  uint32_t result = 0;
  if (op->kind >= 1 && op->kind <= 3) {
    std::memcpy(s.gp0_cmd_buf, op->words, n * sizeof(uint32_t));
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    s.gp0_words_collected = s.gp0_words_needed = n;
  }
  uint32_t w0 = n ? op->words[0] : 0;
  uint32_t opcode = w0 >> 24;
  switch (op->kind) {
    case 1:
      if (opcode == 0x02 || opcode == 0x80 || (opcode >= 0x40 && opcode <= 0x7F)) {
        ++g_gpu_counters.opcode_count[opcode];
        if (opcode == 0x02) ++g_gpu_counters.gp0_fill;
        else if (opcode == 0x80) ++g_gpu_counters.gp0_copy;
        else ++g_gpu_counters.gp0_draw;
        SourceGpuBlock block;
        std::memset(&block, 0, sizeof block);
        std::memcpy(block.words, op->words, n * sizeof(uint32_t));
        block.n = n;
        SourceGpuServiceState service;
        source_gpu_runtime_copy(nullptr, &service);
        block.raster = source_gpu_raster_state_of(service);
        uint32_t v = n > 1 ? op->words[1] : 0;
        block.x = gpu_sext11(v) + block.raster.offset_x;
        block.y = gpu_sext11(v >> 16) + block.raster.offset_y;
        if (opcode == 0x80) gr_source_texture_control(2, 0);
        gr_set_semi_transparency(int((w0 >> 25) & 1), int(s.semi_transparency));
        uint32_t cycles = 0;
        if (!gr_draw_source_block(&block, &cycles))
          psx_fatal_halt("Source GPU block requires native software rendering without enhancement");
        result = cycles;
      } else if (opcode >= 0x20 && opcode <= 0x3F) {
        ++g_gpu_counters.opcode_count[opcode];
        ++g_gpu_counters.gp0_draw;
        gpu_source_draw_triangle(s.gp0_cmd_buf, 0);
      } else {
        if (opcode == 0x01) gr_source_texture_control(1, 0);
        else if (opcode == 0xA0) gr_source_texture_control(2, 0);
        else if (opcode == 0xE1) gr_source_texture_control(3, w0);
        gp0_execute_command();
      }
      break;
    case 2:
      ++g_gpu_counters.opcode_count[opcode];
      ++g_gpu_counters.gp0_draw;
      gpu_source_draw_triangle(s.gp0_cmd_buf, 0);
      break;
    case 3: gpu_source_draw_triangle(s.gp0_cmd_buf, 1); break;
    case 4:
      if (n) gpu_write_gp0_body(op->words[0]);
      break;
    default: break;
  }
  psx_exec_phase_set(saved_phase);
  return int(result > 0x7FFFFFFFu ? 0x7FFFFFFFu : result);
}

// --- Counters --------------------------------------------------------------------------------

uint32_t gpu_get_opcode_count(uint32_t op) {
  return op > 0xFF ? 0 : g_gpu_counters.opcode_count[op];
}

uint64_t gpu_get_gp0_count() { return g_gpu_counters.gp0_words; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy) {
  if (nop) *nop = g_gpu_counters.gp0_nop;
  if (fill) *fill = g_gpu_counters.gp0_fill;
  if (draw) *draw = g_gpu_counters.gp0_draw;
  if (env) *env = g_gpu_counters.gp0_env;
  if (copy) *copy = g_gpu_counters.gp0_copy;
}
