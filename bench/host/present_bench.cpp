// The software present of a 640 x 480 display at internal scale 1, 2 and 4:
// composition into the staging buffer, texture upload and the SDL present
// (dummy video driver). Bytes processed are the uploaded picture.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "core/gpu_services.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/present.h"

namespace {

void BM_SoftwarePresent640x480(benchmark::State& state) {
  const int scale = int(state.range(0));
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    state.SkipWithError("no SDL video");
    return;
  }
  host_settings_reset();
  g_host_settings.supersampling = scale;
  gpu_set_power_on_video_mode(0);
  gr_install_table_for_test(nullptr, 0);
  gpu_init();
  gr_set_scale(scale);
  std::vector<uint16_t> img(1024 * 512);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t(i * 2654435761u >> 17);
  gr_vram_transfer_in(0, 0, 1024, 512, img.data());
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x08000007u);  // 640 x 480
  gpu_write_gp1(0x06000000u | 608u | 3168u << 12);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  gpu_write_gp1(0x03000000u);
  sdl_window = SDL_CreateWindow("bench", 640, 480, 0);
  if (!sdl_window) {
    state.SkipWithError("no window");
    SDL_Quit();
    return;
  }
  g_present_vsync_disabled = 1;  // measure the work, not the display rate
  host_present_frame();          // resources
  for (auto _ : state) host_present_frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480 * 4 * scale * scale);
  present_reset_for_test();
  g_present_vsync_disabled = 0;
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  gr_set_scale(1);
  host_settings_reset();
  SDL_Quit();
}
BENCHMARK(BM_SoftwarePresent640x480)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
