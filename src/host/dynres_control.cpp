// The two dynamic-resolution controllers: pure functions of their samples
// and the times the caller gives, so they can be driven without a renderer.
#include <algorithm>
#include <type_traits>
#include <cmath>

#include "host/dynres.h"

namespace {

constexpr double kNever = -1e9;

double predict(double alpha, int from, int to, double load) {
    if (from <= 0 || to <= 0) return load;
    return load * (1.0 - alpha + alpha * double(to) * to / (double(from) * from));
}

void levels_init(DynresLevels* lv, double backoff) {
    for (int i = 0; i < 33; ++i) lv->entered[i] = kNever, lv->up_blocked_until[i] = 0, lv->backoff[i] = backoff;
}

double up_blocked(const DynresLevels& lv, unsigned level, double now) {
    return level > 32 ? 0.0 : std::max(0.0, lv.up_blocked_until[level] - now);
}

void clamp_range(int* floor, int* ceiling) {
    *floor = std::clamp(*floor, 1, 32);
    *ceiling = std::clamp(*ceiling, 1, 32);
    if (*floor > *ceiling) *floor = *ceiling;
}

// Learns the share of the cost that scales with the pixel area.
void learn_alpha(double* alpha, double rate, const DynresPending& pd, double load) {
    if (pd.load_before <= 0.05 || pd.from == pd.to) return;
    const double area = double(pd.to) * pd.to / (double(pd.from) * pd.from) - 1.0;
    const double m = std::clamp((load / pd.load_before - 1.0) / area, 0.1, 0.95);
    *alpha += rate * (m - *alpha);
}

// ---- dynres ----

void reset_window(DynresState* s) {
    s->sum_period = s->sum_busy = s->sum_interval = 0;
    s->samples = s->late = 0;
    s->prev_load = -1;
    s->headroom = 0;
    s->ready = false;
    s->pend.active = false;
}

// Both controllers keep their reason, hold and force the same way.
template <class S>
void set_reason(S* s, const char* r, double now) {
    s->reason = r, s->reason_time = now;
}

void step_up(DynresState* s, int to, double now, double load) {
    s->pend = DynresPending{true, s->level, to, 0, false, load, dynres_predict(s, s->level, to, load), 0};
    s->level = to;
    s->lv.entered[to] = now;
    s->last_step = now;
    s->last_up = true;
    s->headroom = 0, s->ready = false, s->prev_load = -1;
    ++s->ups;
    set_reason(s, "headroom", now);
}

void step_down(DynresState* s, const char* reason, double now, double load) {
    const int from = s->level;
    int target = s->floor;
    for (int l = from - 1; l > s->floor; --l)
        if (dynres_predict(s, from, l, load) <= s->p.down_target) {
            target = l;
            break;
        }
    if (now - s->lv.entered[from] <= s->p.relapse_s) {
        s->lv.up_blocked_until[from] = now + s->lv.backoff[from];
        s->lv.backoff[from] = std::min(2.0 * s->lv.backoff[from], s->p.up_block_max_s);
        ++s->relapses;
    }
    s->lv.entered[from] = kNever;
    s->pend = DynresPending{true, from, target, 0, true, load, dynres_predict(s, from, target, load), 0};
    s->level = target;
    s->last_step = s->last_down = now;
    s->last_up = false;
    s->headroom = 0, s->ready = false, s->prev_load = -1;
    ++s->downs;
    set_reason(s, reason, now);
}

int close_window(DynresState* s, double now) {
    const DynresParams& p = s->p;
    const double load = s->sum_period > 0 ? s->sum_busy / s->sum_period : 0.0;
    const double period_sum = s->sum_period;
    s->load = load;
    s->rate = s->sum_interval > 0 ? s->samples / s->sum_interval : 0.0;
    s->last_late = s->late;
    const uint32_t late = s->late;
    s->window_closed = true;
    ++s->windows;
    s->sum_period = s->sum_busy = s->sum_interval = 0;
    s->samples = s->late = 0;

    if (s->pend.active && ++s->pend.windows >= 2) {
        s->pend.active = false;
        const DynresPending& pd = s->pend;
        const double predicted_drop = pd.load_before - pd.predicted;
        if (pd.down && predicted_drop > 0 && pd.load_before - load < p.unhelpful_share * predicted_drop) {
            const double block = now - s->last_unhelpful > p.down_block_restart_s ? p.down_block_first_s : s->down_block;
            s->down_blocked_until = now + block;
            s->down_block = std::min(2.0 * block, p.down_block_max_s);
            s->last_unhelpful = now;
            s->undo_level = pd.from;
            s->undo_time = now + p.undo_delay_s;
            set_reason(s, "down step did not lower the load (not resolution-bound)", now);
        } else {
            learn_alpha(&s->alpha, p.alpha_rate, pd, load);
        }
    }
    if (s->undo_level) {
        if (now < s->undo_time) return s->level;
        const int l = std::clamp(s->undo_level, s->floor, s->ceiling);
        s->undo_level = 0;
        if (l != s->level) {
            ++s->undos;
            s->level = l;
            s->last_step = now;
            s->last_up = true;
            s->prev_load = -1, s->headroom = 0, s->ready = false;
            set_reason(s, "undo", now);
            return l;
        }
    }
    if (now - s->lv.entered[s->level] >= p.backoff_reset_s) {
        s->lv.backoff[s->level] = p.up_block_first_s;
        s->lv.entered[s->level] = kNever;
    }
    const double previous = s->prev_load;
    s->prev_load = load;
    if (s->pend.active) return s->level;

    const bool over = (load >= p.busy_load && int(late) >= p.busy_late) ||
                      (load > p.sustained_load && previous > p.sustained_load);
    if (over) {
        s->headroom = 0, s->ready = false;
        if (s->level > s->floor && now >= s->down_blocked_until &&
            (now - s->last_down >= p.down_min_s || int(late) >= p.fast_down_late))
            step_down(s, int(late) < p.busy_late ? "busy for two windows" : "busy with late frames", now, load);
        return s->level;
    }
    if (s->level < s->ceiling) {
        if (late > 0) s->headroom = 0;
        else if (dynres_predict(s, s->level, s->level + 1, load) <= p.headroom_load) s->headroom += period_sum;
        else s->headroom = 0;
        s->ready = s->headroom >= p.headroom_s - 1e-9 &&
                   now - s->last_step >= (s->last_up ? p.up_cooldown_s : p.down_cooldown_s) &&
                   now >= s->lv.up_blocked_until[s->level + 1];
    } else {
        s->headroom = 0, s->ready = false;
    }
    return s->level;
}

// ---- dynrt ----

void reset_window(DynrtState* s) {
    s->sum_period = s->sum_interval = s->sum_cost = s->sum_bp = s->sum_fg = 0;
    s->samples = s->frames = 0;
    s->headroom = 0;
    s->pend.active = false;
}


void rt_step(DynrtState* s, int to, bool down, double now, double load, const char* reason) {
    const int from = s->level;
    if (down) {
        if (now - s->lv.entered[from] <= s->p.relapse_s) {
            s->lv.up_blocked_until[from] = now + s->lv.backoff[from];
            s->lv.backoff[from] = std::min(2.0 * s->lv.backoff[from], s->p.up_block_max_s);
            ++s->relapses;
        }
        s->lv.entered[from] = kNever;
        s->last_down = now;
        ++s->downs;
    } else {
        s->lv.entered[to] = now;
        ++s->ups;
    }
    s->pend = DynresPending{true, from, to, 0, down, load, dynrt_predict(s, from, to, load), s->bp_share};
    s->level = to;
    s->last_step = now;
    s->over_count = 0;
    s->headroom = 0;
    set_reason(s, reason, now);
}

int rt_close_window(DynrtState* s, double now) {
    const DynrtParams& p = s->p;
    ++s->windows;
    const double periods = s->sum_period, intervals = s->sum_interval, cost = s->sum_cost, bp = s->sum_bp,
                 fg = s->sum_fg;
    const uint32_t samples = s->samples, frames = s->frames;
    s->sum_period = s->sum_interval = s->sum_cost = s->sum_bp = s->sum_fg = 0;
    s->samples = s->frames = 0;
    if (frames == 0 || frames < p.thin_share * samples) {
        ++s->thin;
        s->over_count = 0, s->headroom = 0, s->pend.active = false;
        return s->level;
    }
    const double avg_period = periods / samples;
    const double load = (cost / frames) / avg_period;
    s->load = load;
    s->bp_share = intervals > 0 ? bp / intervals : 0.0;
    s->guest_hz = intervals > 0 ? samples / intervals : 0.0;
    s->scaled_share = ((cost - fg) / frames) / avg_period;
    if (s->descent_armed && s->descent_deadline == 0) s->descent_deadline = now + p.descent_arm_s;
    else if (s->descent_armed && now > s->descent_deadline) s->descent_armed = false;
    const double avg_interval = samples ? intervals / samples : 0.0;
    s->guest_bound = s->bp_share < p.bp_guest && avg_interval > p.guest_ratio * avg_period &&
                     cost / frames < p.guest_cost_share * avg_interval;
    if (s->guest_bound) ++s->guest_bound_windows;

    if (s->pend.active && ++s->pend.windows >= 2) {
        s->pend.active = false;
        const DynresPending pd = s->pend;
        const double predicted_drop = pd.load_before - pd.predicted;
        const bool queue_cleared = s->bp_share < p.bp_guest && pd.bp_before >= p.bp_full;
        if (pd.down && predicted_drop > 0 && pd.load_before - load < p.unhelpful_share * predicted_drop &&
            !queue_cleared) {
            s->descent_armed = false;
            if (!s->strike) {
                s->strike = true, s->strike_level = pd.from, s->strike_time = now;
                set_reason(s, "down step removed less than predicted (one strike)", now);
            } else {
                const double block =
                    now - s->last_unhelpful > p.down_block_restart_s ? p.down_block_first_s : s->down_block;
                s->down_blocked_until = now + block;
                s->down_block = std::min(2.0 * block, p.down_block_max_s);
                s->last_unhelpful = now;
                const int back = std::clamp(std::max(pd.from, s->strike_level), s->floor, s->ceiling);
                s->strike = false;
                if (back != s->level) ++s->undos, s->level = back, s->last_step = now;
                set_reason(s, "two down steps did not lower the cost: undone, down steps blocked", now);
                return s->level;
            }
        } else {
            if (pd.down) s->strike = false;
            learn_alpha(&s->alpha, p.alpha_rate, pd, load);
        }
    }
    if (s->strike && now - s->strike_time > p.strike_s) s->strike = false;
    if (now - s->lv.entered[s->level] >= p.backoff_reset_s) {
        s->lv.backoff[s->level] = p.up_block_first_s;
        s->lv.entered[s->level] = kNever;
    }
    s->over = !s->guest_bound && (load >= 1.0 - p.over_margin || s->bp_share >= p.bp_full);
    if (s->over) {
        ++s->over_count;
        s->headroom = 0;
        if (s->level <= s->floor) {
            set_reason(s, "over budget at the floor", now);
        } else if (now >= s->down_blocked_until) {
            const bool queue = s->bp_share >= p.bp_full;
            if (load >= p.over_at_once || queue || s->over_count >= p.over_windows) {
                const char* why = queue ? "queue full (render thread behind)"
                                  : load >= p.over_at_once ? "render cost over the interval"
                                                           : "render cost over budget";
                int to = s->level - 1;
                if (s->descent_armed) {
                    s->descent_used = true;
                    if (load >= p.over_at_once || s->over_count >= p.over_windows) {
                        const int t = dynrt_descent_target(s, s->level, load);
                        if (t < to) to = t, why = "fast descent (predicted from area)", ++s->fast_downs;
                    }
                }
                rt_step(s, to, true, now, load, why);
            }
        }
        return s->level;
    }
    s->over_count = 0;
    if (s->descent_used) s->descent_armed = false;
    if (s->guest_bound) set_reason(s, "guest-bound (no step)", now);
    if (s->level < s->ceiling && s->bp_share < p.bp_guest &&
        dynrt_predict(s, s->level, s->level + 1, load) <= p.headroom_load)
        s->headroom += periods;
    else
        s->headroom = 0;
    if (s->level < s->ceiling && s->headroom >= p.headroom_s && now - s->last_step >= p.up_min_s &&
        now >= s->lv.up_blocked_until[s->level + 1]) {
        s->descent_armed = false;
        rt_step(s, s->level + 1, false, now, load, "headroom");
    }
    return s->level;
}

template <class S>
void hold_state(S* s, double now, double seconds) {
    s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
    if (s->samples) ++s->held;
    reset_window(s);
}

template <class S>
int force_state(S* s, int n) {
    if (n <= 0) {
        s->forced = 0;
        set_reason(s, "force released", s->reason_time);
    } else {
        s->level = s->forced = std::clamp(n, s->floor, s->ceiling);
        if constexpr (std::is_same_v<S, DynresState>) s->undo_level = 0;
        set_reason(s, "forced", s->reason_time);
    }
    reset_window(s);
    return s->level;
}

}  // namespace

void dynres_default_params(DynresParams* p) {
    if (p) *p = DynresParams{};
}

void dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start) {
    clamp_range(&floor, &ceiling);
    *s = DynresState{};
    s->p = p ? *p : DynresParams{};
    s->floor = floor, s->ceiling = ceiling, s->level = std::clamp(start, floor, ceiling);
    s->alpha = s->p.alpha;
    s->down_block = s->p.down_block_first_s;
    s->step_cost = s->p.step_cost_s;
    levels_init(&s->lv, s->p.up_block_first_s);
}

double dynres_predict(const DynresState* s, int from, int to, double load) { return predict(s->alpha, from, to, load); }

double dynres_up_blocked_s(const DynresState* s, unsigned level, double now) { return up_blocked(s->lv, level, now); }

void dynres_hold(DynresState* s, double now, double seconds) { hold_state(s, now, seconds); }

int dynres_force(DynresState* s, int n) { return force_state(s, n); }

void dynres_note_step_cost(DynresState* s, double seconds) {
    if (seconds > 0) s->step_cost += 0.3 * (seconds - s->step_cost);
}

int dynres_sample(DynresState* s, const DynresSample* x, double now) {
    if (s->forced || !x || x->period_s <= 0) return s->level;
    s->window_closed = false;
    if (x->suppress || now < s->hold_until) {
        if (s->samples) {
            ++s->held;
            reset_window(s);
        } else if (x->suppress) {
            reset_window(s);
        }
        return s->level;
    }
    if (x->interval_s > s->p.gap_ratio * x->period_s) {
        dynres_hold(s, now, s->p.gap_hold_s);
        set_reason(s, "gap", now);
        return s->level;
    }
    const double busy = std::max(x->busy_s, 0.0);
    if (s->ready && s->level < s->ceiling && x->period_s - busy >= s->step_cost) {
        step_up(s, s->level + 1, now, s->load);
        return s->level;
    }
    s->sum_period += x->period_s;
    s->sum_busy += busy;
    s->sum_interval += x->interval_s;
    ++s->samples;
    if (x->interval_s > s->p.late_ratio * x->period_s) ++s->late;
    if (s->sum_period >= s->p.window_s - 1e-9) return close_window(s, now);
    return s->level;
}

void dynrt_default_params(DynrtParams* p) {
    if (p) *p = DynrtParams{};
}

void dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start) {
    clamp_range(&floor, &ceiling);
    *s = DynrtState{};
    s->p = p ? *p : DynrtParams{};
    s->floor = floor, s->ceiling = ceiling, s->level = std::clamp(start, floor, ceiling);
    s->alpha = s->p.alpha;
    s->down_block = s->p.down_block_first_s;
    s->descent_armed = s->p.descent_arm_s > 0;
    levels_init(&s->lv, s->p.up_block_first_s);
}

double dynrt_predict(const DynrtState* s, int from, int to, double load) { return predict(s->alpha, from, to, load); }

double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now) { return up_blocked(s->lv, level, now); }

void dynrt_hold(DynrtState* s, double now, double seconds) { hold_state(s, now, seconds); }

int dynrt_force(DynrtState* s, int n) { return force_state(s, n); }

void dynrt_arm_descent(DynrtState* s) {
    if (s->p.descent_arm_s <= 0) return;
    s->descent_armed = true;
    s->descent_deadline = 0;
    s->descent_used = false;
}

int dynrt_descent_target(const DynrtState* s, int level, double load) {
    for (int i = level - 1; i > s->floor; --i)
        if (load * i * i / (double(level) * level) <= s->p.descent_load) return i;
    return s->floor;
}

int dynrt_sample(DynrtState* s, const DynrtSample* x, double now) {
    if (s->forced || !x || x->period_s <= 0) return s->level;
    if (x->suppress || now < s->hold_until) {
        if (s->samples) {
            ++s->held;
            reset_window(s);
        } else if (x->suppress) {
            reset_window(s);
        }
        return s->level;
    }
    if (x->interval_s - std::max(x->backpressure_s, 0.0) > s->p.gap_ratio * x->period_s) {
        dynrt_hold(s, now, s->p.gap_hold_s);
        set_reason(s, "gap", now);
        return s->level;
    }
    s->sum_period += x->period_s;
    s->sum_interval += x->interval_s;
    ++s->samples;
    if (x->frames > 0 && x->cost_s >= 0) {
        s->frames += uint32_t(x->frames);
        s->sum_cost += x->cost_s;
        s->sum_fg += std::min(x->cost_s, std::max(x->frame_gen_s, 0.0));
    }
    if (x->backpressure_s > 0) s->sum_bp += x->backpressure_s;
    if (s->sum_period >= s->p.window_s - 1e-9) return rt_close_window(s, now);
    return s->level;
}
