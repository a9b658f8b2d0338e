// The user's settings.toml at start-up: per-run overrides, loading and
// applying it, the memory-card folder, game mode and the runtime-settings page.
#pragma once

struct StartupRun;

// Names this run's settings.toml and registers the --set entries.
void register_run_overrides(StartupRun& run);
// Loads settings.toml and applies it (fills run.settings).
void load_startup_user_settings(StartupRun& run);
// Settles the memory-card folder; -1 to go on, else the exit status.
int settle_memcard_dir(StartupRun& run);
// Game mode: may set fullscreen and launcher_choice_made.
void apply_game_mode(StartupRun& run);
// Binds the runtime-settings page to this run's settings.toml.
void configure_runtime_settings_page(StartupRun& run);
