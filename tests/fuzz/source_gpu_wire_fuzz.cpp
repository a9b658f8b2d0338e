// Fuzz target for the reference-timed GPU service's savestate readers:
// section 27 (rasters), section 28 (clock and command state) and the "SGR1"
// block of the GPU snapshot. The first byte picks the reader (bits 0-1) and
// whether the rest XORs a valid image (bit 2; two bytes of offset, then the
// bytes) or replaces it (any size). An accepted image must be written back
// unchanged, a block check must agree with its load, and the service's
// queries must stay inside its queue.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/gpu_services.h"
#include "core/pst_io.h"
#include "exec/abi/cpu_state.h"
#include "gpu/source_gpu.h"

namespace {

// A service with some history: display mode, a quad waiting for its second
// half, a fill queued behind it.
void start() {
  source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch*) { return 0; });
  source_gpu_runtime_init();
  source_gpu_runtime_gp1(0x08000024u);
  source_gpu_runtime_gp0(0xE4000000u | (511u << 10) | 1023u);
  for (uint32_t w : {0x28000000u, 0u, 0x0000000Au, 0x000A0000u}) source_gpu_runtime_gp0(w);
  psx_cycle_count = 3000;
  source_gpu_runtime_advance();
  source_gpu_runtime_gp0(0x02000000u);
}

std::vector<uint8_t> image(int reader) {
  std::vector<uint8_t> out;
  if (reader == 0) {
    out.resize(source_gpu_raster_wire_bytes());
    source_gpu_raster_wire_write(out.data());
  } else if (reader == 1) {
    out.resize(source_gpu_service_wire_bytes());
    source_gpu_service_wire_write(out.data());
  } else {
    out.resize(source_gpu_runtime_snapshot_bytes());
    PstWriter w = pst_writer(out.data(), out.size());
    if (!source_gpu_runtime_snapshot_write(&w)) __builtin_trap();
  }
  return out;
}

int load(int reader, const std::vector<uint8_t>& in) {
  const uint32_t n = uint32_t(in.size());
  if (reader == 0) return source_gpu_raster_wire_read(in.data(), n);
  if (reader == 1) return source_gpu_service_wire_read(in.data(), n);
  const int checked = source_gpu_runtime_snapshot_read(in.data(), n, 0);
  const int loaded = source_gpu_runtime_snapshot_read(in.data(), n, 1);
  if (checked != loaded) __builtin_trap();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct Valid {
    std::vector<uint8_t> service, block;
  };
  static const Valid valid = [] {
    start();
    return Valid{image(1), image(2)};
  }();
  if (size < 1) return 0;
  const int reader = data[0] % 3;
  const std::vector<uint8_t> base = reader == 0 ? image(0) : reader == 1 ? valid.service : valid.block;
  std::vector<uint8_t> in = base;
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;
  if (data[0] & 4) {
    if (n >= 2) {
      const size_t at = (size_t(payload[0]) | size_t(payload[1]) << 8) % in.size();
      for (size_t i = 2; i < n && at + i - 2 < in.size(); ++i) in[at + i - 2] ^= payload[i];
    }
  } else {
    in.assign(payload, payload + n);
  }
  const std::vector<uint8_t> before = image(reader);
  if (!load(reader, in)) {
    if (image(reader) != before) __builtin_trap();  // a refusal changes nothing
    return 0;
  }
  if (image(reader) != in) __builtin_trap();
  // Queries read the queue head and phase the image installed.
  (void)source_gpu_runtime_ready();
  (void)source_gpu_runtime_status_bits();
  (void)source_gpu_runtime_cycles_to_slice_deadline();
  source_gpu_runtime_read();
  // Back to the service every input starts from.
  if (!load(1, valid.service) || !load(2, valid.block)) __builtin_trap();
  return 0;
}
