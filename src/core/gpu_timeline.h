// The GPU timeline ring kept for diagnostics: GPU events with the guest cycle
// and host frame at which they happened.
#pragma once
#include <cstdint>

// Kinds (a, b):
//  1 vblank (field parity after the toggle, 0)
//  2 disp_start (display start x, y)
//  3 draw_area (drawing area left, top)
//  4 ll_start (linked-list start address, 0)
//  5 ll_end (nodes walked, words transferred)
//  6 present / 7 present_skip (path code, display origin x | y << 16)
//  8 disp_capture (0, display origin x | y << 16)
//  9 fill (x | y << 16, rounded width | height << 16)
struct GpuTimelineEntry {
    uint64_t cycle;
    uint32_t frame;
    uint32_t a;
    int32_t b;
    uint8_t kind;
};
constexpr uint32_t kGpuTimelineSize = 32768;

void gpu_timeline_note(uint8_t kind, uint32_t a, int32_t b);
void gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total();
// 1 and the entry when index is still held, else 0.
int gpu_timeline_get(uint64_t index, GpuTimelineEntry* out);
const char* gpu_timeline_kind_name(uint32_t kind);
// Test seam: empties the ring and unfreezes it.
void gpu_timeline_reset_for_test();
