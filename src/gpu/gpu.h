// GPU front end: the services other areas read from the GPU's state.
#pragma once

// Row parity (0 or 1) that drawing must not touch while the display is
// 480-line interlaced and drawing to the displayed field is off; else -1.
int gpu_raster_skipped_row();

// Stand-in only, until the GPU state exists: sets what
// gpu_raster_skipped_row answers (tests use it to reach interlaced drawing).
void gpu_raster_standin_set_skipped_row(int parity);
