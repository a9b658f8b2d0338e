// The user's settings.toml at start-up: per-run overrides, loading and
// applying it, the memory-card folder, game mode and the runtime-settings page.
#pragma once
#include <cstdint>

struct StartupRun;
struct TitleStartup;

// Names this run's settings.toml and registers the --set entries.
void register_run_overrides(StartupRun& run);
// Loads settings.toml and applies it (fills run.settings and run.user).
void load_startup_user_settings(StartupRun& run);
// Settles the memory-card folder; -1 to go on, else the exit status.
int settle_memcard_dir(StartupRun& run);
// Game mode: may set fullscreen and launcher_choice_made.
void apply_game_mode(StartupRun& run);
// Binds the runtime-settings page to this run's settings.toml.
void configure_runtime_settings_page(StartupRun& run);

// The title's default pad code of a hotkey (1 rewind, 2 save-state menu,
// 3 fast forward): its direct shortcut as a chord when bound to the action,
// else the built-in chord while default chords are on, else 0.
int32_t title_pad_default(const TitleStartup& title, int action);

// A [hotkeys] pad code kept when it is 0, 1..26, 100..111 or above 1000;
// `fallback` otherwise.
int32_t settings_pad_code(int32_t value, int32_t fallback);
// fast_forward_speed: 4.0 when not finite, else clamped to 1..5 and rounded
// to one decimal, half up.
double settings_fast_forward_speed(double value);
// A field-of-view scale is finite, above 0 and at most 8.
bool settings_fov_scale_valid(double value);
// PSX_GTE_FOV_SCALE's text read as a scale; false when it is not one.
bool settings_fov_scale_from_env(const char* text, double* out);
// An interpolation rate is taken when 0 or at least 90.
bool settings_interpolation_fps_valid(int32_t fps);
// The presentation switches of the environment (each only when set).
void apply_presentation_env();
