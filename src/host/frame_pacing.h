// Frame pacing and present cadence: the wall-clock pacer, the host refresh
// and vsync decisions, the sleeping and clock primitives, the fast-forward
// speed and the game-mode detection. The performance counter is the host
// clock of base/host_clock.h in nanoseconds, so tests can drive it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/present_stats.h"  // g_present_vsync_disabled
#include "host/host_debug_services.h"  // psx_display_timing_json

constexpr double kNtscFramePeriodMs = 16.683350016683352;
constexpr double kPalFramePeriodMs = 20.0;

// Cadence state of the process (emulation thread).
struct PresentCadence {
    int32_t vsync_mode = 1;  // 1 on, 0 off, -1 adaptive, 2 VRR
    double guest_period_ms = kNtscFramePeriodMs;
    double pacing_period_ms = kNtscFramePeriodMs;  // <= 0: uncapped
    uint8_t guest_period_pinned = 0;
    uint32_t last_timing_generation = 0;
    double host_refresh_hz = 0.0;
    double host_max_refresh_hz = 0.0;
    int32_t last_display = -2;
    uint64_t last_refresh_check_ms = 0;
    int32_t frame_interpolation = 0;
    uint8_t netplay_match = 0;
    double fast_forward_speed = 4.0;
    int32_t fast_forward_active = 0;
    uint64_t pacer_deadline = 0;
};
extern PresentCadence g_cadence;
extern "C" uint64_t g_valve_echo_last_held_ms;

// Game-mode environment record, filled by start-up.
struct PsxGameModeEnv {
    const char* psx_game_mode;
    const char* xdg_current_desktop;
    const char* gamescope_wayland_display;
    const char* steam_gamepad_ui;
    int32_t game_mode_switch;  // -1 not given, 0 --no-game-mode, 1 --game-mode
};

int present_effective_swap_interval();
void apply_present_cadence();
// A netplay match paces the presenter on its own clock; apply_present_cadence
// puts a change into force.
void present_cadence_netplay_match_set(int on);
void log_present_cadence();
void refresh_host_display_cadence(int force, int recheck_now);
// Steps 4 to 7 of a refresh once the display was measured (host refresh and
// maximum 0 when unknown); split out so the decision runs without a window.
void present_cadence_take_measurement(int32_t display, double host_hz, double host_max_hz, int force);
int sync_guest_cadence_to_video_standard();
int host_driver_vsync_unreliable();
// Test seam: forgets the cached answer.
void host_driver_vsync_unreliable_reset_for_test();
double manual_fast_forward_multiplier();
int psx_build_idle_wait_configure();
int steam_desktop_echo_guard();

// Sleep source of the wait functions (null restores nanosleep); lets tests
// advance a fake host clock instead of sleeping.
using HostSleepMicrosFn = void (*)(uint32_t us, void* user);
void host_pacing_set_sleep_source(HostSleepMicrosFn fn, void* user);
// The performance counter and its frequency (ticks per second).
uint64_t host_perf_counter();
uint64_t host_perf_frequency();

extern "C" {
uint64_t frame_pacer_wait(uint64_t* state, double period_ms);
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t cap);
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);
uint64_t psx_host_mono_ms(void);
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);
// 1 while display-synchronised pacing paces the presents.
int psx_present_vsync_owns_cadence(void);
// 1 while fast-forward presentation is active.
int psx_presentation_fast_forward(void);
}
