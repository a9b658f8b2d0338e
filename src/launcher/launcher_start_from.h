// Start-from entries: save states and replays the player may start a game
// from, listed by the launcher and handed to the runtime through the
// environment. Used on the launcher's UI thread.
#pragma once
#include <cstdint>

struct LauncherModel;

struct LauncherStartEntry {
    int32_t kind;  // 1 save state, 2 replay
    int32_t slot;  // save-state slot, -1 when none
    int32_t disc;  // 1-based disc a save state was made on, 0 when unknown
    char label[128];
    char path[512];
};

struct LauncherStartSummary {
    int32_t states;
    int32_t replays;
    int32_t skipped;
};

// Fills the model's list from the program's base folder.
void launcher_start_from_scan(LauncherModel* model, const char* base_dir);
// Hands the chosen entry to the runtime; with `suppress` nothing is handed.
void launcher_start_from_apply(LauncherModel* model, int32_t suppress);
