// The host services that lower levels reach through their ports: the
// presenter's overlay images, pacing, HUD, screenshots and telemetry; the
// crash trace's stack profile; the store's front end; the mods' setters; the
// notice that a memory card is not being saved.
#include <cstdio>

#include "app/ports.h"
#include "core/present_overlays.h"
#include "core/present_stats.h"
#include "devices/memcard.h"
#include "exec/abi/psx_mod_frame_interp.h"
#include "exec/abi/psx_video_telemetry.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/mod_services.h"
#include "host/present_telemetry.h"
#include "host/state_load_notify.h"
#include "mods/mod_host_requests.h"
#include "state/savestate.h"

namespace {

constexpr PresentHostServices kPresentHost = {
    .osd_image = host_osd_image,
    .osd_volume_image = host_osd_volume_image,
    .menu_overlay_image = psx_host_menu_overlay_image,
    .osd_rec_image = host_osd_rec_image,
    .osd_present_done = host_osd_present_done,
    .osd_needs_present = host_osd_needs_present,
    .latency_mark = latency_ring_mark,
    .vsync_owns_cadence = psx_present_vsync_owns_cadence,
    .fast_forward = psx_presentation_fast_forward,
    .hud_draw = psx_host_hud_draw,
    .overlay_draw = psx_host_overlay_draw,
    .shot_take = present_shot_take,
    .shot_done = present_shot_done,
    .telemetry_present = psx_video_telemetry_present,
    .telemetry_compose = psx_video_telemetry_compose,
    .set_frame_interpolation = psx_mod_set_frame_interpolation,
    .set_frame_interpolation_blend = psx_mod_set_frame_interpolation_blend,
    .set_frame_interpolation_source = psx_mod_set_frame_interpolation_source,
};

constexpr CoreHostServices kCoreHost = {.stack_profile_json = stack_profile_json};

constexpr StateFrontend kStateFrontend = {
    .savestate_notify = psx_frontend_on_savestate_notify,
    .savestate_refused = psx_frontend_on_savestate_refused,
    .savestate_loaded = psx_frontend_on_savestate_loaded,
    .state_notice = psx_frontend_on_state_notice,
};

constexpr ModHostServices kModHost = {
    .set_load_acceleration = psx_mod_set_load_acceleration,
    .set_disc_speed = psx_mod_set_disc_speed,
    .set_bezel_artwork = psx_mod_set_bezel_artwork,
    .set_hud_draw_cb = psx_host_set_hud_draw_cb,
};

// Said once per cause by the card store, so the message is not repeated for
// every sector the game writes.
void notice_card_unsaved(int slot, const char* reason) {
    char text[256];
    std::snprintf(text, sizeof text, "Memory card %d is not being saved: %s", slot + 1, reason ? reason : "");
    host_osd_push(text, 8000);
}

}  // namespace

void install_host_services_ports() {
    present_host_set(&kPresentHost);
    core_host_services_set(&kCoreHost);
    state_frontend_set(&kStateFrontend);
    mod_host_services_set(&kModHost);
    memcard_set_save_failure_notice(notice_card_unsaved);
}
