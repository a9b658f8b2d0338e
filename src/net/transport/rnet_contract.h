// The input contract: whether a late real input that differs from the one a
// tick was simulated (or is about to be simulated) with matters enough to
// rewind, or may replace it in place. Pure functions of the two inputs, the
// thresholds and optional host hooks; any thread.
#pragma once
#include <cstdint>

#include "net/transport/rnet_input.h"

// Thresholds in stick units (axes re-centred, 0 centred).
struct rnet_input_contract_params {
    int32_t release_dead_zone;   // at rest for release tests; significance dead zone
    int32_t press_dead_zone;     // at rest before a press; digital-tolerant dead zone
    int32_t tiny_step;           // 0 turns tiny adjustments off
    int32_t small_step;
    int32_t analog_deflection;   // a magnitude above this is analog
    int32_t direction_flip;      // both magnitudes at least this, opposite signs: new intent
    int32_t reserved_threshold;  // set by the defaults, read by nothing
    int32_t flip_magnitude;      // significance: x changes sign above this
    int32_t large_change;        // significance: a per-axis change above this
    int32_t dash_gate;           // |x| separating a walk from a dash; 0 or less is off
    uint8_t digital_axis_value;  // +-this on an axis marks a digital direction; 0 is off
};

struct rnet_contract_hooks;
using rnet_contract_frame_hook = int (*)(void* user, const rnet_contract_frame* new_frame, int mode,
                                         const rnet_input_contract_params* params,
                                         const rnet_contract_hooks* hooks);

// Optional host hooks; each returns non-zero to claim the case.
struct rnet_contract_hooks {
    void* user;
    rnet_contract_frame_hook identical_predicted;
    rnet_contract_frame_hook same_buttons;
    int (*nudge)(void* user, int dx, int dy, int tiny_step, int old_was_predicted);
    int (*veto)(void* user);
    int (*predicted_small)(void* user);
    rnet_contract_frame_hook future_tick;
};

// Decisions of rnet_input_contract_stick_replace_decide.
enum : int {
    RNET_CONTRACT_ROLLBACK = 0,           // the correction matters
    RNET_CONTRACT_IDENTICAL_CLAIMED = 1,  // identical, predicted, claimed: not replaced
    RNET_CONTRACT_IDENTICAL = 2,
    RNET_CONTRACT_SAME_BUTTONS_CLAIMED = 3,
    RNET_CONTRACT_NUDGE_CLAIMED = 4,
    RNET_CONTRACT_TINY_NUDGE = 5,
    RNET_CONTRACT_SMALL_NUDGE = 6,
    RNET_CONTRACT_PREDICTED_SMALL_CLAIMED = 7,
    RNET_CONTRACT_FUTURE_CLAIMED = 8,
    RNET_CONTRACT_FUTURE_INSIGNIFICANT = 9,
};

// Categories of rnet_input_contract_classify_correction.
enum : int {
    RNET_CORRECTION_BUTTONS = 0,
    RNET_CORRECTION_RELEASE = 1,
    RNET_CORRECTION_PRESS = 2,
    RNET_CORRECTION_TINY = 3,
    RNET_CORRECTION_SMALL = 4,
    RNET_CORRECTION_OTHER = 5,
};

// Fills the defaults and returns params (null stays null). Every function
// below reads the defaults when given null params.
rnet_input_contract_params* rnet_input_contract_params_init_defaults(rnet_input_contract_params* params);

bool rnet_input_contract_stick_looks_analog(int x, int y, const rnet_input_contract_params* params);
bool rnet_input_contract_stick_same_analog_intent(int old_x, int old_y, int new_x, int new_y,
                                                  const rnet_input_contract_params* params);
bool rnet_input_contract_stick_dash_gate_disagree_x(int old_x, int new_x, const rnet_input_contract_params* params);
bool rnet_input_contract_stick_replace_is_release(const rnet_contract_frame* old_frame,
                                                  const rnet_contract_frame* new_frame, int release_dead_zone);
// A null frame is significant.
bool rnet_input_contract_correction_is_significant(const rnet_contract_frame* old_frame,
                                                   const rnet_contract_frame* new_frame, bool digital_tolerant,
                                                   const rnet_input_contract_params* params);
int rnet_input_contract_classify_correction(const rnet_contract_frame* old_frame,
                                            const rnet_contract_frame* new_frame,
                                            const rnet_input_contract_params* params);
// mode 0: the tick has not been simulated yet; non-zero: it has. A null
// frame gives RNET_CONTRACT_ROLLBACK.
int rnet_input_contract_stick_replace_decide(const rnet_contract_frame* old_frame,
                                             const rnet_contract_frame* new_frame, int mode,
                                             const rnet_input_contract_params* params,
                                             const rnet_contract_hooks* hooks);
