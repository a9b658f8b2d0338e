// HUD anchoring and auto-UI transforms as the rectangle and polygon
// handlers apply them: tagged HUD elements squashed around their anchors in
// widen mode, auto-UI items around their group anchors (also with the
// proportional size), full-screen quads left alone, and HUD elements moved
// to the native-wide corners.
#include <cmath>
#include <functional>

#include "ws_test_util.h"

using namespace wstest;

namespace {

std::vector<uint32_t> flat_rect(int x, int y, int w, int h) {
  return {0x60000000u, xy(x, y), uint32_t(h) << 16 | uint32_t(w)};
}

class WsHud : public WsTest {
 protected:
  static std::string drawn() { return recording_log_text(); }
  static bool has(const std::string& line) { return (drawn() + "\n").find(line) != std::string::npos; }
};

TEST_F(WsHud, TaggedHudElementsSquashAroundTheirAnchorInWidenMode) {
  EXPECT_EQ(ws_squash_around(20, 0), 20) << "1:1 before configuration";
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(ws_squash_around(300, 320), 305);
  EXPECT_EQ(ws_squash_around(20, 0), 15);
  EXPECT_EQ(ws_squash_around(290, 320), 297) << "-22.5 rounds away from zero";
  struct Case {
    const char* name;
    int x, anchor;
    bool projected;
    const char* line;
  };
  const Case cases[] = {
      {"right edge", 300, 1, false, "draw_flat_rect 305 10 12 16 0\n"},
      {"left edge", 20, -1, false, "draw_flat_rect 15 10 12 16 0\n"},
      {"centre", 150, 0, false, "draw_flat_rect 152 10 12 16 0\n"},
      {"projected right edge keeps its width", 300, 1, true, "draw_flat_rect 340 10 16 16 0\n"},
  };
  for (const Case& c : cases) {
    put_packet(0x1000, flat_rect(c.x, 10, 16, 16));
    if (c.projected) gpu_ws_tag_hud_prim_projected(0x1000, c.anchor);
    else gpu_ws_tag_hud_prim(0x1000, c.anchor);
    recording_log().clear();
    send_packet(0x1000);
    EXPECT_TRUE(has(c.line)) << c.name << ": " << drawn();
  }
}

// With the HUD option, an untagged variable-size sprite is squashed around
// its third of the screen exactly as a fixed-size one; without it neither is.
TEST_F(WsHud, HudOptionSquashesVariableAndFixedSpritesAlike) {
  const std::vector<uint32_t> fixed = icon(300, 10);
  const std::vector<uint32_t> variable = {0x64808080u, xy(300, 10), 0x1234u << 16, 16u << 16 | 16u};
  for (int option : {1, 0}) {
    gpu_ws_configure(16, 9, 0, option, 1);
    std::string lines[2];
    for (int k = 0; k < 2; ++k) {
      put_packet(0x1000, k == 0 ? fixed : variable);
      recording_log().clear();
      send_packet(0x1000);
      const std::string text = drawn();
      const size_t at = text.find("draw_");
      ASSERT_NE(at, std::string::npos) << text;
      lines[k] = text.substr(at, text.find('\n', at) - at);
    }
    EXPECT_EQ(lines[0], lines[1]) << "option " << option;
    EXPECT_EQ(lines[1].find(" 300 10 ") == std::string::npos, option == 1) << lines[1];
  }
}

TEST_F(WsHud, ProportionalSize) {
  struct Case {
    int num, den, mode;
    bool proportional;
    double size;
  };
  const Case cases[] = {
      {16, 9, 1, true, 1.0}, {21, 9, 1, true, 0.8728715609439696}, {21, 9, 1, false, 1.0}, {21, 9, 2, true, 1.0},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    gpu_ws_set_auto_ui_proportional(c.proportional ? 1 : 0);
    if (c.size == 1.0) {
      EXPECT_EQ(ws_auto_ui_size(), 1.0) << c.num << ":" << c.den;
    } else {
      EXPECT_NEAR(ws_auto_ui_size(), c.size, 1e-12);
    }
  }
}

TEST_F(WsHud, AutoUiItemsKeepTheirSizeAroundTheGroupAnchor) {
  struct Case {
    const char* name;
    int num, den;
    bool proportional;
    const char* line;
  };
  const Case cases[] = {
      {"16:9", 16, 9, false, "draw_textured_rect_scaled 290 200 12 16 "},
      // Size 0.873: X and Y shrink toward the anchor (320, 216).
      {"21:9 proportional", 21, 9, true, "draw_textured_rect_scaled 300 202 8 14 "},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, 1);
    gpu_ws_set_auto_ui_proportional(c.proportional ? 1 : 0);
    gpu_ws_set_auto_ui_squash(1);
    OrderingTable ot(kOt, 4, kPackets);
    const uint32_t a = ot.add(0, icon(280, 200));
    gpu_ws_prepass_linked_list(ot.head());
    recording_log().clear();
    send_packet(a);
    EXPECT_TRUE(has(c.line)) << c.name << ": " << drawn();
  }
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.auto_ui.ot_rank, 3);
  EXPECT_GE(d.auto_ui.transforms, 2);
}

TEST_F(WsHud, FullScreenQuadOfTheHudSlotIsNeverSquashed) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  OrderingTable ot(kOt, 4, kPackets);
  const uint32_t quad = ot.add(0, {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
  const uint32_t small = ot.add(0, {0x28000000u, xy(290, 200), xy(306, 200), xy(290, 216), xy(306, 216)});
  gpu_ws_prepass_linked_list(ot.head());
  ASSERT_EQ(groups()["n"], 1);
  recording_log().clear();
  send_packet(small);
  send_packet(quad);
  EXPECT_TRUE(has("draw_flat_triangle 297 200 309 200 297 216 0\n")) << drawn();
  EXPECT_TRUE(has("draw_flat_rect 0 0 320 240 0\n") || has("draw_flat_triangle 0 0 320 0 0 240 0\n")) << drawn();
}

TEST_F(WsHud, NativeWideCornersMoveHudElementsOutward) {
  gpu_ws_configure(28, 15, 0, 0, 2);
  ASSERT_EQ(ws_nw_configured_offset(), 64);
  gp0({0xE5000064u});  // draw offset X 100 keeps the moved elements in the area
  struct Case {
    int x;
    bool corners;
    int drawn;
  };
  const Case cases[] = {{10, true, -54}, {150, true, 150}, {300, true, 364}, {10, false, 10}, {300, false, 300}};
  for (const Case& c : cases) {
    gpu_ws_set_nw_hud_corners(c.corners ? 1 : 0);
    put_packet(0x1000, flat_rect(c.x, 10, 16, 16));
    recording_log().clear();
    send_packet(0x1000);
    EXPECT_TRUE(has("draw_flat_rect " + std::to_string(c.drawn + 100) + " 10 16 16 0\n"))
        << c.x << (c.corners ? " with corners: " : ": ") << drawn();
    EXPECT_EQ(ws_nw_hud_shift(c.x, 16), c.corners ? c.drawn - c.x : 0);
  }
  // An explicit anchor shifts whatever the position.
  gpu_ws_set_nw_hud_corners(0);
  put_packet(0x1000, flat_rect(150, 10, 16, 16));
  gpu_ws_tag_hud_prim(0x1000, -1);
  recording_log().clear();
  send_packet(0x1000);
  EXPECT_TRUE(has("draw_flat_rect 186 10 16 16 0\n")) << drawn();
}

TEST_F(WsHud, ScreenTagsSquashOrStretchTheirQuadWhileTheWordsMatch) {
  const std::vector<uint32_t> quad = {0x28000000u, xy(100, 10), xy(200, 10), xy(100, 30), xy(200, 30)};
  struct Case {
    const char* name;
    int mode;
    std::function<void()> tag;
    bool change_words;
    const char* line;
    bool tagged;
  };
  const Case cases[] = {
      {"around its anchor", 1, [] { gpu_ws_tag_screen_prim(0x1000, 160); }, false,
       "draw_flat_triangle 115 10 190 10 115 30 0\n", true},
      {"stretched range 100-200 onto 0-320", 1, [] { gpu_ws_tag_stretched_prim(0x1000, 100, 200, 0, 320); }, false,
       "draw_flat_triangle 75 10 230 10 75 30 0\n", true},
      {"empty range is refused", 1, [] { gpu_ws_tag_stretched_prim(0x1000, 200, 200, 0, 320); }, false,
       "draw_flat_triangle 100 10 200 10 100 30 0\n", false},
      {"strip wider than the total is refused", 1, [] { gpu_ws_tag_tiled_strip(0x1000, 160, 8, 16); }, false,
       "draw_flat_triangle 100 10 200 10 100 30 0\n", false},
      {"words changed since tagging", 1, [] { gpu_ws_tag_screen_prim(0x1000, 160); }, true,
       "draw_flat_triangle 100 10 200 10 100 30 1\n", false},
      {"native-wide does not squash", 2, [] { gpu_ws_tag_screen_prim(0x1000, 160); }, false,
       "draw_flat_triangle 100 10 200 10 100 30 0\n", false},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.tags, 0, sizeof g_ws_tags.tags);
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    put_packet(0x1000, quad);
    c.tag();
    if (c.change_words) put_word(0x1004, 0x28000008u);
    recording_log().clear();
    send_packet(0x1000);
    EXPECT_TRUE(has(c.line)) << c.name << ": " << drawn();
    EXPECT_EQ(psx_ws_prim_is_tagged(), c.tagged ? 1 : 0) << c.name;
  }
}

}  // namespace
