// GPU snapshot section: layout and round trip, refusals across FIFO models and
// of out-of-range fields, the hold word, presentation masking, the render-pass
// checkpoint, the pass state hash and the co-simulation dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_state.h"
#include "gpu_test_util.h"

namespace {

class GpuSnapshot : public GpuTest {
 protected:
  void TearDown() override {
    fifo(0);
    GpuTest::TearDown();
  }
  static void fifo(int model) {
    g_gpu_timing.fifo_model = model;
    g_gpu_timing.fifo_on = model != 0;
  }
  static std::vector<uint8_t> section() {
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(s.data()), 1);
    return s;
  }
  static void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
    std::memcpy(s.data() + off, &v, 4);
  }
  static uint32_t get32(const std::vector<uint8_t>& s, size_t off) {
    uint32_t v;
    std::memcpy(&v, s.data() + off, 4);
    return v;
  }
};

TEST_F(GpuSnapshot, DefaultSectionIs296BytesAndRoundTrips) {
  gp0({0xE1002123u, 0xE3000401u, 0xE4020C05u, 0xE5000000u | 5u | (uint32_t(-3) & 0x7FF) << 11});
  gp0({0x20000000u, 0x00010001u});  // a command half gathered
  gpu_write_gp1(0x05012345u);
  std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 296u);
  EXPECT_EQ(std::memcmp(s.data() + 288, "GPR1", 4), 0);
  EXPECT_EQ(get32(s, 140), 1u);  // gathering
  EXPECT_EQ(get32(s, 68), uint32_t(-3));
  EXPECT_EQ(get32(s, 24), 4u);  // draw mode bits 11-13: the vertical sprite flip
  const GpuState before = g_gpu;

  start(recording_backend());
  ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(std::memcmp(&before, &g_gpu, sizeof before), 0);
  // The renderer is told the drawing area and dither again.
  EXPECT_NE(recording_log_text().find("set_draw_area 1 1 5 131"), std::string::npos);
  // The command completes where it stopped.
  gp0({0x00020002u, 0x00030000u});
  EXPECT_EQ(g_gpu.gp0_state, 0u);
}

TEST_F(GpuSnapshot, WhatIsCheckedWithoutTheFifoModel) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    int accepted;
  } cases[] = {
      {"texpage_x out of range is not checked here", 0, 99, 1},
      {"missing magic", 288, 0, 0},
      {"gp0_state past the last state", 140, 5, 0},
      {"more than 16 words collected", 208, 17, 0},
      {"more than 16 words needed", 212, 40, 0},
      {"transfer remaining past a whole VRAM", 256, 262145, 0},
      {"write cursor X past the edge", 244, 1024, 0},
      {"read height past VRAM", 270, 513, 0},
      {"legacy hold word", 280, 0x103, 1},
      {"draw offset X that GP0 cannot set", 64, 0x80000000u, 0},
      {"draw offset Y past 11 bits", 68, 1024, 0},
      {"draw area right past VRAM", 56, 1024, 0},
      {"display area X that GP1 cannot set", 112, 0x7FFFFFFFu, 0},
      {"display area Y past VRAM", 116, 512, 0},
      {"horizontal display range past 12 bits", 124, 4096, 0},
      {"vertical display range at its last line", 132, 1023, 1},
      {"polyline vertex of a wide picture", 226, 3000, 1},
      {"polyline vertex past any picture", 226, 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = section();
    if (c.offset == 244 || c.offset == 270) {
      uint16_t v = uint16_t(c.value);
      std::memcpy(s.data() + c.offset, &v, 2);
    } else {
      put32(s, c.offset, c.value);
    }
    EXPECT_EQ(gpu_snapshot_validate(s.data(), s.size()), c.accepted) << c.name;
    EXPECT_EQ(gpu_snapshot_read(s.data(), s.size()), c.accepted) << c.name;
  }
  std::vector<uint8_t> s = section();
  EXPECT_EQ(gpu_snapshot_validate(s.data(), s.size() - 1), 0);
  EXPECT_EQ(gpu_snapshot_validate(nullptr, 0), 1);
}

TEST_F(GpuSnapshot, HoldWordLoadsCountAndActiveFlag) {
  std::vector<uint8_t> s = section();
  put32(s, 280, 0x203);
  ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(g_gpu_disp.depth24_present_hold, 3u);
  EXPECT_EQ(g_gpu_disp.depth24_present_hold_active, 0u);
  put32(s, 280, 0x103);  // no bit 9: active when any low bit is set
  ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(g_gpu_disp.depth24_present_hold, 3u);
  EXPECT_EQ(g_gpu_disp.depth24_present_hold_active, 1u);
}

TEST_F(GpuSnapshot, FifoModelAddsItsBlockAndFieldChecks) {
  fifo(1);
  std::vector<uint8_t> with_fifo = section();
  ASSERT_EQ(with_fifo.size(), 296u + 236u);
  EXPECT_EQ(std::memcmp(with_fifo.data() + 296, "GSQ1", 4), 0);
  EXPECT_EQ(gpu_snapshot_read(with_fifo.data(), with_fifo.size()), 1);
  fifo(2);
  EXPECT_EQ(gpu_snapshot_validate(with_fifo.data(), with_fifo.size()), 0) << "model mismatch";
  fifo(0);
  EXPECT_EQ(gpu_snapshot_validate(with_fifo.data(), with_fifo.size()), 0) << "size mismatch";

  fifo(1);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  } refused[] = {
      {"texpage_x", 0, 16},
      {"hold word without bit 9", 280, 0x103},
      {"drawing offset", 64, 1024},
      {"FIFO count", 296 + 200, 17},
      {"FIFO budget", 296 + 204, 257},
      {"node value", 296 + 136, 0x10000},
      {"reserved word 2", 296 + 232, 2},
  };
  for (const Case& c : refused) {
    std::vector<uint8_t> s = with_fifo;
    put32(s, c.offset, c.value);
    EXPECT_EQ(gpu_snapshot_validate(s.data(), s.size()), 0) << c.name;
  }
  // A CPU-to-VRAM transfer with nothing left to send.
  std::vector<uint8_t> s = with_fifo;
  put32(s, 140, 2);
  const uint16_t cursor[6] = {0, 0, 4, 4, 0, 0};
  std::memcpy(s.data() + 244, cursor, sizeof cursor);
  put32(s, 256, 8);
  EXPECT_EQ(gpu_snapshot_validate(s.data(), s.size()), 1);
  put32(s, 256, 0);
  EXPECT_EQ(gpu_snapshot_validate(s.data(), s.size()), 0);
}

TEST_F(GpuSnapshot, FifoBlockIsApplied) {
  fifo(3);
  g_gpu_timing.fifo.fifo_count = 2;
  g_gpu_timing.fifo.fifo_words[1] = 0x12345678u;
  g_gpu_timing.fifo.fifo_clock = 0x1122334455ull;
  g_gpu_timing.reserved_fifo_words[1] = 1;
  std::vector<uint8_t> s = section();
  std::memset(&g_gpu_timing.fifo, 0, sizeof g_gpu_timing.fifo);
  g_gpu_timing.reserved_fifo_words[1] = 0;
  ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(g_gpu_timing.fifo.fifo_count, 2u);
  EXPECT_EQ(g_gpu_timing.fifo.fifo_words[1], 0x12345678u);
  EXPECT_EQ(g_gpu_timing.fifo.fifo_clock, 0x1122334455ull);
  EXPECT_EQ(g_gpu_timing.reserved_fifo_words[1], 1u);
}

// Every field of the core part and the FIFO block holds bytes of its own,
// checked byte for byte against a golden: the layout old states were
// written in. Written, read and written again, the core part is the same.
TEST_F(GpuSnapshot, EveryFieldWithTheFifoModelMatchesTheGolden) {
  fifo(1);
  auto fill = [](void* p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = uint8_t(i * 37 + seed);
  };
  fill(&g_gpu, sizeof g_gpu, 11);
  fill(&g_gpu_timing.fifo, sizeof g_gpu_timing.fifo, 5);
  g_gpu_timing.stall_pending = 1;
  g_gpu_timing.stall_threshold = -7;
  g_gpu_timing.quad_second_cost = 9;
  g_gpu_timing.reserved_fifo_words[0] = 2;
  g_gpu_timing.reserved_fifo_words[1] = 1;
  g_gpu_disp.depth24_upload_limit = 0x1234;
  g_gpu_disp.last_vertical_span = 0x5678;
  g_gpu_disp.depth24_present_hold = 0x42;
  g_gpu_disp.depth24_present_hold_active = 1;
  const std::vector<uint8_t> got = section();
  ASSERT_EQ(got.size(), 296u + 236u);

  const std::string golden = std::string(KX_FIXTURE_DIR) + "/gpu/snapshot_fifo_section.bin";
  const std::string got_text(got.begin(), got.end());
  if (std::getenv("KX_UPDATE_GOLDENS")) {
    ASSERT_TRUE(base_write_file_atomic(golden, got_text));
  }
  std::string want, err;
  const bool have = base_read_file(golden, want, &err, 1 << 16);
  if (!have || want != got_text) {
    size_t first = 0;
    while (have && first < want.size() && first < got_text.size() && want[first] == got_text[first]) first++;
    base_write_file_atomic(golden + ".got", got_text);
    ADD_FAILURE() << (have ? "differs from the golden at offset " + std::to_string(first) : "no golden: " + err)
                  << "; wrote " << golden << ".got";
  }

  std::memset(&g_gpu, 0, sizeof g_gpu);
  PstReader r = pst_reader(got.data(), 296);
  ASSERT_EQ(gpu_snap_parse(&r), 1);
  EXPECT_EQ(pst_r_remaining(&r), 0u);
  EXPECT_EQ(g_gpu.draw_offset_y, int32_t(get32(got, 68)));
  EXPECT_EQ(g_gpu_disp.depth24_present_hold, 0x42u);
  std::vector<uint8_t> again(296);
  PstWriter w = pst_writer(again.data(), again.size());
  ASSERT_EQ(gpu_snap_emit(&w), 1);
  EXPECT_EQ(w.count, 296u);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin()));
}

TEST_F(GpuSnapshot, PresentHelpersAreMasked) {
  g_gpu_disp.depth24_upload_limit = 640;
  g_gpu_disp.last_vertical_span = 240;
  std::vector<uint8_t> s = section();
  gpu_snapshot_mask_present_helpers(s.data(), s.size());
  for (size_t i = 276; i < 288; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(std::memcmp(s.data() + 288, "GPR1", 4), 0);
  gpu_snapshot_mask_present_helpers(s.data(), 100);  // too short: untouched
}

TEST_F(GpuSnapshot, CheckpointPutsTheGpuBackExactly) {
  gp0({0xE1000205u, 0xE5000000u | 7u});
  g_gpu_gpustat_poll_count = 9;
  const GpuState before = g_gpu;
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  gp0({0xE1000000u, 0xE5000000u, 0xE6000003u});
  g_gpu_gpustat_poll_count = 1;
  recording_log().clear();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(std::memcmp(&before, &g_gpu, sizeof before), 0);
  EXPECT_EQ(g_gpu_gpustat_poll_count, 9u);
  EXPECT_NE(recording_log_text().find("set_draw_offset 7 0"), std::string::npos);
  EXPECT_NE(recording_log_text().find("set_mask_bits 0 0"), std::string::npos);
  recording_log().clear();
  gpu_pass_checkpoint_restore();  // consumed: nothing happens
  EXPECT_EQ(recording_log_text(), "");
}

TEST_F(GpuSnapshot, StateHashFollowsStateAndPollCount) {
  const uint64_t a = gpu_pass_state_hash();
  EXPECT_NE(a, 0u);
  g_gpu_gpustat_poll_count += 1;
  const uint64_t b = gpu_pass_state_hash();
  EXPECT_NE(a, b);
  g_gpu_gpustat_poll_count -= 1;
  EXPECT_EQ(gpu_pass_state_hash(), a);
  gp0({0xE1000001u});
  EXPECT_NE(gpu_pass_state_hash(), a);
  fifo(1);  // 532 bytes do not fit the 512-byte checkpoint
  EXPECT_EQ(gpu_pass_state_hash(), 0u);
  EXPECT_EQ(gpu_pass_checkpoint_save(), 0);
}

TEST_F(GpuSnapshot, CosimDumpIsOneLineOfNamedHexValues) {
  gp0({0xE5000000u | (uint32_t(-2) & 0x7FF) | (uint32_t(-1) & 0x7FF) << 11});
  std::vector<char> buf(4096, 'x');
  gpu_cosim_dump(buf.data(), buf.size());
  const std::string text(buf.data());
  EXPECT_EQ(text.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
  EXPECT_NE(text.find(" draw_offset_x fffffffe draw_offset_y ffffffffffffffff"),
            std::string::npos);
  EXPECT_NE(text.find(" gp0_cmd_buf15 00000000"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  char small[12];
  gpu_cosim_dump(small, sizeof small);
  EXPECT_EQ(std::string(small), " texpage_x ");
  gpu_cosim_dump(nullptr, 10);
}

}  // namespace
