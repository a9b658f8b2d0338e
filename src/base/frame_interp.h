// Timing of in-between presents for frame interpolation, and the tracker
// that tells VBlank by VBlank whether the game flipped a new frame. Plain
// data: callers pass the times.
#pragma once
#include <cstdint>

struct FrameInterpSchedule {
    double phase_end;
    double next_present;
    double phase_start;
    double phase_end_copy;
    double present_step;  // 0: no schedule
    double alpha_start;
    double alpha_end;
};

struct FrameFlipTracker {
    uint32_t since_new;
    uint32_t period;  // 1..4
    uint32_t frames;
};

extern "C" {
FrameInterpSchedule* frame_interpolation_schedule_reset(FrameInterpSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpSchedule* s, uint64_t now, uint64_t frequency, double guest_hz,
                                       double present_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpSchedule* s, uint64_t now, uint64_t frequency,
                                             double guest_hz, double present_hz, double alpha_start,
                                             double alpha_end);
int frame_interpolation_schedule_next(FrameInterpSchedule* s, uint64_t now, uint64_t* time, float* alpha);
int frame_interpolation_schedule_due(FrameInterpSchedule* s, uint64_t now, uint64_t* time, double limit);
void frame_interpolation_schedule_consume(FrameInterpSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int a, int b, int c, int x, int y, int previous_x, int previous_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* phase, double* next_phase);
}
