// Inside the reference-timed GPU service: the state its command service and
// its CPU-boundary hook share. Emulation thread only; gpu area internal.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "gpu/source_gpu.h"

struct SourceGpuRuntime {
  SourceGpuClock clock;
  SourceGpuRaster draw;
  SourceGpuServiceState st;
  // As they were at the last frame return.
  SourceGpuClock return_clock;
  SourceGpuServiceState return_state;
  SourceGpuDispatchSink sink;
};

extern "C" int g_source_gpu_runtime_enabled;
extern SourceGpuRuntime g_source_gpu_rt;

// Event reasons.
enum : int { kSourceGpuRaster = 1, kSourceGpuTick = 2, kSourceGpuDmaWrite = 3, kSourceGpuFrameReturn = 4 };

// Ends the run: "[source-gpu-service] <text> at <cycle>", status 2.
[[noreturn]] void source_gpu_fail(const char* text);
// Services up to cycle; 0 (nothing done) when it lies before the service's time.
int source_gpu_service_to(uint64_t cycle);
void source_gpu_service_event(uint64_t cycle, int reason);
// CPU cycles until the raster's current line phase ends (at least 1).
uint64_t source_gpu_phase_end_cycles(const SourceGpuRaster& r);
void source_gpu_set_returns();

// The CPU step-boundary callback; its latch is cleared by the service's init.
void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle);
void source_gpu_boundary_reset();

// Per-return observers, in the order the hook runs them (R = frame_returns
// after the return was consumed), and the per-boundary capture work.
void source_capture_cpu_return(const CPUState* cpu, uint32_t pc, uint32_t R, uint64_t cycle);
void source_capture_ram_pages(uint32_t R, uint64_t cycle);
void tas_stateio_save(const CPUState* cpu, uint32_t R, uint64_t cycle);
void source_capture_survey_count();
void source_capture_boundary(const CPUState* cpu, uint32_t pc, uint64_t cycle);
// Prints the exit survey (registered with atexit when PSX_E_SURVEY is on).
void e_survey_report();
// The observer part of the hook: frame return, endpoint, capture, DMA hold.
void source_gpu_cpu_boundary_observe(CPUState* cpu, uint32_t pc, uint64_t now);

// The manifest of a state save (text fields: 64 hex digits and a NUL; an
// empty one is written as "none").
struct TasStateManifest {
  uint32_t frame;
  uint32_t requested_frame;  // 0 is written as frame
  uint32_t input_consumed;
  uint64_t cycle;
  uint64_t ram_digest;
  uint32_t bios_checksum;
  uint32_t entry_pc;
  uint64_t state_bytes;
  char config_digest[65];
  char exe_sha256[65];
  char route_sha256[65];
  char card1_sha256[65];
  char card2_sha256[65];
  char input_observer_sha256[65];
  uint32_t disc_number;
};
// Creates path exclusively and writes the manifest; 1 on success.
int source_tas_stateio_manifest_write(const char* path, const TasStateManifest* record, const char* state_path,
                                      const char* state_sha256);
