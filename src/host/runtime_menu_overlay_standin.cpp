// Least runtime Game menu panel: the menu never opens. Tests may hand a
// fixed image for the presenters to draw.
#include "host/host_menu_overlays.h"

namespace {
uint32_t* s_test_pixels;
int s_test_w, s_test_h;
}

int psx_runtime_menu_overlay_image(uint32_t** pixels, int* w, int* h) {
    if (!s_test_pixels || s_test_w < 1 || s_test_h < 1) return 0;
    if (pixels) *pixels = s_test_pixels;
    if (w) *w = s_test_w;
    if (h) *h = s_test_h;
    return 1;
}

void psx_runtime_menu_test_set_overlay(uint32_t* pixels, int w, int h) {
    s_test_pixels = pixels;
    s_test_w = w;
    s_test_h = h;
}
