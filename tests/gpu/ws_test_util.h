// Shared set-up of the widescreen tag, prepass and HUD tests: a 320 x 240
// display in widenable gameplay, clean tag and prepass state, packets and
// ordering tables written into guest RAM and sent to GP0 as the DMA does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/gpu_services.h"
#include "core/mod_arena.h"
#include "exec/abi/cpu_state.h"
#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_title_config.h"
#include "gpu_test_util.h"

namespace wstest {

// Where the packet tests build their packets, and the ordering tables with
// their packets, in guest RAM.
inline constexpr uint32_t kPacket = 0x1000;
inline constexpr uint32_t kOt = 0x20000;
inline constexpr uint32_t kPackets = 0x21000;

inline void put_half(uint32_t addr, uint16_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 2); }

inline void put_word(uint32_t addr, uint32_t v) {
  std::memcpy(memory_get_ram_ptr() + (addr & g_psx_ram_mask & 0x7FFFFCu), &v, 4);
}
inline uint32_t get_word(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & g_psx_ram_mask & 0x7FFFFCu), 4);
  return v;
}

// A packet: header at addr (count and next), its command words after it.
inline void put_packet(uint32_t addr, const std::vector<uint32_t>& words, uint32_t next = 0xFFFFFFu) {
  put_word(addr, uint32_t(words.size()) << 24 | (next & 0xFFFFFFu));
  for (size_t i = 0; i < words.size(); ++i) put_word(addr + 4u + 4u * uint32_t(i), words[i]);
}

// Sends the packet's command words to GP0 with their guest addresses, as the
// linked-list DMA does.
inline void send_packet(uint32_t addr) {
  const uint32_t n = get_word(addr) >> 24;
  for (uint32_t i = 0; i < n; ++i) {
    gpu_set_gp0_source(addr + 4u + 4u * i);
    gp0({get_word(addr + 4u + 4u * i)});
  }
}

// An ordering table of n slots at base, cleared as the console's reverse
// clear does: the walk starts at slot n-1 (rank 0) and ends at slot 0.
struct OrderingTable {
  uint32_t base, n, next_packet;
  OrderingTable(uint32_t base_, uint32_t n_, uint32_t packets) : base(base_), n(n_), next_packet(packets) {
    for (uint32_t k = 0; k < n; ++k) put_word(base + 4u * k, k ? (base + 4u * (k - 1)) & 0xFFFFFFu : 0xFFFFFFu);
  }
  uint32_t head() const { return base + 4u * (n - 1); }
  // Links a packet into slot z; returns its header address.
  uint32_t add(uint32_t z, const std::vector<uint32_t>& words) {
    const uint32_t a = next_packet;
    next_packet += 4u * uint32_t(words.size() + 1);
    const uint32_t slot = base + 4u * z;
    put_packet(a, words, get_word(slot));
    put_word(slot, a & 0xFFFFFFu);
    return a;
  }
};

inline uint32_t xy(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

// A textured 16x16 sprite with the given palette.
inline std::vector<uint32_t> icon(int x, int y, uint32_t clut = 0x1234) {
  return {0x7C808080u, xy(x, y), clut << 16};
}

inline nlohmann::json groups() {
  static char buf[1 << 20];
  const int n = psx_ws_ui_groups_json(buf, sizeof buf);
  return nlohmann::json::parse("{" + std::string(buf, size_t(n)) + "}", nullptr, false);
}

class WsTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    s_frame_count = 1000;
    g_ws = WsPolicyState{};
    g_ws_scene = WsSceneStamps{};
    g_ws_nw = WsNwOptions{};
    std::memset(&g_ws_tags, 0, sizeof g_ws_tags);
    gpu_ws_backdrop_answer_for_test(-1);
    gpu_ws_detector_reset();
    gpu_ws_set_auto_ui_squash(0);
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    g_gpu.hres1 = 1;
    g_gpu.hres2 = 0;
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.display_disabled = 0;
    g_gpu.display_depth = 0;
    gpu_ws_set_full_2d(1);
    // Draw area 0,0 - 1023,511 and offset 0.
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
    recording_log().clear();
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    g_ws = WsPolicyState{};
    g_ws_scene = WsSceneStamps{};
    g_ws_nw = WsNwOptions{};
    std::memset(&g_ws_tags, 0, sizeof g_ws_tags);
    s_frame_count = 0;
    GpuTest::TearDown();
  }
};

}  // namespace wstest
