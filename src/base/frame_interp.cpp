// Frame interpolation schedule and flip tracker.
#include "base/frame_interp.h"

#include <cmath>

namespace {
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
uint64_t round_ticks(double v) { return v <= 0.0 ? 0 : static_cast<uint64_t>(std::llround(v)); }
}  // namespace

extern "C" {

FrameInterpSchedule* frame_interpolation_schedule_reset(FrameInterpSchedule* s) {
    if (s) *s = FrameInterpSchedule{};
    return s;
}

int frame_interpolation_schedule_begin(FrameInterpSchedule* s, uint64_t now, uint64_t frequency, double guest_hz,
                                       double present_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, frequency, guest_hz, present_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpSchedule* s, uint64_t now, uint64_t frequency,
                                             double guest_hz, double present_hz, double alpha_start,
                                             double alpha_end) {
    if (!s) return 0;
    const double f = static_cast<double>(frequency);
    const bool bad_rates = frequency == 0 || !std::isfinite(guest_hz) || !std::isfinite(present_hz) ||
                           guest_hz < 1.0 || guest_hz > 1000.0 || present_hz > 1000.0 || present_hz < guest_hz;
    const double guest_step = bad_rates ? 0.0 : f / guest_hz;
    const double present_step = bad_rates ? 0.0 : f / present_hz;
    if (bad_rates || guest_step < 1.0 || present_step < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double n = static_cast<double>(now);
    if (s->phase_end > 0.0 && n + guest_step >= s->phase_end && s->phase_end + 4.0 * guest_step >= n) {
        s->phase_start = s->phase_end;
        s->phase_end = s->phase_start + guest_step;
    } else {
        s->phase_start = n;
        s->phase_end = n + guest_step;
        s->next_present = n + present_step;
    }
    s->phase_end_copy = s->phase_end;
    s->present_step = present_step;
    s->alpha_start = clamp01(alpha_start);
    const double e = clamp01(alpha_end);
    s->alpha_end = e > s->alpha_start ? e : s->alpha_start;
    if (s->next_present + present_step <= n) {
        // Missed presents are dropped: move to the latest slot not after now.
        const double k = std::floor((n - s->next_present) / present_step);
        s->next_present += k * present_step;
    }
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpSchedule* s, uint64_t now, uint64_t* time, float* alpha) {
    if (!s || s->present_step <= 0.0 || s->next_present > s->phase_end + 0.5) return 0;
    const double t = s->next_present;
    s->next_present += s->present_step;
    double c = t > static_cast<double>(now) ? t : static_cast<double>(now);
    if (c > s->phase_end) c = s->phase_end;
    const double len = s->phase_end - s->phase_start;
    const double frac = len > 0.0 ? (c - s->phase_start) / len : 1.0;
    if (time) *time = round_ticks(c);
    if (alpha) *alpha = static_cast<float>(s->alpha_start + (s->alpha_end - s->alpha_start) * clamp01(frac));
    return 1;
}

int frame_interpolation_schedule_due(FrameInterpSchedule* s, uint64_t now, uint64_t* time, double limit) {
    if (!s || s->present_step <= 0.0 || s->next_present <= 0.0) return 0;
    const double n = static_cast<double>(now);
    while (s->next_present + s->present_step <= n && s->next_present + s->present_step <= limit)
        s->next_present += s->present_step;
    if (s->next_present <= n && s->next_present <= limit) {
        if (time) *time = round_ticks(s->next_present);
        return 1;
    }
    return 0;
}

void frame_interpolation_schedule_consume(FrameInterpSchedule* s) {
    if (s && s->present_step > 0.0) s->next_present += s->present_step;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpSchedule* s) {
    if (!s || !(s->phase_end_copy > 0.0)) return 0;
    return round_ticks(s->phase_end_copy);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int a, int b, int c, int x, int y, int previous_x, int previous_y) {
    return (x != previous_x || y != previous_y || a || b || c) ? 1 : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* phase, double* next_phase) {
    if (!t) {
        if (phase) *phase = 0.0;
        if (next_phase) *next_phase = 1.0;
        return 0;
    }
    if (t->period == 0) t->period = 1;
    if (new_frame) {
        if (t->frames > 0) {
            uint32_t p = t->since_new;
            t->period = p < 1 ? 1 : (p > 4 ? 4 : p);
        }
        if (t->frames != 0xFFFFFFFFu) ++t->frames;
        t->since_new = 0;
    }
    const double per = static_cast<double>(t->period);
    if (phase) *phase = clamp01(t->since_new / per);
    if (next_phase) *next_phase = clamp01((t->since_new + 1) / per);
    const uint32_t before = t->since_new;
    if (t->since_new < 0xFFFFu) ++t->since_new;
    return before;
}
}
