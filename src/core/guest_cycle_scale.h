// Guest cycle scale: CPU work is charged at 1/scale of its cycles while the
// devices keep their own timing.
#pragma once
#include <stdint.h>

#include "core/scheduler.h"  // g_psx_gcs_recip_q16, g_psx_gcs_frac

#ifdef __cplusplus
extern "C" {
#endif

// Fraction, gate-open flag and RAM-gate match flag (savestate content).
typedef struct PsxGuestCycleScaleState {
    uint32_t frac;
    uint32_t gate_open;
    uint32_t ram_gate_match;
} PsxGuestCycleScaleState;

// Evaluates the RAM gates; called at every VBlank edge.
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleState* out);
// Restores the flags, re-evaluates the effective scale, then the fraction
// (0 when the scale is 1).
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleState* in);

#ifdef __cplusplus
}

// Cycles of CPU work after the scale; carries the fraction.
static inline uint32_t psx_gcs_scale_cycles(uint32_t n) {
    if (__builtin_expect(g_psx_gcs_recip_q16 == 0x10000u, 1)) return n;
    uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    uint64_t s = t >> 16;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}
#endif
