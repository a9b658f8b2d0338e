// Byte layouts with which the interrupt side of the machine core is saved and
// restored: the root-counter reference-clock wire section, the interrupt
// timing wire section, the raster clock record and the "ISR1" interrupt
// source-profile record; the resume-timing record; the resynchronisation
// after any restore; and the hooks of state-I/O verification. All sections
// are little-endian and read whole: a reader refuses any other size, and
// returns 0 changing nothing on a null buffer or a failed validation.
// Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define PSX_TIMERS_SOURCE_WIRE_BYTES 60u
#define PSX_IRQ_TIMING_WIRE_BYTES 64u
#define PSX_RASTER_WIRE_BYTES 80u
#define PSX_IRQ_SOURCE_RECORD_BYTES 92u
#define PSX_IRQ_SOURCE_MAGIC 0x31525349u  // "ISR1"

#ifdef __cplusplus
extern "C" {
#endif

// Cooldown and serial-port timing, and the deferred switch, that a caller
// (netplay, rewind) carries across a restore of its own.
typedef struct PsxResumeTiming {
    uint64_t irq_cooldown;
    int32_t sio_seq_seen;
    uint64_t sio_last_activity;
    uint32_t defer_old_tcb;
    uint32_t defer_new_tcb;
    uint32_t defer_pending;  // 0 or 1
} PsxResumeTiming;

uint32_t timers_source_wire_bytes(void);
void timers_source_wire_write(uint8_t* buffer);
int timers_source_wire_read(const uint8_t* buffer, size_t size);

uint32_t interrupts_timing_wire_bytes(void);
void interrupts_timing_wire_write(uint8_t* buffer);
int interrupts_timing_wire_read(const uint8_t* buffer, size_t size);

uint32_t interrupts_raster_wire_bytes(void);
void interrupts_raster_wire_write(uint8_t* buffer);
int interrupts_raster_wire_read(const uint8_t* buffer, size_t size);

// 92 bytes while the raster profile is on, else 0.
uint32_t interrupts_source_snapshot_bytes(void);
void interrupts_source_snapshot_write(uint8_t* buffer);
int interrupts_source_snapshot_read(const uint8_t* buffer, size_t size, int apply);

// Whether the state just loaded carried the raster section.
void interrupts_note_state_load(int has_raster_section);
int interrupts_state_load_had_raster(void);
void interrupts_resync_after_restore(void);
void interrupts_resume_timing_get(PsxResumeTiming* out);
void interrupts_resume_timing_set(const PsxResumeTiming* in);

uint64_t interrupts_cosim_hash(uint64_t hash);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception);

// Negative controls: change one field so that a verification run can check
// that its digests notice. 1 when the name is known.
int timers_source_perturb(const char* name);
int interrupts_raster_perturb(const char* name);
int interrupts_timing_perturb(const char* name);

#ifdef __cplusplus
}
#endif
