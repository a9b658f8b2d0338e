#include "net/transport/rnet_contract.h"

#include <gtest/gtest.h>

namespace rnet_contract_test {

rnet_contract_frame frame(int x, int y, uint16_t buttons = 0xFFFF, uint8_t predicted = 0, uint32_t tick = 100) {
    rnet_contract_frame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = int8_t(x);
    f.stick_y = int8_t(y);
    f.predicted = predicted;
    return f;
}

rnet_input_contract_params defaults() {
    rnet_input_contract_params p;
    rnet_input_contract_params_init_defaults(&p);
    return p;
}

struct DecideCase {
    const char* name;
    rnet_contract_frame old_frame, new_frame;
    int mode;
    int tiny_step;  // -1 keeps the default
    int decision;
    int category;  // -1: not checked
};

TEST(RnetContract, DecisionsAndClasses) {
    const DecideCase cases[] = {
        {"release from 40 to 2", frame(40, 0), frame(2, 0), 1, -1, RNET_CONTRACT_ROLLBACK, RNET_CORRECTION_RELEASE},
        {"tiny nudge of a confirmed input", frame(30, 0), frame(33, 1), 1, -1, RNET_CONTRACT_TINY_NUDGE,
         RNET_CORRECTION_TINY},
        {"tiny step off gives the small nudge", frame(30, 0), frame(33, 1), 1, 0, RNET_CONTRACT_SMALL_NUDGE,
         RNET_CORRECTION_SMALL},
        {"small nudge", frame(30, 0), frame(40, 5), 1, -1, RNET_CONTRACT_SMALL_NUDGE, RNET_CORRECTION_SMALL},
        {"beyond the small step", frame(30, 0), frame(50, 0), 1, -1, RNET_CONTRACT_ROLLBACK, RNET_CORRECTION_OTHER},
        {"x flips sign, simulated", frame(30, 0), frame(-30, 0), 1, -1, RNET_CONTRACT_ROLLBACK,
         RNET_CORRECTION_OTHER},
        {"x flips sign, future tick", frame(30, 0), frame(-30, 0), 0, -1, RNET_CONTRACT_ROLLBACK, -1},
        {"walk to dash gate", frame(60, 0), frame(50, 0), 1, -1, RNET_CONTRACT_ROLLBACK, RNET_CORRECTION_SMALL},
        {"inside the dead zone, future tick", frame(10, 0), frame(12, 0), 0, -1,
         RNET_CONTRACT_FUTURE_INSIGNIFICANT, RNET_CORRECTION_OTHER},
        {"press from rest", frame(0, 0), frame(30, 0), 1, -1, RNET_CONTRACT_ROLLBACK, RNET_CORRECTION_PRESS},
        {"press from rest, future tick", frame(0, 0), frame(30, 0), 0, -1, RNET_CONTRACT_ROLLBACK, -1},
        {"digital direction held", frame(85, 0), frame(88, 0), 1, -1, RNET_CONTRACT_ROLLBACK,
         RNET_CORRECTION_OTHER},
        {"identical input", frame(30, 4), frame(30, 4), 1, -1, RNET_CONTRACT_IDENTICAL, -1},
        {"same stick, another tick", frame(30, 4, 0xFFFF, 0, 99), frame(30, 4), 1, -1, RNET_CONTRACT_TINY_NUDGE, -1},
        {"different buttons", frame(30, 0, 0xFFFF), frame(30, 0, 0xFFFE), 1, -1, RNET_CONTRACT_ROLLBACK,
         RNET_CORRECTION_BUTTONS},
        {"different buttons, future tick", frame(30, 0, 0xFFFF), frame(30, 0, 0xFFFE), 0, -1,
         RNET_CONTRACT_ROLLBACK, RNET_CORRECTION_BUTTONS},
        {"predicted old without hooks", frame(30, 0, 0xFFFF, 1), frame(33, 0), 1, -1, RNET_CONTRACT_ROLLBACK, -1},
    };
    for (const DecideCase& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_input_contract_params p = defaults();
        if (c.tiny_step >= 0) p.tiny_step = c.tiny_step;
        EXPECT_EQ(rnet_input_contract_stick_replace_decide(&c.old_frame, &c.new_frame, c.mode, &p, nullptr),
                  c.decision);
        if (c.category >= 0) {
            EXPECT_EQ(rnet_input_contract_classify_correction(&c.old_frame, &c.new_frame, &p), c.category);
        }
    }
}

TEST(RnetContract, SignificanceOfCorrections) {
    const rnet_input_contract_params p = defaults();
    struct Case {
        const char* name;
        rnet_contract_frame old_frame, new_frame;
        bool digital_tolerant;
        bool significant;
    } cases[] = {
        {"x flips sign", frame(30, 0), frame(-30, 0), false, true},
        {"within the release dead zone", frame(10, 0), frame(12, 0), false, false},
        {"leaves rest", frame(0, 0), frame(13, 0), false, true},
        {"change past the dead zone", frame(30, 0), frame(43, 0), false, true},
        {"large change", frame(50, 0), frame(91, 0), false, true},
        {"press dead zone when digital-tolerant", frame(0, 0), frame(13, 0), true, false},
        {"digital y drifting back", frame(0, 85), frame(10, 20), true, false},
        {"digital y drifting back, not tolerant", frame(0, 85), frame(10, 20), false, true},
        {"digital x drifting back", frame(-85, 0), frame(20, 10), true, false},
        {"digital y, cross axis too far", frame(15, 85), frame(10, 20), true, true},
        {"buttons differ", frame(0, 0, 0xFFFF), frame(0, 0, 0xFFF0), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rnet_input_contract_correction_is_significant(&c.old_frame, &c.new_frame, c.digital_tolerant, &p),
                  c.significant);
    }
    EXPECT_TRUE(rnet_input_contract_correction_is_significant(nullptr, &cases[0].new_frame, false, &p));
    // A dead zone of 0 makes any change matter.
    rnet_input_contract_params zero = p;
    zero.release_dead_zone = 0;
    const rnet_contract_frame a = frame(30, 0), b = frame(31, 0);
    EXPECT_TRUE(rnet_input_contract_correction_is_significant(&a, &b, false, &zero));
    EXPECT_FALSE(rnet_input_contract_correction_is_significant(&a, &a, false, &zero));
}

TEST(RnetContract, StickTests) {
    const rnet_input_contract_params p = defaults();
    // An axis at exactly +-85 marks a digital direction, never analog.
    EXPECT_FALSE(rnet_input_contract_stick_looks_analog(85, 0, &p));
    EXPECT_FALSE(rnet_input_contract_stick_looks_analog(-85, 0, &p));
    EXPECT_FALSE(rnet_input_contract_stick_looks_analog(40, 85, &p));
    EXPECT_TRUE(rnet_input_contract_stick_looks_analog(84, 0, &p));
    EXPECT_FALSE(rnet_input_contract_stick_looks_analog(12, -12, &p));
    rnet_input_contract_params no_digital = p;
    no_digital.digital_axis_value = 0;
    EXPECT_TRUE(rnet_input_contract_stick_looks_analog(85, 0, &no_digital));

    EXPECT_TRUE(rnet_input_contract_stick_same_analog_intent(30, 0, 40, 5, &p));
    EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(30, 10, 30, -10, &p));
    // A y of 7 is below the direction flip on one side.
    EXPECT_TRUE(rnet_input_contract_stick_same_analog_intent(30, 10, 30, -7, &p));

    EXPECT_TRUE(rnet_input_contract_stick_dash_gate_disagree_x(60, 50, &p));
    EXPECT_TRUE(rnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
    EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(60, 70, &p));
    EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(20, -20, &p));
    rnet_input_contract_params no_gate = p;
    no_gate.dash_gate = 0;
    EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(60, 50, &no_gate));

    const rnet_contract_frame rest = frame(5, 5), big = frame(60, 0), mid = frame(40, 0), near = frame(50, 0);
    EXPECT_FALSE(rnet_input_contract_stick_replace_is_release(&rest, &big, 12));
    EXPECT_TRUE(rnet_input_contract_stick_replace_is_release(&big, &rest, 12));
    EXPECT_TRUE(rnet_input_contract_stick_replace_is_release(&big, &mid, 12));
    EXPECT_FALSE(rnet_input_contract_stick_replace_is_release(&big, &near, 12));
}

struct HookLog {
    int same_buttons_calls = 0;
    int claim_same_buttons = 0;
    int claim_future = 0;
    int claim_identical = 0;
    int claim_nudge = 0;
    int claim_veto = 0;
    int claim_predicted_small = 0;
};

HookLog* log_of(void* user) { return static_cast<HookLog*>(user); }

rnet_contract_hooks hooks_for(HookLog* log) {
    rnet_contract_hooks h{};
    h.user = log;
    h.identical_predicted = [](void* u, const rnet_contract_frame*, int, const rnet_input_contract_params*,
                               const rnet_contract_hooks*) { return log_of(u)->claim_identical; };
    h.same_buttons = [](void* u, const rnet_contract_frame*, int, const rnet_input_contract_params*,
                        const rnet_contract_hooks*) {
        log_of(u)->same_buttons_calls++;
        return log_of(u)->claim_same_buttons;
    };
    h.nudge = [](void* u, int, int, int, int) { return log_of(u)->claim_nudge; };
    h.veto = [](void* u) { return log_of(u)->claim_veto; };
    h.predicted_small = [](void* u) { return log_of(u)->claim_predicted_small; };
    h.future_tick = [](void* u, const rnet_contract_frame*, int, const rnet_input_contract_params*,
                       const rnet_contract_hooks*) { return log_of(u)->claim_future; };
    return h;
}

TEST(RnetContract, HooksClaimOnlyTheirCases) {
    const rnet_input_contract_params p = defaults();
    const rnet_contract_frame a = frame(30, 0, 0xFFFF), a_pred = frame(30, 0, 0xFFFF, 1);
    const rnet_contract_frame other_buttons = frame(30, 0, 0xFFFE), nudged = frame(33, 0, 0xFFFF);

    HookLog log;
    rnet_contract_hooks h = hooks_for(&log);
    // Different buttons never ask the same-buttons hook; only the future-tick
    // hook may still claim them, and only for a tick not yet simulated.
    log.claim_same_buttons = 1;
    log.claim_future = 1;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &other_buttons, 0, &p, &h), RNET_CONTRACT_FUTURE_CLAIMED);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &other_buttons, 1, &p, &h), RNET_CONTRACT_ROLLBACK);
    EXPECT_EQ(log.same_buttons_calls, 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &nudged, 1, &p, &h), RNET_CONTRACT_SAME_BUTTONS_CLAIMED);
    EXPECT_EQ(log.same_buttons_calls, 1);
    log.claim_same_buttons = 0;

    // A release is never claimed by the future-tick hook.
    const rnet_contract_frame released = frame(2, 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &released, 0, &p, &h), RNET_CONTRACT_ROLLBACK);

    log.claim_identical = 1;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a_pred, &a, 1, &p, &h), RNET_CONTRACT_IDENTICAL_CLAIMED);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &a, 1, &p, &h), RNET_CONTRACT_IDENTICAL);

    log.claim_nudge = 1;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &nudged, 1, &p, &h), RNET_CONTRACT_NUDGE_CLAIMED);
    log.claim_nudge = 0;
    log.claim_veto = 1;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &nudged, 1, &p, &h), RNET_CONTRACT_ROLLBACK);
    log.claim_veto = 0;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a_pred, &nudged, 1, &p, &h), RNET_CONTRACT_ROLLBACK);
    log.claim_predicted_small = 1;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a_pred, &nudged, 1, &p, &h),
              RNET_CONTRACT_PREDICTED_SMALL_CLAIMED);
    // Beyond the small step even the predicted-small hook is not asked.
    const rnet_contract_frame far = frame(50, 0, 0xFFFF);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a_pred, &far, 1, &p, &h), RNET_CONTRACT_ROLLBACK);
}

}  // namespace rnet_contract_test
