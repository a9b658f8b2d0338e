// Native-wide margin rules as the drawing handlers apply them: full-picture
// rectangles, backdrop stretches, radial masks, screen-mask and reveal-edge
// fills, repeat and feedback copies; and the widen-mode tiling limit.
#include <algorithm>

#include "gpu/gpu_draw.h"
#include "ws_test_util.h"

using namespace wstest;

namespace {

// Draw offset X that keeps the left margin inside the drawing area.
constexpr int kOff = 100;

std::vector<uint32_t> flat_quad_edges(int x0, int x1, int y0, int y1, uint32_t colour = 0) {
  return {0x28000000u | colour, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}

class WsNwFills : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    gpu_ws_configure(28, 15, 0, 0, 2);
    ASSERT_EQ(ws_nw_configured_offset(), 64);
    gp0({0xE5000000u | kOff});
    recording_log().clear();
  }
  void TearDown() override {
    gpu_ws_set_nw_backdrop(0);
    WsTest::TearDown();
  }
  static std::string drawn() { return recording_log_text(); }
  static bool has(const std::string& line) { return (drawn() + "\n").find(line + "\n") != std::string::npos; }
  static int count(const std::string& prefix) {
    return int(std::count_if(recording_log().begin(), recording_log().end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  static void send(const std::vector<uint32_t>& words) {
    put_packet(kPacket, words);
    recording_log().clear();
    send_packet(kPacket);
  }
};

TEST_F(WsNwFills, FullPictureRectangleIsWidenedByTheOffsetOnEachSide) {
  send({0x60000000u, xy(0, 0), 240u << 16 | 320u});
  EXPECT_TRUE(has("draw_flat_rect " + std::to_string(kOff - 64) + " 0 448 240 0")) << drawn();
  send({0x60000000u, xy(0, 0), 240u << 16 | 319u});
  EXPECT_TRUE(has("draw_flat_rect " + std::to_string(kOff) + " 0 319 240 0")) << "one pixel short: " << drawn();
  int x = 0, w = 320;
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, 0, &w, 239), 0) << "one line short";
  EXPECT_EQ(ws_expand_fullscreen_rect(&x, 0, &w, 240), 64);
  EXPECT_EQ(x, -64);
  EXPECT_EQ(w, 448);
}

TEST_F(WsNwFills, BackdropQuadsNearBothEdgesAreStretchedAboutTheCentre) {
  gpu_ws_set_nw_backdrop(1);
  struct Case {
    const char* name;
    int x0, x1, y1;
    int want0, want1;
  };
  const Case cases[] = {
      {"within 24 of both edges", 10, 310, 100, -50, 370},
      {"starts at 30", 30, 310, 100, 30, 310},
      {"only 63 lines high", 10, 310, 63, 10, 310},
  };
  for (const Case& c : cases) {
    int32_t xs[4] = {c.x0, c.x1, c.x0, c.x1}, ys[4] = {0, 0, c.y1, c.y1};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], c.want0) << c.name;
    EXPECT_EQ(xs[1], c.want1) << c.name;
    EXPECT_EQ(xs[2], c.want0) << c.name;
  }
  gpu_ws_set_nw_backdrop(0);
  int32_t xs[4] = {10, 310, 10, 310}, ys[4] = {0, 0, 100, 100};
  ws_nw_backdrop_stretch_quad(xs, ys);
  EXPECT_EQ(xs[0], 10) << "option off";
}

TEST_F(WsNwFills, RadialMaskScalesAboutThePictureCentre) {
  put_packet(kPacket, flat_quad_edges(0, 320, 0, 240));
  gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f);
  recording_log().clear();
  send_packet(kPacket);
  // (0, 0) -> (-160, -120) and (320, 240) -> (480, 360), plus the draw offset.
  EXPECT_TRUE(has("draw_flat_triangle -60 -120 580 -120 -60 360 0")) << drawn();
  // Without the tag it is an ordinary full-picture fill.
  std::memset(g_ws_tags.radial, 0, sizeof g_ws_tags.radial);
  send(flat_quad_edges(0, 320, 0, 240));
  EXPECT_TRUE(has("draw_flat_rect 36 0 448 240 0")) << drawn();
}

TEST_F(WsNwFills, RevealEdgesFillTheMarginBesideTheQuad) {
  struct Case {
    const char* name;
    int side, x0, x1;
    std::vector<std::string> fills;
  };
  const Case cases[] = {
      {"left, quad at 0", 1, 0, 100, {"draw_flat_rect 36 10 64 40 0"}},
      {"left, quad at 8", 1, 8, 100, {}},
      {"right, quad to 320", 2, 200, 320, {"draw_flat_rect 420 10 64 40 0"}},
      {"both", 3, 0, 320, {"draw_flat_rect 36 10 64 40 0", "draw_flat_rect 420 10 64 40 0"}},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.reveal_edge, 0, sizeof g_ws_tags.reveal_edge);
    put_packet(kPacket, flat_quad_edges(c.x0, c.x1, 10, 50));
    gpu_ws_tag_reveal_edge_quad(kPacket, c.side);
    recording_log().clear();
    send_packet(kPacket);
    EXPECT_EQ(count("draw_flat_rect"), int(c.fills.size())) << c.name << ": " << drawn();
    for (const std::string& f : c.fills) EXPECT_TRUE(has(f)) << c.name << ": " << drawn();
  }
  // A textured quad stretches its first texel over the fill.
  std::memset(g_ws_tags.reveal_edge, 0, sizeof g_ws_tags.reveal_edge);
  const uint32_t uv = 0x0504u;
  put_packet(kPacket, {0x2C808080u, xy(0, 10), 0x0041u << 16 | uv, xy(100, 10), 0x0002u << 16 | uv, xy(0, 50), uv,
                       xy(100, 50), uv});
  gpu_ws_tag_reveal_edge_quad(kPacket, 1);
  recording_log().clear();
  send_packet(kPacket);
  const uint64_t packed = uint64_t(0x10) | uint64_t(1) << 16 | uint64_t(2) << 32;
  EXPECT_TRUE(has("draw_textured_rect_scaled 36 10 64 40 4 5 4 5 " + std::to_string(packed))) << drawn();
}

TEST_F(WsNwFills, ScreenMaskEdgeBarsAndBandsGetTheirFills) {
  struct Case {
    const char* name;
    int x0, x1, y0, y1;
    std::vector<std::string> fills;
  };
  const Case cases[] = {
      {"top bar", 0, 320, 0, 40, {"draw_flat_rect 36 0 64 40 0", "draw_flat_rect 420 0 64 40 0"}},
      {"bottom bar", -10, 330, 200, 240, {"draw_flat_rect 36 200 54 40 0", "draw_flat_rect 430 200 54 40 0"}},
      {"left band", 0, 40, 0, 240, {"draw_flat_rect 36 0 64 240 0"}},
      {"right band", 280, 320, 0, 240, {"draw_flat_rect 420 0 64 240 0"}},
      {"middle band", 100, 200, 0, 240, {}},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.screen_mask, 0, sizeof g_ws_tags.screen_mask);
    put_packet(kPacket, flat_quad_edges(c.x0, c.x1, c.y0, c.y1));
    gpu_ws_tag_screen_mask_quad(kPacket);
    recording_log().clear();
    send_packet(kPacket);
    EXPECT_EQ(count("draw_flat_rect"), int(c.fills.size())) << c.name << ": " << drawn();
    for (const std::string& f : c.fills) EXPECT_TRUE(has(f)) << c.name << ": " << drawn();
    // The mask keeps its own geometry.
    const std::string own =
        "draw_flat_triangle " + std::to_string(c.x0 + kOff) + " " + std::to_string(c.y0) + " ";
    EXPECT_NE(drawn().find(own), std::string::npos) << c.name << ": " << drawn();
  }
}

// Drawing area exactly one picture wide at 0, offset 0: the margins lie at
// -64..0 and 320..384.
class WsNwRects : public WsNwFills {
 protected:
  void SetUp() override {
    WsNwFills::SetUp();
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    recording_log().clear();
  }
};

TEST_F(WsNwRects, RepeatRectanglesCopyIntoBothMarginsByTheirPeriod) {
  const std::vector<uint32_t> rect = {0x64808080u, xy(0, 100), 0x0000u, 16u << 16 | 32u};
  send(rect);
  EXPECT_EQ(count("draw_textured_rect "), 1) << "period 0 (no tag): " << drawn();
  put_packet(kPacket, rect);
  gpu_ws_tag_repeat_rect(kPacket, 32);
  recording_log().clear();
  send_packet(kPacket);
  for (int x : {-64, -32, 320, 352})
    EXPECT_TRUE(has("draw_textured_rect " + std::to_string(x) + " 100 32 16 0 0 0 0 0")) << x << ": " << drawn();
  EXPECT_EQ(count("draw_textured_rect "), 5) << drawn();
  // A period that does not divide the margin clips the pieces, U advancing.
  std::memset(g_ws_tags.repeat, 0, sizeof g_ws_tags.repeat);
  gpu_ws_tag_repeat_rect(kPacket, 40);
  recording_log().clear();
  send_packet(kPacket);
  EXPECT_TRUE(has("draw_textured_rect -64 100 16 16 16 0 0 0 0")) << drawn();
  EXPECT_TRUE(has("draw_textured_rect -40 100 32 16 0 0 0 0 0")) << drawn();
  EXPECT_TRUE(has("draw_textured_rect 320 100 32 16 0 0 0 0 0")) << drawn();
  EXPECT_TRUE(has("draw_textured_rect 360 100 24 16 0 0 0 0 0")) << drawn();
}

TEST_F(WsNwRects, FeedbackRectanglesCopyTheScreenIntoTheMarginsFromTheDisplayBuffer) {
  g_gpu_display_x_history[0] = 0;
  g_gpu_display_x_count = 1;
  // 15-bit page at X 64: texture X 64 + U lies in the display span [0, 320).
  gp0({0xE1000101u});
  const std::vector<uint32_t> rect = {0x64102030u, xy(0, 20), 0x0000u, 16u << 16 | 320u};
  put_packet(kPacket, rect);
  gpu_ws_tag_feedback_rect(kPacket);
  recording_log().clear();
  send_packet(kPacket);
  EXPECT_TRUE(has("wide_feedback_rect 0 0 0 -64 20 64 16 48 32 16 0 -1")) << drawn();
  EXPECT_TRUE(has("wide_feedback_rect 0 384 0 320 20 64 16 48 32 16 0 -1")) << drawn();
  // Texture outside every display span: nothing extra.
  gp0({0xE1000106u});
  recording_log().clear();
  send_packet(kPacket);
  EXPECT_EQ(count("wide_feedback_rect"), 0) << drawn();
  WsFeedbackSpan spans[2];
  EXPECT_EQ(ws_feedback_rect_spans(10, 100, 0, 0, 320, 64, spans), 0) << "inside the area";
  ASSERT_EQ(ws_feedback_rect_spans(-5, 100, 500, 0, 320, 64, spans), 1);
  EXPECT_EQ(spans[0].x, -64);
  EXPECT_EQ(spans[0].tex_x, 500 + 5 - 64);
  EXPECT_EQ(spans[0].w, 64);
  g_gpu_display_x_count = 0;
}

TEST_F(WsNwFills, TilingAbandonsARectangleNeedingMoreThan128Copies) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gp0({0xE5000000u});
  struct Case {
    int strip;
    int copies;
  };
  // The unsquashed span at 16:9 around anchor 160 runs from -53 to 373.
  for (const Case& c : {Case{64, 7}, Case{2, 0}}) {
    std::memset(g_ws_tags.tags, 0, sizeof g_ws_tags.tags);
    put_packet(kPacket, {0x64808080u, xy(0, 100), 0x0000u, 16u << 16 | 16u});
    gpu_ws_tag_tiled_strip(kPacket, 160, c.strip, c.strip);
    recording_log().clear();
    send_packet(kPacket);
    EXPECT_EQ(count("draw_textured_rect"), c.copies) << "strip " << c.strip << ": " << drawn();
  }
}

}  // namespace
