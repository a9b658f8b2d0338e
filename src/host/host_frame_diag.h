// Diagnostics carried by the host frame: the periodic frame report, the
// timed exit, the runtime performance report with its bench window, the
// frame-rate readout and the stack-profile sample. All are switched on by
// environment variables read on the first frame and never change emulation.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstdio>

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
bool host_fps_readout_on();
// Test seam: forgets every first-frame decision and accumulator.
void host_frame_diag_reset_for_test();

// Post-load probe: after a savestate load (when PSX_POST_LOAD_PROBE is "1")
// the next 300 host frames print what the machine is doing, to find games
// that stall after a restore. Counters marked "running" are totals since
// start; the probe prints their growth per frame.
struct PostLoadProbeSample {
    uint32_t live, ra, irq_pc, resume, func, store, idle;
    int32_t unit, disp;
    uint64_t swaps, skips, dirty_marks;  // this frame's presents
    int32_t force, rect_dirty;
    uint32_t fb_w, fb_h, fb_x, fb_y;
    int32_t display_disabled, depth24;
    uint64_t gp0;  // running
    int32_t cd_pending, cd_cmd, cd_delay, cd_reading, cd_read_delay, cd_xa, cd_wait, cd_boost;
    int32_t in_exception, cooldown;
    uint32_t istat, imask;
    uint64_t vb_requested, vb_delivered, vb_acked;  // running
    uint32_t tcb;
    int32_t gp9f8, gpA48;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, guest_stores;  // running
    uint32_t sr;
    int32_t iec, im2;
    uint32_t cause;
    uint64_t cycles;   // running
    uint64_t host_ns;  // host clock
    uint64_t chk[6];   // running
    uint64_t ci[6];    // running
    uint64_t adv_calls, adv_sum;  // running
    uint32_t adv_max;             // largest chunk since the last sample
    uint64_t adv_service;         // running
    uint64_t idle_skips, idle_skip_cycles, hz_n, hz_cycles;  // running
};
// Reads the machine's counters now.
PostLoadProbeSample post_load_probe_sample();
// Arms the probe from the environment (the savestate-load notification).
void post_load_probe_arm();
// Starts `frames` probe frames counted from the baseline sample.
void post_load_probe_start(int frames, const PostLoadProbeSample& baseline);
int post_load_probe_remaining();
// One probe frame with its sample; lines go to `out`.
void post_load_probe_frame(const PostLoadProbeSample& sample, int turbo, int reached, std::FILE* out);

// Opened by the host frame with the frame's "turbo" and "reached" cells; runs
// a probe frame when it closes and probe frames remain.
class PostLoadProbeScope {
public:
    PostLoadProbeScope(const int* turbo, const int* reached) : turbo_(turbo), reached_(reached) {}
    ~PostLoadProbeScope();
    PostLoadProbeScope(const PostLoadProbeScope&) = delete;
    PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;

private:
    const int* turbo_;
    const int* reached_;
};

// Netplay timing samples for the frame-rate readout (PSX_NETPLAY_TIMING):
// per netplay frame the guest and admission times, and the gaps between
// presented frames. Kept only while that setting is on.
bool netplay_timing_on();
void netplay_timing_note_frame(uint64_t guest_ticks, uint64_t admit_ticks);
void netplay_timing_note_present(uint64_t now_ticks);
// The frame-rate readout's texts for one window (pure, for tests). display
// 0 leaves out the display rate; cadence null leaves out the present part.
struct PsxVideoCadenceReport;
void fps_readout_title(char* out, size_t size, const char* saved, double game, double speed, double display,
                       const PsxVideoCadenceReport* cadence);
void fps_readout_status(char* out, size_t size, double game, double speed, double display);
