// Reference-mode drawing of the software rasterizer (verification runs draw
// everything this way at 1x): megapixels a second of triangles (Gouraud
// dithered without texture, 4-, 8- and 15-bit textured), rectangles
// (untextured and 4-bit), fills and VRAM copies. Target: at least 50 Mpix/s
// for 4-bit textured triangles on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"

namespace sw_source_bench {

namespace {

enum Kind { GOURAUD_DITHER, TEX4, TEX8, TEX15 };

constexpr int SIZE = 256;
constexpr uint16_t kClut = uint16_t(480 << 6);

void setup() {
  sw_renderer_set_scale(1);
  sw_renderer_init(vram);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(((i * 2654435761u) >> 17) | 1);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_set_draw_area(0, 0, 1023, 511);
  sw_source_texture_control(0, 0);
}

void set_mpix(benchmark::State& state) {
  state.counters["Mpix/s"] =
      benchmark::Counter(double(state.iterations()) * SIZE * SIZE / 1e6, benchmark::Counter::kIsRate);
}

// Two triangles of a 256 x 256 square at x 300, the texture's whole 0..255
// range across it; the rows move per call.
void BM_SourceTriangles(benchmark::State& state) {
  const Kind k = Kind(state.range(0));
  setup();
  const uint16_t page = k == TEX4 ? 10 : k == TEX8 ? (0x80 | 10) : (0x100 | 10);
  sw_source_texture_control(3, page);
  SourceTextureInfo halves[2];
  for (int h = 0; h < 2; ++h) {
    SourceTextureInfo& t = halves[h];
    t = SourceTextureInfo{};
    t.uv[0] = h ? 0xFFFF : 0x0000;
    t.uv[1] = 0x00FF;
    t.uv[2] = 0xFF00;
    t.page = page;
    t.clut = kClut;
    t.clut_load = 1;
  }
  int y = 0;
  uint32_t cost = 0;
  for (auto _ : state) {
    const int x0 = 300, x1 = x0 + SIZE, y1 = y + SIZE;
    for (int h = 0; h < 2; ++h) {
      const int ax = h ? x1 : x0, ay = h ? y1 : y;
      if (k == GOURAUD_DITHER)
        sw_draw_source_triangle(ax, ay, x1, y, x0, y1, 0x2080F0, 0xF04020, 0x10F080, 1, 1, 0, 0, nullptr, &cost);
      else
        sw_draw_source_triangle(ax, ay, x1, y, x0, y1, 0x808080, 0x808080, 0x808080, 0, 1, 0, 0, &halves[h], &cost);
    }
    benchmark::DoNotOptimize(cost);
    y = (y + 1) & 127;
  }
  set_mpix(state);
}

// A 256 x 256 rectangle from a size word, untextured or 4-bit textured.
void BM_SourceRectangles(benchmark::State& state) {
  const bool textured = state.range(0) != 0;
  setup();
  uint32_t words[4] = {textured ? 0x64808080u : 0x60408020u, 0, uint32_t(kClut) << 16, 0};
  words[textured ? 3 : 2] = uint32_t(SIZE) << 16 | SIZE;
  SourceBlockRequest rq{};
  rq.words = words;
  rq.draw_mode = 10;
  rq.x = 300;
  rq.draw_right = 1023;
  rq.draw_bottom = 511;
  uint32_t cost = 0;
  for (auto _ : state) {
    sw_draw_source_block(&rq, &cost);
    benchmark::DoNotOptimize(cost);
    rq.y = (rq.y + 1) & 127;
  }
  set_mpix(state);
}

// 256 x 256 fills and copies.
void BM_SourceFillAndCopy(benchmark::State& state) {
  const bool copy = state.range(0) != 0;
  setup();
  uint32_t words[4] = {copy ? 0x80000000u : 0x02408020u, 0, 0, uint32_t(SIZE) << 16 | SIZE};
  if (!copy) words[2] = words[3];
  SourceBlockRequest rq{};
  rq.words = words;
  rq.draw_right = 1023;
  rq.draw_bottom = 511;
  int y = 0;
  uint32_t cost = 0;
  for (auto _ : state) {
    words[1] = copy ? uint32_t(y) << 16 | 640 : uint32_t(y) << 16 | 304;
    words[2] = copy ? uint32_t(y) << 16 | 300 : words[2];
    sw_draw_source_block(&rq, &cost);
    benchmark::DoNotOptimize(cost);
    y = (y + 1) & 127;
  }
  set_mpix(state);
}

}  // namespace

BENCHMARK(BM_SourceTriangles)->DenseRange(GOURAUD_DITHER, TEX15)->ArgName("kind");
BENCHMARK(BM_SourceRectangles)->Arg(0)->Arg(1)->ArgName("textured");
BENCHMARK(BM_SourceFillAndCopy)->Arg(0)->Arg(1)->ArgName("copy");

}  // namespace sw_source_bench
