// Start-from entries: save states and replays the player may start a game
// from, listed by the launcher and handed to the runtime through the
// environment. Used on the launcher's UI thread.
#pragma once
#include <cstdint>

struct LauncherModel;

struct LauncherStartEntry {
    int32_t kind;     // 1 save state, 2 replay
    int32_t slot;     // 0..11; -1 for a replay of the replays folder
    int32_t disc;     // from the file name, 0 when it has none
    int32_t codegen;  // 0 unknown, 1 this build, 2 another build
    int32_t power_on;
    int32_t partial;
    uint32_t records;
    int64_t mtime;
    char label[96];
    char path[512];
    char thumb_path[512];  // empty without a usable thumbnail
    uint32_t thumb_offset;
    uint32_t thumb_width;
    uint32_t thumb_height;
};

struct LauncherStartSummary {
    int32_t codegen_known;
    int32_t skipped;  // save states of the other BIOS folder or another program
    int32_t dropped_slots;
    int32_t dropped_replays;
};

struct LauncherStartVars {
    struct Var {
        const char* name;
        char value[512];  // empty when nothing of this kind was chosen
    } vars[2];            // "PSX_LOAD_SLOT", "PSX_REPLAY_FILE"
};

extern "C" {
// The game's generated-code identity from overlay_codegen_hash.h.
int psx_start_codegen_hash(const char* game_dir, uint32_t* out);
// Lists up to `capacity` entries (at most 24 states then 24 replays).
int psx_start_scan(const char* save_dir, const char* game_dir, LauncherStartEntry* out, int capacity,
                   LauncherStartSummary* summary);
// Scans into the model; a null save folder means "<game_dir>/saves".
void psx_start_from_load(LauncherModel* model, const char* game_dir, const char* save_dir);
// The hand-off as data, without touching the environment.
void psx_start_from_vars(LauncherModel* model, int suppress, LauncherStartVars* out);
// Sets the chosen variable, and removes one an earlier run set but this one
// did not choose.
void psx_start_from_apply(LauncherModel* model, int suppress);
}
