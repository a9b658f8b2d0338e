// Fuzz target for the reference texture-cache section of the GPU snapshot.
// The first byte picks whether the rest replaces the section (any size) or
// is XORed over a valid one (bit 0; two bytes of offset, then the bytes). A
// refusal must change nothing, a check must agree with its load, and an
// accepted section must be written back unchanged and then serve reference
// drawing that reads through the caches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/pst_io.h"
#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"

namespace {

std::vector<uint8_t> image() {
  std::vector<uint8_t> out(sw_source_texture_snapshot_bytes());
  PstWriter w = pst_writer(out.data(), out.size());
  if (!sw_source_texture_snapshot_write(&w)) __builtin_trap();
  return out;
}

// Caches with history: a 4-bit and an 8-bit triangle over patterned VRAM.
void draw() {
  SourceTextureInfo t{};
  t.uv[1] = 0x00FF;
  t.uv[2] = 0xFF00;
  t.clut = uint16_t(480 << 6);
  t.clut_load = 1;
  uint32_t cost = 0;
  for (uint16_t page : {uint16_t(10), uint16_t(0x80 | 12)}) {
    t.page = page;
    sw_source_texture_control(5, page);
    sw_draw_source_triangle(0, 0, 40, 0, 0, 40, 0x808080, 0, 0, 0, 1, 0, 0, &t, &cost);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> valid = [] {
    sw_renderer_set_scale(1);
    sw_renderer_init(vram);
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
    sw_source_texture_control(0, 0);
    draw();
    return image();
  }();
  if (size < 1) return 0;
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> in = valid;
  if (data[0] & 1) {
    if (n >= 2) {
      const size_t at = (size_t(payload[0]) | size_t(payload[1]) << 8) % in.size();
      for (size_t i = 2; i < n && at + i - 2 < in.size(); ++i) in[at + i - 2] ^= payload[i];
    }
  } else {
    in.assign(payload, payload + n);
  }
  const std::vector<uint8_t> before = image();
  const uint32_t len = uint32_t(in.size());
  const int checked = sw_source_texture_snapshot_read(in.data(), len, 0);
  if (image() != before) __builtin_trap();  // a check changes nothing
  const int loaded = sw_source_texture_snapshot_read(in.data(), len, 1);
  if (checked != loaded) __builtin_trap();
  if (!loaded) {
    if (image() != before) __builtin_trap();
    return 0;
  }
  if (image() != in) __builtin_trap();
  draw();
  // Back to the state every input starts from.
  if (!sw_source_texture_snapshot_read(valid.data(), uint32_t(valid.size()), 1)) __builtin_trap();
  return 0;
}
