// Resampling audio buffer between the SPU's 44.1 kHz output and the host
// audio device: a polyphase windowed-sinc interpolator with a slow rate
// control that holds the buffered audio near a target fill.
//
// No lock and no thread: the producer (push, resume) and the consumer (pull)
// must be serialised by the caller. Push and pull never allocate.
#pragma once
#include <cstdint>

struct RabConfig {
    int32_t channels;        // 1 or 2, interleaved
    double in_rate;          // rate of pushed frames, Hz
    double out_rate;         // rate of pulled frames, Hz
    int32_t taps;            // filter taps per output sample, even, >= 4
    int32_t phases;          // sub-sample phases of the filter table, >= 16
    double target_ms;        // fill the control steers to; also the priming level
    double capacity_ms;      // ring length
    double kp;               // proportional gain on the smoothed relative error
    double ki;               // integral gain per second
    double max_correction;   // bound of the correction and of the integral
    double error_tau_ms;     // time constant of the error smoothing
    double slew_pct_per_s;   // largest change of the correction per second, percent
    double deadband_ms;      // half-width of the dead band around the target
    double aux0;             // carried only
    double aux1;             // carried only
};

struct RabState {
    RabConfig config;
    int32_t half_taps;
    float* filter;           // phases x taps, phase-major
    float* ring;             // capacity x channels, value / 32768
    int64_t capacity;        // frames
    uint64_t write_pos;      // frames ever written
    double read_pos;         // fractional input position of the next output frame
    double step;             // input frames per output frame
    double err_smoothed;
    double correction;
    double integral;
    double gain;             // 0..1, ramped
    int32_t running;         // 0 while priming
    float last_out[2];
    float hold[2];
    int32_t fade_left;
    int32_t fade_len;
    uint64_t pushed;
    uint64_t pulled;
    uint64_t underruns;
    uint64_t overruns;
    double fill_ms;          // measured at the start of the last pull
    double correction_out;   // computed by the last pull
};

struct RabStats {
    uint64_t pushed;
    uint64_t pulled;
    uint64_t underruns;
    uint64_t overruns;
    double fill_ms;
    double correction;
};

void rab_config_defaults(RabConfig* config);
// 0 on success; 1 null argument, 2 channels, 3 taps, 4 phases, 5 rate,
// 6 filter allocation, 7 ring allocation. A failed check changes nothing.
int rab_init(RabState* state, const RabConfig* config);
void rab_free(RabState* state);
void rab_push(RabState* state, const int16_t* frames, int count);
void rab_pull(RabState* state, int16_t* out, int count);
// Pushing resumes after the host discarded audio for a while.
void rab_resume_after_sink(RabState* state);
double rab_fill_ms(const RabState* state);
void rab_get_stats(const RabState* state, RabStats* out);
