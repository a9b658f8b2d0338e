// Primitive tags driven through packets in guest RAM: age and guard of HUD
// tags, slot probing, the taggers' argument and packet checks, GTE stamps,
// the backdrop phase, sprite tags and what the GPU reset frees.
#include "ws_test_util.h"

#include "gpu/gte_enhance.h"
#include "gte_test_util.h"

using namespace wstest;

namespace {

std::vector<uint32_t> flat_quad(int x, int y, int w, int h, uint32_t colour = 0x00FF00u) {
  return {0x28000000u | colour, xy(x, y), xy(x + w, y), xy(x, y + h), xy(x + w, y + h)};
}

class WsTags : public WsTest {
 protected:
  static int lookup(uint32_t header, uint32_t frame, int* side = nullptr) {
    const uint32_t* words = nullptr;
    const uint32_t n = ws_current_words(&words);
    int s = 0, p = 0;
    const int r = ws_hud_anchor_lookup_result_ex(g_ws_tags.hud, psx_gpu_packet_key(header + 4u), n, frame, &s, &p);
    if (side) *side = s;
    return r;
  }
  static int in_use(const WsAnchorTag* table) {
    int n = 0;
    for (uint32_t i = 0; i < kWsTagSlots; ++i) n += table[i].in_use;
    return n;
  }
};

TEST_F(WsTags, HudTagHoldsThreeFramesWhileItsWordsStay) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_packet(kPacket, flat_quad(300, 20, 16, 16));
  gpu_ws_tag_hud_prim(kPacket, 1);
  struct Case {
    int32_t age;
    int result;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, -1}, {40, -1}, {-1, -1}};
  for (const Case& c : cases) {
    s_frame_count = uint64_t(1000 + c.age);
    send_packet(kPacket);
    int side = 0;
    EXPECT_EQ(lookup(kPacket, uint32_t(s_frame_count), &side), c.result) << "age " << c.age;
    if (c.result == 1) {
      EXPECT_EQ(side, 1);
    }
  }

  // One byte of the colour changed: same key, other words.
  s_frame_count = 1001;
  put_word(kPacket + 4, get_word(kPacket + 4) ^ 0x100u);
  send_packet(kPacket);
  EXPECT_EQ(lookup(kPacket, 1001), -2);

  // The draw-time lookup counts what it finds (the draws count too, so
  // only the difference across each lookup is compared).
  auto counted = [](uint32_t frame, int want) {
    GpuWsTagStats before{}, after{};
    gpu_ws_get_tag_stats(&before, nullptr);
    s_frame_count = frame;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), want == 1 ? 1 : 0);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.hit - before.hit, want == 1 ? 1u : 0u) << want;
    EXPECT_EQ(after.stale - before.stale, want == -1 ? 1u : 0u) << want;
    EXPECT_EQ(after.guard_mismatch - before.guard_mismatch, want == -2 ? 1u : 0u) << want;
    return after;
  };
  counted(1001, -2);
  put_word(kPacket + 4, get_word(kPacket + 4) ^ 0x100u);
  send_packet(kPacket);
  EXPECT_EQ(counted(1001, 1).last_hit_frame, 1001u);
  const GpuWsTagStats hud = counted(1003, -1);
  EXPECT_EQ(hud.last_tag_frame, 1000u);
  EXPECT_EQ(hud.tag_calls, 1u);
}

TEST_F(WsTags, GuardHashIsFnv1aOverTheWordBytesAndTheCount) {
  EXPECT_EQ(ws_guard_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
  const uint32_t one[] = {0x28000000u};
  EXPECT_EQ(ws_guard_hash(one, 1), 0x74ED24C4C60D165Eull);
  const uint32_t three[] = {0x60FF0000u, 0x00100020u, 0x00100010u};
  const WsGuard g = ws_prepass_packet_guard(three, 3);
  EXPECT_EQ(g.count, 3u);
  EXPECT_EQ(g.hash, 0xC5804DABAE59E0B5ull);
}

TEST_F(WsTags, NinthKeyOfOneHomeSlotReplacesTheLastStaleProbeOrHome) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  // Command addresses 0x4000 apart share home slot 0.
  auto header = [](int i) { return 0x10000u + uint32_t(i) * 0x4000u - 4u; };
  for (int i = 0; i < 9; ++i) put_packet(header(i), flat_quad(i, 0, 4, 4));
  struct Case {
    const char* name;
    std::vector<int> stale;  // which of the first eight were tagged 3 frames earlier
    int slot;                // where the ninth lands
  };
  const Case cases[] = {
      {"all fresh: home", {}, 0},
      {"probes 2 and 5 stale: the last of them", {2, 5}, 5},
      {"probe 1 stale", {1}, 1},
      {"probe 7 stale", {3, 7}, 7},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.hud, 0, sizeof g_ws_tags.hud);
    for (int i = 0; i < 8; ++i) {
      const bool stale = std::find(c.stale.begin(), c.stale.end(), i) != c.stale.end();
      s_frame_count = stale ? 997 : 1000;
      gpu_ws_tag_hud_prim(header(i), 1);
    }
    s_frame_count = 1000;
    gpu_ws_tag_hud_prim(header(8), -1);
    for (int k = 0; k < 8; ++k) {
      const uint32_t want = psx_gpu_packet_key(header(k == c.slot ? 8 : k) + 4u);
      EXPECT_EQ(g_ws_tags.hud[k].key, want) << c.name << ", slot " << k;
    }
    EXPECT_EQ(g_ws_tags.hud[c.slot].value, 0xFF) << c.name;
  }
}

TEST_F(WsTags, TaggerArgumentsAndCommands) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const std::vector<uint32_t> tex_quad_equal = {0x2C808080u, xy(0, 0),  0x00000505u, xy(8, 0), 0x00000505u,
                                                xy(0, 8),    0x0505u,   xy(8, 8),    0x0505u};
  std::vector<uint32_t> tex_quad_other = tex_quad_equal;
  tex_quad_other[6] = 0x0506u;
  struct Edge {
    const char* name;
    std::vector<uint32_t> words;
    int side;
    int stored;  // -1: nothing
  };
  const Edge edges[] = {
      {"left", flat_quad(0, 0, 8, 8), 1, 0xFF},
      {"right", flat_quad(0, 0, 8, 8), 2, 1},
      {"both stores none", flat_quad(0, 0, 8, 8), 3, 0},
      {"side 0 ignored", flat_quad(0, 0, 8, 8), 0, -1},
      {"side 4 is side 0", flat_quad(0, 0, 8, 8), 4, -1},
      {"textured quad with one texel", tex_quad_equal, 2, 1},
      {"textured quad with two texels", tex_quad_other, 2, -1},
  };
  for (const Edge& c : edges) {
    std::memset(g_ws_tags.reveal_edge, 0, sizeof g_ws_tags.reveal_edge);
    put_packet(kPacket, c.words);
    gpu_ws_tag_reveal_edge_quad(kPacket, c.side);
    const WsAnchorTag& e = g_ws_tags.reveal_edge[(psx_gpu_packet_key(kPacket + 4) >> 2) & 0xFFF];
    EXPECT_EQ(e.in_use ? int(e.value) : -1, c.stored) << c.name;
  }

  struct Repeat {
    const char* name;
    int u, width, count;
    bool stored;
  };
  const Repeat repeats[] = {
      {"u + width beyond 256", 100, 200, 2, false}, {"u + width 256", 100, 156, 2, true},
      {"width 0", 0, 0, 2, false},                   {"count 0", 0, 16, 0, false},
      {"count 4097", 0, 16, 4097, false},            {"count 4096", 0, 16, 4096, true},
  };
  for (const Repeat& c : repeats) {
    std::memset(g_ws_tags.repeat, 0, sizeof g_ws_tags.repeat);
    put_packet(kPacket, {0x64808080u, xy(0, 0), uint32_t(c.u), uint32_t(16) << 16 | uint32_t(c.width)});
    gpu_ws_tag_repeat_rect(kPacket, c.count);
    const WsSmallTag& e = g_ws_tags.repeat[(psx_gpu_packet_key(kPacket + 4) >> 2) & 0xFF];
    EXPECT_EQ(e.in_use == 1, c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(e.value, c.count) << c.name;
    }
  }
}

TEST_F(WsTags, PacketsThatCannotBeReadLeaveNoTag) {
  put_packet(kPacket, flat_quad(0, 0, 8, 8));
  put_packet(0x2000, {0x01000000u, 0, 0, 0, 0});
  put_packet(g_psx_ram_size - 12, flat_quad(0, 0, 8, 8));  // runs past the end of RAM
  put_packet(0x3000, {0x2A000000u, xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});  // translucent
  put_packet(0x3100, {0x40000000u, xy(0, 0), xy(8, 8)});                     // line
  struct Case {
    const char* name;
    int mode;
    uint32_t header;
    bool hud, background;  // stored
  };
  const Case cases[] = {
      {"opaque quad in native-wide", 2, kPacket, true, true},
      {"widescreen off", 0, kPacket, false, false},
      {"widen mode: HUD only", 1, kPacket, true, false},
      {"misaligned header", 2, kPacket + 2, false, false},
      {"outside RAM and the arena", 2, 0x00A00000u, false, false},
      {"command past the end of RAM", 2, g_psx_ram_size - 12, false, false},
      {"not a drawing command", 2, 0x2000, false, false},
      {"translucent polygon: HUD only", 2, 0x3000, true, false},
      {"line: HUD only", 2, 0x3100, true, false},
  };
  for (const Case& c : cases) {
    std::memset(&g_ws_tags, 0, sizeof g_ws_tags);
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    gpu_ws_tag_hud_prim(c.header, 1);
    gpu_ws_tag_background_prim(c.header);
    EXPECT_EQ(in_use(g_ws_tags.hud), c.hud ? 1 : 0) << c.name;
    EXPECT_EQ(in_use(g_ws_tags.background), c.background ? 1 : 0) << c.name;
    EXPECT_EQ(g_ws_tags.hud_stats.tag_calls, 1u) << c.name;
    EXPECT_EQ(g_ws_tags.hud_stats.tag_rejected, c.hud ? 0u : 1u) << c.name;
    EXPECT_EQ(g_ws_tags.bg_stats.tag_rejected, c.background ? 0u : 1u) << c.name;
    EXPECT_EQ(g_ws_tags.bg_tagged, c.background ? 1 : 0) << c.name;
  }
}

TEST_F(WsTags, GteStampsAreRecentForNineFramesAcrossTheWrap) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_sxy_tracking(1);
  struct Case {
    uint64_t stamped, asked;
    bool recent;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1000, 1008, true},     {1000, 1009, false},  {1000, 1000 + 32768, true},
      {0x7FFE, 0x8006, true}, {0x7FFE, 0x8007, false}, {0xFFFFFFFEull, 0x100000004ull, true},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.gte_sxy, 0, sizeof g_ws_tags.gte_sxy);
    s_frame_count = c.stamped;
    gpu_ws_note_gte_sxy(-40, 300);
    s_frame_count = c.asked;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-40, 300), c.recent ? 1 : 0) << c.stamped << " -> " << c.asked;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-39, 300), 0);
  }
  // The index wraps: y + 256 and x + 512 are taken modulo the table.
  s_frame_count = 50;
  gpu_ws_note_gte_sxy(1000, 700);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(1000 - 1024, 700 - 512), 1);
  gpu_ws_set_gte_sxy_tracking(0);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(1000, 700), 0);
  gpu_ws_note_gte_sxy(1, 1);
  gpu_ws_set_gte_sxy_tracking(1);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(1, 1), 0) << "not stamped while tracking was off";
}

// A projected vertex reaches each listener that is on by itself: the
// perspective transform skips its notes only while none of them listens.
TEST_F(WsTags, EachVertexListenerHearsAProjectionAlone) {
  using namespace gte_test;
  gpu_ws_configure(16, 9, 0, 0, 1);
  struct Case {
    const char* name;
    void (*on)();
    bool (*heard)();
    void (*off)();
  };
  const Case cases[] = {
      {"widescreen tagging", [] { gpu_ws_set_gte_sxy_tracking(1); },
       [] { return gpu_ws_gte_sxy_recent(100, 50) == 1; }, [] { gpu_ws_set_gte_sxy_tracking(0); }},
      {"dome probe", [] { gte_dome_probe(1, 1); },
       [] {
         uint32_t maximum = 0;
         return gte_dome_probe_dump(nullptr, nullptr, &maximum, 1) == 1 && maximum == 1000;
       },
       [] { gte_dome_probe(0, 4000); }},
      {"post-effect record", [] { gte_postfx_projection_enable(1); },
       [] {
         GtePostfxProjection p{};
         return gte_postfx_projection_read(&p) == 1 && p.h == 1000 && p.ofx == 7;
       },
       [] { gte_postfx_projection_enable(0); }},
  };
  for (const Case& c : cases) {
    c.on();
    RegFile f;
    for (auto [reg, value] : {std::pair<uint32_t, uint32_t>{RT11RT12, 0x1000}, {RT22RT23, 0x1000}, {RT33, 0x1000},
                              {VXY0, pair(100, 50)}, {VZ0, 1000}, {H, 1000}, {OFX, 7}})
      put(f, reg, value);
    gte_regs_execute(f.regs(), 0x01 | kSf, GteCaller{nullptr, 0, 0});
    EXPECT_EQ(get(f, SXY2), pair(100, 50)) << c.name;
    EXPECT_TRUE(c.heard()) << c.name;
    c.off();
  }
}

TEST_F(WsTags, ARenderPassLeavesTheStampsAndTablesAsTheFrameHadThem) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_sxy_tracking(1);
  std::memset(g_ws_tags.gte_sxy, 0, sizeof g_ws_tags.gte_sxy);
  s_frame_count = 100;
  gpu_ws_note_gte_sxy(5, 5);
  const int32_t tagged = g_ws_tags.bg_tagged;
  for (int pass = 0; pass < 2; ++pass) {
    ws_pass_presentation_save();
    s_frame_count = 200 + pass;
    gpu_ws_note_gte_sxy(5, 5);  // stamped twice: the older value comes back
    gpu_ws_note_gte_sxy(5, 5);
    gpu_ws_note_gte_sxy(-7, 9);
    g_ws_tags.bg_tagged = tagged + 5;
    ws_pass_presentation_restore();
    s_frame_count = 100;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(5, 5), 1) << pass;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-7, 9), 0) << pass;
    EXPECT_EQ(g_ws_tags.bg_tagged, tagged) << pass;
  }
  // Outside a pass nothing is journaled: a stamp stays.
  gpu_ws_note_gte_sxy(-7, 9);
  ws_pass_presentation_restore();
  EXPECT_EQ(gpu_ws_gte_sxy_recent(-7, 9), 1);
}

TEST_F(WsTags, PhaseBackdropHoldsUntilTheFirstShadedPolygon) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_nw_phase_backdrop(1);
  put_packet(0x1000, {0x20FF0000u, xy(0, 0), xy(40, 0), xy(0, 40)});
  put_packet(0x1100, {0x300000FFu, xy(0, 0), 0x00FF00u, xy(40, 0), 0xFF0000u, xy(0, 40)});
  s_frame_count = 1001;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "first question of a frame";
  send_packet(0x1000);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "flat polygon before any shaded one";
  send_packet(0x1100);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "the shaded polygon itself";
  send_packet(0x1000);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "after it";
  EXPECT_EQ(g_ws_scene.last_3d_frame, 1001u);
  s_frame_count = 1002;
  send_packet(0x1000);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame";

  // Without the phase option: a fresh background tag is backdrop, counted.
  gpu_ws_set_nw_phase_backdrop(0);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  put_packet(0x1200, flat_quad(0, 0, 320, 240));
  gpu_ws_tag_background_prim(0x1200);
  send_packet(0x1200);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  EXPECT_EQ(g_ws_tags.bg_stats.hit, 1u);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  s_frame_count = 1005;
  EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
}

uint16_t s_anchor_half;
uint16_t read_anchor(uint32_t) { return s_anchor_half; }

TEST_F(WsTags, SpriteTagStoresTheAnchorHalfwordForRegisterFour) {
  constexpr uint32_t kAnchor = 0x80005000u;
  put_packet(kPacket, {0x65808080u, xy(300, 10), 0, xy(16, 16)});
  CPUState cpu{};
  cpu.read_half = read_anchor;
  s_anchor_half = 0xFFFB;  // -5
  cpu.gpr[4] = 0x80000000u | kPacket;
  struct Case {
    const char* name;
    int mode, sprite_anchor;
    uint32_t r4;
    bool tagged;
  };
  const Case cases[] = {
      {"widen with an anchor address", 1, int(kAnchor), 0x80000000u | kPacket, true},
      {"widescreen off", 0, int(kAnchor), 0x80000000u | kPacket, false},
      {"no anchor address", 1, 0, 0x80000000u | kPacket, false},
      {"key 0", 1, int(kAnchor), 0x80000000u, false},
  };
  for (const Case& c : cases) {
    std::memset(g_ws_tags.tags, 0, sizeof g_ws_tags.tags);
    g_ws_scene.last_tag_frame = kWsLongAgo;
    gpu_ws_configure(16, 9, c.sprite_anchor, 0, c.mode);
    cpu.gpr[4] = c.r4;
    psx_ws_sprite_tag(&cpu);
    const WsScreenTagEntry& e = g_ws_tags.tags[(psx_gpu_packet_key(c.r4) >> 2) & 0xFFF];
    EXPECT_EQ(e.key != 0, c.tagged) << c.name;
    EXPECT_EQ(g_ws_scene.last_tag_frame, c.tagged ? 1000u : kWsLongAgo) << c.name;
    if (!c.tagged) continue;
    EXPECT_EQ(e.arg, -5);
    EXPECT_EQ(e.kind, 0);
    send_packet(kPacket);
    int anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, -5);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  }
}

TEST_F(WsTags, ResetFreesAnchorTablesButKeepsScreenTagsRolesAndStamps) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_sxy_tracking(1);
  gpu_ws_note_gte_sxy(5, 5);
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_packet(0x1000, flat_quad(0, 0, 8, 8));
  put_packet(0x1100, {0x64808080u, xy(0, 0), 0, xy(16, 16)});
  gpu_ws_tag_hud_prim(0x1000, 1);
  gpu_ws_tag_background_prim(0x1000);
  gpu_ws_tag_screen_mask_quad(0x1000);
  gpu_ws_tag_reveal_edge_quad(0x1000, 1);
  gpu_ws_tag_radial_screen_mask_quad(0x1000, 2.0f);
  gpu_ws_tag_black_reveal_rect(0x1100);
  gpu_ws_tag_repeat_rect(0x1100, 3);
  gpu_ws_tag_feedback_rect(0x1100);
  gpu_ws_tag_screen_prim(0x1000, 7);
  gpu_ws_tag_world_primitive(0x1000, 1);
  ASSERT_EQ(g_ws_tags.bg_tagged, 1);
  ASSERT_EQ(g_ws_tags.reveal_edges_seen, 1);
  for (const WsAnchorTag* t : {g_ws_tags.hud, g_ws_tags.background, g_ws_tags.screen_mask, g_ws_tags.reveal_edge,
                               g_ws_tags.reveal_clear})
    ASSERT_EQ(in_use(t), 1);

  gpu_reset_state(0);
  for (const WsAnchorTag* t : {g_ws_tags.hud, g_ws_tags.background, g_ws_tags.screen_mask, g_ws_tags.reveal_edge,
                               g_ws_tags.reveal_clear})
    EXPECT_EQ(in_use(t), 0);
  int left = 0;
  for (const WsRadialTag& e : g_ws_tags.radial) left += e.in_use;
  for (const WsSmallTag& e : g_ws_tags.repeat) left += e.in_use;
  for (const WsSmallTag& e : g_ws_tags.feedback) left += e.in_use;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(g_ws_tags.bg_tagged, 0);
  EXPECT_EQ(g_ws_tags.reveal_edges_seen, 0);
  EXPECT_EQ(g_ws_tags.tags[(0x1000u >> 2) & 0xFFF].key, 0x1000u) << "screen tag kept";
  EXPECT_EQ(g_ws_tags.roles[(0x1000u >> 2) & 0xFFF].world, 1) << "role kept";
  EXPECT_EQ(gpu_ws_gte_sxy_recent(5, 5), 1) << "stamp kept";
}

TEST_F(WsTags, RenderPassSeesAndLeavesTheFramesTagsAndPrepass) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  put_packet(0x1000, flat_quad(300, 20, 16, 16));
  gpu_ws_tag_hud_prim(0x1000, 1);
  put_word(0x1F00, 0x00002000u);  // an empty slot, then a node holding an icon
  put_word(0x2000, 0x03FFFFFFu);
  put_word(0x2004, 0x7C808080u);
  put_word(0x2008, xy(290, 200));
  put_word(0x200C, 0x12340000u);
  gpu_ws_prepass_linked_list(0x1F00);
  ASSERT_EQ(groups()["n"], 1);

  ws_pass_presentation_save();
  // The pass's own drawing changes the tables and discards the prepass.
  gpu_ws_tag_hud_prim(0x1000, -1);
  gpu_ws_validate_linked_list_header(0x2000, 0);
  ASSERT_EQ(groups()["n"], 0);
  ws_pass_presentation_restore();

  EXPECT_EQ(groups()["n"], 1);
  EXPECT_EQ(g_ws_tags.hud[(0x1004u >> 2) & 0xFFF].value, 1);
}

}  // namespace
