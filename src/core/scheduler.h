// The guest clock and the device scheduler. Devices are not ticked per
// instruction; charges batch cycles and devices are brought up to the counter
// at service points (the earliest device event, 1 to 16,384 cycles ahead).
// Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/exec_services.h"

#define PSX_SERVICE_MAX_SPAN 16384u
#define PSX_CYC_BATCH_MAX 64u

#ifdef __cplusplus
extern "C" {
#endif

void psx_devices_service_to_now(void);
void psx_devices_didezoute_deadline(void);
void psx_devices_mmio_sync(void);

int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_event_step_conservative_env_init(void);
void psx_cycles_resync_after_restore(void);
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

// Guest cycle scale: 0x10000 = 1.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;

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

#ifdef __cplusplus
}

// Charges one instruction's base cycles through the batch; most calls cost an
// addition and a comparison.
static inline void psx_cyc_batch_charge(uint32_t e) {
    if (__builtin_expect(g_ls_replay_active | g_event_step_conservative, 0)) {
        psx_advance_cycles(e);
        return;
    }
    if (__builtin_expect(psx_in_device_service, 0)) {
        psx_cycle_count += e;
        return;
    }
    if (__builtin_expect(g_psx_cyc_local_acc != nullptr, 0)) {
        uint32_t* acc = g_psx_cyc_local_acc;
        uint32_t nv = *acc + e;
        if (nv >= *acc && nv <= 0x0FFFFFFFu) {
            *acc = nv;
            return;
        }
        uint32_t old = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_advance_cycles(old);
        g_psx_cyc_local_acc = acc;
        *acc = e;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t nv = b + e;
    if (nv >= b) {
        if (g_psx_cyc_bb_defer >= 1) {
            g_psx_cyc_batch = nv;
            return;
        }
        if (b == 0) {
            uint64_t next = psx_next_service_cycle, now = psx_cycle_count;
            uint64_t ahead = next > now ? next - now : 0;
            g_psx_cyc_batch_limit = ahead ? uint32_t(ahead < PSX_CYC_BATCH_MAX ? ahead : PSX_CYC_BATCH_MAX) : 1u;
        }
        if (nv < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = nv;
            return;
        }
    }
    psx_advance_cycles(e);
}
#endif
