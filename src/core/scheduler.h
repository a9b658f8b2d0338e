// The guest clock and the device scheduler. Devices are not ticked per
// instruction; charges batch cycles and devices are brought up to the counter
// at service points (the earliest device event, 1 to 16,384 cycles ahead).
// Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "core/exec_services.h"

#define PSX_SERVICE_MAX_SPAN 16384u
#define PSX_CYC_BATCH_MAX 64u

#ifdef __cplusplus
extern "C" {
#endif

void psx_devices_didezoute_deadline(void);
void psx_devices_mmio_sync(void);
// Brings the devices up to the counter (a pending batch first), unless guest
// time is frozen or a service is running. Devices may lag the counter until
// their next service; what reads their state as of the counter (a capture, a
// digest) calls this first.
void psx_devices_catch_up(void);
// The sync before a read of a register that changes only at device events
// (the DMA's): none when no event can have come since the last service and
// no register was written since.
void psx_devices_sync_for_event_register(void);
// 1 when, up to that cycle, no event can have come since the last service
// and no register was written since: a read of such a register at the
// cycle needs no catch-up.
int psx_devices_quiet_through(uint64_t cycle);
// The first cycle that psx_devices_quiet_through does not cover (at most
// the next service; 0 while it covers none).
uint64_t psx_devices_quiet_until(void);
// A device register was written: the deadline may be early or late now.
void psx_devices_register_written(void);
// Before a register write's access is counted: the write brings no device
// event earlier and changes no event query's answer or side effect, so the
// deadline stands and the next service need not ask again where it starts.
void psx_devices_write_kept_events(void);
// Before such a write, which also reads no device state that moves between
// events: while no event is due by now and the queries answer as the
// deadline found them, moves the deadline as a catch-up would, counts the
// write as psx_devices_write_kept_events does and returns 1, leaving the
// devices behind (a later service brings them over the whole span; state
// captures and digests catch up first). Otherwise returns 0.
int psx_devices_defer_for_kept_write(void);
// From a device query: its answer stands only until the next register
// access, after which the devices are served at the next cycle.
void psx_devices_serve_after_access(void);
// From a device query: its answer stands only while the CPU stays in its
// exception handler (a device waits for the handler's return).
void psx_devices_serve_after_exception(void);
// The CPU leaves its outermost exception handler, called just before that
// shows: a device waiting for it is brought up to the counter while the
// handler still runs and served again at the next cycle, where steps of one
// cycle would first see the return.
void psx_devices_exception_returning(void);
// Device state may have moved outside the counted accesses (the access count
// was put back): the next service asks the queries again.
void psx_devices_queries_unsettled(void);
// The cycle of the next service that devices other than DMA need (their
// earliest event, the longest span, the periodic checks); now while the
// devices lag behind the counter. DMA may step on its own before it.
uint64_t psx_devices_next_event_except_dma(void);

int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_event_step_conservative_env_init(void);
// Steps events one instruction at a time (on) or in batches.
void psx_event_step_conservative_set(int on);
// Moved by every change of a switch that decides whether a block may run
// whole (the cycle scale, the check modes, the interpreter's own switches): a loop that checked them at one value need not check them
// again while it stands. Never 0xFFFFFFFF, which no check was made at.
extern uint32_t g_psx_modes_epoch;
void psx_modes_changed(void);
void psx_cycles_resync_after_restore(void);
// Forgets the compiled code's pending cycle batch before a resume at a new pc.
void psx_cycles_drop_batch(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
// Cycle up to which every device has been advanced.
uint64_t psx_devices_time(void);

// Frozen guest time (re-render windows).
typedef void (*PsxFreezeOverrunFn)(void);
extern int g_psx_guest_time_frozen;
extern uint64_t g_psx_freeze_start_cycle;
extern uint64_t g_psx_freeze_budget;
extern PsxFreezeOverrunFn g_psx_freeze_overrun_cb;
extern int g_psx_freeze_uncharged;
extern int g_psx_freeze_overrun;

// Cycle sample hook (guest cycle profile).
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t periods);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

// Test seam: one extra device serviced after the others (null = none).
typedef uint32_t (*PsxTestDeviceQuery)(void);
typedef void (*PsxTestDeviceAdvance)(uint32_t cycles);
void psx_scheduler_set_test_device(PsxTestDeviceQuery query, PsxTestDeviceAdvance advance);

// Batching of one instruction's cycles (the inline form below falls back to it).
void psx_cyc_batch_charge_slow(uint32_t e);

#ifdef __cplusplus
}

// Charges one instruction's base cycles through the batch; most calls cost an
// addition and a comparison. A batch that is already open under its limit
// simply grows (conservative stepping never opens one); everything else (opening a batch, the accumulator, deferral,
// lockstep replay, conservative stepping, charges during a service) takes the
// full rules in psx_cyc_batch_charge_slow.
static inline void psx_cyc_batch_charge(uint32_t e) {
    uint32_t b = g_psx_cyc_batch;
    uint32_t nv = b + e;
    if (__builtin_expect(b != 0 && nv >= b && nv < g_psx_cyc_batch_limit && !g_psx_cyc_local_acc &&
                             !g_ls_replay_active,
                         1)) {
        g_psx_cyc_batch = nv;
        return;
    }
    psx_cyc_batch_charge_slow(e);
}
#endif
