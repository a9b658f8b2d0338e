// How many generated frames fit before the next real one, when each is due,
// and the records that pause generation after failures or costly frames.
// Times come from the caller; nothing here reads a clock. Render thread.
#include <algorithm>
#include <cmath>

#include "render/gl/framegen/fg_math.h"

namespace kxgl {

namespace {
// A slot that covers 98.5% of a refresh counts as a whole one, so a 59.94 Hz
// guest on a 60 Hz display still gets one slot.
constexpr double kSlotFill = 0.985;
constexpr int kMaxSlots = 64;
constexpr double kNever = -1e30;
}  // namespace

int fg_slots(double period, double display_hz) {
    if (!(period > 0) || !(display_hz > 0)) return 0;
    const double r = period * display_hz;
    for (int i = 1; i < kMaxSlots; ++i)
        if (i / r >= kSlotFill) return i;
    return kMaxSlots;
}

double fg_plan_hz(double period, double display_hz) {
    if (!(period > 0) || !(display_hz > 0)) return display_hz;
    return fg_slots(period, display_hz) / period;
}

double fg_step_s(int32_t generated, double period, double rate) {
    if (rate > 0) return 1.0 / rate;
    if (period > 0 && generated > 0) return period / (generated + 1);
    return std::max(period, 0.0);
}

uint32_t fg_plan(int32_t ceiling, double period, double present_hz, double real_cost, double gen_cost,
                 double share) {
    if (!(period > 0) || !(present_hz > 0) || ceiling < 1) return 0;
    const double slots = std::floor(period * present_hz + 0.5);
    if (!(slots >= 2)) return 0;
    const double limit = std::min(slots - 1, double(ceiling));
    const double usable = period * share;
    const double budget = usable - std::max(real_cost, 0.0);
    if (!(budget > 0)) return 0;
    // Without an estimate one probe frame is allowed when a third of the
    // usable time is left.
    if (!(gen_cost > 0)) return budget >= usable / 3 ? 1 : 0;
    const double n = std::min(limit, std::max(std::floor(budget / gen_cost), 0.0));
    return uint32_t(n);
}

uint64_t fg_next_due(uint64_t last_due, uint64_t now, uint64_t step) {
    if (last_due != 0 && last_due <= now && now - last_due < (step >> 1)) return last_due + step;
    return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t period) {
    if (period == 0) return 0;
    const double x = (double(elapsed) + double(step)) / double(period);
    // Nothing generated is placed in the last sliver before the real frame.
    return x < kSlotFill ? x : 0;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
    *b = FgBreaker{};
    b->base = base;
    b->max = max;
    b->window = window;
    b->until = b->last_end = kNever;
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
    b->trips++;
    b->reason = reason;
    if (b->until > now) return;
    if (b->backoff > 0 && now - b->last_end <= b->window)
        b->backoff = std::min(2 * b->backoff, b->max);
    else
        b->backoff = b->base;
    b->until = b->last_end = now + b->backoff;
}

int fg_breaker_open(const FgBreaker* b, double now) { return b->until <= now ? 1 : 0; }

void fg_cost_init(FgCostModel* c, double base_hold, double max_hold) {
    *c = FgCostModel{};
    c->hold = c->base_hold = base_hold;
    c->max_hold = max_hold;
    c->over_since = -1;
}

void fg_cost_cold(FgCostModel* c, int32_t n) { c->cold_left = std::max(c->cold_left, n); }

void fg_cost_add(FgCostModel* c, double sample, double budget) {
    if (!(sample > 0)) return;
    if (c->cold_left >= 1) {
        c->cold_left--;
        c->skipped++;
        return;
    }
    c->counted++;
    if (c->rebase) {
        // The probe after a hold: its sample is the new estimate, and a probe
        // that is still over budget makes the next hold longer.
        c->estimate = sample;
        c->rebase = 0;
        c->hold = (budget > 0 && sample > budget) ? std::min(2 * c->hold, c->max_hold) : c->base_hold;
    } else if (c->estimate > 0) {
        if (c->clamp_spikes) sample = std::min(sample, 4 * c->estimate);
        c->estimate = 0.8 * c->estimate + 0.2 * sample;
    } else {
        c->estimate = sample;
    }
    if (!(budget > 0 && c->estimate > budget)) c->over_since = -1;
}

double fg_cost_estimate(FgCostModel* c, double now, double budget) {
    if (!(c->estimate > 0)) return 0;
    if (c->rebase) {
        if (now - c->hold_start < c->hold) return c->estimate;
        c->rebase = 0;
        c->over_since = now;
    }
    if (budget > 0 && c->estimate > budget) {
        if (c->over_since < 0) {
            c->over_since = now;
            return c->estimate;
        }
        if (now - c->over_since < c->hold) return c->estimate;
        // Over budget for a whole hold: answer "no estimate" once so that the
        // plan lets one probe frame through.
        c->rebase = 1;
        c->hold_start = c->over_since = now;
        c->holds++;
        return 0;
    }
    c->over_since = -1;
    return c->estimate;
}

int fg_pace_note(FgPaceClock* p, double now, double period, double tolerance) {
    if (!(period > 0)) return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = now + period;
        return 0;
    }
    if (now > p->expected + tolerance) {
        p->expected = now + period;
        return 1;
    }
    if (now < p->expected - period)
        p->expected = now + period;
    else
        p->expected += period;
    return 0;
}

void fg_ceiling_init(FgCeiling* c, int32_t max, double period) {
    c->current = c->max = max;
    c->last = kNever;
    c->period = period;
}

void fg_ceiling_trip(FgCeiling* c, int32_t n, double now) {
    if (n < 1) return;
    // n generated frames just failed: allow one fewer, but never below one.
    if (c->current >= std::max(n, 2)) c->current = std::max(n - 1, 1);
    c->last = now;
}

int32_t fg_ceiling_get(FgCeiling* c, double now) {
    while (c->current < c->max && now - c->last >= c->period) {
        c->current++;
        c->last = c->last < -1e29 ? now : c->last + c->period;
    }
    return c->current;
}

}  // namespace kxgl
