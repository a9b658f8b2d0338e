// The host's overlay images as a hardware presenter draws them over the
// game's picture. Each answers 1 with 32-bit pixels (blue, green, red, alpha
// in memory) and their size while it is shown, else 0. The host and the
// savestate browser define them.
#pragma once
#include <cstdint>

int host_osd_image(uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(uint32_t** pixels, int* w, int* h);
extern "C" {
int psx_rewind_overlay_image(uint32_t** pixels, int* w, int* h);
// How far the rewind overlay has risen from the bottom, 0 to 1.
float psx_rewind_slide(void);
}
int psx_host_menu_overlay_image(uint32_t** pixels, int* w, int* h);
int host_osd_rec_image(uint32_t** pixels, int* w, int* h);
// After a present that showed the OSD.
void host_osd_present_done();
