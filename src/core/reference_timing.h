// State of the reference timing profiles used by verification runs: the
// field clock, the raster clock with its record, and the reference clocks of
// root counters 1 and 2. The state sections save and restore these records.
// Emulation thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxFieldClock {
    uint32_t fraction;
    uint32_t line_parity;
    int32_t field;
    uint32_t next_period;
} PsxFieldClock;

typedef struct PsxRasterRecord {
    uint64_t raster_cycle;
    uint64_t last_rise_cycle;
    uint32_t fraction;
    uint32_t clocks_left;
    uint32_t segment;  // 0 line body, 1 the 200-clock tail
    uint32_t line_parity;
    uint32_t line;
    uint32_t lines_in_field;
    uint32_t field;
    uint32_t display_mode;
    uint32_t range_first;
    uint32_t range_end;
    uint32_t in_vblank;
    uint32_t vblank_rises;
    uint32_t display_first_line;
    uint32_t displayed_lines;
    uint32_t vram_line;
    uint32_t interlace_base;
} PsxRasterRecord;

typedef struct PsxTimer1SourceClock {
    uint32_t flags;
    uint32_t counter;
    uint32_t target;
    int32_t run_state;
    int32_t last_vblank_level;
    uint64_t last_update;
} PsxTimer1SourceClock;

typedef struct PsxTimer2SourceClock {
    uint32_t counter;
    uint32_t flags;
    uint32_t target;
    uint32_t subcount;
    uint32_t latch;
    uint32_t armed;
    uint32_t elapsed;
    uint32_t deadline;
} PsxTimer2SourceClock;

// Live records (never null).
PsxFieldClock* interrupts_field_clock(void);
PsxRasterRecord* interrupts_raster_record(void);
uint32_t* interrupts_raster_undelivered(void);
PsxTimer1SourceClock* timers_source_timer1(void);
PsxTimer2SourceClock* timers_source_timer2(void);

// Switches.
int interrupts_raster_comparison_active(void);
int interrupts_gpu_status_model_active(void);
int timers_source_raster_enabled(void);
int timers_source_active(void);

// Test hook: forces the switches (raster clock, GPUSTAT model, counter
// clocks) without their environment prerequisites.
void psx_reference_timing_test_switches(int raster, int gpu_status_model, int timer_source);

// Recomputes the raster clock's next VBlank deadline from its record.
void interrupts_raster_didezoute_deadline(void);

#ifdef __cplusplus
}
#endif
