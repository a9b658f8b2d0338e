// The drive's tray, disc swaps, snapshot section and savestate load boost, as
// the host, the debug server, input routes and savestates call them.
// Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Counts of the mounted image (0 without one).
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);

// A disc swap by path: the lid opens for two seconds around it. 1 when
// swapped; 0 for an empty path, during netplay, or a path that does not open.
int cdrom_replace_disc(const char* path);
// A lid open/close cycle with the same disc.
void debug_force_cd_reinsert(void);

// What input routes observe of the tray.
typedef struct CdromRouteObservation {
    int32_t lid_open;      // 1 open
    int32_t disc_present;  // mounted and closed
    int32_t sector_count;  // 0 without a disc
    int32_t track_count;   // 0 without a disc
} CdromRouteObservation;
void cdrom_route_observe(CdromRouteObservation* out);
// The mounted image reader (null without one).
void* cdrom_route_media_handle(void);
int cdrom_route_tray_open(void);
int cdrom_route_tray_close(void);
// Swaps the image while the lid is open; 1 on success.
int cdrom_route_disc_select(const char* path);
// Event 2 opens, 3 closes, 4 selects `path`; on failure 0 and the reason in
// `error` (truncated to `error_size`).
int cdrom_route_apply_event(int type, const char* path, char* error, size_t error_size);

// A savestate's tentative mount: no lid cycle; ended by a commit or a roll
// back to the disc it replaced.
int cdrom_restore_mount_begin(const char* path);
void cdrom_restore_mount_end(int commit);

// Snapshot section 11: its size for the models in force, the writer (a null
// buffer only counts; returns the bytes counted), the check, and the restore
// (validates first; 0 leaves the drive untouched).
size_t cdrom_snapshot_bytes(void);
size_t cdrom_snapshot_write(uint8_t* buffer);
int cdrom_snapshot_validate(const uint8_t* data, size_t length);
int cdrom_snapshot_read(const uint8_t* data, size_t length);

// After a savestate or rewind load: for 180 VBlanks the drive's pending
// delays are capped at 4,096 cycles.
void cdrom_accelerate_after_savestate(void);
// Once per VBlank (not while netplay or a self-check resimulates).
void cdrom_savestate_boost_vblank(void);
// 1 while the boost runs and the drive still has work left.
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

#ifdef __cplusplus
}
#endif
