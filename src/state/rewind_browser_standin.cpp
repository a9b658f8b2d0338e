// Least rewind browser: rewind keeps no history, so the browser never opens;
// only the title's block switch is kept. Tests may hand a fixed overlay image
// and slide for the presenters to draw, and hold the browser open for the
// host's loop (a toggle then closes it).
#include "state/session_services.h"

namespace {
int s_title_blocked;
int s_test_open;
uint32_t* s_test_pixels;
int s_test_w, s_test_h;
float s_test_slide;
}

extern "C" {
int psx_rewind_enabled(void) { return 0; }
uint32_t psx_rewind_snap_count(void) { return 0; }
uint64_t psx_rewind_hd_residency_bytes(void) { return 0; }
int psx_rewind_is_open(void) { return s_test_open; }
void psx_rewind_toggle(void) { s_test_open = 0; }
void psx_rewind_test_set_open(int open) { s_test_open = open ? 1 : 0; }
int psx_rewind_title_blocked(void) { return s_title_blocked; }
void psx_rewind_set_title_blocked(int blocked) { s_title_blocked = blocked ? 1 : 0; }
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(uint32_t) {}
void psx_rewind_nav_held(int, int, int, int, uint32_t) {}
int psx_rewind_discard_history(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_overlay_image(uint32_t** pixels, int* w, int* h) {
    const int shown = s_test_pixels && s_test_w > 0 && s_test_h > 0;
    if (pixels) *pixels = shown ? s_test_pixels : nullptr;
    if (w) *w = shown ? s_test_w : 0;
    if (h) *h = shown ? s_test_h : 0;
    return shown;
}
float psx_rewind_slide(void) { return s_test_pixels ? s_test_slide : 0.0f; }
void psx_rewind_test_set_overlay(uint32_t* pixels, int w, int h, float slide) {
    s_test_pixels = pixels;
    s_test_w = w;
    s_test_h = h;
    s_test_slide = slide;
}
}
