// The widescreen bookkeeping that runs before every GP0 command: commands a
// second through gp0_execute_command with widescreen off (target within 5% of
// BM_Gp0FrameList's null-renderer figure in gpu_gp0) and in native-wide mode
// with a view anchor; the backdrop coverage grid's notes and evaluation for
// one frame; and one fresh-fix refill of three background layers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_machine.h"
#include "bench_null_gpu.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_title_config.h"

namespace {

void boot_once() {
  static bool done = false;
  if (done) return;
  kx_bench_boot_blank_bios("ws-bookkeeping");
  psx_scheduler_set_test_device([]() -> uint32_t { return 2048; }, [](uint32_t) {});
  done = true;
}

// A 320 x 240 display; mode 0 (off) or 2 (native-wide at 16:9 in 2D
// gameplay with a manual view anchor).
void configure(int mode) {
  boot_once();
  gr_install_table_for_test(&kx_bench_null::kNullGpu, 0);
  gpu_init();
  g_gpu.hres1 = 1;
  g_gpu.h_display_x1 = 0x200;
  g_gpu.h_display_x2 = 0xC00;
  g_gpu.display_disabled = 0;
  gpu_ws_set_full_2d(mode == 2);
  gpu_ws_configure(16, 9, 0, 0, mode);
  gpu_ws_set_manual_view_anchor(mode == 2, -8);
}

// The same mix as gpu_gp0's frame list: commands, one per entry.
std::vector<std::vector<uint32_t>> commands(int n) {
  std::vector<std::vector<uint32_t>> out = {{0xE1000200u}, {0xE3000000u}, {0xE4000000u | 319u | 239u << 10},
                                            {0xE5000000u}};
  for (int i = 0; i < n; ++i) {
    const uint32_t x = uint32_t(i * 7) % 300, y = uint32_t(i * 13) % 220, xy = x | y << 16;
    switch (i % 5) {
      case 0: out.push_back({0x20404040u, xy, xy + 16, xy + (16u << 16)}); break;
      case 1:
        out.push_back({0x38FF0000u, xy, 0x00FF00u, xy + 16, 0xFFu, xy + (16u << 16), 0xFFFFu, xy + 16 + (16u << 16)});
        break;
      case 2:
        out.push_back({0x2C808080u, xy, 0x7FC00000u, xy + 16, 0x00150010u, xy + (16u << 16), 0x1000u,
                       xy + 16 + (16u << 16), 0x1010u});
        break;
      case 3: out.push_back({0x7C808080u, xy, 0x40100000u}); break;
      default: out.push_back({0x40FFFFFFu, xy, xy + 20}); break;
    }
  }
  return out;
}

// Argument: widescreen mode. Each command is loaded into the command
// buffer and executed, one frame per pass over the list.
void BM_Gp0ExecuteCommand(benchmark::State& state) {
  configure(int(state.range(0)));
  const auto list = commands(10000);
  for (auto _ : state) {
    ++s_frame_count;
    for (const auto& c : list) {
      std::memcpy(g_gpu.gp0_cmd_buf, c.data(), c.size() * 4);
      g_gpu.gp0_words_collected = uint32_t(c.size());
      gp0_execute_command();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
  state.SetLabel(state.range(0) ? "native-wide, view anchor" : "widescreen off");
  gpu_ws_set_manual_view_anchor(0, 0);
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_Gp0ExecuteCommand)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// One frame of the coverage grid: 300 sprite notes, then the evaluation.
void BM_BackdropCoverageFrame(benchmark::State& state) {
  configure(2);
  uint32_t frame = 1;
  for (auto _ : state) {
    s_frame_count = ++frame;
    ws_bdx_command(0x64);  // sets the grid up for the frame
    for (int i = 0; i < 300; ++i) {
      const int x = -53 + (i * 17) % 420, y = (i * 11) % 230;
      ws_bdx_rect(x, y, x + 16, y + 16);
    }
    ws_bdx_command(0x20);  // the frame's first polygon evaluates it
  }
  state.SetItemsProcessed(state.iterations());
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_BackdropCoverageFrame);

// One fresh-fix refill of three layers from a map in guest RAM.
void BM_TarvelRefillThreeLayers(benchmark::State& state) {
  configure(2);
  gpu_ws_set_manual_view_anchor(0, 0);
  gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
  for (uint32_t l = 0; l < 3; ++l) {
    const uint32_t base = 0x800971F8u + l * 84;
    psx_write_half(base + 10, 100 + l * 40);
    psx_write_half(base + 14, 32);
    psx_write_byte(base + 77, 0);
    psx_write_byte(base + 78, 3);
    psx_write_byte(base + 82, 0x7F);
  }
  psx_write_byte(0x800CD338u, 4);
  psx_write_half(0x8008EC10u, 16);
  psx_write_word(0x1F800004u, 0x80050000u);
  psx_write_word(0x1F800008u, 0x80060000u);
  for (uint32_t i = 0; i < 64; ++i) psx_write_byte(0x80050000u + i, uint8_t(1 + i % 15));
  uint32_t frame = 1;
  for (auto _ : state) {
    s_frame_count = ++frame;
    psx_ws_tarvel_bg_refill_all();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["columns"] = gpu_ws_tarvel_refill_cols();
  gr_install_table_for_test(nullptr, 0);
}
BENCHMARK(BM_TarvelRefillThreeLayers);

}  // namespace
