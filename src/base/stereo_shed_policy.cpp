// Stereo shed policy: skip stereo pairs while their smoothed cost is over the
// frame budget, in streaks bounded by count and time, each ended by a probe
// pair whose cost replaces the history.
#include <cstdlib>

#include "base/stereo_shed_policy.h"
#include "base/env_switches.h"

namespace {

// Decimal value of an environment variable; false when it is not a number.
bool env_double(const char* text, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    *out = v;
    return true;
}

}  // namespace

StereoShedPolicy* stereo_shed_policy_init(StereoShedPolicy* p) {
    if (!p) return p;
    *p = StereoShedPolicy{};
    p->enabled = 1;
    p->budget_ms = 0.0;
    p->probe_ms = 250.0;
    p->max_streak = 8;
    p->hysteresis = 0.9;
    return p;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
    if (!p) return;
    if (const char* v = base_env("PSX_STEREO_SHED")) p->enabled = (v[0] && v[0] != '0') ? 1 : 0;
    if (const char* v = base_env("PSX_STEREO_SHED_PROBE_MS")) {
        double d = 10.0;
        if (!env_double(v, &d) || d < 10.0) d = 10.0;
        p->probe_ms = d > 5000.0 ? 5000.0 : d;
    }
    if (const char* v = base_env("PSX_STEREO_SHED_MAX_STREAK")) {
        const long long n = std::strtoll(v, nullptr, 0);
        p->max_streak = uint32_t(n < 1 ? 1 : n > 240 ? 240 : n);
    }
    if (const char* v = base_env("PSX_STEREO_SHED_HYSTERESIS")) {
        double d = 0.5;
        if (!env_double(v, &d) || d < 0.5) d = 0.5;
        p->hysteresis = d > 1.0 ? 1.0 : d;
    }
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
    if (p) p->budget_ms = ms > 0.0 ? ms : 0.0;
}

void stereo_shed_policy_reset(StereoShedPolicy* p) {
    if (!p) return;
    p->avg_ms = 0.0;
    p->shedding = 0;
    p->probe_pending = 0;
    p->streak = 0;
    p->streak_start_ms = 0;
    p->pairs_noted = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now) {
    if (!p || !p->enabled) return 0;
    if (p->avg_ms > p->budget_ms) {
        if (!p->shedding) {
            p->shedding = 1;
            p->streak = 0;
            p->streak_start_ms = now;
        }
    } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
        p->shedding = 0;
        p->streak = 0;
        return 0;
    } else if (!p->shedding) {
        return 0;
    }
    const uint64_t elapsed = now > p->streak_start_ms ? now - p->streak_start_ms : 0;
    if (p->streak < p->max_streak && elapsed < uint64_t(p->probe_ms)) {
        ++p->streak;
        ++p->sheds_total;
        return 1;
    }
    p->probe_pending = 1;
    p->streak = 0;
    p->streak_start_ms = now;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now, int published, double cost_ms) {
    if (!p) return;
    if (cost_ms < 0.0) cost_ms = 0.0;
    if (p->probe_pending) {
        p->probe_pending = 0;
        p->avg_ms = cost_ms;
        if (cost_ms <= p->budget_ms) {
            p->shedding = 0;
            p->streak = 0;
        }
    } else {
        p->avg_ms = p->pairs_noted == 0 ? cost_ms : 0.1 * cost_ms + 0.9 * p->avg_ms;
    }
    ++p->pairs_noted;
    if (published) {
        p->last_pair_ms = now;
        p->have_pair = 1;
    }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now) {
    if (!p || !p->shedding || now < p->streak_start_ms) return 0;
    const uint64_t d = now - p->streak_start_ms;
    return d > UINT32_MAX ? UINT32_MAX : uint32_t(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0.0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
    if (!p || !p->have_pair || now < p->last_pair_ms) return 0;
    return now - p->last_pair_ms;
}
