// What the host does when the save-state store reports a save or a load, and
// after a save state or a rollback snapshot was restored: the picture, the
// sound and the input carried over from before the load are dropped.
#include <cstdio>

#include "cdrom/cdrom_load_accel.h"
#include "core/device_regs.h"
#include "gpu/gpu.h"
#include "host/audio_output.h"
#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "host/local_mouse.h"
#include "host/pad_sampling.h"
#include "host/present.h"
#include "host/present_services.h"
#include "host/state_load_notify.h"
#include "mods/mod_session.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"
#include "render/gl/projection_capture.h"
#include "render/vulkan/vk_backend.h"
#include "state/savestate.h"

namespace {
uint64_t s_state_loads = 0;
uint64_t s_rollback_loads = 0;

void restage_vram() {
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}
}  // namespace

uint64_t host_state_load_count() { return s_state_loads; }
uint64_t host_rollback_snapshot_loads() { return s_rollback_loads; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[64];
    if (slot == 12) {
        std::snprintf(text, sizeof text, "%s", is_load ? (ok ? "Quick loaded" : "Quick load failed")
                                                       : (ok ? "Quick saved" : "Quick save failed"));
    } else {
        const char* format = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                     : (ok ? "Saved slot %d" : "Save failed slot %d");
        std::snprintf(text, sizeof text, format, slot + 1);
    }
    host_osd_push(text, 2000);
    if (!ok) return;
    if (is_load)
        savestate_input_guard_arm();  // resets the local mouse too
    else
        psx_savestate_menu_note_slots_changed();
}

void psx_frontend_on_savestate_refused(int, int, const char* text) {
    if (text) host_osd_push(text, 3000);
}

void psx_frontend_on_state_notice(const char* text, int ms) {
    if (text) host_osd_push(text, ms);
}

void psx_frontend_on_savestate_loaded() {
    ++s_state_loads;
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    dynres_request_savestate_hold();
    g_cadence.pacer_deadline = 0;
    present_image_ring_clear();
    gpu_depth24_on_savestate_loaded();
    depth24_cutover_note_load(1, gpu_display_is_depth24());
    restage_vram();
    // Present flags, the audio flush and the post-load probe.
    host_frame_note_state_loaded();
}

void psx_frontend_on_rb_snap_loaded() {
    ++s_state_loads;
    ++s_rollback_loads;
    host_audio_request_flush();
    depth24_cutover_note_load(0, 0);
    const int depth24 = gpu_display_is_depth24();
    const int mdec = mdec_recently_active(8);
    if (depth24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        depth24_cutover_note_load(1, depth24 || mdec);
        g_host_frame.blank_presented = 0;
        g_host_frame.state_just_loaded = 1;
    }
    restage_vram();
    psx_netplay_on_rb_snap_loaded();
}
