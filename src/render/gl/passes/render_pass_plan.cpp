#include "render/gl/passes/render_pass_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kMaxPasses = 16;
constexpr int kMaxSlotsWalked = 64;
constexpr double kMinPhase = 1.0 / 64.0;
constexpr double kPhaseSlack = 1e-9;
constexpr uint32_t kColdSkips = 8;
constexpr uint32_t kDefaultRewarm = 30;

uint32_t q16(double phase) {
    const double v = std::floor(phase * 65536.0 + 0.5);
    return uint32_t(std::clamp(v, 1.0, 65535.0));
}

int select_core(const uint32_t* alphas, uint32_t count, int hold, uint32_t* lower, uint32_t* upper, float* weight,
                double phase, bool limited) {
    if (!alphas || count == 0 || std::isnan(phase)) return 0;
    if (limited && phase > 4.0) return 0;
    const double v = phase * 65536.0;
    uint32_t lo = 0, hi = 0;
    float w = 0.0f;
    if (v <= double(alphas[0])) {
        lo = hi = 0;
    } else if (v >= double(alphas[count - 1])) {
        lo = hi = count - 1;
    } else {
        uint32_t i = 0;
        while (i + 1 < count && double(alphas[i + 1]) <= v) ++i;
        const double span = double(alphas[i + 1]) - double(alphas[i]);
        const double t = span > 0 ? (v - double(alphas[i])) / span : 0.0;
        if (span <= 0 || t <= 1.0 / 256.0) {
            lo = hi = i;
        } else if (t >= 255.0 / 256.0) {
            lo = hi = i + 1;
        } else {
            lo = i, hi = i + 1, w = float(t);
        }
    }
    if (hold) hi = lo, w = 0.0f;
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (weight) *weight = w;
    return 1;
}

}  // namespace

int render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases, int* wanted) {
    if (wanted) *wanted = 0;
    if (!in || !phases || in->maximum <= 0) return 0;
    if (!std::isfinite(in->window) || in->window <= 0 || !std::isfinite(in->step) || in->step <= 0) return 0;
    if (!std::isfinite(in->first_slot) || !std::isfinite(in->base)) return 0;
    double slot = in->first_slot;
    if (slot <= in->base) slot += (std::floor((in->base - slot) / in->step) + 1.0) * in->step;
    // Rounding can leave the slot on the base.
    while (slot <= in->base) slot += in->step;
    const double end = in->base + in->window;
    if (!(slot < end)) return 0;
    double kept[kMaxSlotsWalked];
    int n = 0;
    for (int taken = 0; slot < end && taken < kMaxSlotsWalked; ++taken, slot += in->step) {
        const double phase = (slot - in->base) / in->window;
        // A slot that is the window end but for rounding is the next real frame.
        if (phase >= 1.0 - kPhaseSlack) break;
        if (phase < kMinPhase) continue;
        kept[n++] = phase;
    }
    if (wanted) *wanted = n;
    if (n == 0) return 0;
    int allowed = std::min({n, in->maximum, kMaxPasses});
    if (in->budget >= 0) {
        double affordable = in->cost > 0 ? std::floor(in->budget / in->cost) : in->budget > 0 ? 1.0 : 0.0;
        if (!(affordable > 0)) affordable = 0;
        allowed = int(std::min(double(allowed), affordable));
    }
    if (allowed <= 0) return 0;
    if (allowed == n) {
        for (int i = 0; i < n; ++i) phases[i] = q16(kept[i]);
        return n;
    }
    int out = 0, previous = -1;
    for (int k = 0; k < allowed; ++k) {
        int index = int(std::floor((k + 0.5) * n / allowed));
        index = std::min(index, n - 1);
        if (index == previous) continue;
        previous = index;
        phases[out++] = q16(kept[index]);
    }
    return out;
}

double render_pass_budget(double spare, double prior, double window, double fraction) {
    if (!(window > 0) || !(fraction > 0)) return 0.0;
    return std::min(window, (std::max(spare, 0.0) + std::max(prior, 0.0)) * std::min(fraction, 1.0));
}

int render_pass_image_limit(int w, int h) {
    if (w <= 0 || h <= 0) return kPassGenImages;
    const uint64_t per = uint64_t(w) * uint64_t(h) * 12u;
    return int(std::min<uint64_t>((uint64_t(1) << 28) / per, kPassGenImages));
}

int render_pass_budget_parse(const char* text) {
    if (!text || !*text) return 80;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 5 || v > 100) return 80;
    return int(v);
}

void render_pass_cost_add(RenderPassCostModel* m, int cold, double cost) {
    if (!m || !std::isfinite(cost) || cost < 0) return;
    if (cold && m->skip_count < kColdSkips) {
        ++m->skip_count;
        return;
    }
    m->skip_count = 0;
    m->plans_since_warm = 0;
    if (m->sample_count >= 3) {
        m->estimate = m->estimate > 0 ? 0.75 * m->estimate + 0.25 * cost : cost;
        return;
    }
    m->samples[m->sample_count++] = cost;
    if (m->sample_count < 3) return;
    double s[3] = {m->samples[0], m->samples[1], m->samples[2]};
    std::sort(s, s + 3);
    m->estimate = s[1];
    if (m->estimate_at_rewarm > 0) {
        // A re-warm-up that found passes much cheaper keeps checking often;
        // one that found nothing new checks ever more rarely.
        if (m->estimate <= 0.75 * m->estimate_at_rewarm)
            m->rewarm_period = 0;
        else if (m->rewarm_period < 480)
            m->rewarm_period = (m->rewarm_period ? m->rewarm_period : kDefaultRewarm) * 2;
        else
            m->rewarm_period = 960;
        m->estimate_at_rewarm = 0;
    }
}

double render_pass_cost_estimate(const RenderPassCostModel* m) {
    return m && m->sample_count >= 3 ? m->estimate : 0.0;
}

int render_pass_cost_note_plan(RenderPassCostModel* m) {
    if (!m || m->sample_count < 3) return 0;
    ++m->plans_since_warm;
    if (m->plans_since_warm < (m->rewarm_period ? m->rewarm_period : kDefaultRewarm)) return 0;
    m->estimate_at_rewarm = m->estimate;
    m->sample_count = 0;
    m->skip_count = 0;
    m->plans_since_warm = 0;
    return 1;
}

double render_pass_ema(double old, double sample) {
    if (!std::isfinite(sample)) return old;
    return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}

int render_pass_generation_write(int shown, uint32_t busy_mask, const uint64_t* serials, int count) {
    for (int i = 0; i < count; ++i)
        if (i != shown && !(busy_mask >> i & 1u)) return i;
    int best = -1;
    for (int i = 0; i < count; ++i)
        if (i != shown && (best < 0 || serials[i] < serials[best])) best = i;
    return best;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* serials, int count) {
    int best = -1;
    for (int i = 0; i < count; ++i)
        if ((mask >> i & 1u) && (best < 0 || serials[i] < serials[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(const RenderPassFrameKey* gen, int flip_shown, const RenderPassFrameKey* frame) {
    if (!gen || !frame) return 0;
    if (gen->wide != frame->wide || gen->capture_w != frame->capture_w || gen->capture_h != frame->capture_h)
        return 0;
    const bool same_origin = gen->x == frame->x && gen->y == frame->y;
    return same_origin == (flip_shown == 0) ? 1 : 0;
}

uint32_t render_pass_alpha_position(const uint32_t* alphas, uint32_t count, uint32_t alpha) {
    for (uint32_t j = count; j >= 2; --j)
        if (alpha >= alphas[j - 1]) return j;
    return 1;
}

int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, int hold, uint32_t* lower, uint32_t* upper,
                                float* weight, double phase) {
    return select_core(alphas, count, hold, lower, upper, weight, phase, true);
}

int render_pass_gen_select(const uint32_t* alphas, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                           double phase) {
    return select_core(alphas, count, 0, lower, upper, weight, phase, true);
}

int render_pass_select(const uint32_t* alphas, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                       double phase) {
    return select_core(alphas, count, 0, lower, upper, weight, phase, false);
}
