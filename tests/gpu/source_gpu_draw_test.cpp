// Reference drawing end to end: GP0 words through the reference-timed GPU
// service, the GPU's sink and the router into the software rasterizer's
// reference mode, against what the console shows for the same lists. Each
// list runs in a child process of its own (the service starts once per
// process).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/gpu_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"
#include "render/sw/sw_raster.h"
#include "source_gpu_test_util.h"

namespace {

struct Pixel {
  int x, y;
  uint16_t value;
};

struct CommandList {
  const char* name;
  std::vector<uint32_t> words;
  std::vector<Pixel> want;
};

std::vector<Pixel> row0(const std::vector<uint16_t>& values, int from = 0) {
  std::vector<Pixel> out;
  for (size_t i = 0; i < values.size(); ++i) out.push_back({from + int(i), 0, values[i]});
  return out;
}

// A 256-entry CLUT at (0, 16), entry n = n + 1, and the texture bytes 0, 1,
// 2, 3 at (0, 1); an 8-bit draw of it, the CLUT row overwritten with white,
// then a 4-bit draw of the same CLUT.
std::vector<uint32_t> clut_cache_list() {
  std::vector<uint32_t> w = {0xA0000000u, 0x00100000u, 0x00010100u};
  for (uint32_t i = 0; i < 128; ++i) w.push_back((2 * i + 1) | (2 * i + 2) << 16);
  for (uint32_t v : {0xA0000000u, 0x00010000u, 0x00010002u, 0x03020100u, 0xE1000480u, 0x64808080u, 0x00040000u,
                     0x04000100u, 0x00010004u, 0x02FFFFFFu, 0x00100000u, 0x00010100u, 0xE1000400u, 0x64808080u,
                     0x00060000u, 0x04000100u, 0x00010004u})
    w.push_back(v);
  return w;
}

TEST(SourceGpuDraw, CommandListsDrawWhatTheConsoleShows) {
  const CommandList lists[] = {
      // 8-bit colours with a fraction, not 5-bit steps.
      {"Gouraud triangle",
       {0xE1000400u, 0x30000000u, 0x00000000u, 0x000000FFu, 0x00000020u, 0x00000000u, 0x00080000u},
       row0({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1)},
      {"Gouraud line", {0xE1000400u, 0x50000000u, 0x00000000u, 0x000000FFu, 0x00000028u}, {{5, 0, 4}}},
      {"dithered flat line", {0xE1000600u, 0x400000AAu, 0x00000000u, 0x00000007u},
       row0({20, 21, 20, 21, 20, 21, 20, 21})},
      {"steep line",
       {0x400000FFu, 0x00000000u, 0x00020001u},
       {{0, 0, 31}, {0, 1, 31}, {1, 2, 31}, {1, 1, 0}, {0, 2, 0}, {1, 0, 0}}},
      // The second half takes vertices 1, 2, 3 and the first half's page.
      {"textured quad",
       {0xA0000000u, 0x00000200u, 0x00010008u, 0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u,
        0x2D000000u, 0x00000000u, 0x00000000u, 0x00000004u, 0x01080004u, 0x00020000u, 0x00000000u,
        0x00020004u, 0x00000007u},
       {{0, 0, 1}, {3, 0, 4}, {4, 0, 0}, {0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 1, 5}}},
      {"raw textured triangle",
       {0xA0000000u, 0x00000200u, 0x00010008u, 0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u,
        0x25808080u, 0x00000000u, 0x00000000u, 0x00000010u, 0x01080008u, 0x00100000u, 0x00000800u},
       row0({1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 0})},
      // An x-flipped row starts at the odd texel of u0's pair: 3, 2, 1, 0.
      {"x-flipped sprite from an even u",
       {0xA0000000u, 0x00000200u, 0x00010008u, 0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u,
        0xE1001508u, 0x65808080u, 0x00000000u, 0x00000002u, 0x00010004u},
       row0({4, 3, 2, 1})},
      // Written without polling behind a long fill: the terminator reaches
      // the head with the next line queued behind it, which still draws.
      {"poly-line followed by a line",
       {0x02FFFFFFu, 0x00000000u, 0x01000200u, 0x4C0000AAu, 0x00640096u, 0x006400B6u, 0x008400B6u,
        0x00640096u, 0x55555555u, 0x400000FFu, 0x00C800C8u, 0x00C80100u},
       {{150, 100, 21}, {182, 100, 21}, {182, 132, 21}, {166, 116, 21}, {170, 110, 0x7FFF}, {200, 200, 31},
        {228, 200, 31}, {256, 200, 31}, {257, 200, 0x7FFF}, {199, 200, 0x7FFF}}},
      // The 4-bit draw finds its 16 entries among the 256 the 8-bit one
      // cached, and reads none of the white row.
      {"4-bit draw after an 8-bit draw of the same CLUT",
       clut_cache_list(),
       {{0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 4}, {0, 6, 1}, {1, 6, 1}, {2, 6, 2}, {3, 6, 1}}},
  };
  for (const CommandList& list : lists) {
    SCOPED_TRACE(list.name);
    kxtest::in_service_process([&list] {
      gr_install_table_for_test(&SW_BACKEND, 0);
      gpu_init();
      sw_renderer_set_scale(1);
      sw_renderer_init(gpu_get_vram());
      std::memset(gpu_get_vram(), 0, gpu_get_vram_bytes());
      gpu_write_gp0(0xE3000000u);
      gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
      for (uint32_t w : list.words) gpu_write_gp0(w);
      for (int i = 1; i <= 64 && !source_gpu_service_queue_empty(); ++i) {
        kxtest::set_cycle(uint64_t(i) * 4096);
        source_gpu_runtime_advance();
      }
      EXPECT_TRUE(source_gpu_service_queue_empty());
      EXPECT_EQ(kxtest::state().error, 0u);
      const uint16_t* v = gpu_get_vram();
      for (const Pixel& p : list.want) EXPECT_EQ(v[p.y * 1024 + p.x], p.value) << p.x << ", " << p.y;
    });
  }
}

}  // namespace
