// Host menus, the disc tray, the window, the pause stack and synthetic input
// as the debug server reaches them; the host area defines them.
// Emulation thread only.
#pragma once
#include "core/present_overlays.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pause stack: up to 8 reasons (not copied; use literals). Returns 1 when
// pushed, 0 when full or refused by the probe.
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);

// Native-wide setting (0/1) and its setter.
int psx_ws_get_native_wide(void);
void psx_ws_set_native_wide(int on);

// Display: the debug server's display aspect (1 accepted; a fixed aspect
// needs terms 1..99 and 4:3 or wider, adaptive asks the mods), the display
// timing and the dynamic-resolution state as JSON members (their length),
// and a forced dynamic-resolution scale (0 releases; the level in force,
// negative when dynamic resolution is off).
int psx_debug_display_aspect(int num, int den, int adaptive);
int psx_display_timing_json(char* buf, size_t size);
int psx_dynres_force(int level);
int psx_dynres_status_json(char* buf, size_t size);

// Dynamic resolution in brief: on flag, current level, floor and ceiling
// (null outputs skipped).
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);

// The player's video settings: the record in force, a change applied live
// where it can be (the restart mask of what waits for a relaunch), and the
// resolution pair the renderer last applied.
struct PsxHostVideoSettings {
    int32_t window_mode;
    int32_t smooth_motion;
    int32_t renderer_backend;  // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;
    int32_t internal_scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersampling_milli;
    int32_t vsync_mode;
};
void psx_video_current(struct PsxHostVideoSettings* out);
unsigned psx_video_apply_live(const struct PsxHostVideoSettings* want);
void psx_video_resolution_applied(int* request, int* supersample, int* live_capable, int* restart_pending);

// Resizes the game window; 0 without a window or for a size outside 64..16384.
int psx_debug_window_size(int width, int height);

// Save-state menu: open flag, selected slot, whether that slot is unavailable
// (each output optional); its picture while open (640 x 480, 0xAARRGGBB).
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
int psx_savestate_menu_overlay_image(uint32_t** pixels, int* width, int* height);
// Tests: the picture the menu hands (not copied; null: none).
void psx_savestate_menu_test_set_overlay(uint32_t* pixels, int width, int height);

// Runtime (disc) menu.
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_insert(void);
void psx_runtime_menu_input(int button, int reserved);
int psx_runtime_menu_is_open(void);
int psx_runtime_menu_selected_disc(void);

// Disc tray: the mounted disc (1-based, 0 = none) and the log of tray events.
typedef struct PsxDiscTrayEvent {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin;
    int32_t requested;
    int32_t disc_before;
    int32_t disc_after;
    int32_t result;
    int32_t rewind_dropped;
} PsxDiscTrayEvent;
#define PSX_DISC_TRAY_LOG_SIZE 32
int psx_disc_tray_mounted_disc(void);
// Changes (or, for disc 0, reinserts) the disc; 0 on success, else a refusal code.
int psx_disc_tray_cycle(int disc, int origin);
// Stores the ring (PSX_DISC_TRAY_LOG_SIZE records, record n at n % size)
// and returns the number of records ever made.
uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** out);
// Names of a change's result code and origin code ("unknown" for others).
const char* psx_disc_tray_result_name(int code);
const char* psx_disc_tray_origin_name(int code);

// Accelerated loading: the switch and the frames run accelerated.
extern uint8_t g_turbo_loads_enabled;
extern uint64_t g_turbo_loads_frames;
// SPU output discarded while loads are accelerated (opt-in per title): the
// switch, discarding now, frames.
extern int32_t g_turbo_audio_sink_enabled;
extern int32_t g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
void host_turbo_loads_set(int on);
void host_turbo_audio_sink_set(int on);

// Movie settings as the debug server reports them; config_path is null
// when no configuration is active.
typedef struct PsxFmvConfig {
    const char* config_path;
    int32_t auto_skip_fmv;
    int32_t fmv_skip_no_xa_hold;
    uint32_t fmv_skip_total_table;
    uint32_t fmv_skip_movie_id;
} PsxFmvConfig;
void debug_get_fmv_config(PsxFmvConfig* out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// 1 with output statistics (bridge: the buffer's last pull; legacy: queue).
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

// Load transitions: one record whenever the data-read, loading or turbo state
// of a host frame changes.
struct LoadTransition {
    uint32_t frame;  // host frame number
    uint32_t ticks;  // milliseconds since start
    uint16_t reads;  // reads in the load-acceleration window, saturated
    uint8_t data_read;
    uint8_t loading;
    uint8_t turbo;
    uint8_t reserved[3];
};
static_assert(sizeof(LoadTransition) == 16, "load transition layout");
constexpr uint32_t kLoadTransitionSlots = 512;
uint64_t load_transition_total();
// 1 and the record when index is still held, else 0.
int load_transition_get(uint64_t index, LoadTransition* out);
// Input-latency ring: the summary over the last window frames (240 when
// window <= 0), returning the whole length; the last count frames (120 when
// count <= 0), returning the length written.
int latency_ring_summary_json(char* buf, int size, int window);
int latency_ring_dump_json(char* buf, int size, int count);
// Stack profile fragment; returns its length (0: nothing).
int stack_profile_json(char* buffer, int size);

// Synthetic host input: a named key or pad button pressed or released, the
// mouse wheel and position; the toggle key's name into buffer.
bool psx_debug_push_host_key(const char* name, bool down, uint32_t modifiers);
bool psx_debug_push_host_button(const char* name, bool down);
bool psx_debug_push_host_mouse(int32_t wheel, float x, float y);
int psx_debug_toggle_key(const char* ignored, char* buffer, size_t size);
// The on-screen message layer's current image: 1 with 32-bit pixels and its
// size while shown, else 0.
int host_osd_image(uint32_t** pixels, int* w, int* h);
#endif

#ifdef __cplusplus
// Scanline overlay of the video settings: a strength outside 0..1 keeps the
// recorded one. The getter returns the on flag and stores the strength.
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);
#endif

#ifdef __cplusplus
// Present ring: one record per host present, the last kPresentRingSize kept.
enum PresentKind : uint8_t { kPresentBlank = 0, kPresentNative43 = 1, kPresentWide = 2, kPresentCanonical = 3 };

struct PresentRingEntry {
    uint32_t frame;          // host frame counter
    uint16_t display_width;
    uint16_t lines;          // presented lines
    uint16_t present_width;
    uint16_t ws_extra;       // widescreen extra width, negative stored as 0
    uint8_t kind;            // PresentKind
    uint8_t wide_fallback;
    uint8_t ws_game_mode;
    uint8_t ws_native43;
    int32_t frames_since_3d; // 0x7FFFFFFF when it does not fit
    uint16_t ws_counter_a;   // saturated at 65535
    uint16_t ws_counter_b;
    uint8_t ws_flag;
};
constexpr uint32_t kPresentRingSize = 4096;

extern "C" {
uint64_t present_ring_total(void);
// 1 with entry `index` copied to out while it is still held, else 0.
int present_ring_get(uint64_t index, void* out);
}

// Nonzero when a mod controller source is registered for the player.
int mod_controller_source_present(int player);
#endif
