// Services of neighbouring host modules that the presenters call around a
// present: the software presenter's screenshot, the latency marks, the
// video telemetry and the rollback-load count.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

// Serves a pending screenshot from the renderer's target, before the present.
void present_shot_software_take(SDL_Renderer* renderer);
// Stamps the current frame's latency entry: 2 swap begin, 3 swap end.
void latency_ring_mark(uint32_t stage);
extern "C" {
void psx_video_telemetry_compose(uint32_t backend, uint32_t scale, uint32_t a, uint32_t b, uint32_t out_w,
                                 uint32_t out_h, uint32_t c, uint32_t d);
void psx_video_telemetry_present(int ok);
}
// Rollback snapshots loaded so far.
uint64_t host_rollback_snapshot_loads();
