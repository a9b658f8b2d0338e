// The reference-timed GPU service as the GPU front end sees it: the words it
// takes in place of the GP0 port, and the prepared operations it hands back
// through the GPU's dispatch sink.
#pragma once
#include <cstdint>

// One prepared operation: kind 1 command, 2 first triangle of a polygon,
// 3 second triangle of a quad, 4 a single word for the GP0 state machine.
struct SourceGpuOp {
  int kind;
  uint32_t n;  // at most 16
  uint32_t words[16];
};
using SourceGpuSink = uint32_t (*)(const SourceGpuOp* op);

// The service's own drawing state, copied for exact drawing.
struct SourceGpuRasterState {
  int32_t offset_x, offset_y;
  int32_t clip_x1, clip_y1, clip_x2, clip_y2;
  uint32_t texpage;
  uint32_t texture_window;
  uint32_t mask;
};

// A fill, copy, line or rectangle drawn as one block by the exact renderer.
struct SourceGpuBlock {
  uint32_t words[16];
  uint32_t n;
  SourceGpuRasterState raster;
  int32_t x, y;  // first vertex moved by the service's drawing offset
};

void source_gpu_runtime_set_sink(SourceGpuSink sink);
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_read();
// GPUSTAT bits 25-28.
uint32_t source_gpu_runtime_status_bits();
// -2 when off; else 1 when the next linked-list packet may come, 0 when not.
int source_gpu_runtime_ready();
void source_gpu_runtime_copy(uint64_t* clock_out, SourceGpuRasterState* state_out);

// The GPU's sink (installed by gpu_init); returns the cycles a block took.
uint32_t gpu_source_dispatch(const SourceGpuOp* op);
// Exact triangle of a polygon command for the service (second: 0 or 1).
uint32_t gpu_source_draw_triangle(const uint32_t* words, int second);

// The service's snapshot section, which follows the GPU's FIFO block (0 bytes
// while nothing is kept). Read checks (and with apply, loads) a section of
// exactly that size; 1 when it is acceptable.
struct PstWriter;
uint32_t source_gpu_runtime_snapshot_bytes();
int source_gpu_runtime_snapshot_write(PstWriter* w);
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
