// GP0 port: word counts, polylines, halts, counters and the two timing
// models (draw time and the bounded FIFO).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu_test_util.h"

namespace {

using GpuGp0 = GpuTest;

TEST(GpuGp0Words, CommandWordCounts) {
  struct {
    uint32_t op;
    int words;
  } cases[] = {
      {0x00, 1}, {0x01, 1}, {0x02, 3}, {0x03, 1}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5},
      {0x2C, 9}, {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x3F, 12}, {0x40, 3}, {0x47, 3},
      {0x48, -1}, {0x4F, -1}, {0x50, 4}, {0x57, 4}, {0x58, -1}, {0x5F, -1}, {0x60, 3}, {0x64, 4},
      {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x74, 3}, {0x78, 2}, {0x7C, 3}, {0x7F, 3}, {0x80, 4},
      {0x9F, 4}, {0xA0, 3}, {0xC0, 3}, {0xDF, 3}, {0xE0, 1}, {0xE7, 1}, {0xEF, 1}, {0xF0, 0},
      {0xF5, 0}, {0xFE, 0}, {0xFF, 1}, {0x100, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_gp0_command_word_count(c.op), c.words) << std::hex << c.op;
}

// The counters are diagnostics that survive resets: tests compare deltas.
struct Stats {
  uint64_t v[5];
  Stats() { gpu_get_gp0_stats(&v[0], &v[1], &v[2], &v[3], &v[4]); }
  Stats operator-(const Stats& o) const {
    Stats d = *this;
    for (int i = 0; i < 5; ++i) d.v[i] -= o.v[i];
    return d;
  }
};

TEST_F(GpuGp0, OneWordNoOperationsCountButChangeNothing) {
  uint32_t ff = gpu_get_opcode_count(0xFF), e7 = gpu_get_opcode_count(0xE7);
  uint64_t words = gpu_get_gp0_count();
  Stats before;
  gp0({0xFF000000u, 0xE7123456u, 0x00000000u, 0x01000000u});
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  EXPECT_EQ(recording_log_text(), "");
  EXPECT_EQ(gpu_get_opcode_count(0xFF), ff + 1);
  EXPECT_EQ(gpu_get_opcode_count(0xE7), e7 + 1);
  EXPECT_EQ(gpu_get_opcode_count(0x100), 0u);
  EXPECT_EQ(gpu_get_gp0_count(), words + 4);
  Stats d = Stats() - before;
  EXPECT_EQ(d.v[0], 2u);  // nop
  EXPECT_EQ(d.v[3], 0u);  // E7 is no environment command
}

TEST_F(GpuGp0, ClassCountersFollowTheOpcode) {
  uint32_t poly = gpu_get_opcode_count(0x48);
  Stats before;
  gp0({0x02000000u, 0, 0x00010010u});             // fill
  gp0({0xE1000000u, 0xE6000000u});                 // environment
  gp0({0x60000000u, 0, 0x00010001u});             // rectangle
  gp0({0x48000000u, 0, 0x00100010u, 0x55555555u});  // polyline
  gp0({0x80000000u, 0, 0, 0x00010001u});          // copy
  gp0({0xC0000000u, 0, 0x00010001u});             // read set-up
  Stats d = Stats() - before;
  EXPECT_EQ(d.v[0], 0u);
  EXPECT_EQ(d.v[1], 1u);
  EXPECT_EQ(d.v[2], 2u);
  EXPECT_EQ(d.v[3], 2u);
  EXPECT_EQ(d.v[4], 2u);
  EXPECT_EQ(gpu_get_opcode_count(0x48), poly + 1);
}

TEST_F(GpuGp0, MonochromePolylineTakesAnEarlyTerminatorAsAVertex) {
  // Second word looks like a terminator but only one vertex came before it.
  gp0({0x48FF0000u, 0x00080008u, 0x50005000u, 0x00100010u, 0x50005000u});
  EXPECT_EQ(g_gpu.gp0_state, 0u);
  EXPECT_EQ(recording_log_text(),
            "set_semi_transparency 0 0\n"
            "set_skip_field -1\n"
            "draw_line 8 8 0 0 31744\n"
            "draw_line 0 0 16 16 31744\n");
}

TEST_F(GpuGp0, ShadedPolylineTakesATerminatorAfterTheFirstVertexAsAColour) {
  gp0({0x58000000u, 0x00000000u, 0x55555555u, 0x00080008u});
  EXPECT_EQ(g_gpu.gp0_state, 4u);
  EXPECT_EQ(recording_log_text(),
            "set_semi_transparency 0 0\n"
            "set_skip_field -1\n"
            "draw_shaded_line 0 0 0 8 8 " + std::to_string(0x555555u) + "\n");
  gpu_write_gp0(0x50005000u);
  EXPECT_EQ(g_gpu.gp0_state, 0u);
}

TEST_F(GpuGp0, OverlongPolylineSegmentIsSkippedButTheNextStartsAtItsEnd) {
  gp0({0x4A0000FFu, 0x00000000u | (uint32_t(-1000) & 0x7FF), 0x00000000u | 500u,
       0x00010000u | 500u, 0x50005000u});
  EXPECT_EQ(recording_log_text(),
            "set_semi_transparency 1 0\n"
            "set_skip_field -1\n"
            "draw_line 500 0 500 1 31\n");
}

TEST_F(GpuGp0, PolylineVerticesUseTheDrawingOffset) {
  gp0({0xE3000000u, 0xE407FFFFu});
  gp0({0xE5000000u | 10u | (uint32_t(-5) & 0x7FF) << 11});
  recording_log().clear();
  // The single line lands above the drawing area and is culled; polyline
  // segments are not tested against the area.
  gp0({0x40000000u | 0x0000FFu, 0x00000000u, 0x00020003u});
  gp0({0x48000000u, 0x00010001u, 0x00020002u, 0x50005000u});
  EXPECT_EQ(recording_log_text(),
            "set_semi_transparency 0 0\n"
            "set_skip_field -1\n"
            "draw_line 11 -4 12 -3 0\n");
}

struct CostCase {
  const char* what;
  std::vector<uint32_t> env;  // GP0 words that set the drawing environment first
  std::vector<uint32_t> cmd;
  int32_t cost;
};

TEST_F(GpuGp0, CommandCosts) {
  const uint32_t area_all[] = {0xE3000000u, 0xE4000000u | 1023u | 511u << 10};
  const CostCase cases[] = {
      {"fill 64 x 1", {}, {0x02000000u, 0, 0x00010040u}, 48 + 1 * (64 / 8 + 9)},
      {"fill width rounds up", {}, {0x02000000u, 0, 0x00020031u}, 48 + 2 * (64 / 8 + 9)},
      {"copy width 0 costs as 1024", {}, {0x80000000u, 0, 0, 0x00010000u}, 2 + 2 * 1024},
      {"copy height 0 costs as 512", {}, {0x80000000u, 0, 0, 0x00000001u}, 2 + 2 * 512},
      {"draw mode", {}, {0xE1000000u}, 2},
      {"drawing area", {}, {0xE3000000u}, 0},
      {"offset", {}, {0xE5000000u}, 0},
      {"nop", {}, {0x00000000u}, 0},
      {"line", {}, {0x40000000u, 0, 0x00030007u}, 18 + 2 * 7},
      {"gouraud line uses word 3", {}, {0x50000000u, 0, 0, 0x00090002u}, 18 + 2 * 9},
      {"overlong line", {}, {0x40000000u, 0, 0x00000400u}, 18},
      {"rectangle outside the area", {}, {0x60000000u, 0x00080008u, 0x00040004u}, 18},
      {"flat triangle", {area_all[0], area_all[1]}, {0x20000000u, 0x00000000u, 0x00000004u, 0x00040000u}, 84 + 10},
      {"rectangle 4 x 3", {area_all[0], area_all[1]}, {0x60000000u, 0x00020002u, 0x00030004u}, 18 + 3 * 4},
      {"semi rectangle 4 x 3", {area_all[0], area_all[1]}, {0x62000000u, 0x00020002u, 0x00030004u},
       18 + 3 * (4 + (5 >> 1) - (2 >> 1) + 1)},
      {"16 x 16 sprite clipped", {0xE3000000u, 0xE4000000u | 7u | 7u << 10}, {0x7C000000u, 0, 0}, 18 + 8 * 8},
  };
  for (const CostCase& c : cases) {
    start(recording_backend());
    gp0(c.env);
    for (size_t i = 0; i < c.cmd.size(); ++i) g_gpu.gp0_cmd_buf[i] = c.cmd[i];
    EXPECT_EQ(gpu_queue_command_cost(), c.cost) << c.what;
  }
}

TEST_F(GpuGp0, QuadCostsBothTrianglesAndRemembersTheSecond) {
  gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
  const uint32_t quad[] = {0x28000000u, 0x00000000u, 0x00000004u, 0x00040000u, 0x00040004u};
  for (int i = 0; i < 5; ++i) g_gpu.gp0_cmd_buf[i] = quad[i];
  int32_t cost = gpu_queue_command_cost();
  int32_t second = g_gpu_timing.quad_second_cost;
  EXPECT_EQ(cost, 84 + 10 + second);
  EXPECT_GT(second, 46);
}

TEST_F(GpuGp0, InterlacedFillCostsOnlyTheDrawnRows) {
  gpu_write_gp1(0x08000024u);  // 480 lines, interlaced; field 0 is skipped
  const uint32_t fill[] = {0x02000000u, 0x00100000u, 0x00020010u};
  for (int i = 0; i < 3; ++i) g_gpu.gp0_cmd_buf[i] = fill[i];
  EXPECT_EQ(gpu_queue_command_cost(), 48 + 1 * (16 / 8 + 9));
}

TEST_F(GpuGp0, DrawTimeModelChargesTheDebtWhenTheNextCommandArrives) {
  gpu_set_draw_timing(1);
  psx_cycle_count = 1000;
  gpu_init();
  gp0({0x02000000u, 0, 0x00010040u});  // 65 units
  EXPECT_EQ(g_gpu_timing.draw_budget, -65);
  EXPECT_EQ(gpu_queue_has_space(), 1);
  gp0({0xE1000000u});  // arrives at once: the GPU pays 66 units = 33 cycles first
  EXPECT_EQ(g_gpu_timing.draw_busy_until, 1033u);
  EXPECT_EQ(g_gpu_timing.draw_budget, 1 - 2);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 33u);
  psx_cycle_count = 1033;
  EXPECT_EQ(gpu_queue_has_space(), 1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  psx_cycle_count = 0;
}

TEST_F(GpuGp0, WithoutTimingModelsTheQueueIsAlwaysFree) {
  gp0({0x02000000u, 0, 0x01FF03FFu});
  EXPECT_EQ(gpu_queue_has_space(), 1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(gpu_dma_walk_ready(), 1);
  EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
  gp0({0x48000000u, 0, 0x00010001u});
  EXPECT_EQ(gpu_dma_walk_ready(), 0);
  EXPECT_EQ(gpu_dma_source_ll_ready(), 0);  // flat polyline with two vertices
  gp0({0x50005000u, 0x20000000u});
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1);
}

// Silent words: those the queue may take at any cycle of a span, because none
// completes a command or a VRAM write.
TEST_F(GpuGp0, SilentWordsStopBeforeTheWordThatCompletes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t silent;
  } cases[] = {
      {"idle: the next word starts a command", {}, 0},
      {"shaded quad after its first word", {0x38000000u}, 6},
      {"shaded quad before its last word", {0x38000000u, 0, 0, 0, 0, 0, 0}, 0},
      {"environment command", {0xE1000000u}, 0},
      {"VRAM write of 4x2 after its header", {0xA0000000u, 0, 0x00020004u}, 3},
      {"VRAM write before its last word", {0xA0000000u, 0, 0x00020004u, 0, 0, 0}, 0},
      {"VRAM write of 3x1 (an odd pixel count)", {0xA0000000u, 0, 0x00010003u}, 1},
      {"flat polyline", {0x48000000u, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_init();
    gp0(c.words);
    EXPECT_EQ(gpu_queue_silent_words(), c.silent);
  }
  // A count that says more than the rows left: the rows end the write.
  gpu_init();
  gp0({0xA0000000u, 0, 0x00020004u});
  g_gpu.vram_write_remaining = 10;
  EXPECT_EQ(gpu_queue_silent_words(), 3u);
  // The FIFO model takes each word on its cycle.
  gpu_init();
  gp0({0x38000000u});
  g_gpu_timing.fifo_on = 1;
  EXPECT_EQ(gpu_queue_silent_words(), 0u);
  g_gpu_timing.fifo_on = 0;
}

// The words a command start leaves before the GPU acts: only an idle GPU
// without a queue model takes a command's first word without acting.
TEST_F(GpuGp0, IdleCommandRestCountsTheWordsToTheCommandsLast) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before;
    uint32_t word, rest;
  } cases[] = {
      {"shaded quad", {}, 0x38000000u, 7},
      {"fill", {}, 0x02000000u, 2},
      {"VRAM write header", {}, 0xA0000000u, 2},
      {"environment command acts at once", {}, 0xE1000000u, 0},
      {"flat polyline has no fixed end", {}, 0x48000000u, 0},
      {"a parameter while a command gathers", {0x38000000u}, 0x20000000u, 0},
      {"a pixel of a VRAM write", {0xA0000000u, 0, 0x00020004u}, 0x20000000u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_init();
    gp0(c.before);
    EXPECT_EQ(gpu_idle_command_rest(c.word), c.rest);
  }
  gpu_init();
  gpu_set_draw_timing(1);
  EXPECT_EQ(gpu_idle_command_rest(0x38000000u), 0u) << "the draw-time model times each command";
  gpu_set_draw_timing(0);
}

// A whole command handed over at once fills exactly its words of the
// command buffer, whatever its length.
TEST_F(GpuGp0, WholeCommandFillsOnlyItsWords) {
  constexpr uint32_t kFill = 0xDEADBEEFu;
  for (uint32_t n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; ++i) words[i] = 0x00010000u * i + n;  // opcode 0: no drawing
    for (uint32_t& w : g_gpu.gp0_cmd_buf) w = kFill;
    gpu_write_gp0_command(words, n, 0, 4 * (n - 1));
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g_gpu.gp0_cmd_buf[i], i < n ? words[i] : kFill) << i;
  }
}

using GpuGp0Death = GpuTest;

TEST_F(GpuGp0Death, UnknownAndUnimplementedOpcodesHalt) {
  EXPECT_EXIT(gpu_write_gp0(0xF5123456u), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xF5 \\(word 0xF5123456\\)");
  EXPECT_EXIT(gpu_write_gp0(0x1F000000u), ::testing::ExitedWithCode(1),
              "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
}

// The FIFO model: words queue while a VRAM read holds the GPU.
TEST_F(GpuGp0Death, FifoModelQueuesSixteenWordsAndHaltsOnTheSeventeenth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.toml", 1);
        gpu_init();
        gp0({0xC0000000u, 0, 0x00010002u});  // holds the FIFO until read out
        bool ok = g_gpu.vram_read_active == 1 && g_gpu_timing.fifo.fifo_count == 0;
        for (int i = 0; i < 16; ++i) gpu_write_gp0(0xE1000000u);
        ok = ok && g_gpu_timing.fifo.fifo_count == 16 && gpu_queue_has_space() == 0 &&
             (gpu_read_gpustat() & (1u << 26)) == 0 && gpu_dma_walk_ready() == 0;
        if (!ok) std::exit(3);
        gpu_write_gp0(0xE1000000u);
        std::exit(4);
      },
      ::testing::ExitedWithCode(1), "source GPU FIFO overflow");
}

TEST_F(GpuGp0Death, FifoModelDrainsAfterTheReadAndChargesCommands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.toml", 1);
        gpu_init();
        gp0({0xC0000000u, 0, 0x00010002u});
        gp0({0x02000000u, 0, 0x00010040u, 0xE1000000u});
        bool ok = g_gpu_timing.fifo.fifo_count == 4;
        gpu_read_gpuread();  // ends the read
        psx_cycle_count += 1;  // repays the read set-up (2 units)
        gpu_queue_service();
        // The fill ran (65 units) and left the budget negative; E1 waits.
        ok = ok && g_gpu_timing.fifo.fifo_count == 1 && g_gpu_timing.fifo.fifo_budget == -65 &&
             gpu_queue_cycles_to_event() == 33;
        psx_cycle_count += 33;
        gpu_queue_service();
        ok = ok && g_gpu_timing.fifo.fifo_count == 0 && g_gpu_timing.fifo.fifo_budget == 1 - 2;
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
