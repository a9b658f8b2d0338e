// GP0 command dispatch: environment commands E1-E6 and what GPUSTAT and the
// renderer see of them, fills, copies, transfer set-up and the split-screen
// observation.
#include <gtest/gtest.h>

#include <cstring>

#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu_test_util.h"
#include "render/sw/sw_raster.h"

namespace {

using GpuCommands = GpuTest;

TEST_F(GpuCommands, DrawModeSetsStatusBitsAndAlwaysEnablesTextures) {
  struct {
    uint32_t word;
    uint32_t status_low;  // GPUSTAT bits 0-15
    const char* log;
    uint32_t flip_x = 0, flip_y = 0;
  } cases[] = {
      {0xE100000Fu, 0x000F, "set_dither 0\n"},
      {0xE1000010u, 0x0010, "set_dither 0\n"},
      {0xE1000060u, 0x0060, "set_dither 0\n"},
      {0xE1000180u, 0x0180, "set_dither 0\n"},
      {0xE1000200u, 0x0200, "set_dither 1\n"},
      {0xE1000400u, 0x0400, "set_dither 0\n"},
      {0xE1000800u, 0x0000, "set_dither 0\n"},  // bit 11 is not kept: textures stay on
      // The sprite flips are kept but do not show in GPUSTAT.
      {0xE1001000u, 0x0000, "set_dither 0\n", 1, 0},
      {0xE1002000u, 0x0000, "set_dither 0\n", 0, 1},
      {0xE1003FFFu, 0x07FF, "set_dither 1\n", 1, 1},
  };
  for (const auto& c : cases) {
    start(recording_backend());
    g_gpu.texture_disable = 1;
    gpu_write_gp0(c.word);
    EXPECT_EQ(gpu_read_gpustat() & 0xFFFF, c.status_low) << std::hex << c.word;
    EXPECT_EQ(g_gpu.texture_disable, 0u);
    EXPECT_EQ(g_gpu.rect_flip_x, c.flip_x) << std::hex << c.word;
    EXPECT_EQ(g_gpu.rect_flip_y, c.flip_y) << std::hex << c.word;
    EXPECT_EQ(recording_log_text(), c.log) << std::hex << c.word;
  }
}

TEST_F(GpuCommands, MaskBitsShowInStatusAndReachTheRenderer) {
  gp0({0xE6000001u});
  EXPECT_EQ(gpu_read_gpustat() & 0x1800, 0x0800u);
  gp0({0xE6000002u});
  EXPECT_EQ(gpu_read_gpustat() & 0x1800, 0x1000u);
  gp0({0xE6FFFFFCu});
  EXPECT_EQ(gpu_read_gpustat() & 0x1800, 0u);
  EXPECT_EQ(recording_log_text(), "set_mask_bits 1 0\nset_mask_bits 0 1\nset_mask_bits 0 0\n");
}

TEST_F(GpuCommands, DrawingAreaAndOffsetAreDecodedAndSent) {
  gp0({0xE3000000u | 1023u | 1023u << 10, 0xE4000000u | 5u | 6u << 10});
  int32_t area[6];
  gpu_get_draw_area(area);
  EXPECT_EQ(area[0], 1023);
  EXPECT_EQ(area[1], 1023);  // 10 bits kept as given
  EXPECT_EQ(area[2], 5);
  EXPECT_EQ(area[3], 6);
  gp0({0xE5000000u | 0x003FF800u});
  gpu_get_draw_area(area);
  EXPECT_EQ(area[4], 0);
  EXPECT_EQ(area[5], -1);
  gp0({0xE5000000u | 0x400u | 0x3FFu << 11});
  gpu_get_draw_area(area);
  EXPECT_EQ(area[4], -1024);
  EXPECT_EQ(area[5], 1023);
  EXPECT_EQ(recording_log_text(),
            "set_draw_area 1023 1023 0 0\n"
            "wide_set_view 0 0 0 0\n"
            "wide_disable_target\n"
            "set_draw_area 1023 1023 5 6\n"
            "wide_set_view 0 0 0 0\n"
            "wide_disable_target\n"
            "set_draw_offset 0 -1\n"
            "set_draw_offset -1024 1023\n");
  EXPECT_EQ(g_doff_max_this, 1023);
  EXPECT_LE(g_doff_min_this, -1);
}

TEST_F(GpuCommands, FillRoundsWidthUpAndAlignsX) {
  start(&SW_BACKEND);
  gp0({0x020000F8u, 0x000103FFu, 0x000103F1u});  // x 0x3FF -> 0x3F0, width 0x3F1 -> 1024
  for (int x = 0; x < 1024; ++x) ASSERT_EQ(vram[1 * 1024 + x], 0x001F) << x;
  EXPECT_EQ(vram[2 * 1024 + 0], 0);
  EXPECT_EQ(vram[0], 0);
}

TEST_F(GpuCommands, FillIgnoresDrawingAreaOffsetAndMask) {
  start(&SW_BACKEND);
  vram[0] = 0x8000;
  gp0({0xE3000000u | 100u | 100u << 10, 0xE4000000u | 100u | 100u << 10, 0xE5000000u | 50u,
       0xE6000003u});
  gp0({0x02FFFFFFu, 0, 0x00010010u});
  EXPECT_EQ(vram[0], 0x7FFF);
  EXPECT_EQ(vram[15], 0x7FFF);
}

TEST_F(GpuCommands, CopyWithZeroSizeCoversWholeVram) {
  gp0({0x80000000u, 0x01FF03FFu, 0x00050006u, 0x00000000u});
  gp0({0x9F000000u, 0, 0, 0x01FF0001u});
  EXPECT_EQ(recording_log_text(), "copy_rect 1023 511 6 5 1024 512\ncopy_rect 0 0 0 0 1 511\n");
}

TEST_F(GpuCommands, CopyMovesPixelsInSoftwareVram) {
  start(&SW_BACKEND);
  vram[3 * 1024 + 4] = 0x1234;
  vram[4 * 1024 + 5] = 0x4321;
  gp0({0x80000000u, 0x00030004u, 0x00640064u, 0x00020002u});
  EXPECT_EQ(vram[100 * 1024 + 100], 0x1234);
  EXPECT_EQ(vram[101 * 1024 + 101], 0x4321);
}

TEST_F(GpuCommands, UploadSetUpExpectsHalfTheRoundedPixelCount) {
  gp0({0xA0000000u, 0x00020001u, 0x00030003u});
  EXPECT_EQ(g_gpu.gp0_state, 2u);
  EXPECT_EQ(g_gpu.vram_write_remaining, 5u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 0u);
  gp0({0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u});
  EXPECT_EQ(g_gpu.gp0_state, 2u);
  gpu_write_gp0(0xFFFF0009u);  // the unused upper half is dropped
  EXPECT_EQ(g_gpu.gp0_state, 0u);

  start(recording_backend());
  gp0({0xA0000000u, 0, 0x00010000u});  // zero width means 1024 columns
  EXPECT_EQ(g_gpu.vram_write_w, 1024u);
  EXPECT_EQ(g_gpu.vram_write_remaining, 512u);
  gp0({0xBF000000u, 0, 0x00000001u});  // zero height means 512 rows
  EXPECT_EQ(g_gpu.gp0_state, 2u);  // still in the first upload: words are pixels
}

TEST_F(GpuCommands, UploadReachesSoftwareVramAndHistory) {
  start(&SW_BACKEND);
  uint32_t before = gpu_get_a0_count();
  gp0({0xA0000000u, 0x00050004u, 0x00020003u, 0x00020001u, 0x00040003u, 0x00060005u});
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  const uint16_t want[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(vram[(5 + y) * 1024 + 4 + x], want[y][x]) << x << "," << y;
  if (before < 128) {
    uint32_t x, y, w, h, fw0, fw1;
    int32_t words;
    ASSERT_EQ(gpu_get_a0_history(before, &x, &y, &w, &h, &fw0, &fw1, &words), 1);
    EXPECT_EQ(x, 4u);
    EXPECT_EQ(y, 5u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(fw0, 0x00020001u);
    EXPECT_EQ(fw1, 0x00040003u);
    EXPECT_EQ(words, 3);
  }
  EXPECT_EQ(gpu_get_a0_history(200, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(GpuCommands, UploadHistoryKeepsGuestContextFromRam) {
  static uint8_t ram[2 * 1024 * 1024];
  uint8_t* saved_ram = g_psx_ram;
  uint32_t saved_size = g_psx_ram_size, saved_mask = g_psx_ram_mask;
  CPUState* saved_cpu = debug_cpu_ptr;
  g_psx_ram = ram;
  g_psx_ram_size = sizeof ram;
  g_psx_ram_mask = sizeof ram - 1;
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFFF0u;  // sp: the last 16 bytes of RAM, then out of it
  cpu.gpr[31] = 0x80012345u;
  cpu.gpr[4] = 7;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = 0x1000u + i;
    std::memcpy(ram + 0x1FFFF0 + 4 * i, &v, 4);
  }
  debug_cpu_ptr = &cpu;
  uint32_t index = gpu_get_a0_count();
  gp0({0xA0000000u, 0, 0x00010001u, 0});
  debug_cpu_ptr = saved_cpu;
  g_psx_ram = saved_ram;
  g_psx_ram_size = saved_size;
  g_psx_ram_mask = saved_mask;
  if (index >= 128) GTEST_SKIP() << "history already full";
  uint32_t sp, ra, stack[10], a0;
  ASSERT_EQ(gpu_get_a0_extra(index, nullptr, &sp, &ra, nullptr, stack), 1);
  ASSERT_EQ(gpu_get_a0_src(index, nullptr, &a0, nullptr, nullptr), 1);
  EXPECT_EQ(sp, 0x801FFFF0u);
  EXPECT_EQ(ra, 0x80012345u);
  EXPECT_EQ(a0, 7u);
  EXPECT_EQ(stack[0], 0x1000u);
  EXPECT_EQ(stack[3], 0x1003u);
  EXPECT_EQ(stack[4], 0u);  // past the end of RAM
}

TEST_F(GpuCommands, ReadHistoryRingKeepsTheLatest256) {
  uint64_t total = gpu_get_c0_total();
  for (uint32_t i = 0; i < 300; ++i) {
    gp0({0xC0000000u, i, 0x00010001u});
    gpu_read_gpuread();
  }
  EXPECT_EQ(gpu_get_c0_total(), total + 300);
  EXPECT_EQ(gpu_get_c0_count(), 256u);
  uint32_t x;
  ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x, 299u);
  ASSERT_EQ(gpu_get_c0_history(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x, 44u);
  EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr), 0);
}

// A 320 x 240 display at x = 0: tolerance 10 around the centre column 160.
TEST_F(GpuCommands, SplitScreenHalvesAreNotedFromDrawingAreas) {
  struct {
    uint32_t left, right;
    uint32_t left_flag, right_flag;
  } cases[] = {
      {0, 159, 1, 0},
      {0, 148, 0, 0},
      {0, 149, 1, 0},
      {10, 169, 1, 0},
      {10, 170, 0, 0},
      {11, 160, 0, 0},
      {160, 319, 0, 1},
      {150, 309, 0, 1},
      {171, 319, 0, 0},
      {0, 319, 0, 0},
  };
  for (const auto& c : cases) {
    start(recording_backend());
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000001u);  // 320 wide; 240 lines from the default range
    gp0({0xE3000000u | c.left, 0xE4000000u | c.right | 239u << 10});
    EXPECT_EQ(g_gpu_disp.half_drawn_left, c.left_flag) << c.left << ".." << c.right;
    EXPECT_EQ(g_gpu_disp.half_drawn_right, c.right_flag) << c.left << ".." << c.right;
  }
  // A different display size clears both flags at the next note.
  gp0({0xE3000000u, 0xE4000000u | 159u | 239u << 10});
  ASSERT_EQ(g_gpu_disp.half_drawn_left, 1u);
  gpu_write_gp1(0x08000003u);  // 640 wide
  gp0({0xE4000000u | 5u | 239u << 10});
  EXPECT_EQ(g_gpu_disp.half_drawn_left, 0u);
  // Nothing is noted while the display is off.
  gpu_write_gp1(0x03000001u);
  gpu_write_gp1(0x08000001u);
  gp0({0xE3000000u, 0xE4000000u | 159u | 239u << 10});
  EXPECT_EQ(g_gpu_disp.half_drawn_left, 0u);
}

TEST_F(GpuCommands, CommandsWithoutHandlerOrSwitchEntryAreNoOperations) {
  for (uint32_t op : {0x03u, 0x1Eu, 0xE0u, 0xE7u, 0xEFu, 0xFFu}) gpu_write_gp0(op << 24);
  EXPECT_EQ(recording_log_text(), "");
  EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

}  // namespace
