// Precision tracking costs. BM_PgxpInterp: interpreted guest instructions per
// second on a load/store/ALU mix with tracking off (0: no hook installed,
// which is the interpreter without hooks), on (1), on in the CPU mode (2), and
// enabled but suppressed (3: hooks called, each returning at its first test).
// BM_PgxpCheckpoint: checkpoint, N tracked stores and rollback per iteration
// (items = journaled words). BM_PgxpFirstEnable: resident memory gained by
// the first enable (counter rss_MiB; the 153 MiB shadow stays unmapped).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench_machine.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"
#include "exec/pgxp.h"

namespace {

constexpr uint32_t kBase = 0x80010000u;

constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
  return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

void boot_once() {
  static bool done = false;
  if (done) return;
  kx_bench_boot_blank_bios("pgxp");
  psx_scheduler_set_test_device([]() -> uint32_t { return 2048; }, [](uint32_t) {});
  done = true;
}

double resident_mib() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A vertex-moving loop: word and half loads and stores, adds, shifts, a move.
const std::vector<uint32_t> kMix = {
    I(35, 8, 2, 0),           // lw    v0, 0(t0)
    I(9, 2, 3, 8),            // addiu v1, v0, 8
    R(33, 3, 2, 4),           // addu  a0, v1, v0
    I(43, 8, 4, 4),           // sw    a0, 4(t0)
    I(33, 8, 5, 4),           // lh    a1, 4(t0)
    R(0, 0, 5, 6) | (16 << 6),  // sll a2, a1, 16
    R(37, 6, 3, 7),           // or    a3, a2, v1
    I(41, 8, 7, 10),          // sh    a3, 10(t0)
    I(4, 0, 0, -9),           // beq   zero, zero, start
    I(43, 8, 3, 12),          // sw    v1, 12(t0) (delay slot)
};

void BM_PgxpInterp(benchmark::State& state) {
  boot_once();
  for (size_t i = 0; i < kMix.size(); ++i) psx_write_word(kBase + 4 * (uint32_t)i, kMix[i]);
  const int mode = int(state.range(0));
  pgxp_set_enabled(mode != 0);
  pgxp_set_cpu_mode(mode == 2);
  if (mode == 3) pgxp_suppress_begin();
  CPUState cpu{};
  cpu.ld_which = 32;
  cpu.read_fudge = 32;
  memory_attach_cpu(&cpu);
  cpu.gpr[8] = 0x80020000u;
  interp_refresh_extras();
  uint32_t pc = kBase;
  constexpr int kSteps = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) {
      uint32_t next;
      pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
    }
  }
  benchmark::DoNotOptimize(cpu.gpr[3]);
  if (mode == 3) pgxp_suppress_end();
  pgxp_set_enabled(0);
  pgxp_set_cpu_mode(0);
  // The branch and its delay slot are one step but two instructions.
  state.SetItemsProcessed(state.iterations() * kSteps * (int64_t)kMix.size() / ((int64_t)kMix.size() - 1));
}
BENCHMARK(BM_PgxpInterp)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_PgxpCheckpoint(benchmark::State& state) {
  boot_once();
  pgxp_set_enabled(1);
  const uint32_t words = uint32_t(state.range(0));
  const uint32_t sw = I(43, 0, 9, 0);
  for (auto _ : state) {
    pgxp_checkpoint_begin();
    for (uint32_t i = 0; i < words; ++i) psx_pgxp_store(nullptr, sw, 0x80000000u + 4 * i, i);
    pgxp_checkpoint_rollback();
  }
  pgxp_set_enabled(0);
  state.SetItemsProcessed(state.iterations() * int64_t(words));
}
BENCHMARK(BM_PgxpCheckpoint)->Arg(0)->Arg(1000)->Arg(65536);

void BM_PgxpFirstEnable(benchmark::State& state) {
  boot_once();
  double grown = 0;
  for (auto _ : state) {
    pgxp_test_reset();
    const double before = resident_mib();
    pgxp_set_enabled(1);
    grown = resident_mib() - before;
  }
  pgxp_test_reset();
  state.counters["rss_MiB"] = grown;
}
BENCHMARK(BM_PgxpFirstEnable)->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
