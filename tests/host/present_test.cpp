// The present step through the software presenter on SDL's dummy video
// driver, read back with SDL_RenderReadPixels: scale and letterboxing, the
// blank display, the OSD over the picture, the slow-present guard, the
// session reset, 60 FPS smoothing and the present ring.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/host_clock.h"
#include "devices/mdec.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/internal_resolution.h"
#include "host/present.h"
#include "core/present_stats.h"

namespace present_test {
namespace {

uint64_t s_now_ns = 0;
uint64_t s_step_ns = 0;  // added at every clock read
uint64_t fake_now(void*) {
  s_now_ns += s_step_ns;
  return s_now_ns;
}

uint16_t pattern(int x, int y) {
  return uint16_t(((x * 7 + y * 3) & 31) | (((x >> 2) & 31) << 5) | (((y >> 2) & 31) << 10));
}

class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    s_now_ns = 1'000'000'000ull;
    s_step_ns = 0;
    base_host_clock_set_source(fake_now, nullptr);
    host_settings_reset();
    host_osd_reset();
    host_frame_reset_for_test();
    present_reset_for_test();
    psx_cycle_count = 0;
    gpu_set_power_on_video_mode(0);
    gr_install_table_for_test(nullptr, 0);
    gpu_init();
  }
  void TearDown() override {
    present_reset_for_test();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    gr_set_scale(1);
    gr_install_table_for_test(nullptr, 0);
    host_osd_reset();
    host_settings_reset();
    g_ir.internal_scale = 1;
    base_host_clock_set_source(nullptr, nullptr);
    SDL_Quit();
  }

  // A window of the logical size, so read-back pixels map one to one.
  void open(int scale) {
    g_ir.internal_scale = scale;
    gr_set_scale(scale);
    sdl_window = SDL_CreateWindow("present", 640 * scale, 480 * scale, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  }

  // A 320-wide 15-bit display of `lines` lines at VRAM (0, 0) showing the
  // pattern.
  static void show(int lines) {
    std::vector<uint16_t> img(1024 * 512);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) img[size_t(y) * 1024 + x] = pattern(x, y);
    gr_vram_transfer_in(0, 0, 1024, 512, img.data());
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 608u | 3168u << 12);
    gpu_write_gp1(0x07000000u | 16u | uint32_t(16 + lines) << 10);
    gpu_write_gp1(0x03000000u);
  }

  struct Shot {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x] & 0xFFFFFFu; }
  };
  static Shot read_back() {
    Shot s;
    SDL_Surface* got = SDL_RenderReadPixels(g_sw_present.renderer, nullptr);
    if (!got) return s;
    SDL_Surface* argb = SDL_ConvertSurface(got, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(got);
    if (!argb) return s;
    s.w = argb->w;
    s.h = argb->h;
    s.px.resize(size_t(s.w) * s.h);
    for (int y = 0; y < s.h; ++y)
      std::memcpy(&s.px[size_t(y) * s.w], static_cast<uint8_t*>(argb->pixels) + size_t(y) * argb->pitch,
                  size_t(s.w) * 4);
    SDL_DestroySurface(argb);
    return s;
  }
  // Paints the target so that a frame that was not presented is visible.
  static void paint_red() {
    SDL_SetRenderDrawColor(g_sw_present.renderer, 255, 0, 0, 255);
    SDL_RenderClear(g_sw_present.renderer);
    SDL_RenderPresent(g_sw_present.renderer);
  }
  static uint32_t display_rgb(int x, int y) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return gpu_display_pixel_argb(&info, uint32_t(x), uint32_t(y)) & 0xFFFFFFu;
  }
};

struct ScaleCase {
  const char* name;
  int scale;
  int lines;
  int top, rows;  // picture rows in the window
};

TEST_F(Present, PictureAtInternalScaleWithLetterbox) {
  const ScaleCase cases[] = {
      {"full 240 lines at scale 1", 1, 240, 0, 480},
      {"200 lines letterboxed at scale 1", 1, 200, 40, 400},
      {"200 lines letterboxed at scale 2", 2, 200, 80, 800},
      {"224 lines letterboxed at scale 2", 2, 224, 32, 896},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    present_reset_for_test();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    open(c.scale);
    show(c.lines);
    host_present_frame();
    ASSERT_NE(g_sw_present.renderer, nullptr);
    const Shot s = read_back();
    ASSERT_EQ(s.w, 640 * c.scale);
    ASSERT_EQ(s.h, 480 * c.scale);
    EXPECT_EQ(g_sw_present.last_dst.y, c.top);
    EXPECT_EQ(g_sw_present.last_dst.h, c.rows);
    EXPECT_EQ(g_sw_present.last_dst.w, 640 * c.scale);
    if (c.top > 0) {
      EXPECT_EQ(s.at(320, c.top - 1), 0u);
      EXPECT_EQ(s.at(320, c.top + c.rows), 0u);
    }
    // Each source pixel covers a block: check the block centres.
    const int rows = c.lines;
    for (int y = 0; y < rows; y += 13)
      for (int x = 0; x < 320; x += 17) {
        const int wx = x * 2 * c.scale + c.scale;
        const int wy = c.top + int((int64_t(y) * c.rows + c.rows / 2) / rows);
        ASSERT_EQ(s.at(wx, wy), display_rgb(x, y)) << x << "," << y;
      }
  }
}

TEST_F(Present, AboveFourTheStagingFitsTheScaleUsed) {
  // Scale 6 asks for more than the software renderer draws (4x); the
  // staging buffer must hold what is actually composed.
  g_ir.internal_scale = 6;
  gr_set_scale(6);
  sdl_window = SDL_CreateWindow("present", 640, 480, 0);
  ASSERT_NE(sdl_window, nullptr);
  show(240);
  host_present_frame();
  ASSERT_NE(g_sw_present.staging, nullptr);
  EXPECT_GE(g_sw_present.staging_capacity, size_t(320) * 4 * 240 * 4);
  EXPECT_EQ(g_sw_present.last_src.w, 320 * gr_scale());
  EXPECT_EQ(g_sw_present.last_src.h, 240 * gr_scale());
}

TEST_F(Present, BlankDisplayIsPresentedBlackOnce) {
  open(1);
  show(240);
  gpu_write_gp1(0x03000001u);  // display off
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  paint_red();
  host_present_frame();
  EXPECT_EQ(g_host_frame.blank_presented, 1);
  EXPECT_EQ(read_back().at(320, 240), 0u);

  paint_red();
  host_present_frame();  // still blank: not presented again
  EXPECT_EQ(read_back().at(320, 240), 0xFF0000u);
  EXPECT_EQ(present_ring_total(), 2u);

  g_host_frame.state_just_loaded = 1;  // a loaded state shows black again
  host_present_frame();
  EXPECT_EQ(read_back().at(320, 240), 0u);
  EXPECT_EQ(g_host_frame.state_just_loaded, 0);

  gpu_write_gp1(0x03000000u);  // a picture clears the flag
  host_present_frame();
  EXPECT_EQ(g_host_frame.blank_presented, 0);
  EXPECT_EQ(read_back().at(1, 1), display_rgb(0, 0));
  PresentRingEntry e{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
  EXPECT_EQ(e.kind, kPresentCanonical) << "widescreen off";
  EXPECT_EQ(e.display_width, 320);
  EXPECT_EQ(e.lines, 240);
  ASSERT_EQ(present_ring_get(0, &e), 1);
  EXPECT_EQ(e.kind, kPresentBlank);
}

TEST_F(Present, OsdIsDrawnOverThePicture) {
  open(1);
  show(240);
  host_osd_push("Saved slot 1", 1000);
  host_present_frame();
  const Shot s = read_back();
  EXPECT_EQ(s.at(8, 8), 0x202020u);  // box at the margin
  EXPECT_EQ(s.at(7, 7), display_rgb(3, 3));
  // The OSD asked for no erase: nothing vanished.
  EXPECT_EQ(host_osd_needs_present(), 1);
}

TEST_F(Present, FrameBlendAveragesWithThePreviousPicture) {
  setenv("PSX_FRAME_BLEND", "1", 1);
  present_reset_for_test();  // the switch is read once per process
  open(1);
  show(240);
  host_present_frame();
  const uint32_t first = display_rgb(5, 5);
  EXPECT_EQ(read_back().at(11, 11), first);
  std::vector<uint16_t> flat(1024 * 512, 0x7FFF);
  gr_vram_transfer_in(0, 0, 1024, 512, flat.data());
  host_present_frame();
  const uint32_t white = display_rgb(5, 5);
  const uint32_t avg = ((first >> 1) & 0x7F7F7Fu) + ((white >> 1) & 0x7F7F7Fu);
  EXPECT_EQ(read_back().at(11, 11), avg);
  host_present_frame();  // the same picture again: averaged with itself
  EXPECT_EQ(read_back().at(11, 11), ((white >> 1) & 0x7F7F7Fu) * 2);
  unsetenv("PSX_FRAME_BLEND");
  present_reset_for_test();
}

TEST_F(Present, SlowPresentsTurnVsyncOff) {
  open(1);
  show(240);
  host_present_frame();  // resources made at normal speed
  EXPECT_EQ(g_present_slow_count, 0u);
  s_step_ns = 300'000'000ull;  // each clock read moves 300 ms
  host_present_frame();
  host_present_frame();
  EXPECT_EQ(g_present_slow_count, 2u);
  EXPECT_EQ(g_present_vsync_disabled, 0);
  host_present_frame();
  EXPECT_EQ(g_present_slow_count, 3u);
  EXPECT_EQ(g_present_vsync_disabled, 1);
  host_present_frame();  // no more counting once off
  EXPECT_EQ(g_present_slow_count, 3u);
}

TEST_F(Present, SessionResetClearsPresentState) {
  g_host_frame.blank_presented = 1;
  g_host_frame.state_just_loaded = 1;
  g_host_frame.load_present_counter = 7;
  g_host_frame.movie_present_counter = 9;
  g_host_frame.netplay_movie_countdown = 2;
  g_sw_present.last_valid = true;
  g_cadence.pacer_deadline = 1234;
  gpu_vblank_arm_deferred_present();
  present_session_reset();
  EXPECT_EQ(g_host_frame.blank_presented, 0);
  EXPECT_EQ(g_host_frame.state_just_loaded, 0);
  EXPECT_EQ(g_host_frame.load_present_counter, 0u);
  EXPECT_EQ(g_host_frame.movie_present_counter, 0u);
  EXPECT_EQ(g_host_frame.netplay_movie_countdown, 0);
  EXPECT_FALSE(g_sw_present.last_valid);
  EXPECT_EQ(g_cadence.pacer_deadline, 0u);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);

  // The smoothing state goes too: the next picture is a first picture.
  psx_smooth_60fps_set(1);
  std::vector<uint32_t> a(64, 0xFF000000u), b(64, 0xFF101010u);
  std::vector<uint32_t> f = a;
  smooth_60_present(f.data(), 8, 8, true);
  f = a;
  smooth_60_present(f.data(), 8, 8, true);  // repeat seen
  present_session_reset();
  f = b;
  smooth_60_present(f.data(), 8, 8, true);
  EXPECT_EQ(f, b);
  psx_smooth_60fps_set(0);
}

TEST(PresentSmoothing, ThirtyFpsSequencesAndSceneCuts) {
  struct Case {
    const char* name;
    uint32_t a, b;
    bool repeat;   // A is shown twice before B
    bool blended;  // the first B is the average
  };
  const Case cases[] = {
      {"30 FPS: A A B is blended", 0xFF204060u, 0xFF406080u, true, true},
      {"60 FPS: A B is not", 0xFF204060u, 0xFF406080u, false, false},
      {"scene cut after a repeat is not", 0xFF000000u, 0xFFF0F0F0u, true, false},
  };
  for (const Case& c : cases) {
    present_reset_for_test();
    psx_smooth_60fps_set(1);
    std::vector<uint32_t> a(40 * 30, c.a), b(40 * 30, c.b), f;
    f = a;
    smooth_60_present(f.data(), 40, 30, true);
    EXPECT_EQ(f, a) << c.name;
    if (c.repeat) {
      f = a;
      smooth_60_present(f.data(), 40, 30, true);
      EXPECT_EQ(f, a) << c.name;
    }
    f = b;
    smooth_60_present(f.data(), 40, 30, true);
    const uint32_t avg = 0xFF000000u | (((c.a >> 1) & 0x7F7F7Fu) + ((c.b >> 1) & 0x7F7F7Fu));
    EXPECT_EQ(f[0], c.blended ? avg : c.b) << c.name;
    f = b;
    smooth_60_present(f.data(), 40, 30, true);
    EXPECT_EQ(f[0], c.b) << c.name;  // the second B is shown as it is
  }
  // Not eligible or switched off: untouched.
  present_reset_for_test();
  psx_smooth_60fps_set(1);
  std::vector<uint32_t> a(16, 0xFF204060u), b(16, 0xFF406080u), f = a;
  smooth_60_present(f.data(), 4, 4, false);
  smooth_60_present(f.data(), 4, 4, false);
  f = b;
  smooth_60_present(f.data(), 4, 4, false);
  EXPECT_EQ(f, b);
  psx_smooth_60fps_set(0);
}

// Stamps a colour decode by the movie decoder at the current guest cycle.
void stamp_movie_decode() {
  std::vector<uint8_t> snap(mdec_snapshot_bytes());
  mdec_snapshot_write(snap.data());
  std::memset(snap.data() + 332, 0, 8);  // age 0: decoded just now
  ASSERT_TRUE(mdec_snapshot_read(snap.data(), snap.size()));
  // The movie's rows count as uploaded, so only the cut-over blacks them.
  g_gpu_disp.movie_latch = 1;
  std::memset(g_gpu_disp.depth24_rows, 1, sizeof g_gpu_disp.depth24_rows);
}

TEST_F(Present, MovieStartOnA24BitDisplayIsBlackForTwoPictures) {
  mdec_init();
  psx_cycle_count = 400'000'000ull;
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = 0x7FFF;
  GpuDisplayInfo info{};
  info.width = 16;
  info.height = 4;
  info.screen_height = 4;
  info.depth24 = 1;
  std::vector<uint32_t> out(16 * 4);
  auto staged_black = [&] {
    std::fill(out.begin(), out.end(), 0x12345678u);
    depth24_stage_scanout(&info, out.data(), 16);
    for (uint32_t p : out)
      if (p != 0xFF000000u) return false;
    return true;
  };
  depth24_cutover_tick(0);  // a 15-bit display arms the cut-over
  EXPECT_FALSE(staged_black());
  stamp_movie_decode();
  depth24_cutover_tick(1);  // the movie starts
  EXPECT_TRUE(staged_black());
  EXPECT_TRUE(staged_black());
  EXPECT_FALSE(staged_black());
  depth24_cutover_tick(1);  // still playing: not armed again
  EXPECT_FALSE(staged_black());

  // Quiet for more than 30 frames re-arms it; the next movie blacks out again.
  psx_cycle_count += 40ull * 338688;
  depth24_cutover_tick(1);
  stamp_movie_decode();
  depth24_cutover_tick(1);
  EXPECT_TRUE(staged_black());
  // Leaving 24-bit mode drops what is left of the countdown.
  depth24_cutover_tick(0);
  EXPECT_FALSE(staged_black());
  // Later tests see a decoder that has not decoded lately.
  mdec_init();
  mdec_shutdown();
}

TEST(PresentStaging, FailedGrowthKeepsTheOldBuffer) {
  present_reset_for_test();
  ASSERT_EQ(ensure_sdl_pixel_buf_capacity(1000), 1);
  uint32_t* before = g_sw_present.staging;
  EXPECT_EQ(ensure_sdl_pixel_buf_capacity(SIZE_MAX / 2), 0);
  EXPECT_EQ(g_sw_present.staging, before);
  EXPECT_EQ(g_sw_present.staging_capacity, 1000u);
  EXPECT_EQ(ensure_sdl_pixel_buf_capacity(2000), 1);  // the next frame tries again
  EXPECT_EQ(g_sw_present.staging_capacity, 2000u);
  EXPECT_EQ(ensure_sdl_pixel_buf_capacity(500), 1);   // never shrinks
  EXPECT_EQ(g_sw_present.staging_capacity, 2000u);
  present_reset_for_test();
}

TEST(PresentRing, KeepsTheLast4096) {
  present_reset_for_test();
  for (uint32_t i = 0; i < 4097; ++i) present_ring_commit(kPresentCanonical, uint16_t(i), 240, uint16_t(i));
  EXPECT_EQ(present_ring_total(), 4097u);
  PresentRingEntry e{};
  EXPECT_EQ(present_ring_get(0, &e), 0);
  EXPECT_EQ(present_ring_get(4097, &e), 0);
  ASSERT_EQ(present_ring_get(1, &e), 1);
  EXPECT_EQ(e.display_width, 1);
  ASSERT_EQ(present_ring_get(4096, &e), 1);
  EXPECT_EQ(e.present_width, 4096);
  EXPECT_EQ(present_ring_get(4096, nullptr), 0);
  present_reset_for_test();
}

}  // namespace
}  // namespace present_test
