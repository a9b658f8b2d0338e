// Helpers of the reference-timed GPU service tests: starting the service in
// a child process at cycle 0, moving guest time, and reading or patching its
// state through the savestate wire.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gpu_services.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_icache.h"
#include "gpu/source_gpu.h"
#include "support/config_fixtures.h"

namespace kxtest {

inline void reset_core_time() {
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cpu_step_boundary_callback = nullptr;
}

// Starts the service with a sink that charges nothing.
inline void start_service() {
  reset_core_time();
  source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch*) { return 0; });
  source_gpu_runtime_init();
}

inline void set_cycle(uint64_t c) { psx_cycle_count = c; }

inline SourceGpuServiceState state() {
  SourceGpuServiceState s{};
  source_gpu_runtime_copy(nullptr, &s);
  return s;
}
inline SourceGpuClock clock_now() {
  SourceGpuClock c{};
  source_gpu_runtime_copy(&c, nullptr);
  return c;
}

inline std::vector<uint8_t> service_wire() {
  std::vector<uint8_t> w(source_gpu_service_wire_bytes());
  source_gpu_service_wire_write(w.data());
  return w;
}
inline std::vector<uint8_t> raster_wire() {
  std::vector<uint8_t> w(source_gpu_raster_wire_bytes());
  source_gpu_raster_wire_write(w.data());
  return w;
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, uint32_t(v));
  put32(b, at + 4, uint32_t(v >> 32));
}

// Runs body in a child process with the service started at cycle 0; the
// child's stderr must match stderr_pattern and it must end with status 0,
// which it does when every expectation in body held.
template <class F>
void in_service_process(F body, const char* stderr_pattern = "") {
  // KX_DEBUG_INLINE=1 runs one filtered case in this process, so that its
  // failures are printed (a child's go to its own standard output).
  if (std::getenv("KX_DEBUG_INLINE")) {
    start_service();
    body();
    return;
  }
  EXPECT_EXIT(
      {
        start_service();
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), stderr_pattern);
}

}  // namespace kxtest
