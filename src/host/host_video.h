// Host video state the presenter reads: the internal scale, the display
// aspect, the widescreen projection choices and the session's look.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_debug_services.h"  // psx_ws_get_native_wide

// Internal scale in force, 1..32.
int host_internal_scale();
// Display aspect numerator and denominator.
void host_display_aspect(int* num, int* den);
// Widescreen projection mode last applied: -1 none, 0 plain 4:3, 1 widened
// by projection, 2 widened natively.
int host_ws_projection_mode();
// 1 when the title uses the vertical-split local viewport with its default
// aspect mode.
int host_ws_vsplit_default_aspect();
// Applies the projection for the current aspect (every host frame and after
// every aspect change).
void refresh_widescreen_projection();
// 1 with *out set for a field-of-view scale in (0, 8].
int psx_projection_scale_parse(const char* text, double* out);

// Projection state and what the title says about its widescreen layout.
struct HostProjection {
    uint8_t adaptive = 0;
    int32_t mode = -1;
    int32_t num = 0, den = 0;
    double fov_scale = 1.0;
    uint8_t boot_screen = 0;
    // Title: [netplay] local_viewport = "vertical_split", its aspect mode the
    // default one, the widescreen option and local-view flag for the GPU.
    uint8_t vsplit_viewport = 0;
    uint8_t vsplit_default_aspect = 1;
    int32_t ws_option = 0;
    int32_t local_view_flag = 0;
};
extern HostProjection g_host_projection;

// The session's look.
struct HostLook {
    uint32_t screen_kind = 0;
    int32_t scanlines = 0;
    float scanline_strength = 0.5f;
    uint8_t display_filter = 0;
    uint32_t texture_filter = 0;
    uint32_t movie_filter = 0;
    int32_t dithering = 1;
    uint8_t enhanced_audio = 0;
    int32_t aa_mode = 0;
    float bloom = 0.0f;
    std::string post_shader;
    int32_t rewind_enabled = 0;
    uint32_t rewind_depth = 50;
    uint32_t rewind_interval = 15;
};
extern HostLook g_host_look;

// What the built-in plugins ask of the look (-1: keep the setting).
struct HostLookRequest {
    bool crt_active = false;
    int32_t screen_kind = -1, scanlines = -1, scanline_percent = 0;
    bool filter_active = false;
    int32_t display_filter = -1, texture_filter = -1, movie_filter = -1, dithering = -1;
    bool enhanced_audio = false;
    bool post_active = false;
    int32_t aa_mode = -1, bloom = -1, shader = -1;
    int32_t bloom_percent = 0;
    std::string shader_path;
    bool rewind_active = false;
    uint32_t rewind_depth = 0, rewind_interval = 0;
};
// The look the settings and the request give; start_up adds enhanced audio
// and rewind.
HostLook host_look_settle(const HostLookRequest& req, bool start_up);
// Start-up: settles and stores the look, naming the plugin enhancements.
void session_host_look(const HostLookRequest& req);
// The same with the built-in plugins' requests.
void session_host_look();
// The requests changed: settles the look again and pushes it to the renderers.
void host_look_apply_live(const HostLookRequest& req);
// The same with the built-in plugins' requests; the look applier.
void host_look_apply_live();
