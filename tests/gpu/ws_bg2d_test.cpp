// Wide 2D backgrounds: the hooks compiled background code calls, the layer
// view clamp against the map, the host arena setter, and the refill of ring
// columns from a map built in guest RAM and the scratchpad.
#include "gpu/ws_bg2d.h"
#include "ws_test_util.h"

using namespace wstest;

namespace {

constexpr uint32_t kLayers = 0x80090000u;
constexpr uint32_t kRing = 0x800A0000u;
constexpr uint32_t kMapSize = 0x800B0000u;
constexpr uint32_t kStride = 0x800B0010u;
constexpr uint32_t kPageTable = 0x80050000u;
constexpr uint32_t kTiles = 0x80060000u;
constexpr uint32_t kRingCols = 64;

uint16_t get_half(uint32_t addr) {
  uint16_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 2);
  return v;
}
void put_byte(uint32_t addr, uint8_t v) { memory_get_ram_ptr()[addr & 0x1FFFFFu] = v; }
void put_scratch_word(uint32_t offset, uint32_t v) { std::memcpy(memory_get_scratchpad_ptr() + offset, &v, 4); }
uint32_t ring_entry(uint32_t col, uint32_t row) { return kRing + (col + row * kRingCols) * 2; }
uint16_t tile(uint32_t page_id, uint32_t k, uint32_t col) { return uint16_t(0x1000 | page_id << 8 | k << 4 | col); }

class WsBg2dTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, kRingCols, 1, 84, 1000);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_tarvel_set_freshfix(1);
    ws_bg2d_reset();
  }
  void TearDown() override {
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_tarvel_set_freshfix(1);
    std::memset(memory_get_scratchpad_ptr(), 0, 16);
    ws_bg2d_reset();
    WsTest::TearDown();
  }
  // Layer 0 scrolled to (x, y) over pages first..last of a map four pages a
  // row; every tile says where it came from.
  static void build_map(int x, int y, int first, int last) {
    put_half(kLayers + 10, uint16_t(x));
    put_half(kLayers + 14, uint16_t(y));
    put_byte(kLayers + 77, uint8_t(first));
    put_byte(kLayers + 78, uint8_t(last));
    put_byte(kLayers + 82, 0x7F);  // no parent, no clamp
    put_byte(kMapSize, 4);
    put_half(kStride, 0);
    put_scratch_word(4, kPageTable);
    put_scratch_word(8, kTiles);
    for (uint32_t e = 0; e < 4; ++e)
      for (uint32_t page = 0; page < 4; ++page) put_byte(kPageTable + page + 4 * e, uint8_t(1 + page + 4 * e));
    for (uint32_t id = 1; id <= 16; ++id)
      for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t col = 0; col < 16; ++col) put_half(kTiles + col * 2 + k * 32 + id * 512, tile(id, k, col));
  }
};

TEST_F(WsBg2dTest, WidenModeLeavesEveryHookAsTheGameHasIt) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
  EXPECT_EQ(psx_ws_bg2d_startcol(70, 0x3F), 70 & 0x3F);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
  EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 0) << "the game's cap";
  EXPECT_EQ(psx_ws_bg2d_undercap(499, 500), 1);
  EXPECT_EQ(psx_ws_tarvel_bg_cols(21), 21);
  EXPECT_EQ(psx_ws_tarvel_bg_startcol(10), 10);
  EXPECT_EQ(psx_ws_tarvel_bg_bufbase(0x80012345u), 0x80012345u);
}

TEST_F(WsBg2dTest, NativeWideAddsColumnsForTheViewOnEachSide) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29) << "4 + 4 columns";
  EXPECT_EQ(psx_ws_bg2d_startx(100), 36) << "left by 64";
  EXPECT_EQ(psx_ws_tarvel_bg_stream_left(100), 36);
  EXPECT_EQ(psx_ws_tarvel_bg_stream_right(100), 164);
  EXPECT_EQ(psx_ws_tarvel_bg_startcol(2), (2 - 4) & 0x3F);
  EXPECT_EQ(psx_ws_tarvel_bg_undercap(999), 1) << "the configured packet cap";
  EXPECT_EQ(psx_ws_bg2d_undercap(1000, 5000), 0);
  // A host arena turns the widening off.
  gpu_ws_bg2d_set_host_arena(0x80100000u, 0x1000);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
}

TEST_F(WsBg2dTest, HostArenaNeedsAlignmentAndSize) {
  struct Case {
    uint32_t address, size;
    int configured;
    uint32_t base;
  };
  const Case cases[] = {
      {0x80100000u, 0x1000, 1, 0x00100000u},
      {0x80100010u, 0x1000, 0, 0},
      {0x80100000u, 16, 0, 0},
  };
  for (const Case& c : cases) {
    gpu_ws_bg2d_set_host_arena(c.address, c.size);
    uint32_t base = 0, size = 0;
    EXPECT_EQ(gpu_ws_bg_arena(&base, &size), c.configured) << std::hex << c.address << " " << c.size;
    if (c.configured) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST_F(WsBg2dTest, MapAsWideAsThePictureIsCentredOnlyWithAHostArena) {
  g_gpu.hres1 = 0;  // 256 pixels: one map page
  gpu_ws_configure(28, 15, 0, 0, 2);
  const int e = ws_nw_configured_offset();
  ASSERT_EQ(e, 51);
  gpu_ws_set_manual_view_anchor(1, 0);
  build_map(0, 0, 0, 0);
  put_byte(kLayers + 82, 0xFF);  // clamp to the map
  ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80020000u, 1), 1);
  int32_t v[5];
  ASSERT_EQ(gpu_ws_bg2d_get_view(0, v), 256);
  EXPECT_EQ(v[0], e);
  EXPECT_EQ(v[1], e);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], 0);
  gpu_ws_bg2d_set_host_arena(0x80100000u, 0x1000);
  ASSERT_EQ(gpu_ws_bg2d_get_view(0, v), 256);
  const int32_t centred[5] = {0, 0, 0, 51, 51};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], centred[i]) << i;
  // The packets between begin and end take the layer's view.
  gpu_ws_bg2d_end_view_layer(0, 0x80020100u);
  int32_t packet[5];
  ASSERT_EQ(ws_bg2d_packet_view(0x80020040u, packet), 1);
  EXPECT_EQ(packet[3], 51);
  EXPECT_EQ(ws_bg2d_packet_view(0x80020100u, packet), 0) << "end is outside";
  gpu_ws_set_manual_view_anchor(0, 0);
}

TEST_F(WsBg2dTest, FreshFixRefillsTheRingOncePerFrame) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  build_map(64, 16, 0, 3);
  int bad = -1;
  const int total = gpu_ws_tarvel_validate(&bad);
  EXPECT_EQ(total, 21 * 18);
  EXPECT_EQ(bad, total) << "nothing streamed yet";
  psx_ws_bg2d_cols(21);
  EXPECT_EQ(gpu_ws_tarvel_refill_cols(), 4 + 21 + 4);
  EXPECT_EQ(gpu_ws_tarvel_validate(&bad), total);
  EXPECT_EQ(bad, 0);
  // x = 64 is ring column 4, row 0: page 0 (id 1), tile row 0.
  EXPECT_EQ(get_half(ring_entry(4, 0)), tile(1, 0, 4));
  // The left margin's columns reach back to x = 0.
  EXPECT_EQ(get_half(ring_entry(0, 0)), tile(1, 0, 0));
  // Once per frame: a second hook in the frame leaves the ring alone.
  put_half(ring_entry(4, 0), 0xBEEF);
  psx_ws_bg2d_startcol(0, 0x3F);
  psx_ws_tarvel_bg_refill_all();
  EXPECT_EQ(get_half(ring_entry(4, 0)), 0xBEEF);
  ++s_frame_count;
  psx_ws_bg2d_cols(21);
  EXPECT_EQ(get_half(ring_entry(4, 0)), tile(1, 0, 4));
}

TEST_F(WsBg2dTest, WithTheFreshFixOffTheRingStaysStale) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  build_map(64, 16, 0, 3);
  gpu_ws_tarvel_set_freshfix(0);
  EXPECT_EQ(gpu_ws_tarvel_freshfix_get(), 0);
  psx_ws_bg2d_cols(21);
  EXPECT_EQ(get_half(ring_entry(4, 0)), 0);
  int bad = 0;
  EXPECT_EQ(gpu_ws_tarvel_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 21 * 18);
}

TEST_F(WsBg2dTest, MissingMapPointersStopAColumnWithoutWriting) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  build_map(64, 16, 0, 3);
  put_half(ring_entry(4, 0), 0xBEEF);
  for (uint32_t which : {4u, 8u}) {
    build_map(64, 16, 0, 3);
    put_scratch_word(which, 0);
    EXPECT_EQ(bg2d_fill_column(0, 64, 0, 64, 1, nullptr, nullptr), 0) << which;
    EXPECT_EQ(get_half(ring_entry(4, 0)), 0xBEEF) << which;
  }
  build_map(64, 16, 0, 3);
  EXPECT_EQ(bg2d_fill_column(0, -16, 0, 64, 1, nullptr, nullptr), 0) << "negative x";
  EXPECT_EQ(bg2d_fill_column(0, 1024, 0, 1024, 1, nullptr, nullptr), 2) << "past the last page";
  EXPECT_EQ(bg2d_fill_column(0, 64, 0, 64, 1, nullptr, nullptr), 1);
  EXPECT_EQ(get_half(ring_entry(4, 0)), tile(1, 0, 4));
}

TEST_F(WsBg2dTest, StageStartClearsTheMarginsOfEveryDisplayStartOncePerFrame) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_clear_reveal(1);
  g_gpu_display_x_history[0] = 0;
  g_gpu_display_x_history[1] = 320;
  g_gpu_display_x_count = 2;
  recording_log().clear();
  psx_ws_tarvel_bg_stage_init();
  psx_ws_tarvel_bg_stage_init();
  EXPECT_EQ(recording_log_text(), "wide_clear_margins 0 0 512 0 3\nwide_clear_margins 320 0 512 0 3\n");
  // With a host arena the host draws the margins itself.
  ++s_frame_count;
  gpu_ws_bg2d_set_host_arena(0x80100000u, 0x1000);
  recording_log().clear();
  psx_ws_tarvel_bg_stage_init();
  EXPECT_EQ(recording_log_text(), "");
  gpu_ws_set_clear_reveal(0);
  g_gpu_display_x_count = 0;
}

// Switching the display off clears the margins of every display start, and
// only with clear reveal in native-wide mode.
TEST_F(WsBg2dTest, DisplayOffClearsTheMarginsOnlyWithClearReveal) {
  struct Case {
    int mode, reveal;
    bool clears;
  };
  const Case cases[] = {{2, 1, true}, {2, 0, false}, {1, 1, false}};
  for (const Case& c : cases) {
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    gpu_ws_set_clear_reveal(c.reveal);
    g_gpu_display_x_history[0] = 320;
    g_gpu_display_x_count = 1;
    gpu_write_gp1(0x03000000u);
    recording_log().clear();
    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(recording_log_text().find("wide_clear_margins 320 0 512 0 3\n") != std::string::npos, c.clears)
        << "mode " << c.mode << " reveal " << c.reveal << ": " << recording_log_text();
    recording_log().clear();
    gpu_write_gp1(0x03000001u);  // already off: nothing more
    EXPECT_EQ(recording_log_text().find("wide_clear_margins"), std::string::npos);
  }
  gpu_ws_set_clear_reveal(0);
  g_gpu_display_x_count = 0;
}

}  // namespace
