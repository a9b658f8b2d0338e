// What the GP0 engine records before each command: shaded-polygon stamps,
// the overhang count, the census, the packet's wide view with one margin
// clear per drawing-area band (golden router-call logs), and the duplicate
// dispatch of shared split-screen UI elements.
#include <fstream>
#include <sstream>

#include "gpu/ws_bg2d.h"
#include "support/config_fixtures.h"
#include "ws_test_util.h"

using namespace wstest;

namespace {

constexpr uint32_t kAnchorX = 0x2000, kAnchorLo = 0x2004, kAnchorHi = 0x2008, kAnchorOn = 0x200C;
constexpr uint32_t kArena = 0x80100000u;

std::vector<uint32_t> triangle(int x0, int x1) { return {0x20000000u, xy(x0, 10), xy(x1, 10), xy(x0, 40)}; }

class WsBookkeeping : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    gpu_ws_reset_start_values();
    gpu_ws_configure(28, 15, 0, 0, 2);
    ASSERT_EQ(ws_nw_configured_offset(), 64);
    g_gpu_display_x_history[0] = 0;
    g_gpu_display_x_count = 1;
  }
  void TearDown() override {
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    g_gpu_disp.split_age_left = g_gpu_disp.split_age_right = 1000;
    g_gpu_display_x_count = 0;
    gpu_ws_census_set(0);
    gpu_ws_census_set_allocator_for_test(nullptr);
    gpu_ws_reset_start_values();
    WsTest::TearDown();
  }
  static void send(const std::vector<uint32_t>& words, uint32_t at = kPacket) {
    put_packet(at, words);
    send_packet(at);
  }
  // The wide-view lines of the log, in order.
  static std::vector<std::string> wide_calls() {
    std::vector<std::string> out;
    for (const std::string& l : recording_log())
      if (l.rfind("wide_set_view", 0) == 0 || l.rfind("wide_clear_margins", 0) == 0) out.push_back(l);
    return out;
  }
  // Automatic view anchor at x 20 within scroll bounds 0..100: left 20,
  // right 80, shift -30, paddings 14 and 14.
  static void anchored_view() {
    put_half(kAnchorX, 20);
    put_half(kAnchorLo, 0);
    put_half(kAnchorHi, 100);
    memory_get_ram_ptr()[kAnchorOn] = 1;
    gpu_ws_set_view_anchor(0x80000000u | kAnchorX, 0x80000000u | kAnchorLo, 0x80000000u | kAnchorHi,
                           0x80000000u | kAnchorOn);
    ws_view_sample();
  }
};

TEST_F(WsBookkeeping, ShadedPolygonsStampTheFrame) {
  send(triangle(0, 10));
  EXPECT_EQ(g_ws_tags.phase_set, 0);
  EXPECT_NE(g_ws_scene.last_3d_frame, uint32_t(s_frame_count));
  send({0x30000000u, xy(0, 0), 0u, xy(10, 0), 0u, xy(0, 10)});
  EXPECT_EQ(g_ws_tags.phase_set, 1);
  EXPECT_EQ(g_ws_scene.last_3d_frame, uint32_t(s_frame_count));
  ++s_frame_count;
  send(triangle(0, 10));
  EXPECT_EQ(g_ws_tags.phase_set, 0) << "a new frame clears the flag";
}

TEST_F(WsBookkeeping, FourOverhangingPolygonsMarkTheFrame) {
  const uint32_t now = uint32_t(s_frame_count);
  for (int i = 0; i < 3; ++i) send(triangle(-30, 10));
  send(triangle(-24, 344));
  EXPECT_EQ(g_ws_scene.ovh_prims, 3u) << "24 beyond either edge does not count";
  EXPECT_NE(g_ws_scene.last_ovh_frame, now);
  send(triangle(10, 350));
  EXPECT_EQ(g_ws_scene.ovh_prims, 4u);
  EXPECT_EQ(g_ws_scene.last_ovh_frame, now);
  // The next frame marked directly after it is recorded as following it.
  ++s_frame_count;
  for (int i = 0; i < 4; ++i) send(triangle(-30, 10));
  EXPECT_EQ(g_ws_scene.ovh_prev, 4u);
  EXPECT_EQ(g_ws_scene.ovh_prims, 4u);
  EXPECT_EQ(g_ws_scene.ovh_before, now + 1);
  EXPECT_EQ(g_ws_scene.last_ovh_frame, now + 1);
}

TEST_F(WsBookkeeping, CensusRecordsEveryDrawingCommand) {
  kxtest::TempDir dir;
  gpu_ws_census_set(1);
  const uint64_t before = gpu_ws_census_seq();
  send(triangle(-5, 20));
  gp0({0xE1000000u});
  ASSERT_EQ(gpu_ws_census_seq(), before + 1) << "drawing commands only";
  const std::string path = (dir.path() / "census.csv").string();
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  const int64_t rows = gpu_ws_census_dump(uint32_t(s_frame_count), uint32_t(s_frame_count), out);
  std::fclose(out);
  ASSERT_GE(rows, 1);
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_EQ(last, "1000,0x00001004,0,0,-5,10,-5,20,0,0x20,0");

  // A ring that cannot be allocated switches the census off.
  gpu_ws_census_set_allocator_for_test([](size_t) -> GpuCensusRecord* { return nullptr; });
  gpu_ws_census_set(1);
  send(triangle(-5, 20));
  EXPECT_EQ(gpu_ws_census_enabled(), 0);
}

TEST_F(WsBookkeeping, GoldenViewLogWithAViewAnchor) {
  anchored_view();
  put_packet(0x1100, triangle(0, 10));
  gpu_ws_set_nw_left_hud_packet_range(0x1100, 0x1200);
  put_packet(0x1200, triangle(0, 10));
  gpu_ws_tag_hud_prim(0x1200, 1);
  recording_log().clear();
  send(triangle(0, 10));
  gp0({0xE1000000u});
  send_packet(0x1100);
  send_packet(0x1200);
  send(triangle(0, 10));
  gp0({0xE3000000u | 16u << 10});  // another band
  send(triangle(0, 10));
  const std::vector<std::string> want = {
      "wide_clear_margins 0 0 512 0 3", "wide_set_view 1 -30 14 14",
      "wide_set_view 1 -30 14 14",      // E1: no clear
      "wide_set_view 1 0 0 0",          // left-HUD packet range
      "wide_set_view 1 0 0 0",          // explicit HUD anchor
      "wide_set_view 1 -30 14 14",      // band already cleared this frame
      "wide_set_view 1 -30 14 14",      // E3
      "wide_clear_margins 0 16 496 0 3", "wide_set_view 1 -30 14 14",
  };
  EXPECT_EQ(wide_calls(), want);
  // The next frame clears each band once more.
  ++s_frame_count;
  ws_view_sample();
  recording_log().clear();
  send(triangle(0, 10));
  send(triangle(0, 10));
  EXPECT_EQ(wide_calls(), (std::vector<std::string>{"wide_clear_margins 0 16 496 0 3", "wide_set_view 1 -30 14 14",
                                                    "wide_set_view 1 -30 14 14"}));
}

// With widescreen off each feature, on by itself, still acts on a command.
TEST_F(WsBookkeeping, EachFeatureActsWithWidescreenOff) {
  struct Case {
    const char* name;
    void (*on)();
    bool census;  // else the view is sent
  };
  const Case cases[] = {
      {"census", [] { gpu_ws_census_set(1); }, true},
      {"view anchor", [] { anchored_view(); }, false},
      {"host arena", [] { gpu_ws_bg2d_set_host_arena(kArena, 0x1000); }, false},
      {"manual anchor", [] { gpu_ws_set_manual_view_anchor(1, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_ws_configure(28, 15, 0, 0, 0);
    c.on();
    recording_log().clear();
    const uint64_t before = gpu_ws_census_seq();
    send(triangle(0, 10));
    EXPECT_EQ(gpu_ws_census_seq(), before + (c.census ? 1 : 0));
    EXPECT_EQ(wide_calls().empty(), c.census);
    gpu_ws_census_set(0);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_set_manual_view_anchor(0, 0);
  }
}

TEST_F(WsBookkeeping, GoldenViewLogWithAHostArena) {
  gpu_ws_bg2d_set_host_arena(kArena, 0x1000);
  gpu_ws_bg2d_begin_view_layer(0, 0, 0);  // generation 1
  // Host background packets: a textured 8x8 sprite, then shift, paddings
  // and the marker.
  const uint32_t kSigned = 0x54564248u, kFull = 0x54564247u;
  put_packet(0x100000, {0x74808080u, xy(0, 0), 0u, 0x0000FFF0u, 3u, 5u, kSigned});
  put_word(0x100000, 3u << 24 | 0xFFFFFFu);
  put_packet(0x100020, {0x74808080u, xy(0, 0), 0u, 0x0000FFF0u, 3u, 5u, kFull});
  put_word(0x100020, 3u << 24 | 0xFFFFFFu);
  recording_log().clear();
  send_packet(0x100000);
  send_packet(0x100020);
  send(triangle(0, 10));
  ++s_frame_count;
  send(triangle(0, 10));
  const std::vector<std::string> want = {
      "wide_clear_margins 0 0 512 0 3", "wide_set_view 0 -16 3 5",  // sign-extended shift
      "wide_set_view 0 65520 3 5",                                   // the full word
      "wide_set_view 0 0 0 0",
      "wide_set_view 0 0 0 0",  // same generation: no second clear
  };
  EXPECT_EQ(wide_calls(), want);
  // The packet's view: left = shift + o - a, right = 2o - b - (shift + o).
  gpu_set_gp0_source(0x100004);
  gp0({0x74808080u});
  int32_t v[5];
  ws_view_packet(v);
  const int32_t signed_view[5] = {-16 + 64 - 3, 128 - 5 - 48, -16, 3, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], signed_view[i]) << i;
  gp0({0, 0});
  // A new generation clears the band again.
  gpu_ws_bg2d_begin_view_layer(0, 0, 0);
  recording_log().clear();
  send(triangle(0, 10));
  EXPECT_EQ(wide_calls().front(), "wide_clear_margins 0 0 512 0 3");
}

TEST_F(WsBookkeeping, SharedSplitScreenUiIsDispatchedOncePerHalf) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  OrderingTable ot(0x20000, 4, 0x21000);
  const uint32_t world = ot.add(2, triangle(0, 10));
  const uint32_t shared = ot.add(0, {0x7C808080u, xy(152, 200), 0x1234u << 16});
  const uint32_t own = ot.add(0, {0x7C808080u, xy(20, 200), 0x1234u << 16});
  struct Case {
    const char* name;
    bool split;
    int shared_draws;
  };
  for (const Case& c : {Case{"split screen", true, 2}, Case{"one screen", false, 1}}) {
    gpu_ws_set_netplay_local_viewport(c.split ? 1 : 0, 0);
    g_gpu_disp.split_age_left = g_gpu_disp.split_age_right = c.split ? 0 : 1000;
    gpu_ws_prepass_linked_list(ot.head());
    for (uint32_t p : {world, own, shared}) {
      recording_log().clear();
      send_packet(p);
      int draws = 0;
      for (const std::string& l : recording_log()) draws += l.rfind("draw_", 0) == 0;
      EXPECT_EQ(draws, p == shared ? c.shared_draws : 1) << c.name << " " << std::hex << p << ": "
                                                         << recording_log_text();
    }
  }
  // Pass 0 draws the element for the left half, pass 1 for the right one.
  gpu_ws_set_netplay_local_viewport(1, 0);
  g_gpu_disp.split_age_left = g_gpu_disp.split_age_right = 0;
  gpu_ws_prepass_linked_list(ot.head());
  recording_log().clear();
  send_packet(shared);
  std::vector<int> xs;
  for (const std::string& l : recording_log())
    if (l.rfind("draw_", 0) == 0) xs.push_back(std::stoi(l.substr(l.find(' ') + 1)));
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_EQ(xs[1] - xs[0], 160) << recording_log_text();
  EXPECT_EQ(ws_shared_ui_delta(), 0) << "the pass number is back to none";
  gpu_ws_set_auto_ui_squash(0);
}

}  // namespace
