// The reference-timed GPU service of verification runs as the rest of the
// machine sees it: the words it takes in place of the GP0 port, the prepared
// operations it hands to the GPU's dispatch sink, its clock and command state,
// its savestate sections and the CPU-boundary hook it installs. Emulation
// thread only.
#pragma once
#include <cstdint>

// One raster clock counted in GPU clocks (80 bytes in savestates).
struct SourceGpuRaster {
  uint64_t raster_cycle;
  uint64_t blank_cycle;
  uint32_t fraction;  // always (raster_cycle * 38360) mod 65536
  uint32_t remaining;
  uint32_t line_phase;
  uint32_t phase_change;
  uint32_t scanline;
  uint32_t lines;
  uint32_t field;
  uint32_t mode;
  uint32_t start;
  uint32_t end;
  uint32_t blank;
  uint32_t blank_count;
  uint32_t y_start;
  uint32_t y_offset;
  uint32_t readout_y;
  uint32_t readout_field;
};

struct SourceGpuClock {
  SourceGpuRaster raster;
  uint64_t service_cycle;
  uint64_t gpu_due;
  uint64_t dma_due;
  uint64_t frame_request;
  uint32_t frame_armed;
  uint32_t frame_pending;
  uint32_t frame_returns;
};

// What the sink executes: kind 1 a complete command (or one polyline
// segment), 2 the first triangle of a quad, 3 the second (all the quad's
// words), 4 one CPU-to-VRAM data word; 0 none.
struct SourceGpuDispatch {
  uint32_t kind;
  uint32_t count;
  uint32_t words[12];
};
// Returns the extra drawing time the operation took, in budget units.
using SourceGpuDispatchSink = int (*)(SourceGpuDispatch* op);

struct SourceGpuServiceState {
  int32_t budget;  // half CPU cycles; commands wait while negative
  uint32_t fifo[32];
  uint32_t queued;
  uint32_t phase;  // 0 idle, 2 second triangle due, 4 CPU-to-VRAM, 8 VRAM-to-CPU
  uint32_t quad_command;
  uint64_t last_process_cycle;
  int32_t clip_x1, clip_y1, clip_x2, clip_y2;
  int32_t offset_x, offset_y;
  uint32_t texpage;
  uint32_t texture_window;
  uint32_t mask;
  uint32_t display_mode;
  uint32_t dma_direction;
  uint32_t interlace_allowed;
  uint32_t skip_parity;
  uint32_t triangles_started;
  uint32_t quad_halves;
  uint32_t polyline_active;
  uint32_t polyline_command;
  uint32_t polyline_color;
  uint32_t polyline_vertex;
  uint32_t command_words[12];
  uint32_t transfer_remaining;
  SourceGpuDispatch dispatch;
  uint32_t error;  // 1 unsupported word, 2 FIFO overflow, 3 time went backwards
};

// The drawing state the exact renderer takes from the service.
struct SourceGpuRasterState {
  int32_t offset_x, offset_y;
  int32_t clip_x1, clip_y1, clip_x2, clip_y2;
  uint32_t texpage;
  uint32_t texture_window;
  uint32_t mask;
  int32_t skip_active;  // rows of skip_parity are not drawn
  uint32_t skip_parity;
};

// A fill, copy, line or rectangle drawn as one block by the exact renderer.
struct SourceGpuBlock {
  uint32_t words[16];
  uint32_t n;
  SourceGpuRasterState raster;
  int32_t x, y;  // first vertex moved by the service's drawing offset
};

// Width and height of a rectangle command by its size bits: from the size
// word (word 2, or 3 when textured), 1 x 1, 8 x 8 or 16 x 16.
inline void source_gpu_rect_size(const uint32_t* words, int64_t* width, int64_t* height) {
  switch ((words[0] >> 27) & 3) {
    case 0: {
      const uint32_t size = words[((words[0] >> 26) & 1) ? 3 : 2];
      *width = size & 0x3FF;
      *height = (size >> 16) & 0x1FF;
      break;
    }
    case 1: *width = *height = 1; break;
    case 2: *width = *height = 8; break;
    default: *width = *height = 16; break;
  }
}

// Exact ceiling of n / d for d != 0.
inline int64_t source_gpu_ceil_div(int64_t n, int64_t d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const int64_t q = n / d;
  return (n % d != 0 && n > 0) ? q + 1 : q;
}

// One triangle edge's x on successive rows, x(y) = ceil((xa * (yb - ya) +
// (xb - xa) * (y - ya)) / (yb - ya)) as the console rounds it, stepped
// exactly with no division per row. A flat edge (ya == yb) has none.
struct SourceEdgeWalk {
  int64_t x;                 // at the current row
  int64_t rest;              // the numerator less x * d, in (-d, 0]
  int64_t d;                 // |yb - ya|; 0 for a flat edge
  int64_t carry, rest_step;  // a row's step, carry * d + rest_step, 0 <= rest_step < d

  // Starts at row y, stepping down a row at a time.
  void start(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y) {
    d = yb > ya ? yb - ya : ya - yb;
    if (d == 0) return;
    const int64_t sign = yb > ya ? 1 : -1;
    const int64_t n = xa * d + sign * (xb - xa) * (y - ya);
    x = source_gpu_ceil_div(n, d);
    rest = n - x * d;
    const int64_t step = sign * (xb - xa);
    carry = step / d;
    if (step % d < 0) carry -= 1;
    rest_step = step - carry * d;
  }
  // Turns to step the other way and takes one step.
  void reverse() {
    if (d == 0) return;
    if (rest_step == 0) {
      carry = -carry;
    } else {
      carry = -carry - 1;
      rest_step = d - rest_step;
    }
    next();
  }
  void next() {
    if (d == 0) return;
    x += carry;
    rest += rest_step;
    if (rest > 0) {
      x += 1;
      rest -= d;
    }
  }
};

// Edges of a triangle as vertex pairs, in the order the console tests them.
inline constexpr int kSourceTriangleEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// The three edges of triangle (x, y) at row y0 stepping down, and at row
// y0 - 1 stepping up: the two walks from the start vertex's row.
inline void source_edges_start(SourceEdgeWalk (&down)[3], SourceEdgeWalk (&up)[3], const int64_t (&x)[3],
                               const int64_t (&y)[3], int64_t y0) {
  for (int k = 0; k < 3; ++k) {
    const int a = kSourceTriangleEdges[k][0], b = kSourceTriangleEdges[k][1];
    down[k].start(x[a], y[a], x[b], y[b], y0);
    up[k] = down[k];
    up[k].reverse();
  }
}

// A 480-line interlaced display without drawing to the displayed field.
inline bool source_gpu_skip_active(const SourceGpuServiceState& s) {
  return (s.display_mode & 0x24) == 0x24 && !(s.texpage & 0x400);
}

inline SourceGpuRasterState source_gpu_raster_state_of(const SourceGpuServiceState& s) {
  return {s.offset_x, s.offset_y, s.clip_x1, s.clip_y1, s.clip_x2, s.clip_y2, s.texpage, s.texture_window,
          s.mask, source_gpu_skip_active(s) ? 1 : 0, s.skip_parity};
}

// Cold start at cycle 0 before any CPU boundary hook; anything else ends the
// run with status 2.
void source_gpu_runtime_init();
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);
// 1 when the word or control was taken; 0 while the service is off.
int source_gpu_runtime_gp0(uint32_t word);
int source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_read();
// GPUSTAT bits 25-28.
uint32_t source_gpu_runtime_status_bits();
// -2 when off; else 1 when the next linked-list packet may come, 0 when not.
int source_gpu_runtime_ready();
// 1 while the command queue has no room for another word (a DMA then waits).
int source_gpu_runtime_queue_full();
void source_gpu_runtime_dma_write();
// Either pointer may be null.
void source_gpu_runtime_copy(SourceGpuClock* clock_out, SourceGpuServiceState* state_out);
void source_gpu_runtime_copy_return(SourceGpuClock* clock_out, SourceGpuServiceState* state_out);
void source_gpu_runtime_rederive_returns();
int source_gpu_runtime_set_frame_returns(uint32_t n);
int source_gpu_service_queue_empty();
// Test hooks: "service_cycle", "service_frame_returns", "service_budget",
// "service_budget_debt"; 1 when a change was made.
int source_gpu_service_perturb(const char* name);
void source_gpu_runtime_cpu_boundary();

// Savestate sections 27 (both rasters) and 28 (clock and command state);
// a read is 1 when every rule holds, else 0 with nothing changed.
uint32_t source_gpu_raster_wire_bytes();
void source_gpu_raster_wire_write(uint8_t* out);
int source_gpu_raster_wire_read(const uint8_t* in, uint32_t size);
uint32_t source_gpu_service_wire_bytes();
void source_gpu_service_wire_write(uint8_t* out);
int source_gpu_service_wire_read(const uint8_t* in, uint32_t size);

// The "SGR1" block inside the GPU snapshot (0 bytes while the service is
// off). Read checks (and with apply, loads) it; 1 when acceptable.
struct PstWriter;
uint32_t source_gpu_runtime_snapshot_bytes();
int source_gpu_runtime_snapshot_write(PstWriter* w);
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply);

// The GPU's sink (installed by gpu_init).
int gpu_source_dispatch(SourceGpuDispatch* op);
// Exact triangle of a polygon command for the service (second: 0 or 1).
void gpu_source_draw_triangle(const uint32_t* words, int second);

// CPU-boundary hook counters: ordinary hand-offs that delivered and the PC of
// the first, delay-slot hand-offs that delivered and slots left alone.
extern "C" {
extern uint64_t g_sd_handoff_taken;
extern uint32_t g_sd_handoff_first_pc;
extern uint64_t g_sd_handoff_slot_taken;
extern uint64_t g_sd_handoff_slot_skipped;
// Registers an instruction word reads or writes: bit n for rn, bit 31 for r31
// written by a link.
uint32_t psx_cyc_dep_res_mask(uint32_t word);
}
