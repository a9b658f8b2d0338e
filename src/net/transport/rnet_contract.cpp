// The input contract: judging a corrected pad input against the one a tick
// was (or would be) simulated with. No state; any thread.
#include "net/transport/rnet_contract.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Fixed bounds of the digital-tolerant exemption: a digital direction that
// drifts back towards the middle of the other axis.
constexpr int kDigitalCrossMax = 14;
constexpr int kDigitalNewMax = 25;
constexpr int kDigitalNewCrossBelow = 15;
// A stick that leaves rest by more than this always matters.
constexpr int kRestLeaveMax = 25;

const rnet_input_contract_params& params_or_defaults(const rnet_input_contract_params* p) {
    static const rnet_input_contract_params defaults = [] {
        rnet_input_contract_params d{};
        rnet_input_contract_params_init_defaults(&d);
        return d;
    }();
    return p ? *p : defaults;
}

int sign_of(int v) { return (v > 0) - (v < 0); }

// Opposite non-zero signs.
bool opposite(int a, int b) { return sign_of(a) * sign_of(b) < 0; }

// Compared as bytes, so that a value outside the signed range still matches
// its byte.
bool digital_valued(int v, uint8_t digital) {
    if (digital == 0) return false;
    const uint8_t b = uint8_t(v);
    return b == digital || b == uint8_t(-int(digital));
}

bool digital_driven(int x, int y, const rnet_input_contract_params& p) {
    return digital_valued(x, p.digital_axis_value) || digital_valued(y, p.digital_axis_value);
}

bool at_rest(int x, int y, int dead_zone) { return std::abs(x) <= dead_zone && std::abs(y) <= dead_zone; }

bool same_stick(const rnet_contract_frame& a, const rnet_contract_frame& b) {
    return a.stick_x == b.stick_x && a.stick_y == b.stick_y;
}

bool claims(rnet_contract_frame_hook hook, const rnet_contract_hooks* hooks, const rnet_contract_frame* new_frame,
            int mode, const rnet_input_contract_params* params) {
    return hook && hook(hooks->user, new_frame, mode, params, hooks) != 0;
}

// Mode non-zero with equal buttons: an analog nudge in the same intent may
// stand in place.
int decide_simulated(const rnet_contract_frame& o, const rnet_contract_frame& n,
                     const rnet_input_contract_params& p, const rnet_contract_hooks* hooks) {
    if (rnet_input_contract_stick_replace_is_release(&o, &n, p.release_dead_zone)) return RNET_CONTRACT_ROLLBACK;
    if (!rnet_input_contract_stick_same_analog_intent(o.stick_x, o.stick_y, n.stick_x, n.stick_y, &p) ||
        rnet_input_contract_stick_dash_gate_disagree_x(o.stick_x, n.stick_x, &p))
        return RNET_CONTRACT_ROLLBACK;
    const int dx = std::abs(int(n.stick_x) - int(o.stick_x));
    const int dy = std::abs(int(n.stick_y) - int(o.stick_y));
    if (hooks && hooks->nudge && hooks->nudge(hooks->user, dx, dy, p.tiny_step, o.predicted ? 1 : 0))
        return RNET_CONTRACT_NUDGE_CLAIMED;
    if (hooks && hooks->veto && hooks->veto(hooks->user)) return RNET_CONTRACT_ROLLBACK;
    const bool within_small = dx <= p.small_step && dy <= p.small_step;
    if (!o.predicted) {
        if (p.tiny_step != 0 && dx <= p.tiny_step && dy <= p.tiny_step) return RNET_CONTRACT_TINY_NUDGE;
        if (p.small_step > p.tiny_step && within_small) return RNET_CONTRACT_SMALL_NUDGE;
        return RNET_CONTRACT_ROLLBACK;
    }
    if (within_small && hooks && hooks->predicted_small && hooks->predicted_small(hooks->user))
        return RNET_CONTRACT_PREDICTED_SMALL_CLAIMED;
    return RNET_CONTRACT_ROLLBACK;
}

}  // namespace

rnet_input_contract_params* rnet_input_contract_params_init_defaults(rnet_input_contract_params* params) {
    if (!params) return nullptr;
    params->release_dead_zone = 12;
    params->press_dead_zone = 14;
    params->tiny_step = 3;
    params->small_step = 12;
    params->analog_deflection = 12;
    params->direction_flip = 8;
    params->reserved_threshold = 14;
    params->flip_magnitude = 4;
    params->large_change = 40;
    params->dash_gate = 56;
    params->digital_axis_value = 85;
    return params;
}

bool rnet_input_contract_stick_looks_analog(int x, int y, const rnet_input_contract_params* params) {
    const rnet_input_contract_params& p = params_or_defaults(params);
    const bool deflected = std::abs(x) > p.analog_deflection || std::abs(y) > p.analog_deflection;
    return deflected && !digital_driven(x, y, p);
}

bool rnet_input_contract_stick_same_analog_intent(int old_x, int old_y, int new_x, int new_y,
                                                  const rnet_input_contract_params* params) {
    const rnet_input_contract_params& p = params_or_defaults(params);
    if (!rnet_input_contract_stick_looks_analog(old_x, old_y, &p) ||
        !rnet_input_contract_stick_looks_analog(new_x, new_y, &p))
        return false;
    const auto flipped = [&](int o, int n) {
        return std::abs(o) >= p.direction_flip && std::abs(n) >= p.direction_flip && opposite(o, n);
    };
    return !flipped(old_x, new_x) && !flipped(old_y, new_y);
}

bool rnet_input_contract_stick_dash_gate_disagree_x(int old_x, int new_x, const rnet_input_contract_params* params) {
    const rnet_input_contract_params& p = params_or_defaults(params);
    if (p.dash_gate <= 0) return false;
    const bool old_walk = std::abs(old_x) < p.dash_gate;
    const bool new_walk = std::abs(new_x) < p.dash_gate;
    if (old_walk != new_walk) return true;
    return !old_walk && opposite(old_x, new_x);
}

bool rnet_input_contract_stick_replace_is_release(const rnet_contract_frame* old_frame,
                                                  const rnet_contract_frame* new_frame, int release_dead_zone) {
    if (!old_frame || !new_frame) return false;
    const int ox = old_frame->stick_x, oy = old_frame->stick_y;
    const int nx = new_frame->stick_x, ny = new_frame->stick_y;
    if (at_rest(ox, oy, release_dead_zone)) return false;
    if (at_rest(nx, ny, release_dead_zone)) return true;
    return int64_t(release_dead_zone) + std::max(std::abs(nx), std::abs(ny)) < std::max(std::abs(ox), std::abs(oy));
}

bool rnet_input_contract_correction_is_significant(const rnet_contract_frame* old_frame,
                                                   const rnet_contract_frame* new_frame, bool digital_tolerant,
                                                   const rnet_input_contract_params* params) {
    if (!old_frame || !new_frame || old_frame->buttons != new_frame->buttons) return true;
    const rnet_input_contract_params& p = params_or_defaults(params);
    const int ox = old_frame->stick_x, oy = old_frame->stick_y;
    const int nx = new_frame->stick_x, ny = new_frame->stick_y;
    const uint8_t dig = p.digital_axis_value;
    if (digital_tolerant && dig != 0) {
        if (digital_valued(oy, dig) && !digital_valued(ny, dig) && std::abs(ox) <= kDigitalCrossMax &&
            std::abs(ny) <= kDigitalNewMax && std::abs(nx) < kDigitalNewCrossBelow)
            return false;
        if (digital_valued(ox, dig) && !digital_valued(nx, dig) && std::abs(oy) <= kDigitalCrossMax &&
            std::abs(nx) <= kDigitalNewMax && std::abs(ny) < kDigitalNewCrossBelow)
            return false;
    }
    const int dead_zone = digital_tolerant ? p.press_dead_zone : p.release_dead_zone;
    if (at_rest(ox, oy, dead_zone)) {
        const int leave = std::max(std::abs(nx), std::abs(ny));
        if (leave > dead_zone || leave > kRestLeaveMax) return true;
    }
    if (std::abs(ox) > p.flip_magnitude && std::abs(nx) > p.flip_magnitude && opposite(ox, nx))
        return true;
    const int dx = std::abs(ox - nx), dy = std::abs(oy - ny);
    if (dx > p.large_change || dy > p.large_change) return true;
    if (dead_zone == 0) return dx != 0 || dy != 0;
    return dx > dead_zone || dy > dead_zone;
}

int rnet_input_contract_classify_correction(const rnet_contract_frame* old_frame,
                                            const rnet_contract_frame* new_frame,
                                            const rnet_input_contract_params* params) {
    if (!old_frame || !new_frame || old_frame->buttons != new_frame->buttons) return RNET_CORRECTION_BUTTONS;
    const rnet_input_contract_params& p = params_or_defaults(params);
    const int ox = old_frame->stick_x, oy = old_frame->stick_y;
    const int nx = new_frame->stick_x, ny = new_frame->stick_y;
    if (rnet_input_contract_stick_replace_is_release(old_frame, new_frame, p.release_dead_zone))
        return RNET_CORRECTION_RELEASE;
    if (at_rest(ox, oy, p.press_dead_zone) && !at_rest(nx, ny, p.press_dead_zone)) return RNET_CORRECTION_PRESS;
    // looks_analog already refuses a digital-driven stick.
    if (!rnet_input_contract_stick_same_analog_intent(ox, oy, nx, ny, &p)) return RNET_CORRECTION_OTHER;
    const int dx = std::abs(ox - nx), dy = std::abs(oy - ny);
    if (p.tiny_step != 0 && dx <= p.tiny_step && dy <= p.tiny_step) return RNET_CORRECTION_TINY;
    if (p.small_step > p.tiny_step && dx <= p.small_step && dy <= p.small_step) return RNET_CORRECTION_SMALL;
    return RNET_CORRECTION_OTHER;
}

int rnet_input_contract_stick_replace_decide(const rnet_contract_frame* old_frame,
                                             const rnet_contract_frame* new_frame, int mode,
                                             const rnet_input_contract_params* params,
                                             const rnet_contract_hooks* hooks) {
    if (!old_frame || !new_frame) return RNET_CONTRACT_ROLLBACK;
    const rnet_input_contract_params& p = params_or_defaults(params);
    const rnet_contract_frame& o = *old_frame;
    const rnet_contract_frame& n = *new_frame;
    const bool same_buttons = o.buttons == n.buttons;
    if (o.tick == n.tick && same_buttons && same_stick(o, n)) {
        if (hooks && o.predicted && claims(hooks->identical_predicted, hooks, new_frame, mode, &p))
            return RNET_CONTRACT_IDENTICAL_CLAIMED;
        return RNET_CONTRACT_IDENTICAL;
    }
    if (same_buttons && hooks && claims(hooks->same_buttons, hooks, new_frame, mode, &p))
        return RNET_CONTRACT_SAME_BUTTONS_CLAIMED;
    if (mode == 0) {
        if (rnet_input_contract_stick_replace_is_release(&o, &n, p.release_dead_zone)) return RNET_CONTRACT_ROLLBACK;
        if (hooks && claims(hooks->future_tick, hooks, new_frame, mode, &p)) return RNET_CONTRACT_FUTURE_CLAIMED;
        return rnet_input_contract_correction_is_significant(&o, &n, false, &p) ? RNET_CONTRACT_ROLLBACK
                                                                               : RNET_CONTRACT_FUTURE_INSIGNIFICANT;
    }
    if (same_buttons) return decide_simulated(o, n, p, hooks);
    return RNET_CONTRACT_ROLLBACK;
}
