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

// Field state for input-route observers: the period is all ones when the
// raster clock has no deadline; the field is -1 without a reference clock.
typedef struct PsxObserverFieldState {
    uint32_t cycles_since_vblank;
    uint64_t period;
    int32_t field;
} PsxObserverFieldState;

int interrupts_field_clock_active(void);
int timers_source_timer2_enabled(void);

// Reads the switches (PSX_INPUT_ROUTE_FIELD_MODEL, PSX_GPU_STATUS_MODEL;
// PSX_TIMER1_MODEL, PSX_TIMER2_MODEL) and resets the records; a wrong
// model or missing prerequisite stops the program with status 4.
void interrupts_reference_timing_init(void);
void timers_reference_timing_init(void);
// Back to the initial records with every profile off (tests).
void psx_reference_timing_reset(void);

// Field clock: the current VBlank period (stops on a PAL display mode) and
// the step at each VBlank edge.
uint32_t interrupts_field_clock_period(void);
void interrupts_field_clock_edge(void);

// Raster clock: advances the record by n guest cycles.
void interrupts_raster_advance(uint32_t n);
// Next VBlank rise as a guest cycle, all ones for none.
uint64_t interrupts_raster_deadline(void);
// 0 with an undelivered rise, all ones without a deadline.
uint64_t interrupts_raster_cycles_to_vblank(void);
// Takes one undelivered rise: 1 and the cycles since it, else 0.
int interrupts_raster_take_vblank(uint32_t* cycles_since_vblank);
void interrupts_observer_field_state(PsxObserverFieldState* out);
// A restore of the cycles since VBlank while a reference clock runs needs
// the raster section; without it the program stops.
void interrupts_reference_restore_check(int had_raster_section);

// Counter-1 reference clock (offset: 0 value, 4 mode, 8 target).
int timers_source_hblank_counter_read(uint32_t address);
void timers_source_raster_event(int hblank, int level, uint64_t cycle);
void timers_source_raster_finish(void);
uint32_t timers_source_timer1_read(uint32_t offset);
void timers_source_timer1_write(uint32_t offset, uint32_t value);

// Counter-2 reference clock. The callback counts a fired interrupt in the
// counter's own record.
typedef void (*PsxTimer2IrqFn)(void);
void timers_source_set_timer2_irq(PsxTimer2IrqFn fn);
void source_timer2_flush(void);
// The clock as it would be at now, without committing the advance.
void timers_source_timer2_peek(PsxTimer2SourceClock* out);
void timers_source_timer2_advance(uint32_t cycles);
uint32_t timers_source_timer2_cycles_to_irq(void);
uint32_t timers_source_timer2_read(uint32_t offset);
void timers_source_timer2_write(uint32_t offset, uint32_t value);

// Test hook: forces the switches (raster clock, GPUSTAT model, counter
// clocks) without their environment prerequisites.
void psx_reference_timing_test_switches(int raster, int gpu_status_model, int timer_source);

// Recomputes the raster clock's next VBlank deadline from its record.
void interrupts_raster_recompute_deadline(void);

#ifdef __cplusplus
}
#endif
