#pragma once
#include <cstdint>

// Stereo shed policy: which stereo pairs to skip when a pair costs more than
// the frame budget, and when to render a probe pair to measure again.
struct StereoShedPolicy {
    int32_t enabled;
    double budget_ms;
    double probe_ms;
    uint32_t max_streak;
    double hysteresis;
    double avg_ms;
    int32_t shedding;
    int32_t probe_pending;
    uint32_t streak;
    uint64_t streak_start_ms;
    uint64_t last_pair_ms;
    int32_t have_pair;
    uint64_t pairs_noted;
    uint64_t sheds_total;
};

StereoShedPolicy* stereo_shed_policy_init(StereoShedPolicy* p);
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
void stereo_shed_policy_reset(StereoShedPolicy* p);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now, int published, double cost_ms);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now);
