// Diagnostics carried by the host frame: the periodic frame report, the
// timed exit, the runtime performance report with its bench window, the
// frame-rate readout and the stack-profile sample. All are switched on by
// environment variables read on the first frame and never change emulation.
#pragma once
#include <cstdint>

// Stack profile: the latest frame and a ring of 512 samples.
struct StackProfEntry {
    uint32_t frame;
    uint32_t value;
};
struct StackProf {
    uint32_t latest_frame;
    uint32_t counter;
    StackProfEntry ring[512];
};
extern StackProf g_stack_prof;

// Runtime performance accumulators (performance-counter ticks).
struct RuntimePerfAccum {
    uint64_t guest_work;
    uint64_t pacer;
    uint64_t canonical_present;
    uint64_t autocapture;
    uint64_t provider_poll;
    uint64_t frame_end_stamp;
};
extern RuntimePerfAccum g_runtime_perf;
// Host pacing total (ticks) over the run, read by the frame report.
extern uint64_t g_host_pacing_ticks;

bool runtime_perf_diag_on();

// Adds the elapsed ticks to an accumulator when diagnostics are on.
class RuntimePerfSectionScope {
public:
    explicit RuntimePerfSectionScope(uint64_t* accumulator);
    ~RuntimePerfSectionScope();
    RuntimePerfSectionScope(const RuntimePerfSectionScope&) = delete;
    RuntimePerfSectionScope& operator=(const RuntimePerfSectionScope&) = delete;

private:
    uint64_t start_;
    uint64_t* acc_;
};

// Stores the end-of-frame stamp when the body returns by any path.
class RuntimePerfFrameScope {
public:
    RuntimePerfFrameScope() = default;
    ~RuntimePerfFrameScope();
    RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
    RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
};

// Parsers of the diagnostic settings. The interval is 5,000 ms by default;
// false means the text was invalid (reported by the caller).
bool runtime_perf_parse_interval(const char* text, uint32_t* interval_ms);
bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end);

// Step 6 of the host frame: frame report, exit timer, performance report and
// bench window, frame-rate readout. May end the process (exit timer).
void host_frame_diagnostics(uint64_t frame);
// Step 7: the stack-profile sample.
void host_frame_stack_profile(uint64_t frame);
// Toggles the frame-rate readout ("DisplayPerf").
void host_fps_readout_toggle();
// Test seam: forgets every first-frame decision and accumulator.
void host_frame_diag_reset_for_test();
