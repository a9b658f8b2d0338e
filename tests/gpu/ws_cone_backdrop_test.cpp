// Widescreen angle widening, the aspect cone with its guard band,
// hysteresis, queue check and probe table, and the backdrop position,
// preload window and ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/interp_ws.h"
#include "exec/ws_sites.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"
#include "gpu_test_util.h"

namespace {

constexpr uint32_t kPc = 0x80030000u;
constexpr uint32_t kForward = 0x80040000u;
constexpr uint32_t kQueue = 0x80040010u;
constexpr uint32_t kObject = 0x80100000u;
constexpr uint32_t kSlti = (10u << 26) | (8u << 21) | (8u << 16) | 1;

class WsConeBackdrop : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    s_frame_count = 1000;
    g_ws = WsPolicyState{};
    g_gpu.hres1 = 1;
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.display_disabled = 0;
    gpu_ws_set_full_2d(1);
  }
  void TearDown() override {
    gpu_ws_set_aspect_cone(KestrixV4::WidescreenAspectCone{});
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
    g_ws_bd_margin = 0;
    g_ws = WsPolicyState{};
    s_frame_count = 0;
    GpuTest::TearDown();
  }
  // A camera looking along +Z, a 45-degree cone, a 40-pixel hysteresis
  // band and one queue of capacity 10 for object type 3.
  static void cone(int reserve) {
    KestrixV4::WidescreenAspectCone c;
    KestrixV4::WidescreenAspectConeSite s;
    s.address = kPc;
    s.expected = kSlti;
    s.cosine_threshold = 724;
    c.sites.push_back(s);
    c.forward_addr = kForward;
    c.object_type_offset = 5;
    c.hysteresis_pixels = 40;
    c.queue_reserve = reserve;
    c.queue_count_addrs[0] = kQueue;
    c.queue_capacities[0] = 10;
    c.queue_type_masks[0] = 1u << 3;
    gpu_ws_set_aspect_cone(c);
    psx_host_write_half(kForward, 0);
    psx_host_write_half(kForward + 2, 4096);
    psx_host_write_half(kForward + 4, 0);
  }
  static uint64_t counter(int i) {
    GpuWsAspectConeSiteDebug d{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kPc, &d), 1);
    return d.counters[i];
  }
};

TEST_F(WsConeBackdrop, AngleWidening) {
  struct Case {
    int32_t angle, margin, want;
  };
  const Case cases[] = {{1023, 53, 1023}, {0, 53, 0}, {512, 53, 604}, {1024, 53, 1023},
                        {-5, 53, 1023},   {512, 0, 512}, {1, 53, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.want) << c.angle << " at " << c.margin;

  const uint32_t a[] = {kPc}, w[] = {(9u << 26) | (8u << 16) | 512};
  gpu_ws_set_angle_sites(a, w, 1);
  uint32_t out = 0;
  gpu_ws_set_margin_override(53);
  ASSERT_EQ(psx_ws_angle_site(kPc, w[0], &out), 1);
  EXPECT_EQ(out, 604u);
  EXPECT_EQ(psx_ws_angle_site(kPc, w[0] + 1, &out), 0) << "another word";
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_angle_widen(512), 512);
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.terrain_angle.calls, 2u);
  EXPECT_EQ(d.terrain_angle.identity, 1u);
  EXPECT_EQ(d.terrain_angle.max_widened, 604);
}

TEST_F(WsConeBackdrop, ConeDecisions) {
  cone(0);
  gpu_ws_set_margin_override(53);
  gpu_ws_set_cull_guard_pixels(20);  // inner cone at 33 pixels
  psx_host_write_byte(kObject + 5, 3);
  psx_host_write_half(kQueue, 0);
  enum { kCalls, kIdentity, kVanilla, kVisible, kGuard, kHysteresis, kOutside, kQueueReject };
  struct Step {
    const char* name;
    uint32_t object;
    int vanilla;
    int32_t x;
    uint16_t queued;
    int want, counter;
    int32_t z = 1000;
  };
  const uint32_t other = kObject + 0x40;
  psx_host_write_byte(other + 5, 40);
  const Step steps[] = {
      {"kept by the game", kObject, 0, 5000, 0, 0, kVanilla},
      {"inside the inner cone", kObject, 1, 500, 0, 0, kVisible},
      {"in the guard band", kObject, 1, 1250, 0, 0, kGuard},
      {"in the guard band, queue full", kObject, 1, 1250, 10, 1, kQueueReject},
      {"outside, not visible", kObject, 1, 1400, 0, 1, kOutside},
      {"visible again", kObject, 0, 0, 0, 0, kVanilla},
      {"just outside, in the hysteresis band", kObject, 1, 1400, 0, 0, kHysteresis},
      {"beyond the band", kObject, 1, 1700, 0, 1, kOutside},
      {"type 40 is never queue-checked", other, 1, 1250, 10, 0, kGuard},
      {"behind the camera", other, 1, 0, 0, 1, kOutside, -1000},
  };
  for (const Step& s : steps) {
    psx_host_write_half(kQueue, s.queued);
    const uint64_t before = counter(s.counter);
    EXPECT_EQ(psx_ws_aspect_cone_result(kPc, s.vanilla, s.object, s.x, s.z, 0), s.want) << s.name;
    EXPECT_EQ(counter(s.counter), before + 1) << s.name;
  }
  EXPECT_EQ(counter(kCalls), 10u);
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.aspect_cone.queue_high_water[0], 10u);

  // The interpreter's form reads the site's registers.
  CPUState cpu{};
  uint32_t out = 9;
  EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kPc, kSlti + 1, 1, &out), 0) << "another word";
  EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, 0x80030004u, kSlti, 1, &out), 0);

  // A zero margin returns the game's answer and forgets the visible objects.
  psx_ws_aspect_cone_result(kPc, 0, kObject, 0, 1000, 0);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 1, kObject, 0, 1000, 0), 1);
  EXPECT_EQ(counter(kIdentity), 1u);
  gpu_ws_set_margin_override(53);
  EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 1, kObject, 1400, 1000, 0), 1) << "no memory of the visible object";
}

TEST_F(WsConeBackdrop, ProbeRunReplacesTheLeastRecentlyUsed) {
  cone(0);
  gpu_ws_set_margin_override(53);
  // Objects 2 KiB apart hash to the same start entry.
  const auto object = [](uint32_t k) { return kObject + k * 0x800; };
  for (uint32_t k = 0; k < 9; ++k) {
    s_frame_count = 1000 + k;
    psx_host_write_byte(object(k) + 5, 40);
    EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 0, object(k), 0, 1000, 0), 0);
  }
  s_frame_count = 1010;
  EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 1, object(1), 1400, 1000, 0), 0) << "still remembered as visible";
  EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 1, object(0), 1400, 1000, 0), 1) << "the 9th took its entry";
}

TEST_F(WsConeBackdrop, QueueReserve) {
  cone(3);
  gpu_ws_set_margin_override(53);
  gpu_ws_set_cull_guard_pixels(20);
  psx_host_write_byte(kObject + 5, 3);
  struct Case {
    uint16_t queued;
    int want;
  };
  for (const Case& c : {Case{6, 0}, Case{7, 1}, Case{9, 1}}) {
    psx_host_write_half(kQueue, c.queued);
    EXPECT_EQ(psx_ws_aspect_cone_result(kPc, 1, kObject, 1330, 1000, 0), c.want) << c.queued << " queued";
  }
}

TEST_F(WsConeBackdrop, BackdropPositions) {
  struct Case {
    const char* name;
    int mode;
    int16_t x, want;
  };
  const Case cases[] = {
      {"native-wide left edge", 2, 0, -53},  {"native-wide centre", 2, 160, 160},
      {"native-wide right edge", 2, 320, 373}, {"widen left edge", 1, 0, 40},
      {"widen centre", 1, 160, 160},         {"off", 0, 0, 0},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    EXPECT_EQ(int16_t(psx_ws_backdrop_x(uint16_t(c.x))), c.want) << c.name;
  }
  const uint32_t sites[] = {0xA0050000u};
  psx_ws_set_backdrop_sites(sites, 1, nullptr, 0);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u), 1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(interp_ws_store_half(0x80050000u, 0) & 0xFFFF, 0xFFCBu) << "an SH at the site";
  EXPECT_EQ(interp_ws_store_half(0x80050004u, 0), 0u);
  psx_ws_set_backdrop_sites(nullptr, 0, nullptr, 0);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u), 0);
}

TEST_F(WsConeBackdrop, PreloadWindows) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_auto_hooks(0, 1);
  ASSERT_EQ(psx_ws_backdrop_preload(), 1);
  struct Case {
    const char* name;
    int margin;
    int32_t bound;
    int right;
    int32_t count, want;
  };
  const Case cases[] = {
      {"whole-row left", -1, 500, 0, 20, 0},
      {"whole-row right", -1, 500, 1, 20, 0x7FFF},
      {"adaptive count 0", -2, 500, 0, 0, 500},
      {"adaptive left", -2, 10, 0, 20, 6},
      {"adaptive right", -2, 10, 1, -20, 14},
      {"adaptive below 0 is limited", -2, 2, 0, 20, 0},
      {"widen-cols below 0 is not", 5, 2, 0, 20, -3},
      {"off", 0, 2, 0, 20, 2},
  };
  char json[200000];
  for (const Case& c : cases) {
    g_ws_bd_margin = c.margin;
    psx_ws_backdrop_ring_json(json, sizeof json);
    const std::string before = json;
    EXPECT_EQ(int32_t(psx_ws_backdrop_value(uint32_t(c.bound), c.right, uint32_t(c.count))), c.want) << c.name;
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_NE(before.substr(0, 20), std::string(json).substr(0, 20)) << c.name << " is recorded";
  }
  EXPECT_STREQ(gpu_ws_backdrop_margin_mode(-2), "adaptive");
  EXPECT_STREQ(gpu_ws_backdrop_margin_mode(-7), "whole-row");

  g_ws_bd_from_interp = 1;
  psx_ws_backdrop_ring_json(json, sizeof json);
  const std::string before = json;
  psx_ws_backdrop_value(2, 0, 20);
  psx_ws_backdrop_ring_json(json, sizeof json);
  EXPECT_EQ(before, json) << "the interpreter records its own evaluations";
  EXPECT_EQ(g_ws_bd_from_interp, 0);

  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_backdrop_value(2, 0, 20), 2u) << "only native-wide widens windows";
}

TEST_F(WsConeBackdrop, RingKeepsTheLast512) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_auto_hooks(0, 1);
  g_ws_bd_margin = 0;
  std::vector<char> json(200000);
  psx_ws_backdrop_ring_json(json.data(), json.size());
  const unsigned long seq0 = std::stoul(std::string(json.data()).substr(6));
  for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_value(1000 + i, 0, 1);
  const size_t len = psx_ws_backdrop_ring_json(json.data(), json.size());
  const std::string s(json.data(), len);
  EXPECT_EQ(s.substr(0, s.find('{') + 1), "\"seq\":" + std::to_string(seq0 + 600) + ",\"n\":512,\"ents\":[{");
  EXPECT_LT(s.find("\"o\":1088,"), s.find("\"o\":1089,")) << "oldest first, from the 89th";
  EXPECT_EQ(s.find("\"o\":1087,"), std::string::npos);
  EXPECT_NE(s.find("{\"f\":1000,\"pc\":\"00000000\",\"k\":1,\"wc\":1,\"o\":1599,\"fin\":1599,\"ext\":0,"
                   "\"cam\":0,\"cnt\":0,\"base\":\"00000000\",\"dl\":\"00000000\"}]"),
            std::string::npos);
  // A small buffer stops before an entry could be cut.
  char small[300];
  const size_t n = psx_ws_backdrop_ring_json(small, sizeof small);
  EXPECT_EQ(std::string(small, n).back(), ']');
  EXPECT_LT(n, sizeof small);
}

}  // namespace
