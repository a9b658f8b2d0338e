// Software rasterizer spans: megapixels a second for triangles of each kind,
// opaque and in each semi-transparent mode (every texel and CLUT entry then
// carries the blending bit), for 15-bit textured rectangles (plain and
// flipped), for small modulated CLUT sprites (whole and odd sizes), for
// small triangles whose short rows make the per-row set-up count, and for
// the display conversion.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/gpu_vram.h"
#include "render/sw/sw_raster.h"

namespace {

enum Kind { FLAT, GOURAUD, TEX4, TEX8, TEX15, TEX15_BILINEAR, SHADED_TEX15, TEX4_BILINEAR, SHADED_TEX8 };

constexpr int SIZE = 256;

// semi: -1 opaque, else the blending mode.
void setup(int scale, int filter, int semi = -1) {
  sw_renderer_set_scale(scale);
  sw_renderer_init(vram);
  const uint16_t blend_bit = semi >= 0 ? 0x8000 : 0;
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(((i * 2654435761u) >> 17) | 1 | blend_bit);
  sw_set_texture_filter(filter);
  sw_set_semi_transparency(semi >= 0, semi >= 0 ? semi : 0);
}

void draw(Kind k, int y, int x0 = 300, int size = SIZE) {
  // Two triangles of a size x size square, offset per call so the repeat of
  // identical work does not stay in one cache line set.
  const int x1 = x0 + size, y1 = y + size;
  for (int half = 0; half < 2; ++half) {
    const int ax = half ? x1 : x0, ay = half ? y1 : y;
    const int au = half ? 255 : 0, av = half ? 255 : 0;
    switch (k) {
      case FLAT: sw_draw_flat_triangle(ax, ay, x1, y, x0, y1, 0x1234); break;
      case GOURAUD: sw_draw_gouraud_triangle(ax, ay, 0x001F, x1, y, 0x03E0, x0, y1, 0x7C00); break;
      case TEX4:
      case TEX4_BILINEAR:
        sw_draw_textured_triangle(ax, ay, au, av, x1, y, 255, 0, x0, y1, 0, 255, 0, 480, 0x02); break;
      case TEX8: sw_draw_textured_triangle(ax, ay, au, av, x1, y, 255, 0, x0, y1, 0, 255, 0, 480, 0x82); break;
      case TEX15:
      case TEX15_BILINEAR:
        sw_draw_textured_triangle(ax, ay, au, av, x1, y, 255, 0, x0, y1, 0, 255, 0, 0, 0x102);
        break;
      case SHADED_TEX15:
      case SHADED_TEX8:
        sw_draw_shaded_textured_triangle(ax, ay, au, av, 0x808080, x1, y, 255, 0, 0x404040, x0, y1, 0,
                                         255, 0xC0C0C0, 0, 480, k == SHADED_TEX8 ? 0x82 : 0x102, 0);
        break;
    }
  }
}

void BM_Triangles(benchmark::State& state) {
  const Kind k = Kind(state.range(0));
  const int scale = int(state.range(1));
  const int semi = int(state.range(2));
  setup(scale, k == TEX15_BILINEAR || k == TEX4_BILINEAR, semi);
  int y = 0;
  for (auto _ : state) {
    draw(k, y);
    y = (y + 1) & 127;
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * SIZE * SIZE * scale * scale / 1e6,
                                                benchmark::Counter::kIsRate);
  sw_set_texture_filter(0);
  sw_set_semi_transparency(0, 0);
  sw_renderer_set_scale(1);
}

// A 16 x 16 grid of 16 x 16 squares, two triangles each, over 256 x 256:
// rows of a few pixels, as 3D scenes draw most of theirs.
void BM_SmallTriangles(benchmark::State& state) {
  const Kind k = Kind(state.range(0));
  setup(1, 0);
  constexpr int kTile = 16;
  int y = 0;
  for (auto _ : state) {
    for (int ty = 0; ty < SIZE / kTile; ++ty)
      for (int tx = 0; tx < SIZE / kTile; ++tx) draw(k, y + ty * kTile, 300 + tx * kTile, kTile);
    y = (y + 1) & 127;
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(state.iterations()) * SIZE * SIZE / 1e6, benchmark::Counter::kIsRate);
}

// A 256 x 256 sprite; flipped ones read their texels from the far edge.
void BM_TexturedRect(benchmark::State& state) {
  const bool flip = state.range(0) != 0;
  const int scale = int(state.range(1));
  setup(scale, 0);
  int y = 0;
  for (auto _ : state) {
    if (flip)
      sw_draw_textured_rect_scaled(300, y, SIZE, SIZE, 255, 255, 255 - SIZE, 255 - SIZE, 0, 0, 0x102);
    else
      sw_draw_textured_rect(300, y, SIZE, SIZE, 0, 0, 0, 0, 0x102);
    y = (y + 1) & 127;
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * SIZE * SIZE * scale * scale / 1e6,
                                                benchmark::Counter::kIsRate);
  sw_renderer_set_scale(1);
}

// Small 4-bit CLUT sprites as games draw them: a 16 x 16 grid of size x
// size tiles, each modulated by a colour (or raw), opaque or in one
// blending mode. At size 13 rows end inside a group of eight pixels and
// most start inside a halfword of texels.
void BM_Sprites(benchmark::State& state) {
  const bool raw = state.range(0) != 0;
  const int semi = int(state.range(1));
  const int size = int(state.range(2));
  setup(1, 0, semi);
  sw_set_color_modulation(raw ? 128 : 160, 96, 128, raw);
  int y = 0;
  for (auto _ : state) {
    for (int ty = 0; ty < 16; ++ty)
      for (int tx = 0; tx < 16; ++tx)
        sw_draw_textured_rect(300 + size * tx, y + size * ty, size, size, size * tx, size * ty, 0, 480, 0x02);
    y = (y + 1) & 127;
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * 256 * size * size / 1e6,
                                                benchmark::Counter::kIsRate);
  sw_set_color_modulation(128, 128, 128, 0);
  sw_set_semi_transparency(0, 0);
}

void BM_Display(benchmark::State& state) {
  const int scale = int(state.range(0));
  setup(scale, 0);
  sw_draw_flat_rect(0, 0, 320, 240, 0x4321);
  std::vector<uint32_t> out(size_t(320 * scale) * (240 * scale));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sw_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240));
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * 320 * 240 * scale * scale / 1e6,
                                                benchmark::Counter::kIsRate);
  sw_renderer_set_scale(1);
}

void kinds(benchmark::internal::Benchmark* b) {
  for (int k = FLAT; k <= SHADED_TEX8; ++k)
    for (int s : {1, 4}) b->Args({k, s, -1});
  for (int k : {FLAT, GOURAUD, TEX4, TEX8, TEX15, SHADED_TEX15})
    for (int mode = 0; mode < 4; ++mode) b->Args({k, 1, mode});
  b->ArgNames({"kind", "scale", "semi"});
}

}  // namespace

BENCHMARK(BM_Triangles)->Apply(kinds);
BENCHMARK(BM_SmallTriangles)->Arg(GOURAUD)->Arg(TEX8)->Arg(SHADED_TEX8)->ArgName("kind");
BENCHMARK(BM_TexturedRect)->ArgsProduct({{0, 1}, {1, 4}})->ArgNames({"flip", "scale"});
BENCHMARK(BM_Sprites)->ArgsProduct({{0, 1}, {-1, 0, 1}, {16, 13}})->ArgNames({"raw", "semi", "size"});
BENCHMARK(BM_Display)->Arg(1)->Arg(4);
