// Backdrop coverage: the grid the frame's textured rectangles are noted on,
// its evaluation at the frame's first other primitive, and the veto that
// makes native-wide frames present at 4:3 when only the 4:3 area is covered.
#include "ws_test_util.h"

using namespace wstest;

namespace {

constexpr uint32_t kGate = 0x3000;

class WsBdxTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    ws_bdx_reset();
    gpu_ws_configure(28, 15, 0, 0, 2);
    ASSERT_EQ(ws_nw_configured_offset(), 64);
    gpu_ws_backdrop_answer_for_test(0);
  }
  void TearDown() override {
    gpu_ws_backdrop_answer_for_test(-1);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    ws_bdx_reset();
    WsTest::TearDown();
  }
  // A frame whose textured sprites cover the 4:3 picture, then a polygon.
  static void covered_frame() {
    gp0({0x64808080u, xy(0, 0), 0u, 240u << 16 | 320u});
    gp0({0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  }
};

TEST_F(WsBdxTest, GridSpansTheWidePictureInEightPixelColumns) {
  gp0({0x64808080u, xy(100, 100), 0u, 8u << 16 | 8u});
  const WsBdx& b = g_ws_bdx;
  EXPECT_EQ(b.columns, 56);
  EXPECT_EQ(b.origin, -64);
  EXPECT_EQ(b.band, 8);
  EXPECT_EQ(b.rows, 30);
  EXPECT_EQ(b.rects, 1u);
  // Column 8 is the first canonical one, its centre at x = 4.
  ws_bdx_rect(0, 0, 4, 8);
  EXPECT_EQ(b.grid[8], 0u) << "0 to 4 misses the centre";
  ws_bdx_rect(0, 0, 5, 8);
  EXPECT_EQ(b.grid[8], 1u);
  EXPECT_EQ(b.grid[9], 0u);
  ws_bdx_rect(0, 0, 0, 8);
  EXPECT_EQ(b.rects, 3u) << "an empty rectangle is not counted";
}

TEST_F(WsBdxTest, TwoShortFramesWithinSixFramesVetoNativeWide) {
  // Widenable gameplay through a gate, and an overhanging 3D scene that
  // would otherwise keep the frame wide.
  gpu_ws_set_full_2d(0);
  put_word(kGate, 7);
  const uint32_t seven = 7;
  gpu_ws_set_gameplay_state_gate(kGate, &seven, 1);
  g_ws_scene.last_ovh_frame = uint32_t(s_frame_count);
  ASSERT_EQ(gpu_ws_present_native_43(), 0);

  covered_frame();
  const WsBdxResults& r = g_ws_bdx.results;
  EXPECT_EQ(r.full, 1);
  EXPECT_EQ(r.canon_pct, 100);
  EXPECT_EQ(r.short_, 1);
  EXPECT_EQ(r.left_pct, 0);
  EXPECT_EQ(r.right_pct, 0);
  EXPECT_EQ(r.veto, 0) << "one short frame";
  EXPECT_EQ(r.evaluations, 1u);

  s_frame_count += 6;
  g_ws_scene.last_ovh_frame = uint32_t(s_frame_count);
  covered_frame();
  EXPECT_EQ(r.veto, 1);
  EXPECT_EQ(r.short_frames, 2u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "presented at 4:3";
  GpuWsDebug d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop.veto, 1);
  EXPECT_EQ(d.backdrop.full, 1);
  EXPECT_EQ(d.backdrop.short_frames, 2u);

  // The frame counter runs backwards: every result goes, the veto too.
  s_frame_count -= 100;
  g_ws_scene.last_ovh_frame = uint32_t(s_frame_count);
  gp0({0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  EXPECT_EQ(r.veto, 0);
  EXPECT_EQ(r.evaluations, 0u);
  EXPECT_EQ(r.short_frames, 0u);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsBdxTest, FramesFarApartOrWithCoveredMarginsRaiseNoVeto) {
  covered_frame();
  s_frame_count += 7;
  covered_frame();
  EXPECT_EQ(g_ws_bdx.results.short_, 1);
  EXPECT_EQ(g_ws_bdx.results.veto, 0) << "7 frames apart";
  // Sprites reaching both wide edges are not short.
  s_frame_count += 1;
  gp0({0x64808080u, xy(-64, 0), 0u, 240u << 16 | 448u});
  gp0({0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  EXPECT_EQ(g_ws_bdx.results.short_, 0);
  EXPECT_EQ(g_ws_bdx.results.left_pct, 100);
  EXPECT_EQ(g_ws_bdx.results.right_pct, 100);
  // A half-covered 4:3 area is not full, so never short.
  s_frame_count += 1;
  gp0({0x64808080u, xy(0, 0), 0u, 240u << 16 | 160u});
  gp0({0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  EXPECT_EQ(g_ws_bdx.results.full, 0);
  EXPECT_EQ(g_ws_bdx.results.canon_pct, 50);
  EXPECT_EQ(g_ws_bdx.results.short_, 0);
}

TEST_F(WsBdxTest, ARenderPassLeavesTheGridAsItFoundIt) {
  gp0({0x64808080u, xy(0, 0), 0u, 16u << 16 | 16u});
  ws_pass_presentation_save();
  gp0({0x64808080u, xy(100, 0), 0u, 16u << 16 | 16u});
  gp0({0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  ASSERT_EQ(g_ws_bdx.results.evaluations, 1u);
  ws_pass_presentation_restore();
  EXPECT_EQ(g_ws_bdx.rects, 1u);
  EXPECT_EQ(g_ws_bdx.pending, 1);
  EXPECT_EQ(g_ws_bdx.results.evaluations, 0u);
}

}  // namespace
