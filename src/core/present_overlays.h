// What a presenter asks of the host while it presents: the host's overlay
// images drawn over the game's picture, the OSD's present requests, the
// latency stamps and pacing questions, the mods' HUD and overlay drawing,
// screenshots, present telemetry and the frame-interpolation setters that the
// render-pass source uses. The renderers sit below the host, so they reach it
// through this table, which app fills at start-up (present_host_set); until
// then nothing is shown, nothing is requested and every setter refuses. The
// rewind browser's image is with the state hooks (core/state_services.h).
#pragma once
#include <cstdint>

extern "C" {
using PsxHostDrawFn = void (*)(int width, int height, void* user);
}

// Each image getter answers 1 with 32-bit pixels (blue, green, red, alpha in
// memory) and their size while the image is shown, else 0.
using PresentImageFn = int (*)(uint32_t** pixels, int* w, int* h);

struct PresentHostServices {
    PresentImageFn osd_image;
    PresentImageFn osd_volume_image;
    PresentImageFn menu_overlay_image;
    PresentImageFn osd_rec_image;
    // After a present that showed the OSD.
    void (*osd_present_done)();
    // 1 when the window must be presented although the guest drew nothing new.
    int (*osd_needs_present)();
    // Latency ring: stamps point 1 to 3 of the current host frame.
    void (*latency_mark)(uint32_t stage);
    // 1 while display-synchronised pacing paces the presents.
    int (*vsync_owns_cadence)();
    // 1 while fast-forward presentation is active.
    int (*fast_forward)();
    // The mods' HUD and overlay drawing for the window size.
    void (*hud_draw)(int width, int height);
    void (*overlay_draw)(int width, int height);
    // Screenshots: 1 and the requested path when a request waits; then the
    // result of writing it.
    int (*shot_take)(char* path, int size);
    void (*shot_done)(int ok);
    // Present telemetry: one present's result, and the present geometry.
    void (*telemetry_present)(int ok);
    void (*telemetry_compose)(uint32_t presenter, uint32_t internal_scale, uint32_t source_w, uint32_t source_h,
                              uint32_t output_w, uint32_t output_h, uint32_t viewport_w, uint32_t viewport_h);
    // Frame interpolation: rate, blend and source; 1 accepted, 0 refused.
    int (*set_frame_interpolation)(uint32_t rate);
    int (*set_frame_interpolation_blend)(uint32_t blend);
    int (*set_frame_interpolation_source)(uint32_t source);
};

// The installed table; never null.
extern const PresentHostServices* g_present_host;
// Installs the host's table; null restores the defaults.
void present_host_set(const PresentHostServices* services);
