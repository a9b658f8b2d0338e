// UI prepass over ordering tables built in guest RAM: when it runs, which
// items of the last slot it keeps, how it groups and anchors them, the
// checks during the transfer and at draw time, the node rank and the
// debug dump.
#include "ws_test_util.h"

using namespace wstest;

namespace {

std::vector<uint32_t> green_rect(int x, int y, int w, int h) {
  return {0x6000FF00u, xy(x, y), uint32_t(h) << 16 | uint32_t(w)};
}

WsUiCompact ui(uint32_t key, int32_t x, int32_t w, int32_t y, int32_t h) { return {key, x, w, y, h, 0, 0}; }

class WsPrepass : public WsTest {
 protected:
  void widen(bool squash = true) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(squash ? 1 : 0);
  }
  static nlohmann::json items() { return groups()["items"]; }
};

TEST_F(WsPrepass, RunsOnlyInWidenModeWithTheOption) {
  struct Case {
    const char* name;
    int mode, num, den;
    bool option;
    size_t items;
  };
  const Case cases[] = {
      {"widen 16:9 with auto-UI", 1, 16, 9, true, 3},
      {"widescreen off", 0, 16, 9, true, 0},
      {"native-wide", 2, 16, 9, true, 0},
      {"widen without auto-UI", 1, 16, 9, false, 0},
      {"widen at 4:3", 1, 4, 3, true, 0},
  };
  for (const Case& c : cases) {
    OrderingTable ot(kOt, 8, kPackets);
    ot.add(3, {0x20FF0000u, xy(0, 0), xy(40, 0), xy(0, 40)});
    for (int i = 0; i < 3; ++i) ot.add(0, icon(20 + 40 * i, 200));
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    gpu_ws_set_auto_ui_squash(c.option ? 1 : 0);
    gpu_ws_prepass_linked_list(ot.head());
    EXPECT_EQ(items().size(), c.items) << c.name;
  }
}

TEST_F(WsPrepass, LastSlotKeepsIconsAndDropsAFullWidthRectangle) {
  widen();
  OrderingTable ot(kOt, 8, kPackets);
  ot.add(5, {0x20FF0000u, xy(0, 0), xy(40, 0), xy(0, 40)});  // world, earlier slot
  ot.add(0, green_rect(0, 200, 320, 20));
  std::vector<uint32_t> icons;
  for (int i = 0; i < 3; ++i) icons.push_back(ot.add(0, icon(20 + 120 * i, 202)));
  gpu_ws_prepass_linked_list(ot.head());
  const nlohmann::json g = groups();
  ASSERT_EQ(g["n"], 3);
  EXPECT_EQ(g["rank"], 7) << "slot 0 is walked last";
  EXPECT_EQ(g["rejected"]["too_big"], 1);
  EXPECT_EQ(g["rejected"]["rank"], 1) << "the world triangle of slot 5";
  std::vector<int> xs;
  for (const auto& it : g["items"]) {
    EXPECT_EQ(it["w"], 16);
    EXPECT_EQ(it["op"], "7c");
    xs.push_back(it["x"]);
  }
  EXPECT_EQ(xs, (std::vector<int>{260, 140, 20})) << "walk order: last linked first";
  EXPECT_EQ(g["items"][0]["src"], "00021048") << "key of the command, after the header";
  EXPECT_EQ(g["items"][0]["anchor"], 320);
  EXPECT_EQ(g["items"][2]["anchor"], 0);
}

TEST_F(WsPrepass, SameClutRectanglesOfOneBandJoinWithinTheGap) {
  widen();
  struct Case {
    int gap;
    uint32_t other_clut;
    bool joined;
  };
  const Case cases[] = {{20, 0x1234, true}, {24, 0x1234, true}, {30, 0x1234, false}, {20, 0x4321, false}};
  for (const Case& c : cases) {
    OrderingTable ot(kOt, 4, kPackets);
    ot.add(0, icon(20, 96));  // centre 104
    ot.add(0, icon(250, 30, 0x0777));
    ot.add(0, icon(36 + c.gap, 110, c.other_clut));  // centre 118: the same 24-pixel band
    gpu_ws_prepass_linked_list(ot.head());
    const nlohmann::json it = items();
    ASSERT_EQ(it.size(), 3u);
    EXPECT_EQ(it[0]["root"] == it[2]["root"], c.joined) << "gap " << c.gap;
    EXPECT_NE(it[0]["root"], it[1]["root"]);
    EXPECT_EQ(it[0]["key"] == it[2]["key"], c.other_clut == 0x1234);
  }
}

TEST_F(WsPrepass, GroupingRulesAndAnchors) {
  struct Case {
    const char* name;
    std::vector<WsUiCompact> items;  // key, x, w, y, h
    std::vector<int> groups, anchors;
    bool in_place = false;
  };
  const Case cases[] = {
      {"same key, gap 20, not neighbours",
       {ui(7, 20, 16, 0, 8), ui(9, 200, 8, 100, 8), ui(7, 56, 16, 40, 8)}, {0, 1, 0}, {0, 160, 0}},
      {"same key, gap 30", {ui(7, 20, 16, 0, 8), ui(9, 200, 8, 100, 8), ui(7, 66, 16, 40, 8)}, {0, 1, 2}, {0, 160, 0}},
      {"neighbours, gaps 24 and 4", {ui(1, 20, 16, 0, 8), ui(2, 60, 16, 12, 8)}, {0, 0}, {0, 0}},
      {"neighbours, gap 25", {ui(1, 20, 16, 0, 8), ui(2, 61, 16, 12, 8)}, {0, 1}, {0, 0}},
      {"neighbours, vertical gap 5", {ui(1, 20, 16, 0, 8), ui(2, 40, 16, 13, 8)}, {0, 1}, {0, 0}},
      {"overlapping columns, vertical gap 4", {ui(1, 20, 16, 0, 8), ui(3, 90, 4, 0, 4), ui(2, 30, 16, 12, 8)},
       {0, 1, 0}, {0, 0, 0}},
      {"touching columns do not overlap", {ui(1, 20, 16, 0, 8), ui(3, 90, 4, 0, 4), ui(2, 36, 16, 12, 8)},
       {0, 1, 2}, {0, 0, 0}},
      {"centres 100, 160, 250", {ui(1, 92, 16, 0, 8), ui(2, 152, 16, 50, 8), ui(3, 242, 16, 100, 8)}, {0, 1, 2},
       {0, 160, 320}},
      {"in place", {ui(1, 92, 16, 0, 8), ui(2, 152, 16, 50, 8), ui(3, 242, 16, 100, 8)}, {0, 1, 2}, {100, 160, 250},
       true},
  };
  for (const Case& c : cases) {
    std::vector<WsUiCompact> v = c.items;
    for (size_t i = 0; i < v.size(); ++i) v[i].group = int32_t(i);
    ws_ui_group_assign(v.data(), int(v.size()), 320, 0, c.in_place ? 1 : 0);
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i].group, c.groups[i]) << c.name << ", item " << i;
      EXPECT_EQ(v[i].anchor, c.anchors[i]) << c.name << ", item " << i;
    }
  }
  EXPECT_EQ(ws_ui_anchor_for_bounds(92, 16, 320), 0);
  EXPECT_EQ(ws_ui_anchor_for_bounds(152, 16, 320), 160);
  EXPECT_EQ(ws_ui_anchor_for_bounds(242, 16, 320), 320);
}

TEST_F(WsPrepass, ThirtyTwoItemsAreDense) {
  widen();
  for (int n : {31, 32}) {
    OrderingTable ot(kOt, 4, kPackets);
    for (int i = 0; i < n; ++i) ot.add(0, icon(8 + (i % 8) * 38, 8 + (i / 8) * 50, uint32_t(i)));
    gpu_ws_prepass_linked_list(ot.head());
    const nlohmann::json g = groups();
    ASSERT_EQ(g["n"], n);
    EXPECT_EQ(g["dense"], n == 32 ? 1 : 0);
    if (n != 32) continue;
    for (const auto& it : g["items"]) EXPECT_EQ(it["anchor"], 160);
  }
}

TEST_F(WsPrepass, WalkWrapsAtTheEndOfRamAsTheDmaDoes) {
  widen();
  const uint32_t end = g_psx_ram_size;
  // Empty node, then a three-word node whose last two words wrap to 0 and 4.
  put_packet(0x100, {}, end - 8);
  put_word(end - 8, 3u << 24 | 0xFFFFFFu);
  put_word(end - 4, 0x7C808080u);
  put_word(0, xy(40, 200));
  put_word(4, 0x1234u << 16);
  gpu_ws_prepass_linked_list(0x100);
  const nlohmann::json g = groups();
  ASSERT_EQ(g["n"], 1);
  EXPECT_EQ(g["items"][0]["x"], 40);
  EXPECT_EQ(g["items"][0]["y"], 200);
  gpu_ws_validate_linked_list_header(end - 8, get_word(end - 8));
  gpu_ws_validate_linked_list_node(end - 8, 3);
  EXPECT_EQ(groups()["n"], 1) << "the transfer reads the same wrapped words";
}

TEST_F(WsPrepass, ChangesDuringTheTransferDiscardThePrepass) {
  widen();
  struct Case {
    const char* name;
    int reason;
  };
  const Case cases[] = {{"node word changed", 4}, {"unknown header", 2}, {"header changed", 3},
                        {"word count changed", 4}, {"nothing changed", -1}};
  for (const Case& c : cases) {
    OrderingTable ot(kOt, 4, kPackets);
    ot.add(0, icon(20, 200));
    const uint32_t a = ot.add(0, icon(60, 200));
    gpu_ws_prepass_linked_list(ot.head());
    ASSERT_EQ(groups()["n"], 2);
    const uint32_t header = get_word(a);
    const std::string before = groups()["stale_why"].dump();
    uint32_t key = psx_gpu_packet_key(a);
    switch (c.reason) {
      case 2:
        gpu_ws_validate_linked_list_header(a + 0x40, header);
        key = psx_gpu_packet_key(a + 0x40);
        break;
      case 3: gpu_ws_validate_linked_list_header(a, header ^ 1u); break;
      default:
        if (std::string(c.name) == "word count changed") {
          gpu_ws_validate_linked_list_node(a, 2);
        } else {
          if (c.reason == 4) put_word(a + 8, get_word(a + 8) + 1);
          gpu_ws_validate_linked_list_header(a, header);
          gpu_ws_validate_linked_list_node(a, 3);
        }
    }
    const nlohmann::json g = groups();
    if (c.reason < 0) {
      EXPECT_EQ(g["n"], 2) << c.name;
      EXPECT_EQ(g["stale_why"].dump(), before) << c.name;
      continue;
    }
    EXPECT_EQ(g["n"], 0) << c.name;
    EXPECT_EQ(g["rank"], -1) << c.name;
    EXPECT_EQ(g["stale_why"][c.reason], nlohmann::json::parse(before)[c.reason].get<int>() + 1) << c.name;
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", key);
    EXPECT_EQ(g["stale_addr"], addr) << c.name;
  }
}

TEST_F(WsPrepass, ChangedWordsAtDrawTimeEmptyTheItems) {
  widen();
  struct Case {
    const char* name;
    std::vector<uint32_t> words, drawn;
    int reason;
  };
  const Case cases[] = {
      {"one byte of the colour", icon(280, 200), {0x7C808081u, xy(280, 200), 0x1234u << 16}, 1},
      {"a command of another length", {0x64808080u, xy(280, 200), 0x1234u << 16, xy(16, 16)}, icon(280, 200), 0},
  };
  for (const Case& c : cases) {
    OrderingTable ot(kOt, 4, kPackets);
    const uint32_t a = ot.add(0, c.words);
    gpu_ws_prepass_linked_list(ot.head());
    ASSERT_EQ(groups()["n"], 1) << c.name;
    const int before = groups()["stale_why"][c.reason];
    put_packet(a, c.drawn, get_word(a));
    recording_log().clear();
    send_packet(a);
    const nlohmann::json g = groups();
    EXPECT_EQ(g["n"], 0) << c.name;
    EXPECT_EQ(g["stale_why"][c.reason], before + 1) << c.name;
    EXPECT_NE(recording_log_text().find("draw_textured_rect 280 200 16 16 "), std::string::npos)
        << c.name << ", drawn unsquashed: " << recording_log_text();
  }
}

TEST_F(WsPrepass, NodeRankCountsEmptyNodes) {
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
  gpu_ws_begin_linked_list(0x100);
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
  gpu_set_gp0_linked_list_node(0x100, 0);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 0);
  gpu_set_gp0_linked_list_node(0x200, 5);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 0);
  gpu_set_gp0_linked_list_node(0x300, 0);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 1);
  gpu_ws_end_linked_list();
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
  gpu_ws_restore_linked_list_rank(7);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 7);
  gpu_ws_begin_linked_list(0x100);
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
}

TEST_F(WsPrepass, GroupsDumpNeverWritesPastTheBuffer) {
  widen();
  OrderingTable ot(kOt, 4, kPackets);
  ot.add(2, {0x20FF0000u, xy(0, 0), xy(40, 0), xy(0, 40)});
  for (int i = 0; i < 6; ++i) ot.add(0, icon(10 + 50 * i, 200, uint32_t(i)));
  gpu_ws_prepass_linked_list(ot.head());
  static char full[1 << 16];
  const int n = psx_ws_ui_groups_json(full, sizeof full);
  ASSERT_GT(n, 0);
  const nlohmann::json g = groups();
  ASSERT_FALSE(g.is_discarded()) << full;
  EXPECT_EQ(g["join_gap"], 24);
  EXPECT_EQ(g["rank_dropped"].size(), 1u);
  EXPECT_EQ(g["rank_dropped"][0]["op"], "20");
  EXPECT_EQ(g["items"][0]["family"], 2);
  EXPECT_EQ(g["items"][0]["band"], 208 / 24);
  for (int size = 0; size <= n + 4; ++size) {
    std::vector<char> buf(size_t(size) + 64, '\x5A');
    const int got = psx_ws_ui_groups_json(buf.data(), size);
    EXPECT_LE(got, std::max(size - 1, 0)) << size;
    for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << "size " << size;
    if (size > 0) {
      EXPECT_EQ(buf[size_t(got)], '\0') << size;
    }
  }
}

}  // namespace
