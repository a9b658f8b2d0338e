// Primitive preparation: primitives a second from decoded command words
// through preparation and the router to a renderer that does nothing, per
// primitive kind; the colour table build of each screen kind; and staging of
// one 24-bit frame.
#include <benchmark/benchmark.h>

#include "bench_null_gpu.h"

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_draw.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"

namespace {

struct Prim {
  const char* label;
  std::vector<uint32_t> words;
};

const Prim kPrims[] = {
    {"flat triangle", {0x20404040u, 0x00100010u, 0x00100030u, 0x00300010u}},
    {"gouraud quad",
     {0x38FF0000u, 0x00100010u, 0x00FF00u, 0x00100030u, 0xFFu, 0x00300010u, 0xFFFFu,
      0x00300030u}},
    {"textured quad (slanted)",
     {0x2C808080u, 0x00100010u, 0x7FC00000u, 0x00100030u, 0x00150010u, 0x00300011u, 0x1000u,
      0x00300030u, 0x1010u}},
    {"textured quad (sprite order)",
     {0x2C808080u, 0x00100010u, 0x7FC00000u, 0x00100030u, 0x00150020u, 0x00300010u, 0x2000u,
      0x00300030u, 0x2020u}},
    {"gouraud textured triangle",
     {0x34808080u, 0x00100010u, 0x7FC00000u, 0x00FF00u, 0x00100030u, 0x00150010u, 0xFFu,
      0x00300010u, 0x1000u}},
    {"16x16 sprite", {0x7C808080u, 0x00400040u, 0x40100000u}},
    {"variable rectangle", {0x60FFFFFFu, 0x00400040u, 0x00200020u}},
    {"line", {0x40FFFFFFu, 0x00100010u, 0x00800040u}},
};

void BM_PrimitivePreparation(benchmark::State& state) {
  gr_install_table_for_test(&kx_bench_null::kNullGpu, 0);
  gpu_init();
  g_gpu.draw_area_right = 1023;
  g_gpu.draw_area_bottom = 511;
  const Prim& p = kPrims[state.range(0)];
  const uint32_t opcode = p.words[0] >> 24;
  for (auto _ : state) {
    std::memcpy(g_gpu.gp0_cmd_buf, p.words.data(), p.words.size() * sizeof(uint32_t));
    if (opcode < 0x40)
      gp0_exec_polygon(opcode);
    else if (opcode < 0x60)
      gp0_exec_line(opcode);
    else
      gp0_exec_rect(opcode);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(p.label);
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_PrimitivePreparation)->DenseRange(0, 7);

void BM_ColorLutBuild(benchmark::State& state) {
  ColorLutParams params{int32_t(state.range(0)), -1.0, 0};
  for (auto _ : state) {
    uint8_t* t = color_lut_create(&params);
    benchmark::DoNotOptimize(t);
    color_lut_destroy(t);
  }
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_ColorLutBuild)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Depth24StageFrame(benchmark::State& state) {
  gr_install_table_for_test(&kx_bench_null::kNullGpu, 0);
  gpu_init();
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
  gpu_write_gp1(0x06000000u | 608u | 3168u << 12);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  for (uint32_t i = 0; i < GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT; ++i) vram[i] = uint16_t(i * 2654435761u);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  std::vector<uint32_t> out(size_t(d.screen_height) * 320);
  for (auto _ : state) benchmark::DoNotOptimize(gpu_depth24_stage_scanout(&d, out.data(), 320, 0));
  state.SetItemsProcessed(int64_t(state.iterations()) * d.screen_height * 320);
  state.SetLabel("320 x 240 pixels");
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_Depth24StageFrame);

}  // namespace
