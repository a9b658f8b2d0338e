// Precise vertices: read RTPT/s with geometry correction and tracking off
// (Arg 0, against bench_gte's BM_Rtpt) and on (Arg 1), where each projected
// vertex writes the 64 MiB table at a spread of positions; and vertex
// lookups/s for a shadow hit (0), a table hit (1) and a miss (2).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/memory.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gte_enhance.h"

namespace {

struct File {
  uint32_t data[32]{};
  uint32_t ctrl[32]{};
  GteRegs regs() { return GteRegs{data, ctrl}; }
};

void correction(int on) {
  g_psx_ram_mask = 0x1FFFFF;
  gte_geometry_correction_set(on);
  pgxp_set_enabled(on);
}

void BM_RtptCorrection(benchmark::State& state) {
  correction(int(state.range(0)));
  File f;
  GteRegs r = f.regs();
  gte_regs_write_ctrl(r, 0, 0x1000);
  gte_regs_write_ctrl(r, 2, 0x1000);
  gte_regs_write_ctrl(r, 4, 0x1000);
  gte_regs_write_ctrl(r, 7, 1000);
  gte_regs_write_ctrl(r, 24, 160 << 16);
  gte_regs_write_ctrl(r, 25, 120 << 16);
  gte_regs_write_ctrl(r, 26, 300);
  const GteCaller caller{nullptr, 0, 0};
  uint32_t seed = 1;
  for (auto _ : state) {
    for (int v = 0; v < 3; ++v) {
      seed = seed * 1664525u + 1013904223u;
      // Positions spread over the whole screen, as a scene's vertices are.
      const uint32_t xy = ((seed >> 8) & 0x03FF03FFu) - 0x01FF01FFu;
      gte_regs_write_data(r, uint32_t(v * 2), xy);
      gte_regs_write_data(r, uint32_t(v * 2 + 1), 0);
    }
    gte_regs_execute(r, 0x30 | (1u << 19), caller);
    benchmark::DoNotOptimize(f.data[14]);
  }
  state.SetItemsProcessed(state.iterations());
  correction(0);
}
BENCHMARK(BM_RtptCorrection)->Arg(0)->Arg(1);

void BM_PreciseVertex(benchmark::State& state) {
  correction(1);
  pgxp_test_reset();
  pgxp_set_enabled(1);
  constexpr uint32_t kAddr = 0x80100000u;
  const uint32_t raw = (50u << 16) | 100u;
  PGXPValue* w = pgxp_test_word(kAddr);
  if (state.range(0) == 0) *w = PGXPValue{100 * 65536 + 0x2000, 50 * 65536, 900, 0x07, raw, pgxp_test_generation(), {}};
  if (state.range(0) == 1) gte_geometry_correction_note(100 * 65536 + 0x2000, 50 * 65536, 100, 50);
  const uint32_t address = state.range(0) == 0 ? kAddr : kAddr + 4;
  const uint32_t word = state.range(0) == 2 ? raw + 1 : raw;
  int32_t x = 0, y = 0;
  uint32_t z = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pgxp_get_precise_vertex(address, word, int16_t(word), 50, &x, &y, &z));
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
  correction(0);
  pgxp_test_reset();
}
BENCHMARK(BM_PreciseVertex)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
