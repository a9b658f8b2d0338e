// Load acceleration: the drive's speed settings, warm routes, the burst ring,
// the host's read-state queries and the turbo-loads gate. The setters and
// queries that the machine core already names are in core/cdrom_regs.h.
// Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cdrom/cdrom_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 native, N > 1 N times faster, 0 instant, -1 fastest.
int cdrom_get_speed(void);
void cdrom_set_speed(int value);
int cdrom_get_game_speed(void);
void cdrom_warm_route_set_enabled(int on);
// JSON members of the warm-route matcher; returns their length.
int cdrom_warm_route_stats_json(char* buffer, size_t size);
// The newest bursts, newest first; returns how many were copied.
int cdrom_get_bursts(CdromBurst* out, int max);
uint64_t cdrom_get_burst_total(void);
int cdrom_data_load_read_now(void);
int cdrom_data_read_active(void);
int cdrom_xa_mode_enabled(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
uint64_t cdrom_get_dataready_fires(void);
// After a netplay rollback load: deadlines from the restored countdowns and
// a closed, quiet lid.
void cdrom_resync_deadlines_after_restore(void);

// The host's turbo-loads gate: the last 60 frames (bit 0 newest), whether it
// is engaged, and the frames it still holds.
typedef struct TurboLoadsGate {
    uint64_t window;
    int32_t engaged;
    int32_t hold;
} TurboLoadsGate;
void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_allowed(int enabled, int netplay, int resimulating, int route_armed);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
// One frame; 1 while engaged.
int turbo_loads_gate_step(TurboLoadsGate* gate, int read_now, int keep, int hold_frames);

#ifdef __cplusplus
}
#endif
