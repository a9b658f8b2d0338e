// Native-wide surface of the software rasterizer: what a current surface adds
// to a frame of textured triangles and sprites (compare the surface=0 and
// surface=1 rows of one scale; frames/s), and the conversion of a 428 x 240
// picture of a surface to ARGB (target at 4x: 4 ms, so at least 250 frames/s).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"

namespace {

// A 428-wide picture: 320 columns of 4:3 and 54 on each side.
constexpr int kWidth = 428, kMargin = 54, kHeight = 240;

void setup(int scale, bool surface) {
  sw_renderer_set_scale(scale);
  sw_renderer_init(vram);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(((i * 2654435761u) >> 17) | 1);
  sw_wide_configure(kWidth, kMargin);
  if (surface)
    sw_wide_set_target(0);
  else
    sw_wide_disable_target();
}

// 300 textured quads of 24 x 24 (two triangles each) over the 4:3 picture,
// then 200 sprites of 16 x 16 from a 15-bit page.
void frame() {
  for (int q = 0; q < 300; ++q) {
    const int x = (q * 37) % 296, y = (q * 53) % 216;
    sw_draw_textured_triangle(x, y, 0, 0, x + 24, y, 63, 0, x, y + 24, 0, 63, 0, 480, 0x82);
    sw_draw_textured_triangle(x + 24, y, 63, 0, x + 24, y + 24, 63, 63, x, y + 24, 0, 63, 0, 480, 0x82);
  }
  for (int k = 0; k < 200; ++k) sw_draw_textured_rect((k * 29) % 304, (k * 41) % 224, 16, 16, 0, 0, 0, 0, 0x102);
}

void BM_Frame(benchmark::State& state) {
  const int scale = int(state.range(0));
  setup(scale, state.range(1) != 0);
  for (auto _ : state) frame();
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  sw_wide_configure(0, 0);
  sw_renderer_set_scale(1);
}

void BM_WideDisplay(benchmark::State& state) {
  const int scale = int(state.range(0));
  setup(scale, true);
  sw_wide_clear(0, 0, kHeight, 0x4321);
  std::vector<uint32_t> out(size_t(kWidth * scale) * (kHeight * scale));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sw_render_wide_display(out.data(), kWidth * scale * 4, 0, 0, kHeight));
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight * scale * scale / 1e6,
                                                benchmark::Counter::kIsRate);
  sw_wide_configure(0, 0);
  sw_renderer_set_scale(1);
}

}  // namespace

BENCHMARK(BM_Frame)->ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"scale", "surface"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideDisplay)->Arg(1)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond);
