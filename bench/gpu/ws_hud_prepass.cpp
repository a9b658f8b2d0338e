// Widescreen HUD costs: the UI prepass over an 8,192-node ordering table
// (once per linked-list transfer; worst case well under one 16.7 ms frame),
// grouping 2,048 kept items (quadratic), and the per-primitive tag lookups
// (screen tag, explicit HUD anchor, tagged anchor) against full tables.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_machine.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_title_config.h"

namespace ws_hud_prepass_bench {

namespace {

constexpr uint32_t kOt = 0x10000;
constexpr uint32_t kSlots = 1024;
constexpr uint32_t kPackets = 0x20000;

void put(uint32_t a, uint32_t v) { std::memcpy(memory_get_ram_ptr() + a, &v, 4); }
uint32_t get(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + a, 4);
  return v;
}
uint32_t xy(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

void boot_once() {
  static bool done = false;
  if (done) return;
  kx_bench_boot_blank_bios("ws-hud");
  gpu_init();
  done = true;
}

// A 320-pixel display in widened 16:9 gameplay with the auto-UI option.
void configure(int mode) {
  boot_once();
  g_gpu.hres1 = 1;
  g_gpu.h_display_x1 = 0x200;
  g_gpu.h_display_x2 = 0xC00;
  g_gpu.display_disabled = 0;
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
  gpu_ws_set_auto_ui_squash(1);
}

// 1,024 empty slots and 7,168 packets: shaded textured world quads in the
// earlier slots and 64 HUD icons in the last one (8,192 nodes in all).
// Returns the list head.
uint32_t build_list() {
  for (uint32_t k = 0; k < kSlots; ++k) put(kOt + 4 * k, k ? (kOt + 4 * (k - 1)) : 0xFFFFFFu);
  uint32_t a = kPackets;
  auto link = [&](uint32_t z, const std::vector<uint32_t>& w) {
    put(a, uint32_t(w.size()) << 24 | (get(kOt + 4 * z) & 0xFFFFFFu));
    for (size_t i = 0; i < w.size(); ++i) put(a + 4 + 4 * uint32_t(i), w[i]);
    put(kOt + 4 * z, a);
    a += 4 * uint32_t(w.size() + 1);
  };
  // The first 1,900 quads are small enough to be stored as items (the item
  // table holds 2,048, and the HUD slot is walked last); the others are too
  // big and are skipped after their bounds.
  for (uint32_t i = 0; i < 7168 - 64; ++i) {
    const int x = int(i * 37 % 300), y = int(i * 17 % 200), s = i < 1900 ? 1 : 8;
    link(1 + i % (kSlots - 1), {0x3C808080u, xy(x, y), 0x12340000u, 0x00808080u, xy(x + 20 * s, y + 3),
                                0x00050000u, 0x00808080u, xy(x + 2, y + 25 * s), 0, 0x00808080u,
                                xy(x + 22 * s, y + 27 * s), 0});
  }
  for (uint32_t i = 0; i < 64; ++i) link(0, {0x7C808080u, xy(int(i % 16) * 20, 180 + int(i / 16) * 16), 0x12340000u});
  return kOt + 4 * (kSlots - 1);
}

void BM_WsPrepass8192Nodes(benchmark::State& state) {
  configure(1);
  const uint32_t head = build_list();
  gpu_ws_prepass_linked_list(head);
  static char dump[1 << 16];
  psx_ws_ui_groups_json(dump, sizeof dump);
  if (!std::strstr(dump, "\"n\":64,")) state.SkipWithError("the prepass did not keep the 64 HUD icons");
  for (auto _ : state) gpu_ws_prepass_linked_list(head);
  state.SetItemsProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_WsPrepass8192Nodes)->Unit(benchmark::kMillisecond);

// 2,048 items of distinct keys scattered over the picture, so that the
// union-find compares every pair and joins few.
void BM_WsGroupAssign2048(benchmark::State& state) {
  std::vector<WsUiCompact> base(2048);
  for (int i = 0; i < 2048; ++i)
    base[size_t(i)] = {uint32_t(i) * 2654435761u, (i * 53) % 320, 6, (i * 29) % 240, 6, 0, i};
  std::vector<WsUiCompact> v;
  for (auto _ : state) {
    v = base;
    ws_ui_group_assign(v.data(), int(v.size()), 320, 0, 0);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_WsGroupAssign2048)->Unit(benchmark::kMillisecond);

// Full HUD and screen-tag tables; each primitive asks is-tagged, the
// explicit anchor and the tagged anchor, as the rectangle handler does.
// Argument 1: the primitives are tagged; 0: none is (every probe misses).
void BM_WsTagLookupsFullTables(benchmark::State& state) {
  configure(1);
  s_frame_count = 100;
  constexpr uint32_t kPrims = 4096;
  for (uint32_t i = 0; i < kPrims; ++i) {
    const uint32_t a = kPackets + 0x20 * i;
    put(a, 4u << 24 | 0xFFFFFFu);
    put(a + 4, 0x64808080u);
    put(a + 8, xy(int(i % 300), 10));
    put(a + 12, 0x12340000u);
    put(a + 16, xy(16, 16));
    gpu_ws_tag_hud_prim(a, int(i % 3) - 1);
    // Screen tags of other packets fill the screen-tag table.
    const uint32_t b = a + 0x80000;
    for (uint32_t k = 0; k < 5; ++k) put(b + 4 * k, get(a + 4 * k));
    gpu_ws_tag_screen_prim(b, 1);
  }
  const bool tagged = state.range(0) != 0;
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t a = kPackets + 0x20 * (i++ % kPrims) + (tagged ? 0 : 8);
    g_gpu.gp0_cmd_source_addr = a + 4;
    std::memcpy(g_gpu.gp0_cmd_buf, memory_get_ram_ptr() + a + 4, 16);
    g_gpu.gp0_words_collected = 4;
    int anchor = 0, side = 0;
    benchmark::DoNotOptimize(psx_ws_prim_is_tagged());
    benchmark::DoNotOptimize(ws_explicit_hud_anchor_ex(&side, nullptr));
    benchmark::DoNotOptimize(ws_tagged_anchor(&anchor));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WsTagLookupsFullTables)->Arg(1)->Arg(0);

}  // namespace

}  // namespace ws_hud_prepass_bench
