// Host services that mods call: presentation and pacing selections, load and
// disc speed, controller modes and policies, host rumble, title blocks and
// direct shortcuts. Every setter checks its arguments, keeps the previous
// value on a refusal and says what it did on the log.
#include "host/mod_services.h"

#include <atomic>
#include <cstdio>

#include "exec/abi/psx_mod_machine.h"
#include "gpu/gpu_router.h"
#include "gpu/ws_title_config.h"
#include "host/host_settings.h"
#include "host/rumble_output.h"
#include "mods/mod_session.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"
#include "state/session_services.h"

namespace {

struct PolicyEntry {
    std::atomic<PSXModControllerPolicyFn> fn{nullptr};
    std::atomic<int> mode{0};
    int capable = 0;
};

PolicyEntry s_policy[2];
int s_mode_override[2] = {-1, -1};
ModRumbleRequest s_rumble[2];
bool s_rumble_set[2] = {false, false};
uint32_t s_shortcut_mask = 0;
ModHostSelections s_sel;

int s_scanlines = 0;
float s_scanline_strength = 0.5f;

// Not narrower than 4:3, each side 1..99.
bool aspect_ok(uint32_t w, uint32_t h) { return w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3 * w >= 4 * h; }

// Pacing above the display's 60 Hz cannot wait for vsync.
void force_vsync_off() {
    g_host_settings.vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

int initial_aspect_w() { return s_sel.fixed_aspect_w ? int(s_sel.fixed_aspect_w) : g_host_settings.aspect_w; }
int initial_aspect_h() { return s_sel.fixed_aspect_h ? int(s_sel.fixed_aspect_h) : g_host_settings.aspect_h; }

}  // namespace

const ModHostSelections& mod_host_selections() { return s_sel; }

void mod_host_selections_session_reset() {
    s_sel.load_accel_multiplier = s_sel.load_accel_release_frames = -1;
    s_sel.disc_speed_divisor = s_sel.disc_instant_budget = -1;
    for (int p = 0; p < 2; ++p) {
        s_mode_override[p] = -1;
        s_policy[p].fn.store(nullptr);
        s_policy[p].mode.store(0);
        s_policy[p].capable = 0;
    }
}

void mod_host_selections_reset_for_test() {
    s_sel = ModHostSelections{};
    s_shortcut_mask = 0;
    s_scanlines = 0;
    s_scanline_strength = 0.5f;
    mod_controller_services_reset();
}

extern "C" {

int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h) {
    if (!aspect_ok(w, h)) {
        std::fprintf(stderr, "kestrix: mod rejected invalid display aspect %u:%u\n", w, h);
        return 0;
    }
    s_sel.fixed_aspect_w = w;
    s_sel.fixed_aspect_h = h;
    s_sel.adaptive_aspect = 0;
    g_host_settings.aspect_w = int32_t(w);
    g_host_settings.aspect_h = int32_t(h);
    std::printf("kestrix: mod selected fixed display aspect %u:%u\n", w, h);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h) {
    const bool unlimited = w == 0 && h == 0;
    if (!unlimited && !aspect_ok(w, h)) {
        std::fprintf(stderr, "kestrix: mod rejected invalid adaptive display aspect %u:%u\n", w, h);
        return 0;
    }
    s_sel.adaptive_aspect = 1;
    s_sel.adaptive_max_w = w;
    s_sel.adaptive_max_h = h;
    if (unlimited)
        std::printf(
            "kestrix: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
            initial_aspect_w(), initial_aspect_h());
    else
        std::printf("kestrix: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    initial_aspect_w(), initial_aspect_h(), w, h);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t rate) {
    if (rate != 0 && (rate < 60 || rate > 1000)) {
        std::fprintf(stderr, "kestrix: mod rejected invalid native VBlank rate %u FPS\n", rate);
        return 0;
    }
    s_sel.native_vblank = 1;
    s_sel.native_vblank_period_ms = rate ? 1000.0 / double(rate) : 0.0;
    if (rate == 0 || rate > 60) force_vsync_off();
    if (rate)
        std::printf("kestrix: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate,
                    s_sel.native_vblank_period_ms);
    else
        std::printf("kestrix: mod selected uncapped native guest VBlank pacing\n");
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t rate) {
    if (rate != 0 && (rate < 60 || rate > 1000)) {
        std::fprintf(stderr, "kestrix: mod rejected invalid interpolated frame rate %u FPS\n", rate);
        return 0;
    }
    g_host_settings.renderer = 1;
    force_vsync_off();
    s_sel.interpolation = 1;
    s_sel.interpolation_rate = rate;
    if (rate)
        std::printf("kestrix: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    rate);
    else
        std::printf("kestrix: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    if (blend > 2) {
        std::fprintf(stderr, "kestrix: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    s_sel.interpolation_blend = int(blend);
    std::printf("kestrix: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "kestrix: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    s_sel.interpolation_source = int(source);
    std::printf("kestrix: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "kestrix: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    s_sel.auto_skip_fmv = on;
    g_host_settings.legacy_skip_fmv = on;
    std::printf("kestrix: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        std::fprintf(stderr, "kestrix: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_sel.bezel_path = path;
    g_host_settings.renderer = 1;
    std::printf("kestrix: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "kestrix: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    s_sel.load_accel_multiplier = int32_t(multiplier);
    s_sel.load_accel_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t budget) {
    const bool divided = divisor >= 1 && divisor <= 1024;
    const bool instant = divisor == 0 && budget >= 1 && budget <= 256;
    if (!divided && !instant) {
        std::fprintf(stderr, "kestrix: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, budget);
        return 0;
    }
    s_sel.disc_speed_divisor = int32_t(divisor);
    s_sel.disc_instant_budget = instant ? int32_t(budget) : -1;
    return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn fn, uint32_t mode,
                                               uint32_t capable) {
    if (player > 1 || !fn || mode < 1 || mode > 2) {
        std::fprintf(stderr, "kestrix: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, mode);
        return 0;
    }
    s_policy[player].mode.store(static_cast<int>(mode));
    s_policy[player].fn.store(fn);
    s_policy[player].capable = capable ? 1 : 0;
    return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player > 1 || mode < 1 || mode > 2) {
        std::fprintf(stderr, "kestrix: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    s_mode_override[player] = static_cast<int>(mode);
    return 1;
}

void psx_mod_set_widescreen_hud_size(uint32_t v) {
    if (v <= 1) gpu_ws_set_auto_ui_proportional(int(v));
}

void psx_mod_set_texture_filter(uint32_t filter) {
    if (filter > 2) return;
    g_host_settings.texture_filtering = int32_t(filter);
    gr_set_texture_filter(int(filter));
}

void psx_mod_allow_direct_shortcut(uint32_t id) {
    if (id <= 3) s_shortcut_mask |= 1u << id;
}

void psx_mod_set_rewind_blocked(int blocked) { psx_rewind_set_title_blocked(blocked); }
void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

int psx_mod_set_host_rumble(uint32_t port, uint32_t on, uint32_t strength) {
    if (port > 1) return 0;
    uint32_t pad = port;
    if (psx_netplay_active()) {
        // A plugin need not know the session layout: a remote port's request
        // is accepted and has no effect.
        if (psx_netplay_is_resimulating() || int(port) != psx_netplay_local_port()) return 1;
        pad = 0;
    }
    ModRumbleRequest& r = s_rumble[pad];
    r.on = on ? 1 : 0;
    r.strength = static_cast<uint8_t>(strength > 255 ? 255 : strength);
    r.pending = 1;
    r.pass = host_rumble_pass_count();
    s_rumble_set[pad] = true;
    return 1;
}

}  // extern "C"

int mod_controller_mode_override(int player) { return player >= 0 && player <= 1 ? s_mode_override[player] : -1; }

bool mod_controller_policy(int player, int* initial_mode, int* capable) {
    if (player < 0 || player > 1 || !s_policy[player].fn.load()) return false;
    if (initial_mode) *initial_mode = s_policy[player].mode.load();
    if (capable) *capable = s_policy[player].capable;
    return true;
}

PSXModControllerPolicyFn mod_controller_policy_fn(int player) {
    return player >= 0 && player <= 1 ? s_policy[player].fn.load() : nullptr;
}

uint32_t mod_direct_shortcut_mask() { return s_shortcut_mask; }

bool mod_host_rumble_request(int port, ModRumbleRequest* out) {
    if (port < 0 || port > 1 || !s_rumble_set[port]) return false;
    if (out) *out = s_rumble[port];
    return true;
}

void mod_controller_services_reset() {
    for (int p = 0; p < 2; ++p) {
        s_policy[p].fn.store(nullptr);
        s_policy[p].mode.store(0);
        s_policy[p].capable = 0;
        s_mode_override[p] = -1;
        s_rumble[p] = ModRumbleRequest{};
        s_rumble_set[p] = false;
    }
}

void psx_video_set_scanlines(int on, float strength) {
    s_scanlines = on ? 1 : 0;
    if (strength >= 0.0f && strength <= 1.0f) s_scanline_strength = strength;
    gl_renderer_set_scanlines(s_scanlines, s_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanlines;
}
