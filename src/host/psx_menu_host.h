// The table the game hands to an in-game menu provider's attach: what the
// menu may ask of the running game. Every slot may be null.
#pragma once
#include <stdint.h>

#include "host/host_pause.h"  // PsxHostVideoSettings

struct DidezoLauncherCGameInfo;
struct DidezoLauncherCSettings;

extern "C" {

// Session setting ids of session_get, session_set and session_enabled.
enum PsxMenuSessionId {
    kPsxSessionWindowScale = 1,
    kPsxSessionVolume = 2,
    kPsxSessionControllerPort = 3,
    kPsxSessionReinsertDisc = 4,
    kPsxSessionRestartGame = 5,
    kPsxSessionInternalResolution = 6,
    kPsxSessionPgxp = 7,
    kPsxSessionCrtFilter = 8,
    kPsxSessionAntialiasing = 9,
    kPsxSessionScanlines = 10,
    kPsxSessionSmoothing = 11,
    kPsxSessionTextureFiltering = 12,
    kPsxSessionDithering = 14,
};

struct PsxMenuHost {
    int32_t abi;  // 2
    int (*set_paused)(int paused);  // non-zero when paused
    int (*netplay_active)(void);
    void (*video_get)(PsxHostVideoSettings* out);
    // Restart bits (low 3 bits); bit 31 (negative) when held back until the
    // match ends.
    int (*video_apply)(const PsxHostVideoSettings* want);
    int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
    void (*reload_bindings)(void);
    void (*request_exit)(int how);  // 0 quit, 1 back to the launcher, 2 relaunch
    int (*disc_count)(void);
    int (*disc_mounted)(void);  // 1-based, 0 none
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);  // 0 posted, 3 refused in netplay, -1 invalid
    void (*launcher_game_info)(DidezoLauncherCGameInfo* out);
    void (*launcher_settings_get)(DidezoLauncherCSettings* out);
    int (*launcher_settings_apply)(const DidezoLauncherCSettings* settings);
    void* reserved[2];  // null
    int (*state_slot_count)(void);
    int (*state_available)(void);
    int (*state_info)(int slot, int64_t* mtime);  // 1 when the slot holds a state
    int (*state_thumb)(int slot, uint32_t* pixels, int width, int height);
    int (*state_save)(int slot);  // 1 posted
    int (*state_load)(int slot);  // 1 posted
    int (*session_get)(int id, int* out);
    int (*session_set)(int id, int value);  // 0 refused, 1 applied, 2 applied with a restart on close
    int (*session_enabled)(int id);
};
}
