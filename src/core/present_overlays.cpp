// The presenter's host services until app installs the host's: no image is
// shown, no present or screenshot is asked for, pacing never owns the
// cadence, nothing is drawn or counted, and the setters refuse.
#include "core/present_overlays.h"

namespace {

int no_image(uint32_t**, int*, int*) { return 0; }
void nothing() {}
int no() { return 0; }
void no_mark(uint32_t) {}
void no_draw(int, int) {}
int no_shot(char*, int) { return 0; }
void no_result(int) {}
void no_compose(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int refuse(uint32_t) { return 0; }

constexpr PresentHostServices kDefaultPresentHost = {
    .osd_image = no_image,
    .osd_volume_image = no_image,
    .menu_overlay_image = no_image,
    .osd_rec_image = no_image,
    .osd_present_done = nothing,
    .osd_needs_present = no,
    .latency_mark = no_mark,
    .vsync_owns_cadence = no,
    .fast_forward = no,
    .hud_draw = no_draw,
    .overlay_draw = no_draw,
    .shot_take = no_shot,
    .shot_done = no_result,
    .telemetry_present = no_result,
    .telemetry_compose = no_compose,
    .set_frame_interpolation = refuse,
    .set_frame_interpolation_blend = refuse,
    .set_frame_interpolation_source = refuse,
};

}  // namespace

const PresentHostServices* g_present_host = &kDefaultPresentHost;

void present_host_set(const PresentHostServices* services) {
    g_present_host = services ? services : &kDefaultPresentHost;
}
