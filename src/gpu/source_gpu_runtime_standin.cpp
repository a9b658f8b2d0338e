// Least reference-timed GPU service: never active. It takes no words, keeps
// the sink it is given and reports itself off.
#include <cstring>

#include "gpu/gpu_services.h"
#include "gpu/source_gpu.h"

namespace {
SourceGpuSink s_sink = nullptr;
}

extern "C" {
int source_gpu_runtime_active(void) { return 0; }
uint32_t source_gpu_runtime_cycles_to_event(void) { return 0xFFFFFFFFu; }
void source_gpu_runtime_advance(void) {}
// Nothing reads a latch while the service is off.
void source_gpu_runtime_latch_bltz(uint32_t, int) {}
}

void source_gpu_runtime_set_sink(SourceGpuSink sink) { s_sink = sink; }
void source_gpu_runtime_gp0(uint32_t) {}
void source_gpu_runtime_gp1(uint32_t) {}
void source_gpu_runtime_read() {}
uint32_t source_gpu_runtime_status_bits() { return 0; }
int source_gpu_runtime_ready() { return -2; }
void source_gpu_runtime_copy(uint64_t* clock_out, SourceGpuRasterState* state_out) {
  if (clock_out) *clock_out = 0;
  if (state_out) std::memset(state_out, 0, sizeof *state_out);
}

// Nothing is kept, so the section is empty and only an empty one is accepted.
uint32_t source_gpu_runtime_snapshot_bytes() { return 0; }
int source_gpu_runtime_snapshot_write(PstWriter*) { return 1; }
int source_gpu_runtime_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
