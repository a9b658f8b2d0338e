// GTE throughput through the dispatcher, as the interpreter and compiled
// code reach it: perspective transform of three vertices, lit, depth-cued
// colour of three vertices, the screen-area and depth-average commands that
// follow each transform, and a register write.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "exec/gte.h"

namespace {

struct File {
  uint32_t data[32]{};
  uint32_t ctrl[32]{};
  GteRegs regs() { return GteRegs{data, ctrl}; }
};

void setup(File& f) {
  GteRegs r = f.regs();
  // A slightly rotated camera, a typical screen set-up and three vertices.
  gte_regs_write_ctrl(r, 0, 0x01000FF0);
  gte_regs_write_ctrl(r, 1, 0xFF000020);
  gte_regs_write_ctrl(r, 2, 0x00100FF0);
  gte_regs_write_ctrl(r, 3, 0x0020FFE0);
  gte_regs_write_ctrl(r, 4, 0x0FF0);
  gte_regs_write_ctrl(r, 5, 10);
  gte_regs_write_ctrl(r, 6, -20);
  gte_regs_write_ctrl(r, 7, 3000);
  gte_regs_write_ctrl(r, 24, 160 << 16);
  gte_regs_write_ctrl(r, 25, 120 << 16);
  gte_regs_write_ctrl(r, 26, 300);
  gte_regs_write_ctrl(r, 27, static_cast<uint32_t>(-0x1000));
  gte_regs_write_ctrl(r, 28, 0x01400000);
  // Lights.
  gte_regs_write_ctrl(r, 8, 0x08000800);
  gte_regs_write_ctrl(r, 9, 0x00000800);
  gte_regs_write_ctrl(r, 10, 0xF8000800);
  gte_regs_write_ctrl(r, 12, 0x0400);
  gte_regs_write_ctrl(r, 13, 0x200);
  gte_regs_write_ctrl(r, 14, 0x200);
  gte_regs_write_ctrl(r, 15, 0x200);
  gte_regs_write_ctrl(r, 16, 0x00000C00);
  gte_regs_write_ctrl(r, 17, 0x08000000);
  gte_regs_write_ctrl(r, 18, 0x00000800);
  gte_regs_write_ctrl(r, 19, 0x00000400);
  gte_regs_write_ctrl(r, 20, 0x0400);
  gte_regs_write_ctrl(r, 21, 0x800);
  gte_regs_write_ctrl(r, 22, 0x800);
  gte_regs_write_ctrl(r, 23, 0x1000);
  gte_regs_write_data(r, 0, 0x00640032);
  gte_regs_write_data(r, 1, 200);
  gte_regs_write_data(r, 2, 0xFF9C0032);
  gte_regs_write_data(r, 3, static_cast<uint32_t>(-100));
  gte_regs_write_data(r, 4, 0x0050FFB0);
  gte_regs_write_data(r, 5, 50);
  gte_regs_write_data(r, 6, 0x30808080);
  gte_regs_write_data(r, 8, 0x800);
}

void BM_Rtpt(benchmark::State& state) {
  File f;
  setup(f);
  const GteCaller caller{nullptr, 0, 0};
  for (auto _ : state) {
    gte_regs_execute(f.regs(), 0x30 | (1u << 19), caller);
    benchmark::DoNotOptimize(f.data[14]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rtpt);

void BM_Ncdt(benchmark::State& state) {
  File f;
  setup(f);
  const GteCaller caller{nullptr, 0, 0};
  for (auto _ : state) {
    gte_regs_execute(f.regs(), 0x16 | (1u << 19) | (1u << 10), caller);
    benchmark::DoNotOptimize(f.data[22]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ncdt);

// NCLIP then AVSZ3 on the screen and depth registers RTPT left: the pair a
// polygon's culling and ordering run per triangle.
void BM_NclipAvsz3(benchmark::State& state) {
  File f;
  setup(f);
  const GteCaller caller{nullptr, 0, 0};
  gte_regs_execute(f.regs(), 0x30 | (1u << 19), caller);
  gte_regs_write_ctrl(f.regs(), 29, 0x155);
  for (auto _ : state) {
    gte_regs_execute(f.regs(), 0x06, caller);
    gte_regs_execute(f.regs(), 0x2D, caller);
    benchmark::DoNotOptimize(f.data[7]);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NclipAvsz3);

void BM_Mtc2(benchmark::State& state) {
  File f;
  setup(f);
  uint32_t v = 0;
  for (auto _ : state) {
    gte_regs_write_data(f.regs(), 0, v++);
    benchmark::DoNotOptimize(f.data[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mtc2);

}  // namespace
