// Interrupt controller (I_STAT / I_MASK, the CPU's IP2 bit), the VBlank frame
// clock with its NTSC/PAL timing constants, and the SPU sample events that
// drive the host's mid-frame audio pump. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"  // i_stat, i_mask

#define PSX_VBLANK_CYCLES_NTSC 564480u
#define PSX_VBLANK_CYCLES_PAL 677376u
#define PSX_HBLANK_CYCLES_NTSC 2146u
#define PSX_HBLANK_CYCLES_PAL 2157u
#define PSX_LINES_NTSC 263u
#define PSX_LINES_PAL 314u
#define PSX_SPU_SAMPLE_CYCLES 768u
// I_STAT, I_MASK and the cycles since VBlank; an 8-byte form lacks the last.
#define PSX_IRQ_SECTION_BYTES 12u
#define PSX_IRQ_SECTION_MIN_BYTES 8u

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
// Interrupt checks since the last VBlank edge (counted by exception delivery).
extern int32_t g_psx_checks_since_vblank;

// Sets the status bit of line (taken modulo 32); detail is a device trace note.
void psx_irq_raise(uint32_t line, uint32_t detail);
// Cause bit 10 := (i_stat & i_mask & 0x7FF) != 0, when a Cause pointer is set.
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);

void interrupts_init(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t value);
uint64_t interrupts_vblank_raise_count(void);
// Cycles to the nearest interrupt among the sources enabled in I_MASK.
uint32_t cycles_to_next_event(void);

// Returns 1 when the standard changed (constants stored, generation bumped).
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

typedef void (*PsxMidframeAudioPump)(void);
void psx_set_midframe_audio_pump(PsxMidframeAudioPump pump);

// Frame length of the current standard, in guest cycles.
extern uint32_t g_psx_vblank_cycles;
// Comparison profile's raster clock: fed GP1 words; supplies GPUSTAT bits 13
// and 31 through *bits and returns 1 while active, else 0.
void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t* bits);
// SPU sample events.
uint32_t psx_spu_sample_event_cycles_to_next(void);
// Returns 1 when it called the audio pump.
int psx_spu_sample_event_service(void);
// 0 when PSX_SPU_SAMPLE_EVENTS holds exactly "0", else 1 (also when unset).
int psx_spu_sample_events_switch_value(const char* value);
typedef struct PsxSpuSampleEventStats {
    uint64_t deadline_queries;
    uint64_t enabled_queries;
    uint64_t ctrl_rejects;
    uint64_t pump_missing_rejects;
    uint64_t mode_rejects;
    uint64_t service_checks;
    uint64_t enabled_services;
    uint64_t raw_boundaries;
    uint64_t deferred_mismatches;
    uint64_t pumps_called;
    uint32_t last_query_phase;
    uint32_t last_query_delta;
    uint32_t last_service_phase;
} PsxSpuSampleEventStats;
void psx_spu_sample_event_get_stats(PsxSpuSampleEventStats* out);

// Snapshot of I_STAT, I_MASK and the cycles since VBlank, little-endian.
void interrupts_state_write(uint8_t out[PSX_IRQ_SECTION_BYTES]);
// Accepts 12 bytes, or 8 (the cycles since VBlank are then kept); 0 otherwise.
int interrupts_state_read(const uint8_t* data, size_t size);

// Serial-port activity that holds VBlank back: the sequence last seen and
// the cycle of the last activity.
void interrupts_sio_timing_get(int32_t* seq_seen, uint64_t* last_activity);
void interrupts_sio_timing_set(int32_t seq_seen, uint64_t last_activity);
// Takes the serial port's current sequence as seen, with activity now.
void interrupts_sio_resync(void);

// Test seam: replaces the serial port's sequence and card-activity queries
// (null = the serial port's own).
typedef int32_t (*PsxTestSioSeqFn)(void);
typedef int (*PsxTestSioCardFn)(void);
void interrupts_set_test_sio(PsxTestSioSeqFn seq, PsxTestSioCardFn card_active);

#ifdef __cplusplus
}
#endif
