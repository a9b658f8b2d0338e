// GPU device registers: GPUSTAT after initialisation and after GP1
// commands, GP1 info replies, GPUREAD transfers, reset and the fatal halts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "core/interrupts.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_snapshot.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu_test_util.h"
#include "render/sw/sw_raster.h"

namespace {

using GpuRegs = GpuTest;

TEST_F(GpuRegs, StatusAfterInitIsIdleDisplayOffAndDropsReadyWhileGathering) {
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
  gpu_write_gp0(0x20000000u);  // first word of a four-word triangle
  EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 0u);
  gp0({0, 0});
  EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 0u);
  gpu_write_gp0(0);
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

struct Gp1Case {
  const char* what;
  std::vector<uint32_t> words;
  uint32_t status;
};

TEST_F(GpuRegs, StatusBitsAfterEachGp1Command) {
  const Gp1Case cases[] = {
      {"display on", {0x03000000}, 0x14000000},
      {"display off again", {0x03000000, 0x03000001}, 0x14800000},
      {"DMA FIFO", {0x04000001}, 0x36800000},
      {"DMA CPU to GP0", {0x04000002}, 0x56800000},
      {"DMA GPUREAD to CPU", {0x04000003}, 0x76800000},
      {"DMA off", {0x04000003, 0x04000000}, 0x14800000},
      {"hres 320", {0x08000001}, 0x14820000},
      {"hres 640", {0x08000003}, 0x14860000},
      {"vres 480", {0x08000004}, 0x14880000},
      {"PAL", {0x08000008}, 0x14900000},
      {"24-bit", {0x08000010}, 0x14A00000},
      {"interlace", {0x08000020}, 0x14C00000},
      {"368 mode", {0x08000040}, 0x14810000},
      {"reverse flag", {0x08000080}, 0x14804000},
      {"display area, ranges", {0x05012345, 0x06FFFFFF, 0x07012345}, 0x14800000},
      {"acknowledge", {0x02000000}, 0x14800000},
      {"reset after changes", {0x03000000, 0x04000002, 0x080000FF, 0x00000000}, 0x14800000},
      {"command reset drops a gathered command", {0x01000000}, 0x14800000},
      {"info request", {0x10000007}, 0x14800000},
  };
  for (const Gp1Case& c : cases) {
    start(recording_backend());
    gpu_write_gp0(0x28000000u);  // a quad being gathered; only GP1(00)/(01) drop it
    uint32_t gathering = 0;
    for (uint32_t w : c.words) gpu_write_gp1(w);
    uint32_t expect = c.status;
    if ((c.words.back() >> 24) > 0x01) gathering = 1u << 26;
    EXPECT_EQ(gpu_read_gpustat() | gathering, expect) << c.what;
  }
}

TEST_F(GpuRegs, Gp1DisplayCommandsStoreTheirFields) {
  gp0({0xE1000000u | (1u << 11)});
  gpu_write_gp1(0x05000000u | 0x3FFu | 0x1FFu << 10);
  gpu_write_gp1(0x06000000u | 0x123u | 0xABCu << 12);
  gpu_write_gp1(0x07000000u | 0x10u | 0x3FFu << 10);
  uint32_t x1, x2, y1, y2, h1, h2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  EXPECT_EQ(x1, 0x123u);
  EXPECT_EQ(x2, 0xABCu);
  EXPECT_EQ(y1, 0x10u);
  EXPECT_EQ(y2, 0x3FFu);
  EXPECT_EQ(g_gpu.display_area_x, 0x3FFu);
  EXPECT_EQ(g_gpu.display_area_y, 0x1FFu);
  gpu_write_gp1(0x08000000u | 0x7F);
  uint32_t v[5];
  gpu_observer_video_state(v);
  EXPECT_EQ(v[0], 0x7Fu);
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  EXPECT_EQ(gpu_display_is_interlaced(), 1);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
}

TEST_F(GpuRegs, PowerOnPalShowsInStatusUntilReset) {
  gpu_set_power_on_video_mode(1);
  gpu_init();
  EXPECT_EQ(gpu_read_gpustat() & (1u << 20), 1u << 20);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  gpu_write_gp1(0);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 20), 0u);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  gpu_set_power_on_video_mode(0);
}

TEST_F(GpuRegs, InfoRepliesSelectByLowNibble) {
  gp0({0xE2012345u, 0xE3000000u | 5 | 7 << 10, 0xE4000000u | 300 | 200 << 10,
       0xE5000000u | 0x7FF | 0x400 << 11});
  g_gpu.gpuread_data_last = 0xABCDE000u;  // upper bits carry over into the replies
  struct {
    uint32_t sub;
    uint32_t value;
  } cases[] = {
      {2, 0xABC12345u},
      {3, 0xABC00000u | 5 | 7 << 10},
      {4, 0xABC00000u | 300 | 200 << 10},
      {5, 0xABC00000u | 0x7FF | 0x400 << 11},
      {7, 2},
      {0x17, 2},
      {8, 0},
  };
  for (const auto& c : cases) {
    g_gpu.gpuread_data_last = 0xABCDE000u;
    gpu_write_gp1(0x10000000u | c.sub);
    EXPECT_EQ(gpu_read_gpuread(), c.value) << "sub-code " << c.sub;
  }
  gpu_write_gp1(0x10000007u);
  gpu_write_gp1(0x10000006u);  // no reply: the latch stays
  EXPECT_EQ(gpu_read_gpuread(), 2u);
  gpu_write_gp1(0x1F000001u);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(GpuRegs, DisplayOriginHistoryKeepsTheLastFourDistinct) {
  for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000u | x);
  ASSERT_EQ(g_gpu_display_x_count, 4u);
  EXPECT_EQ(g_gpu_display_x_history[0], 320u);
  EXPECT_EQ(g_gpu_display_x_history[1], 640u);
  EXPECT_EQ(g_gpu_display_x_history[2], 100u);
  EXPECT_EQ(g_gpu_display_x_history[3], 200u);
}

TEST_F(GpuRegs, VramReadCrossesRowEndsWithinOneWord) {
  start(&SW_BACKEND);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) vram[(100 + y) * 1024 + 50 + x] = uint16_t(0x100 * (y + 1) + x);
  gp0({0xC0000000u, 50u | 100u << 16, 3u | 2u << 16});
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 1u << 27);
  EXPECT_EQ(gpu_read_gpuread(), 0x0101'0100u);
  EXPECT_EQ(gpu_read_gpuread(), 0x0200'0102u);  // end of row 0, start of row 1
  EXPECT_EQ(gpu_read_gpuread(), 0x0202'0201u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(g_gpu.vram_read_active, 0u);
  // Finished: GPUREAD gives the latch again.
  EXPECT_EQ(gpu_read_gpuread(), g_gpu.gpuread_latch);

  uint32_t x, y, w, h, fw0, fw1;
  int32_t reads;
  // The history survives resets: the transfer is its newest record.
  uint32_t last = gpu_get_c0_count() - 1;
  ASSERT_EQ(gpu_get_c0_history(last, &x, &y, &w, &h, nullptr, nullptr, nullptr, &fw0, &fw1, &reads), 1);
  EXPECT_EQ(x, 50u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(fw0, 0x0101'0100u);
  EXPECT_EQ(fw1, 0x0200'0102u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(gpu_get_c0_history(last + 1, &x, &y, &w, &h, nullptr, nullptr, nullptr, &fw0, &fw1, &reads), 0);
}

TEST_F(GpuRegs, OddTransferReadsPastTheLastPixelInItsFinalWord) {
  start(&SW_BACKEND);
  vram[0] = 0x1111;
  vram[1] = 0x2222;
  vram[2] = 0x3333;
  gp0({0xC0000000u, 0, 1u | 1u << 16});
  // Width 1: the second half of the word is column 1 of the last row.
  EXPECT_EQ(gpu_read_gpuread(), 0x2222'1111u);
  EXPECT_EQ(g_gpu.vram_read_active, 0u);
}

TEST_F(GpuRegs, SkippedRowFollowsInterlaceAndDisplayRow) {
  struct {
    uint32_t mode, area_y, e1;
    int parity;
  } cases[] = {
      {0x00, 0, 0, -1},    // progressive
      {0x24, 0, 0, 0},     // 480i, even origin
      {0x24, 1, 0, 1},     // 480i, odd origin
      {0x20, 1, 0, -1},    // 240-line interlace draws every row
      {0x24, 1, 1u << 10, -1},  // drawing to the displayed field
  };
  for (const auto& c : cases) {
    start(recording_backend());
    gpu_write_gp1(0x08000000u | c.mode);
    gpu_write_gp1(0x05000000u | c.area_y << 10);
    gp0({0xE1000000u | c.e1});
    EXPECT_EQ(gpu_raster_skipped_row(), c.parity) << std::hex << c.mode << " " << c.area_y;
  }
  g_gpu.lcf = 1;  // the other field
  gpu_write_gp1(0x08000024u);
  gpu_write_gp1(0x05000000u);
  gp0({0xE1000000u});
  EXPECT_EQ(gpu_raster_skipped_row(), 1);
}

TEST_F(GpuRegs, FieldBitReadsZeroInTheBlankedPartOf480Lines) {
  g_gpu.lcf = 1;
  EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
  gpu_write_gp1(0x08000024u);
  // Right after VBlank (the least video timing reports 0 cycles since it).
  EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
}

// A status read keeps the word it built until a writer of its fields says
// otherwise: a read made before each kind of change must not hide it.
TEST_F(GpuRegs, StatusReadBeforeAChangeShowsTheChange) {
  std::vector<uint8_t> saved;
  struct Case {
    const char* what;
    std::function<void()> setup, change;
  };
  const auto none = [] {};
  const Case cases[] = {
      {"draw mode", none, [] { gp0({0xE10007FFu}); }},
      {"mask bits", none, [] { gp0({0xE6000003u}); }},
      // A textured triangle takes its page (0x1F7: all page bits) as the draw mode.
      {"a textured polygon's page", none,
       [] { gp0({0x24808080u, 0, 0, 0x00100010u, 0x01F70000u, 0x00000010u, 0}); }},
      {"display on", none, [] { gpu_write_gp1(0x03000000u); }},
      {"DMA direction", none, [] { gpu_write_gp1(0x04000002u); }},
      {"display mode", none, [] { gpu_write_gp1(0x080000DFu); }},
      {"reset", [] { gpu_write_gp1(0x080000DFu); gp0({0xE10007FFu}); }, [] { gpu_write_gp1(0); }},
      {"interlaced field at VBlank", [] { gpu_write_gp1(0x08000020u); }, [] { gpu_vblank_tick(); }},
      {"power-on PAL", none, [] { gpu_set_power_on_video_mode(1); }},
      {"snapshot load",
       [&saved] {
         gp0({0xE10007FFu, 0xE6000003u});
         gpu_write_gp1(0x080000DFu);
         saved.assign(gpu_snapshot_bytes(), 0);
         ASSERT_EQ(gpu_snapshot_write(saved.data()), 1);
         gpu_write_gp1(0);
       },
       [&saved] { ASSERT_EQ(gpu_snapshot_read(saved.data(), saved.size()), 1); }},
  };
  for (const Case& c : cases) {
    const auto status_after = [&c, this](bool read_first, uint32_t* before) {
      start(recording_backend());
      gpu_set_power_on_video_mode(0);
      c.setup();
      if (read_first) *before = gpu_read_gpustat();
      c.change();
      return gpu_read_gpustat();
    };
    uint32_t before = 0, unused = 0;
    const uint32_t fresh = status_after(false, &unused);
    EXPECT_EQ(status_after(true, &before), fresh) << c.what;
    EXPECT_NE(before, fresh) << c.what << ": the change shows in the status";
  }
  gpu_set_power_on_video_mode(0);
}

TEST_F(GpuRegs, ResetKeepsVramButInitClearsIt) {
  start(&SW_BACKEND);
  vram[5] = 0x7FFF;
  gpu_write_gp1(0x00000000u);
  EXPECT_EQ(vram[5], 0x7FFF);
  gpu_init();
  EXPECT_EQ(vram[5], 0);
}

TEST_F(GpuRegs, ResetReturnsStateToPowerOnValues) {
  gp0({0xE10007FFu, 0xE2012345u, 0xE3000401u, 0xE4000401u, 0xE5000401u, 0xE6000003u});
  gpu_write_gp1(0x080000FFu);
  gpu_write_gp1(0x05000401u);
  gpu_write_gp1(0x00000000u);
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
  int32_t area[6];
  gpu_get_draw_area(area);
  for (int v : area) EXPECT_EQ(v, 0);
  EXPECT_EQ(g_gpu.texture_window_value, 0u);
  EXPECT_EQ(g_gpu.h_display_x1, 0x200u);
  EXPECT_EQ(g_gpu.h_display_x2, 0xC00u);
  EXPECT_EQ(g_gpu.v_display_y1, 16u);
  EXPECT_EQ(g_gpu.v_display_y2, 256u);
  EXPECT_EQ(g_gpu.display_area_x, 0u);
  EXPECT_EQ(g_gpu.gp0_next_source_addr, 0xFFFFFFFFu);
  EXPECT_EQ(g_gpu_disp.split_age_left, 255u);
  // The renderer is rebound and hears the dither switch and mode change.
  const std::string log = recording_log_text();
  EXPECT_NE(log.find("init\n"), std::string::npos) << log;
  EXPECT_NE(log.find("display_mode_changed\n"), std::string::npos) << log;
}

TEST_F(GpuRegs, CommandResetEndsAnOpenUpload) {
  gp0({0xA0000000u, 0, 2u | 2u << 16, 0x11112222u});
  ASSERT_EQ(g_gpu.gp0_state, 2u);
  recording_log().clear();
  gpu_write_gp1(0x01000000u);
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  EXPECT_EQ(g_gpu.vram_write_remaining, 0u);
  EXPECT_EQ(recording_log_text(), "vram_upload_open 0\n");
}

TEST_F(GpuRegs, PollingWithoutTheWorkaroundRaisesNothing) {
  unsetenv("PSX_POLLHACK_VBLANK");
  i_stat = 0;
  for (int i = 0; i < 2000; ++i) gpu_read_gpustat();
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(g_gpu.lcf, 0u);
}

using GpuRegsDeath = GpuTest;

TEST_F(GpuRegsDeath, PollingWorkaroundRaisesVBlankOnceEveryThousandReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_POLLHACK_VBLANK", "1", 1);
        start(recording_backend());
        i_stat = 0;
        for (int i = 0; i < 999; ++i) gpu_read_gpustat();
        bool before = i_stat == 0 && g_gpu.lcf == 0;
        gpu_read_gpustat();
        bool after = (i_stat & 1) && g_gpu.lcf == 1 && g_pollhack_vblank_count == 1;
        std::exit(before && after ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GpuRegsDeath, UnknownGp1CommandsHalt) {
  EXPECT_EXIT(gpu_write_gp1(0x09000000u), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
  EXPECT_EXIT(gpu_write_gp1(0x3F123456u), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x3F \\(word 0x3F123456\\)");
}

TEST_F(GpuRegsDeath, TimingModelConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        unsetenv("PSX_INPUT_ROUTE_FILE");
        gpu_init();
      },
      ::testing::ExitedWithCode(1), "invalid source GPU configuration");
  EXPECT_EXIT(
      {
        setenv("PSX_GPU_DMA_MODEL", "something-else", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.toml", 1);
        gpu_init();
      },
      ::testing::ExitedWithCode(1), "invalid source GPU configuration");
  EXPECT_EXIT(
      {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.toml", 1);
        gpu_init();
        std::exit(g_gpu_timing.fifo_on && g_gpu_timing.fifo_model == 3 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  setenv("PSX_GPU_DMA_MODEL", "", 1);
  gpu_init();
  EXPECT_EQ(g_gpu_timing.fifo_on, 0);
  unsetenv("PSX_GPU_DMA_MODEL");
}

}  // namespace
