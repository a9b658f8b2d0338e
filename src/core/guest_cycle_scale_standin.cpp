// Least guest cycle scale: no gates exist, so the VBlank evaluation does
// nothing and the flags read 0; the fraction is kept as the scale needs it.
#include "core/guest_cycle_scale.h"

extern "C" {
void psx_guest_cycle_scale_vblank(void) {}
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleState* out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac;
    out->gate_open = 0;
    out->ram_gate_match = 0;
}
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleState* in) {
    if (!in) return;
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : in->frac;
}
}
