// Dynamic resolution: lowers the internal scale when the host cannot keep up
// and raises it again when there is proven headroom. Two controllers: dynres
// watches the emulation thread's busy share of each frame period, dynrt the
// render thread's cost per frame and its back-pressure. Times in seconds,
// levels are internal scales 1..32. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_debug_services.h"  // psx_dynres_force, psx_dynres_status_json, psx_dynres_summary

struct DynresLevels {
    double entered[33];           // last entered by stepping up (-1e9 never)
    double up_blocked_until[33];
    double backoff[33];
};

struct DynresPending {
    bool active = false;
    int from = 0, to = 0;
    int windows = 0;
    bool down = false;
    double load_before = 0.0, predicted = 0.0, bp_before = 0.0;
};

struct DynresParams {
    double window_s = 0.5, late_ratio = 1.1, gap_ratio = 4.0, gap_hold_s = 1.0, busy_load = 0.9;
    int busy_late = 2;
    double sustained_load = 0.92, down_target = 0.8, down_min_s = 2.0;
    int fast_down_late = 6;
    double unhelpful_share = 0.3, undo_delay_s = 1.0, down_block_first_s = 30.0, down_block_max_s = 480.0,
           down_block_restart_s = 300.0, headroom_load = 0.75, headroom_s = 3.0, up_cooldown_s = 3.0,
           down_cooldown_s = 5.0, relapse_s = 10.0, up_block_first_s = 10.0, up_block_max_s = 160.0,
           backoff_reset_s = 60.0, alpha = 0.6, alpha_rate = 0.3, step_cost_s = 0.004;
};

struct DynresSample {
    double period_s, interval_s, busy_s;
    int32_t suppress;
};

struct DynresState {
    DynresParams p;
    int floor = 1, ceiling = 1, level = 1, forced = 0;
    double alpha = 0.6;
    double sum_period = 0, sum_busy = 0, sum_interval = 0;
    uint32_t samples = 0, late = 0;
    double load = 0, rate = 0;
    uint32_t last_late = 0;
    bool window_closed = false;
    double prev_load = -1, hold_until = 0, headroom = 0;
    bool ready = false;
    double last_step = -1e9, last_down = -1e9;
    bool last_up = false;
    DynresLevels lv;
    double down_blocked_until = 0, down_block = 30.0, last_unhelpful = -1e9;
    DynresPending pend;
    int undo_level = 0;
    double undo_time = 0;
    double step_cost = 0.004;
    uint64_t downs = 0, ups = 0, undos = 0, relapses = 0, windows = 0, held = 0;
    const char* reason = "";
    double reason_time = 0;
};

struct DynrtParams {
    double window_s = 0.25, over_margin = 0.15;
    int over_windows = 2;
    double over_at_once = 1.0, bp_full = 0.05, bp_guest = 0.01, guest_ratio = 1.03, guest_cost_share = 0.9,
           headroom_load = 0.7, headroom_s = 3.0, up_min_s = 2.0, unhelpful_share = 0.3, down_block_first_s = 20.0,
           down_block_max_s = 320.0, down_block_restart_s = 300.0, strike_s = 2.0, relapse_s = 10.0,
           up_block_first_s = 10.0, up_block_max_s = 160.0, backoff_reset_s = 60.0, alpha = 0.8, alpha_rate = 0.3,
           gap_ratio = 4.0, gap_hold_s = 1.0, thin_share = 0.5, descent_arm_s = 6.0, descent_load = 0.78;
};

struct DynrtSample {
    double period_s, interval_s;
    int frames;
    double cost_s, backpressure_s;
    int32_t suppress;
    double frame_gen_s;
};

struct DynrtState {
    DynrtParams p;
    int floor = 1, ceiling = 1, level = 1, forced = 0;
    double alpha = 0.8;
    double sum_period = 0, sum_interval = 0, sum_cost = 0, sum_bp = 0, sum_fg = 0;
    uint32_t samples = 0, frames = 0;
    double load = 0, bp_share = 0, guest_hz = 0, scaled_share = 0;
    bool guest_bound = false, over = false;
    int over_count = 0;
    bool strike = false;
    int strike_level = 0;
    double strike_time = 0;
    double hold_until = 0, headroom = 0, last_step = -1e9, last_down = -1e9;
    DynresLevels lv;
    double down_blocked_until = 0, down_block = 20.0, last_unhelpful = -1e9;
    DynresPending pend;
    bool descent_armed = false, descent_used = false;
    double descent_deadline = 0;
    uint64_t downs = 0, ups = 0, undos = 0, relapses = 0, windows = 0, held = 0, thin = 0, guest_bound_windows = 0,
             fast_downs = 0;
    const char* reason = "";
    double reason_time = 0;
};

void dynres_default_params(DynresParams* p);
void dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start);
int dynres_sample(DynresState* s, const DynresSample* x, double now_s);
void dynres_hold(DynresState* s, double now_s, double seconds);
int dynres_force(DynresState* s, int level);
void dynres_note_step_cost(DynresState* s, double seconds);
double dynres_predict(const DynresState* s, int from, int to, double load);
double dynres_up_blocked_s(const DynresState* s, unsigned level, double now_s);

void dynrt_default_params(DynrtParams* p);
void dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start);
int dynrt_sample(DynrtState* s, const DynrtSample* x, double now_s);
void dynrt_hold(DynrtState* s, double now_s, double seconds);
int dynrt_force(DynrtState* s, int level);
double dynrt_predict(const DynrtState* s, int from, int to, double load);
double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now_s);
void dynrt_arm_descent(DynrtState* s);
int dynrt_descent_target(const DynrtState* s, int level, double load);

// What the host frame knows of this frame for the steering.
struct DynresFrameInputs {
    double now_s = 0;             // performance counter, seconds
    double period_ms = 0;         // pacing period
    int display_off = 0;          // disabled or 24-bit display
    int fmv = 0;                  // movie decoding recently active
    int fast_forward = 0;
    int game_started = 1;
    int overlay_compile = 0;
    int resimulating = 0;
    int window_w = 0, window_h = 0;  // in pixels
};

// Rebuilds both controllers from the renderer's ceiling and the session
// floor (start-up and after every live internal-resolution change).
void dynres_setup();
// After a live internal-resolution change; old_display is the display flag
// before it.
void dynres_after_resolution_change(int old_display);
int dynres_enabled();
// The host frame's pacing waits while enabled (seconds).
void dynres_note_pacing_wait(double seconds);
// A savestate was loaded: the next pass holds.
void dynres_request_savestate_hold();
// This frame's inputs as the host frame sees them.
DynresFrameInputs dynres_frame_inputs();
// One steering pass (host frame, enabled and OpenGL).
void dynres_frame_step(const DynresFrameInputs& in);
void dynres_apply_level(int level);
// Forgets everything (tests, a new session).
void dynres_reset();
const DynresState& dynres_state();
const DynrtState& dynrt_state();

// psx_dynres_summary is declared in host/host_debug_services.h.
