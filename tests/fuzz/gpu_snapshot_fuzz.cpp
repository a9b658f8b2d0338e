// Fuzz target for the GPU snapshot section. The first byte picks the FIFO
// model (off or one of the three), a base state (idle, gathering a command,
// mid CPU-to-VRAM transfer, mid VRAM-to-CPU read) and whether the payload
// replaces the section (padded to its size) or is XORed over a valid one.
// Every accepted section is applied and then driven with GP0 words and
// GPUREAD reads, so a value that passed validation but would overrun the
// command buffer or VRAM shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_state.h"

namespace {

void set_model(int model) {
  g_gpu_timing.fifo_model = model;
  g_gpu_timing.fifo_on = model != 0;
}

void base_state(int kind) {
  gpu_reset_state(0);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE407FFFFu);
  switch (kind) {
    case 1:  // a gouraud textured quad, half gathered
      gpu_write_gp0(0x3C808080u);
      for (int i = 0; i < 5; ++i) gpu_write_gp0(0x00100010u * uint32_t(i));
      break;
    case 2:  // CPU-to-VRAM transfer of 7 x 3 at the right edge
      gpu_write_gp0(0xA0000000u);
      gpu_write_gp0(0x01FE03FCu);
      gpu_write_gp0(0x00030007u);
      gpu_write_gp0(0x7FFF1234u);
      break;
    case 3:  // VRAM-to-CPU read of 5 x 2 at the bottom edge
      gpu_write_gp0(0xC0000000u);
      gpu_write_gp0(0x01FF03FEu);
      gpu_write_gp0(0x00020005u);
      gpu_read_gpuread();
      break;
    default: break;
  }
}

std::vector<uint8_t> valid_section(int model, int kind) {
  set_model(0);
  base_state(kind);
  set_model(model);
  std::vector<uint8_t> s(gpu_snapshot_bytes());
  gpu_snapshot_write(s.data());
  return s;
}

// Opcodes whose completion halts the machine (a guest fault, not memory
// unsafety); a gathered command of that kind is not completed here.
bool halting_opcode(uint32_t op) {
  return op == 0x1F || (op >= 0x40 && op < 0x60 && (op & 0x08)) || (op >= 0xF0 && op < 0xFF);
}

void drive() {
  if (g_gpu.gp0_state == GP0_GATHER && halting_opcode(g_gpu.gp0_cmd_buf[0] >> 24)) return;
  // The container restores the machine clock with the section; the queue
  // clock must not be ahead of it.
  if (psx_cycle_count < g_gpu_timing.fifo.fifo_clock) psx_cycle_count = g_gpu_timing.fifo.fifo_clock;
  static const uint32_t words[] = {0x00000000u, 0x12345678u, 0x00400040u, 0xFFFFFFFFu,
                                   0x50005000u, 0x01000000u, 0x80000000u, 0x0003000Bu};
  // The queue model halts on overflow, as a guest overrunning it would.
  for (int i = 0; i < 40; ++i)
    if (gpu_queue_has_space()) gpu_write_gp0(words[i % 8] ^ uint32_t(i));
  for (int i = 0; i < 8; ++i) gpu_read_gpuread();
  gpu_write_gp1(0x01000000u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    gpu_init();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const int model = mode & 3;
  const int kind = (mode >> 2) & 3;
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> section = valid_section(model, kind);
  if (mode & 0x10) {
    // XOR at an offset picked by the first two payload bytes.
    if (n >= 2) {
      const size_t at = (size_t(payload[0]) | size_t(payload[1]) << 8) % section.size();
      for (size_t i = 2; i < n && at + i - 2 < section.size(); ++i)
        section[at + i - 2] ^= payload[i];
    }
  } else if (mode & 0x20) {
    section.assign(payload, payload + n);  // any size
  } else {
    for (size_t i = 0; i < section.size() && i < n; ++i) section[i] = payload[i];
  }
  const bool valid = gpu_snapshot_validate(section.data(), section.size()) != 0;
  const bool read = gpu_snapshot_read(section.data(), section.size()) != 0;
  if (valid != read) __builtin_trap();
  if (read) drive();
  set_model(0);
  return 0;
}
