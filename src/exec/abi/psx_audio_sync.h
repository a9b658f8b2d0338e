/* Audio sync switches exported to plugins: sink rules tied to fast-forward
   and stalls, the resampling buffer's fill target and a once-a-second
   buffer report. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switching off also restores the target (70 ms) and clears diagnostics. */
void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled(void);
/* 1 when 20 <= ms <= 180 and ms is a multiple of 5; else 0, nothing changed. */
int psx_audio_sync_set_target(uint32_t ms);
/* The target while enabled, else the caller's default. */
int psx_audio_sync_target(int default_ms);
void psx_audio_sync_set_diagnostics(int on);
/* Enabled and diagnostics both set. */
int psx_audio_sync_diagnostics(void);

#ifdef __cplusplus
}
#endif
