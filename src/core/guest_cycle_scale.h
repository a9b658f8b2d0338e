// Guest cycle scale: CPU work is charged at 1/scale of its cycles while the
// devices keep their own timing. Mods may gate the scale, and the title may
// restrict it to moments when guest RAM holds given values (checked once per
// VBlank). Emulation thread only.
#pragma once
#include <stdint.h>

#include "core/scheduler.h"  // g_psx_gcs_recip_q16, g_psx_gcs_frac
#include "exec/abi/psx_mod_machine.h"

#define PSX_GCS_MAX_SCALE 64u
#define PSX_GCS_MAX_RAM_GATES 8u
#define PSX_GCS_SECTION_BYTES 12u

#ifdef __cplusplus
extern "C" {
#endif

// Fraction, gate-open flag and RAM-gate match flag (savestate content).
typedef struct PsxGuestCycleScaleState {
    uint32_t frac;
    uint32_t gate_open;
    uint32_t ram_gate_match;
} PsxGuestCycleScaleState;

// Reads `size` bytes little-endian of guest RAM at a physical address.
typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);


void psx_guest_cycle_scale_set(uint32_t scale);
void psx_guest_cycle_scale_set_gated(int flag);
// Compiled code batches its charges while a scale other than 1 is in force.
void psx_guest_cycle_scale_set_batch(int flag);
void psx_guest_cycle_scale_gate_open(int flag);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
// 1 when stored; 0 for a ninth gate, a size other than 1, 2 or 4, or an
// address that is misaligned or outside main RAM.
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t expected);
void psx_guest_cycle_scale_ram_gate_clear(void);
// Evaluates the RAM gates; called at every VBlank edge.
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleState* out);
// Restores the flags, re-evaluates the effective scale, then the fraction
// (0 when the scale is 1).
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleState* in);
// The 12-byte section: fraction, gate-open, match (little-endian).
void psx_guest_cycle_scale_section_write(uint8_t out[PSX_GCS_SECTION_BYTES]);
int psx_guest_cycle_scale_section_read(const uint8_t* data, uint64_t size);
// Back to the initial state: scale 1, no gates, flags clear, no reader.
void psx_guest_cycle_scale_reset(void);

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
