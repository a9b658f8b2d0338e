// Least reference timing profiles: no profile is switched on (only the test
// hook turns the switches), so the records only hold their initial values and the raster clock has no deadline
// to recompute.
#include "core/reference_timing.h"

namespace {
PsxFieldClock s_field = {103280u, 1u, 0, 566122u};
PsxRasterRecord s_raster = {0, 0, 0, 3212u, 0, 0, 0, 263u, 0, 0, 16u, 256u, 1u, 0, 0, 0, 0, 0};
uint32_t s_undelivered;
PsxTimer1SourceClock s_t1 = {0, 0, 0, 0, 1, 0};
PsxTimer2SourceClock s_t2 = {0, 0, 0, 0, 0, 0, 0, 1024u};
int s_raster_on, s_status_on, s_timer_on;
}  // namespace

extern "C" {
PsxFieldClock* interrupts_field_clock(void) { return &s_field; }
PsxRasterRecord* interrupts_raster_record(void) { return &s_raster; }
uint32_t* interrupts_raster_undelivered(void) { return &s_undelivered; }
PsxTimer1SourceClock* timers_source_timer1(void) { return &s_t1; }
PsxTimer2SourceClock* timers_source_timer2(void) { return &s_t2; }
int interrupts_raster_comparison_active(void) { return s_raster_on; }
int interrupts_gpu_status_model_active(void) { return s_status_on; }
int timers_source_raster_enabled(void) { return s_timer_on; }
int timers_source_active(void) { return s_timer_on; }
void psx_reference_timing_test_switches(int raster, int gpu_status_model, int timer_source) {
    s_raster_on = raster != 0;
    s_status_on = gpu_status_model != 0;
    s_timer_on = timer_source != 0;
}
void interrupts_raster_didezoute_deadline(void) {}
}
