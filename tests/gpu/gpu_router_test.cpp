// Renderer router: GP0 word streams against golden router-call logs, the
// skip parity, interlaced fills, optional entries, selection fallbacks and
// forwarding to the software renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ports.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/hd_textures.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "gpu_test_util.h"
#include "render/gl/gl_backend.h"
#include "render/sw/sw_raster.h"
#include "render/vulkan/vk_backend.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Plays a word stream: hex words separated by blanks, '#' starts a comment,
// "gp1:" marks a GP1 word.
void play(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream tokens(line);
    std::string tok;
    while (tokens >> tok) {
      bool gp1 = tok.rfind("gp1:", 0) == 0;
      uint32_t w = uint32_t(std::stoul(gp1 ? tok.substr(4) : tok, nullptr, 16));
      if (gp1)
        gpu_write_gp1(w);
      else
        gpu_write_gp0(w);
    }
  }
}

using GpuRouterGolden = GpuTest;

TEST_F(GpuRouterGolden, WordStreamsProduceTheGoldenCallLogs) {
  for (const char* name : {"environment", "primitives", "interlace", "shapes"}) {
    start(recording_backend());
    const std::string base = std::string(KX_FIXTURE_DIR) + "/gpu/" + name;
    const std::string stream = read_text(base + ".hex");
    ASSERT_FALSE(stream.empty()) << base << ".hex";
    play(stream);
    const std::string got = recording_log_text();
    const std::string want = read_text(base + ".log");
    if (got != want) {
      std::ofstream(base + ".got.log", std::ios::binary) << got;
      ADD_FAILURE() << name << ": call log differs; wrote " << base << ".got.log";
    }
  }
}

using GpuRouter = GpuTest;

TEST_F(GpuRouter, InterlacedFillReachesTheRendererAsUnskippedRows) {
  gpu_write_gp1(0x08000024u);
  gpu_write_gp1(0x05000400u);  // odd origin row: parity 1 is skipped
  ASSERT_EQ(gpu_raster_skipped_row(), 1);
  recording_log().clear();
  gr_fill_rect(16, 7, 32, 4, 0x1234);
  EXPECT_EQ(recording_log_text(), "fill_rect 16 8 32 1 4660\nfill_rect 16 10 32 1 4660\n");
  recording_log().clear();
  gr_fill_rect(16, 510, 32, 4, 1);  // rows wrap at 512
  EXPECT_EQ(recording_log_text(), "fill_rect 16 510 32 1 1\nfill_rect 16 0 32 1 1\n");
}

TEST_F(GpuRouter, SkipParityIsSentOnlyWhenItChangesAndAgainAfterInit) {
  gr_draw_line(0, 0, 1, 1, 0);
  gr_draw_flat_rect(0, 0, 1, 1, 0);
  gpu_write_gp1(0x08000024u);
  gr_draw_line(0, 0, 1, 1, 0);
  gr_init(vram);
  gr_draw_line(0, 0, 1, 1, 0);
  EXPECT_EQ(recording_log_text(),
            "set_skip_field -1\n"
            "draw_line 0 0 1 1 0\n"
            "draw_flat_rect 0 0 1 1 0\n"
            "display_mode_changed\n"
            "set_skip_field 0\n"
            "draw_line 0 0 1 1 0\n"
            "init\n"
            "set_skip_field 0\n"
            "draw_line 0 0 1 1 0\n");
}

TEST_F(GpuRouter, FeedbackRectangleForwardsItsTwelveArgumentsInOrder) {
  start(recording_backend());
  recording_log().clear();
  gr_wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1);
  EXPECT_EQ(recording_log_text(), "wide_feedback_rect 1 2 3 4 5 6 7 8 9 10 11 -1\n");
}

TEST_F(GpuRouter, NullOptionalEntriesAreSkipped) {
  start(recording_backend_minimal());
  gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  gr_set_perspective_triangle(1, 1, 1, 1);
  gr_set_dither(1);
  gr_set_depth_triangle(1, 1, 1, 1);
  gr_wide_configure(400, 16);
  gr_wide_set_view(1, 2, 3, 4);
  gr_wide_set_target(0);
  gr_wide_disable_target();
  gr_wide_clear(0, 0, 1, 0);
  gr_wide_clear_margins(0, 0, 1, 0, 3);
  gr_wide_feedback_rect(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  gr_display_mode_changed();
  gr_vram_upload_set_open(1);
  int w = 0, h = 0;
  EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(gr_wide_dump_full(nullptr, 0, &w, &h, 0), 0);
  EXPECT_EQ(gr_wide_supported(), 0);
  gr_draw_line(0, 0, 1, 1, 5);  // no skip field to send
  gr_vram_upload_begin(0, 0, 1, 1);
  uint16_t px = 9;
  gr_vram_upload_commit(0, 0, 1, 1, &px);
  EXPECT_EQ(recording_log_text(), "draw_line 0 0 1 1 5\nvram_transfer_in 0 0 1 1 9\n");
}

TEST_F(GpuRouter, OptionalEntriesArePassedOnWhenPresent) {
  int w = 0, h = 0;
  EXPECT_EQ(gr_render_wide_display(nullptr, 4, 320, 0, 240), 7);
  EXPECT_EQ(gr_wide_dump_full(nullptr, 100, &w, &h, 320), 9);
  EXPECT_EQ(gr_wide_supported(), 1);
  gr_wide_clear_margins(320, 0, 512, 0, 3);
  gr_vram_upload_begin(1, 2, 3, 4);
  uint16_t px[12] = {42};
  gr_vram_upload_commit(1, 2, 3, 4, px);
  gr_vram_transfer_in(1, 2, 3, 4, px);
  EXPECT_EQ(recording_log_text(),
            "render_wide_display 4 320 0 240\n"
            "wide_dump_full 100 320\n"
            "wide_clear_margins 320 0 512 0 3\n"
            "vram_upload_open 1\n"
            "vram_transfer_in 1 2 3 4 42\n"
            "vram_upload_open 0\n"
            "vram_transfer_in 1 2 3 4 42\n");
}

TEST_F(GpuRouter, NoHdTextureReportsWhileNoPackIsActive) {
  gr_fill_rect(0, 0, 16, 16, 1);
  gr_copy_rect(0, 0, 16, 16, 4, 4);
  gr_vram_write(3, 3, 1);
  gr_draw_textured_rect(0, 0, 4, 4, 10, 10, 0, 0, 0);
  EXPECT_EQ(recording_log_text().find("hd_texture_note"), std::string::npos);
}

// A session that reports every draw: observed textured draws join the call log.
int always() { return 1; }
void log_observe(int page, int clut_x, int clut_y, const int32_t* r, uint32_t window, int blend) {
  char line[96];
  std::snprintf(line, sizeof line, "observe_draw %d %d %d %d %d %d %d %u %d", page, clut_x, clut_y,
                int(r[0]), int(r[1]), int(r[2]), int(r[3]), window, blend);
  recording_log().push_back(line);
}

TEST_F(GpuRouter, AnActiveHdSessionHearsEachDrawAndItsBoxAfterIt) {
  GpuHdTextures session = *gpu_hd_textures_default();
  session.active = always;
  session.dump_enabled = always;
  session.observe_draw = log_observe;
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    const char* log;  // from the draw on
  };
  // Drawing offset (2, 3) is added to the vertices and again to the box, which
  // the area (0, 0)-(40, 30) clips.
  const Case cases[] = {
      {"flat triangle", {0x20123456u, 0x00000000u, 0x00000010u, 0x00100000u},
       "draw_flat_triangle 2 3 18 3 2 19 2250\n"
       "hd_texture_note 0 4 6 17 17 0 0\n"},
      {"Gouraud triangle",
       {0x30FF0000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x00FF0000u, 0x00100000u},
       "draw_gouraud_triangle 2 3 16711680 18 3 65280 2 19 16711680\n"
       "hd_texture_note 0 4 6 17 17 0 0\n"},
      {"textured triangle",
       {0x24808080u, 0x00000000u, 0x7FC00102u, 0x00000010u, 0x00150010u, 0x00100000u, 0x00001000u},
       "observe_draw 21 0 511 0 0 15 15 0 0\n"
       "draw_textured_triangle 2 3 2 1 18 3 16 0 2 19 0 16 0 511 21\n"
       "hd_texture_note 0 4 6 17 17 0 0\n"},
      {"shaded textured triangle, beyond the area",
       {0x34808080u, 0x00000000u, 0x7FC00000u, 0x00404040u, 0x00000030u, 0x00150010u,
        0x00202020u, 0x00300000u, 0x00001000u},
       "observe_draw 21 0 511 0 0 15 15 0 0\n"
       "draw_shaded_textured_triangle 2 3 0 0 8421504 50 3 16 0 4210752 2 51 0 16 2105376 0 511 21 0\n"
       "hd_texture_note 0 4 6 37 25 0 0\n"},
      {"textured rectangle",
       {0x64808080u, 0x00080004u, 0x40100000u, 0x00080004u},
       "observe_draw 0 256 256 0 0 3 7 0 0\n"
       "draw_textured_rect 6 11 4 8 0 0 256 256 0\n"
       "hd_texture_note 0 8 14 4 8 0 0\n"},
      {"x-flipped textured rectangle, scaled",
       {0xE1001000u, 0x64808080u, 0x00080004u, 0x40100000u, 0x00080004u},
       "observe_draw 0 256 256 0 0 255 7 0 0\n"
       "draw_textured_rect_scaled 6 11 4 8 1 0 -3 8 16777472\n"
       "hd_texture_note 0 8 14 4 8 0 0\n"},
      {"flat rectangle",
       {0x62FFFFFFu, 0x00040004u, 0x00020003u},
       "draw_flat_rect 6 7 3 2 32767\n"
       "hd_texture_note 0 8 10 3 2 0 0\n"},
      {"line", {0x40FFFFFFu, 0x00000000u, 0x00100010u},
       "draw_line 2 3 18 19 32767\n"
       "hd_texture_note 0 4 6 17 17 0 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(recording_backend());
    gpu_hd_textures_set(&session);
    gp0({0xE3000000u, 0xE4000000u | 40u | 30u << 10, 0xE5000000u | 2u | 3u << 11, 0xE1000000u});
    recording_log().clear();
    gp0(c.words);
    gpu_hd_textures_set(nullptr);
    std::string got = recording_log_text();
    // Only the draw and what follows it.
    const size_t at = std::min(got.find("observe_draw"), got.find("draw_"));
    EXPECT_EQ(at == std::string::npos ? got : got.substr(at), c.log);
  }
}

int s_session_on = 0;
int session_on() { return s_session_on; }
void log_invalidate(int x, int y, int w, int h) {
  recording_log().push_back("invalidate " + std::to_string(x) + " " + std::to_string(y) + " " +
                            std::to_string(w) + " " + std::to_string(h));
}

TEST_F(GpuRouter, KeptHdAnswersAreAskedAgainAfterEachChangeTheSessionTells) {
  GpuHdTextures session = *gpu_hd_textures_default();
  session.active = session_on;
  session.dump_enabled = session_on;
  session.observe_draw = log_observe;
  session.invalidate = log_invalidate;
  // No skip field and no note entry: the draws that need nothing around them
  // go straight to the renderer, and reports reach the session.
  start(recording_backend_minimal());
  struct Step {
    int on;       // what the session answers from now on
    bool told;    // whether it tells of the change
    bool heard;   // whether the draw is observed and reported
  };
  const Step steps[] = {
      {1, true, true},    // installed on
      {0, true, false},
      {1, false, false},  // the kept answer holds until told
      {1, true, true},
      {0, false, true},
      {0, true, false},
  };
  s_session_on = 1;
  gpu_hd_textures_set(&session);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    s_session_on = steps[i].on;
    if (steps[i].told && i > 0) gpu_hd_textures_answers_changed();
    for (const bool textured : {false, true}) {
      recording_log().clear();
      if (textured)
        gr_draw_textured_rect(0, 0, 4, 4, 10, 10, 0, 0, 0);
      else
        gr_draw_flat_rect(0, 0, 4, 4, 1);
      const std::string got = recording_log_text();
      EXPECT_EQ(got.find("invalidate ") != std::string::npos, steps[i].heard) << got;
      EXPECT_EQ(got.find("observe_draw") != std::string::npos, steps[i].heard && textured) << got;
    }
  }
  gpu_hd_textures_set(nullptr);
  s_session_on = 0;
}

TEST_F(GpuRouter, CachesBlendWindowAndOffset) {
  gp0({0xE2000ABCu, 0xE5000000u | 3u | 4u << 11});
  EXPECT_EQ(recording_log_text(), "set_texture_window 2748\nset_draw_offset 3 4\n");
}

TEST_F(GpuRouter, ForwardsToTheSoftwareRenderer) {
  start(&SW_BACKEND);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_STREQ(gr_current_table()->name, "software");
  gp0({0x02FF0000u, 0x00100020u, 0x00020010u});  // blue fill 16 x 2 at (32,16)
  EXPECT_EQ(vram[16 * 1024 + 32], 0x7C00);
  EXPECT_EQ(vram[17 * 1024 + 47], 0x7C00);
  EXPECT_EQ(vram[18 * 1024 + 32], 0);
  EXPECT_EQ(vram[16 * 1024 + 48], 0);
  EXPECT_EQ(gr_vram_read(40, 17), 0x7C00);
}

TEST_F(GpuRouter, RenderersAreSelectedByKind) {
  ::testing::internal::CaptureStdout();
  gr_set_backend(2);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kestrix: renderer = vulkan (vulkan)\n");
  EXPECT_EQ(gr_backend(), 2);
  EXPECT_EQ(gr_current_table(), &VK_BACKEND);

  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kestrix: renderer = opengl (opengl)\n");
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gr_current_table(), gl_backend_get());

  ::testing::internal::CaptureStdout();
  gr_set_backend(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(GpuRouter, OnlyRegisteredRenderersAreSelected) {
  // Without a registration: a software slot that draws nothing, no others.
  gpu_renderers_set(nullptr);
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  gr_set_backend(2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("opengl requested but unavailable"), std::string::npos) << out;
  EXPECT_NE(out.find("vulkan requested but unavailable"), std::string::npos) << out;
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_STREQ(gr_current_table()->name, "none");
  gr_vram_write(3, 4, 0x1234);
  EXPECT_EQ(gr_vram_read(3, 4), 0);
  EXPECT_EQ(gr_select_texture_bank(2), 0);
  EXPECT_EQ(gr_frame_generation(), 0);
  EXPECT_EQ(gr_perspective_triangle_count(), 0);
  EXPECT_EQ(gr_source_texture_snapshot_bytes(), 0u);

  // A registration's software table takes over the software selection; a
  // renderer it leaves out stays unavailable.
  const GpuRenderers mine = {recording_backend(), +[] { return recording_backend_minimal(); }, nullptr};
  gpu_renderers_set(&mine);
  EXPECT_EQ(gr_current_table(), recording_backend());
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  EXPECT_EQ(gr_current_table(), recording_backend_minimal());
  gr_set_backend(2);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_current_table(), recording_backend());
  app_install_ports();
  EXPECT_EQ(gr_current_table(), &SW_BACKEND);
}

TEST_F(GpuRouter, ReferenceDrawingNeedsTheSoftwareRendererAtScaleOne) {
  SourceGpuBlock block{};
  block.words[0] = 0x0200001Fu;  // a fill of 16 x 1 at (0, 0)
  block.words[2] = 0x00010010u;
  uint32_t cycles = 5;
  sw_renderer_init(gpu_get_vram());
  start(recording_backend(), 1);  // another renderer is selected
  EXPECT_EQ(gr_draw_source_block(&block, &cycles), 0);
  EXPECT_EQ(cycles, 0u);
  start(&SW_BACKEND);
  EXPECT_EQ(gr_draw_source_block(&block, &cycles), 1);
  EXPECT_EQ(gpu_get_vram()[15], 3);
  gr_set_scale(2);
  EXPECT_EQ(gr_draw_source_block(&block, &cycles), 0);
  gr_set_scale(1);
}

}  // namespace

namespace {

TEST(GpuRouterTexels, RectangleRanges) {
  struct {
    int a, b, lo, hi;
  } cases[] = {
      {10, 14, 10, 13},   // u0 10, width 4
      {250, 260, 0, 255}, // crosses the page row: whole row
      {14, 10, 11, 14},   // mirrored: [b + 1, a]
      {300, 302, 44, 45}, // reduced modulo 256
      {5, 6, 5, 5},
  };
  for (const auto& c : cases) {
    int32_t lo = -1, hi = -1;
    gr_rect_texel_range(c.a, c.b, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.a << ".." << c.b;
    EXPECT_EQ(hi, c.hi) << c.a << ".." << c.b;
  }
}

TEST(GpuRouterTexels, TriangleRangesDropTheFarTexelWithoutPerspective) {
  int32_t r[4];
  // U grows with X, V grows with Y: the maxima shrink.
  gr_triangle_texel_ranges(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, r);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 15);
  EXPECT_EQ(r[3], 15);
  // Mirrored U: the minimum rises instead.
  gr_triangle_texel_ranges(0, 0, 16, 0, 16, 0, 0, 0, 0, 16, 16, 16, 0, r);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[2], 16);
  // With perspective, or for a degenerate triangle, the full range.
  gr_triangle_texel_ranges(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 1, r);
  EXPECT_EQ(r[2], 16);
  gr_triangle_texel_ranges(0, 0, 0, 0, 8, 8, 16, 16, 16, 16, 32, 32, 0, r);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[2], 32);
  // A single texel stays.
  gr_triangle_texel_ranges(0, 0, 7, 7, 16, 0, 7, 7, 0, 16, 7, 7, 0, r);
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(r[2], 7);
}

}  // namespace
