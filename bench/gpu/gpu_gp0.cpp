// GP0 port: words a second through the state machine and router with a
// renderer that does nothing, a 10,000-primitive frame list through the
// router to the same renderer and to the software rasterizer, and the data
// words of a CPU-to-VRAM upload.
#include <benchmark/benchmark.h>

#include "bench_null_gpu.h"

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "render/sw/sw_raster.h"

namespace {

// A frame's worth of mixed primitives with environment changes between them.
std::vector<uint32_t> frame_list(int primitives) {
  std::vector<uint32_t> w = {0xE1000200u, 0xE3000000u, 0xE4000000u | 319u | 239u << 10,
                             0xE5000000u};
  for (int i = 0; i < primitives; ++i) {
    uint32_t x = uint32_t(i * 7) % 300, y = uint32_t(i * 13) % 220;
    uint32_t xy = x | y << 16;
    switch (i % 5) {
      case 0:  // flat triangle
        w.insert(w.end(), {0x20404040u, xy, xy + 16, xy + (16u << 16)});
        break;
      case 1:  // gouraud quad
        w.insert(w.end(), {0x38FF0000u, xy, 0x00FF00u, xy + 16, 0xFFu, xy + (16u << 16), 0xFFFFu,
                           xy + 16 + (16u << 16)});
        break;
      case 2:  // textured quad
        w.insert(w.end(), {0x2C808080u, xy, 0x7FC00000u, xy + 16, 0x00150010u, xy + (16u << 16),
                           0x1000u, xy + 16 + (16u << 16), 0x1010u});
        break;
      case 3:  // sprite
        w.insert(w.end(), {0x7C808080u, xy, 0x40100000u});
        break;
      default:  // line and a texture window change
        w.insert(w.end(), {0xE2000000u | uint32_t(i & 0xFF), 0x40FFFFFFu, xy, xy + 20});
        break;
    }
  }
  return w;
}

void BM_Gp0EnvironmentWords(benchmark::State& state) {
  gr_install_table_for_test(&kx_bench_null::kNullGpu, 0);
  gpu_init();
  const uint32_t words[] = {0xE1000200u, 0xE2000000u, 0xE3000000u, 0xE4000000u | 319u | 239u << 10,
                            0xE5000000u, 0xE6000000u, 0x00000000u, 0x01000000u};
  for (auto _ : state)
    for (uint32_t w : words) gpu_write_gp0(w);
  state.SetItemsProcessed(int64_t(state.iterations()) * 8);
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_Gp0EnvironmentWords);

void BM_Gp0FrameList(benchmark::State& state) {
  const bool software = state.range(0) != 0;
  gr_install_table_for_test(software ? &SW_BACKEND : &kx_bench_null::kNullGpu, 0);
  gpu_init();
  const std::vector<uint32_t> list = frame_list(10000);
  for (auto _ : state)
    for (uint32_t w : list) gpu_write_gp0(w);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
  state.SetLabel(software ? "software, 10000 primitives" : "null renderer, 10000 primitives");
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_Gp0FrameList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 64-row upload of a small image: the command, then its data words (2,048
// at width 64); an odd width ends rows inside a word.
void BM_Gp0VramUpload(benchmark::State& state) {
  gr_install_table_for_test(&kx_bench_null::kNullGpu, 0);
  gpu_init();
  const uint32_t w = uint32_t(state.range(0)), h = 64;
  const uint32_t words = (w * h + 1) / 2;
  for (auto _ : state) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x01000200u);  // at (512, 256)
    gpu_write_gp0(w | h << 16);
    for (uint32_t i = 0; i < words; ++i) gpu_write_gp0(i * 0x00010001u);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words));
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_Gp0VramUpload)->Arg(64)->Arg(63);

}  // namespace
