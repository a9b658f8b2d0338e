// Frame pacing and present cadence.
#include "host/frame_pacing.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "devices/spu_shadow.h"
#include "gpu/gpu_router.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/player_input.h"
#include "host/present.h"
#include "host/present_telemetry.h"
#include "net/netplay_services.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"
#include "base/env_switches.h"

PresentCadence g_cadence;
void present_cadence_netplay_match_set(int on) { g_cadence.netplay_match = on ? 1 : 0; }
extern "C" {
uint64_t g_valve_echo_last_held_ms = 0;
}

namespace {

int32_t s_vsync_unreliable_cached = -1;
HostSleepMicrosFn s_sleep_fn = nullptr;
void* s_sleep_user = nullptr;

double pacer_hz() { return g_cadence.pacing_period_ms > 0.0 ? 1000.0 / g_cadence.pacing_period_ms : 0.0; }

bool host_matches_guest(double host_hz) {
    if (host_hz <= 0.0 || g_cadence.guest_period_ms <= 0.0) return false;
    const double guest_hz = 1000.0 / g_cadence.guest_period_ms;
    return std::fabs(host_hz - guest_hz) <= 0.02 * guest_hz;
}

bool env_positive(const char* name, double* out) {
    const auto d = base_env_real(name, 0.0, HUGE_VAL);
    if (!d || !(*d > 0.0)) return false;
    *out = *d;
    return true;
}

void nanosleep_us(uint64_t us) {
    if (us == 0) return;
    timespec req{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0) {
        if (errno != EINTR) break;
        req = rem;
    }
}

double round_tenth(double v) { return std::floor(v * 10.0 + 0.5) / 10.0; }

}  // namespace

void host_pacing_set_sleep_source(HostSleepMicrosFn fn, void* user) {
    s_sleep_fn = fn;
    s_sleep_user = user;
}

uint64_t host_perf_counter() { return base_host_now_ns(); }
uint64_t host_perf_frequency() { return 1000000000ull; }

int host_driver_vsync_unreliable() {
    if (s_vsync_unreliable_cached >= 0) return s_vsync_unreliable_cached;
    int result = 0;
    if (base_env_on("PSX_TRUST_DRIVER_VSYNC")) {
        result = 0;
    } else if (base_env("WSL_INTEROP") || base_env("WSL_DISTRO_NAME")) {
        result = 1;
    } else if (FILE* f = std::fopen("/proc/version", "rb")) {
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        if (std::strstr(buf, "Microsoft") || std::strstr(buf, "microsoft") || std::strstr(buf, "WSL") ||
            std::strstr(buf, "wsl"))
            result = 1;
    }
    s_vsync_unreliable_cached = result;
    return result;
}

void host_driver_vsync_unreliable_reset_for_test() { s_vsync_unreliable_cached = -1; }

int present_effective_swap_interval() {
    if (g_cadence.netplay_match || psx_netplay_active() || g_cadence.frame_interpolation ||
        g_present_vsync_disabled || host_driver_vsync_unreliable())
        return 0;
    if ((g_cadence.vsync_mode != 1 && g_cadence.vsync_mode != -1) || g_cadence.host_refresh_hz <= 0.0) return 0;
    const double hz = pacer_hz();
    return (hz > 0.0 && g_cadence.host_refresh_hz >= 0.98 * hz) ? g_cadence.vsync_mode : 0;
}

extern "C" int psx_present_vsync_owns_cadence(void) {
    if (g_cadence.vsync_mode == 0 || g_cadence.vsync_mode == 2) return 0;
    if (g_present_vsync_disabled || host_driver_vsync_unreliable()) return 0;
    if (g_cadence.pacing_period_ms <= 0.0 || g_cadence.frame_interpolation) return 0;
    if (g_cadence.netplay_match || psx_netplay_active()) return 0;
    return host_matches_guest(g_cadence.host_refresh_hz) ? 1 : 0;
}

void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    if (g_present_backends.gl_active) gl_renderer_set_swap_interval(interval);
    if (g_present_backends.vk_active) vk_renderer_set_present_mode(interval);
    if (g_sw_present.renderer) SDL_SetRenderVSync(g_sw_present.renderer, interval != 0 ? 1 : 0);
    latency_ring_set_present_mode(interval);
}

void log_present_cadence() {
    const double p = g_cadence.pacing_period_ms;
    if (psx_present_vsync_owns_cadence()) {
        std::printf("kestrix: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_cadence.host_refresh_hz, p);
    } else if (p > 0.0) {
        if (g_cadence.vsync_mode == 0 || g_cadence.frame_interpolation || g_cadence.netplay_match)
            std::printf("kestrix: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
        else if (host_driver_vsync_unreliable())
            std::printf("kestrix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", p,
                        "under WSL");
        else if (present_effective_swap_interval() != 0)
            std::printf("kestrix: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                        p, g_cadence.host_refresh_hz);
        else if (g_cadence.host_refresh_hz > 0.0)
            std::printf("kestrix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                        p, g_cadence.host_refresh_hz);
        else
            std::printf("kestrix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                        p);
    } else {
        std::puts("kestrix: present cadence: uncapped (no pacer, no vsync)");
    }
}

void present_cadence_take_measurement(int32_t display, double host_hz, double host_max_hz, int force) {
    double v;
    if (env_positive("PSX_HOST_REFRESH_HZ", &v)) host_hz = v;
    if (env_positive("PSX_HOST_REFRESH_MAX_HZ", &v)) host_max_hz = v;
    g_cadence.host_max_refresh_hz = host_max_hz > host_hz ? host_max_hz : host_hz;
    if (!force && display == g_cadence.last_display && std::fabs(host_hz - g_cadence.host_refresh_hz) <= 0.05) return;
    g_cadence.last_display = display;
    g_cadence.host_refresh_hz = host_hz;
    g_cadence.pacing_period_ms = g_cadence.guest_period_ms;
    const double guest_hz = g_cadence.guest_period_ms > 0.0 ? 1000.0 / g_cadence.guest_period_ms : 0.0;
    if (host_matches_guest(host_hz)) {
        g_cadence.pacing_period_ms = 1000.0 / host_hz;
        std::printf("kestrix: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", host_hz,
                    g_cadence.pacing_period_ms);
    } else if (host_hz > 0.0) {
        std::printf("kestrix: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", host_hz,
                    guest_hz);
    } else {
        std::printf("kestrix: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz);
    }
    apply_present_cadence();
}

void refresh_host_display_cadence(int force, int recheck_now) {
    if (!sdl_window) return;
    const uint64_t now = SDL_GetTicks();
    const SDL_DisplayID id = SDL_GetDisplayForWindow(sdl_window);
    const int32_t display = static_cast<int32_t>(id);
    if (!recheck_now && display == g_cadence.last_display && g_cadence.last_refresh_check_ms != 0 &&
        now < g_cadence.last_refresh_check_ms + 1000)
        return;
    g_cadence.last_refresh_check_ms = now <= 1 ? 1 : now;
    double host_hz = 0.0, host_max = 0.0;
    if (display >= 0) {
        const SDL_DisplayID which = id != 0 ? id : SDL_GetPrimaryDisplay();
        const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(which);
        if (mode && mode->refresh_rate > 0.0f) {
            host_hz = mode->refresh_rate;
            host_max = host_hz;
            int count = 0;
            if (SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(which, &count)) {
                for (int i = 0; i < count; ++i)
                    if (modes[i] && modes[i]->w == mode->w && modes[i]->h == mode->h &&
                        modes[i]->refresh_rate > host_max)
                        host_max = modes[i]->refresh_rate;
                SDL_free(modes);
            }
        }
    }
    present_cadence_take_measurement(display, host_hz, host_max, force);
}

int sync_guest_cadence_to_video_standard() {
    const uint32_t gen = psx_video_timing_generation();
    if (gen == g_cadence.last_timing_generation) return 0;
    g_cadence.last_timing_generation = gen;
    if (g_cadence.guest_period_pinned) return 0;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
    if (period == g_cadence.guest_period_ms) return 0;
    g_cadence.guest_period_ms = period;
    g_cadence.pacing_period_ms = period;
    std::printf("kestrix: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (sdl_window) {
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    return 1;
}

double manual_fast_forward_multiplier() {
    const char* v = base_env("PSX_FAST_FORWARD_SPEED");
    if (v && v[0]) {
        if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1.0;
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        if (end && *end == '\0' && std::isfinite(d) && d >= 1.0 && d <= 16.0) return round_tenth(d);
    }
    double s = g_cadence.fast_forward_speed;
    if (!std::isfinite(s)) return 4.0;
    if (s < 1.0) s = 1.0;
    if (s > 5.0) s = 5.0;
    return round_tenth(s);
}

extern "C" int psx_presentation_fast_forward(void) { return g_cadence.fast_forward_active; }

extern "C" int psx_display_timing_json(char* buf, size_t size) {
    const int pal = psx_video_timing_is_pal();
    SpuShadowInfo hq{};
    spu_shadow_get_info(&hq);
    char swaps[2048];
    swaps[0] = 0;
    gl_renderer_swap_timing_json(swaps, int(sizeof swaps));
    return std::snprintf(buf, size,
                         "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
                         "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
                         "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
                         "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
                         "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
                         pal, pal ? 50.0 : 59.94, pacer_hz(), g_cadence.host_refresh_hz, g_cadence.vsync_mode,
                         present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
                         g_cadence.fast_forward_active, hq.active, hq.engaged, (unsigned long long)hq.fallback_count,
                         double(hq.correlation), double(hq.level_ratio), double(hq.gain),
                         manual_fast_forward_multiplier(), g_host_settings.fast_forward_toggle ? 1 : 0, swaps);
}

extern "C" uint64_t psx_host_wait_until(uint64_t deadline, uint64_t f, uint64_t cap) {
    if (deadline == 0 || f == 0 || cap == 0) return 0;
    const uint64_t first = host_perf_counter();
    if (deadline <= first) return 0;
    const uint64_t end = (deadline - first > cap) ? first + cap : deadline;
    uint64_t now = first;
    while (now < end) {
        uint64_t remaining = end - now;
        if (remaining > cap) remaining = cap;
        if (remaining > f) remaining = f;
        const uint64_t us = remaining * 1000000ull / f;
        if (us > 300) psx_host_sleep_micros(static_cast<uint32_t>(us - 200));
        now = host_perf_counter();
    }
    return now - first;
}

extern "C" uint64_t frame_pacer_wait(uint64_t* state, double period_ms) {
    const uint64_t f = host_perf_frequency();
    // A period that is not positive (or not a number) has no grid to keep.
    const double t = period_ms / 1000.0 * static_cast<double>(f);
    const uint64_t ticks = (t > 0.0 && t < 1.8e19) ? static_cast<uint64_t>(t) : 0;
    const uint64_t now = host_perf_counter();
    uint64_t base = now;
    const uint64_t d = state ? *state : 0;
    if (d != 0 && now < d + 12 * ticks) {
        if (now < d) psx_host_wait_until(d, f, ticks);
        base = d;
    }
    if (state) *state = base + ticks;
    return base;
}

extern "C" uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t f, uint64_t cap) {
    if (deadline <= now || f == 0 || cap == 0) return 0;
    uint64_t r = deadline - now;
    if (r > cap) r = cap;
    if (r > f) r = f;
    const uint64_t us = r * 1000000ull / f;
    return us > 300 ? static_cast<uint32_t>(us - 200) : 0;
}

extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t f, uint64_t cap) {
    if (deadline <= now || f == 0) return 0;
    uint64_t r = deadline - now;
    if (r > cap) r = cap;
    // 128-bit product: a cap of many seconds at a nanosecond frequency must
    // not wrap.
    const uint64_t ms = static_cast<uint64_t>(static_cast<unsigned __int128>(r) * 1000u / f);
    return ms >= 2 ? static_cast<uint32_t>(ms - 1) : 0;
}

extern "C" void psx_host_sleep_micros(uint32_t us) {
    if (us == 0) return;
    if (s_sleep_fn) {
        s_sleep_fn(us, s_sleep_user);
        return;
    }
    nanosleep_us(us);
}

extern "C" void psx_host_sleep_ms(uint32_t ms) {
    if (ms > 1000000u) ms = 1000000u;
    if (ms == 0) return;
    if (s_sleep_fn) {
        s_sleep_fn(ms * 1000u, s_sleep_user);
        return;
    }
    nanosleep_us(static_cast<uint64_t>(ms) * 1000u);
}

extern "C" uint64_t psx_host_mono_ms(void) { return base_host_now_ns() / 1000000u; }

int psx_build_idle_wait_configure() { return -1; }

extern "C" int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
    const char* why;
    int result;
    if (!env) {
        why = "no environment";
        result = 0;
    } else if (env->game_mode_switch == 0 || env->game_mode_switch == 1) {
        result = env->game_mode_switch;
        why = result ? "--game-mode" : "--no-game-mode";
    } else if (env->psx_game_mode && env->psx_game_mode[0]) {
        why = "PSX_GAME_MODE";
        result = std::strcmp(env->psx_game_mode, "0") != 0 ? 1 : 0;
    } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
               (env->gamescope_wayland_display && env->gamescope_wayland_display[0])) {
        why = "gamescope session";
        result = 1;
    } else if (env->steam_gamepad_ui && !std::strcmp(env->steam_gamepad_ui, "1")) {
        why = "Steam gamepad session";
        result = 1;
    } else {
        why = "desktop";
        result = 0;
    }
    if (reason) *reason = why;
    return result;
}

int steam_desktop_echo_guard() {
    const PlayerInput& p = g_players[0];
    if (p.kind != kPlayerGamepad || !p.gamepad) return 0;
    if (SDL_GetGamepadVendor(p.gamepad) != 0x28DE || SDL_GetGamepadProduct(p.gamepad) == 0x11FF) return 0;
    const int dz = p.deadzone > 0 ? p.deadzone : 3277;
    bool held = false;
    for (int b = 0; b <= 25 && !held; ++b)
        held = SDL_GetGamepadButton(p.gamepad, static_cast<SDL_GamepadButton>(b));
    for (int a = 0; a <= 3 && !held; ++a) {
        const int v = SDL_GetGamepadAxis(p.gamepad, static_cast<SDL_GamepadAxis>(a));
        held = v > dz || v < -dz;
    }
    for (int a = 4; a <= 5 && !held; ++a) held = SDL_GetGamepadAxis(p.gamepad, static_cast<SDL_GamepadAxis>(a)) > 4096;
    const uint64_t now = SDL_GetTicks();
    if (held) {
        g_valve_echo_last_held_ms = now <= 1 ? 1 : now;
        return 1;
    }
    return (g_valve_echo_last_held_ms != 0 && now >= g_valve_echo_last_held_ms &&
            now < g_valve_echo_last_held_ms + 150)
               ? 1
               : 0;
}
