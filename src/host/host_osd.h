// On-screen messages of the host window: a short message, a status line,
// two diagnostic lines, the volume bar and the REC badge, each rendered into
// a small ARGB image (0xAARRGGBB, rows top to bottom, no padding) that the
// presenters composite over the game picture. An image producer returns 1
// with its own static buffer (valid until its next call) or 0 with null and
// 0 x 0; null out-pointers are skipped.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

#include "base/font8x8.h"
#include "host/host_debug_services.h"  // host_osd_image

// Shows `text` over the game picture for `ms` milliseconds (2000 when below
// 1); replaces any message shown. Null or empty text is ignored.
void host_osd_push(const char* text, int ms = 2000);
// A non-empty text replaces the status line; null or empty clears it.
void host_osd_set_status(const char* text);
// Two diagnostic lines of at most 37 characters; null counts as empty.
void host_osd_set_diagnostics(const char* line1, const char* line2);
// Shows the volume bar at `level` (clamped to 0..100).
void host_osd_show_volume(int level, int duration_ms);
void host_osd_set_rec(int on);

// Host master volume, 0..100.
int host_volume_get();
void host_volume_set(int v);
// Adds delta, stores and shows the result for 2000 ms; returns it.
int host_volume_adjust(int delta);

// The overlay images a hardware presenter draws over the game's picture (it
// reaches them through core/present_overlays.h): 1 with 32-bit pixels (blue,
// green, red, alpha in memory) and their size while shown, else 0.
// host_osd_image: host/host_debug_services.h.
int host_osd_volume_image(uint32_t** pixels, int* w, int* h);
int host_osd_rec_image(uint32_t** pixels, int* w, int* h);
int psx_host_menu_overlay_image(uint32_t** pixels, int* w, int* h);
// After a present that showed the OSD.
void host_osd_present_done();
// 1 when the window must be presented although the guest drew nothing new.
int host_osd_needs_present();

// Composites everything onto the renderer's current target.
void host_osd_draw_sdl(SDL_Renderer* r);
// Draws one ARGB image through a cached streaming texture (recreated when
// the size or renderer changes); dw or dh below 1 means the image's size.
void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** slot, int* cached_w, int* cached_h,
                   const uint32_t* pixels, int w, int h, int x, int y, int dw, int dh);
// Destroys the cached SDL textures; call before the renderer goes away.
void host_osd_release_sdl_textures();


// Back to the start state (tests and a new process).
void host_osd_reset();
// The message shown now, "" when none (tests).
const char* host_osd_message();
