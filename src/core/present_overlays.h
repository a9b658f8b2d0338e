// The host's overlay images as a hardware presenter draws them over the
// game's picture. Each answers 1 with 32-bit pixels (blue, green, red, alpha
// in memory) and their size while it is shown, else 0. The host defines
// them; the rewind browser's image is with the state hooks
// (core/state_services.h).
#pragma once
#include <cstdint>

int host_osd_image(uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(uint32_t** pixels, int* w, int* h);
extern "C" {
// 1 while fast-forward presentation is active.
int psx_presentation_fast_forward(void);
}
int psx_host_menu_overlay_image(uint32_t** pixels, int* w, int* h);
int host_osd_rec_image(uint32_t** pixels, int* w, int* h);
// After a present that showed the OSD.
void host_osd_present_done();
// 1 when the window must be presented although the guest drew nothing new.
int host_osd_needs_present();
// Latency ring: stamps point 1 to 3 of the current host frame.
void latency_ring_mark(uint32_t stage);
extern "C" {
// 1 while display-synchronised pacing paces the presents.
int psx_present_vsync_owns_cadence(void);
// The mods' HUD and overlay drawing for the window size (nothing for a
// non-positive size).
void psx_host_overlay_draw(int width, int height);
void psx_host_hud_draw(int width, int height);
using PsxHostDrawFn = void (*)(int width, int height, void* user);
// Installs the HUD drawn over the frame (null: none); session start clears it.
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* user);
}
