// What mods ask of the host: the internal resolution, the debug server
// request, and the host services the built-in plugins and the session start
// call. The host sits above the mods, so those services are a table that app
// installs at start-up (mod_host_services_set); until then every setter
// refuses. The debug server's request goes through core/debug_hooks.h.
#pragma once
#include "core/present_overlays.h"  // PsxHostDrawFn
#include "exec/abi/psx_host_enh.h"

struct ModHostServices {
    // Load acceleration (multiplier 0 is uncapped, release frames); 1 when
    // stored.
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    // Disc speed, or speed 0 with an instant-read budget; 1 when stored.
    int (*set_disc_speed)(unsigned speed, unsigned instant_budget);
    // Selects and enables the bezel artwork; 1 when stored.
    int (*set_bezel_artwork)(const char* path);
    // Installs the HUD drawn over the frame (null: none).
    void (*set_hud_draw_cb)(PsxHostDrawFn fn, void* user);
};
// The installed table; never null.
extern const ModHostServices* g_mod_host;
// Installs the host's table; null restores the defaults.
void mod_host_services_set(const ModHostServices* services);
