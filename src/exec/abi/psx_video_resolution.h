/* The internal resolution in force, exported to plugins and the launcher. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* preset: the effective internal-resolution request (-2 reported as -1).
   Null pointers are skipped; window sizes are 0 without a window. */
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                               int* window_w, int* window_h, int* drawable_w, int* drawable_h);

#ifdef __cplusplus
}
#endif
