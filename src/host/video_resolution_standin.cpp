// Least internal-resolution report: requests are not settled yet, so every
// value reads as "none" (preset 0, no window).
#include "exec/abi/psx_video_resolution.h"

#include <initializer_list>

extern "C" void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale,
                                          int* hidpi_window, int* window_w, int* window_h, int* drawable_w,
                                          int* drawable_h) {
    for (int* p : {preset, reference_lines, requested_scale, hidpi_window, window_w, window_h, drawable_w, drawable_h})
        if (p) *p = 0;
}
