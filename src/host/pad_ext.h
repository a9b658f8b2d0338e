// One controller port's pad for one frame: the capture of the player's own
// host devices, the mod controller-presentation policy, and the pad-extension
// pipeline that folds in mod controller sources, mod pad transforms and the
// local mouse. Emulation thread only.
#pragma once
#include <cstdint>

#include "exec/abi/psx_mod_input.h"
#include "net/net_pad.h"

struct PlayerInput;

// Where a port's input may come from, handed to the policy step.
struct PadSources {
    uint8_t has_device = 0;      // the player's kind is not none
    uint8_t keyboard_merge = 0;  // the player's keyboard bindings are merged in
    uint8_t any_device = 0;      // port 0 in any-device mode
};

// The pad-extension table. Every operation receives the user data first.
// guard_active, source_sample, host_extras, pad_transform and host_pad may be
// null; the others must be set.
struct PadExtOps {
    void* user;
    bool (*guard_active)(void* user);
    bool (*capture_local)(void* user, int32_t port, PsxNetPad* pad, int32_t suppress);
    bool (*source_sample)(void* user, int32_t port, PSXModControllerState* state, int32_t* release);
    void (*source_release)(void* user, int32_t port, PsxNetPad* pad);
    void (*source_resolve)(void* user, int32_t port, const PSXModControllerState* state, int32_t guard,
                           PsxNetPad* pad);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int32_t present, int32_t mode, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, int32_t port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    bool (*pad_transform)(void* user, int32_t port, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                          PSXModPadOutput* out);
    bool (*host_pad)(void* user, int32_t port, uint16_t* buttons, uint8_t analog[4]);
};

// Reasons local input is not live this frame; live only when all are 0.
struct PadExtGuard {
    int32_t override_active;
    int32_t headless;
    int32_t netplay_active;
    int32_t netplay_resimulating;
    int32_t selfcheck_locked;
    int32_t selfcheck_resim;
    int32_t render_pass_active;
    int32_t savestate_menu_open;
    int32_t rewind_open;
    int32_t savestate_guard;
    int32_t ui_capture;
};

// Captures the port's local pad. False (and a neutral pad) for a mouse or
// light-gun player, and for a player without a device unless port 0 is in
// any-device mode.
bool capture_pad_slot_view(int port, PsxNetPad* out, bool suppress, bool force_sticks);
// The netplay capture: the port's own device only.
bool capture_pad_slot_exclusive(int port, PsxNetPad* out);
// The mode (0 digital, 1 analog, 2 digital, 3 NeGcon) after the mod
// controller-presentation policy of the port, if one is registered.
int controller_policy_resolve_mode(int port, int player, int suggested, const PadSources& sources,
                                   const PlayerInput& input, uint16_t buttons, const uint8_t analog[4]);
// Prints the policy's invalid-mode line for the player, one in 600.
void controller_policy_report_invalid(uint32_t mode, uint32_t player);
// Test seam: restarts the invalid-mode counts.
void controller_policy_test_reset();
// Resolves the port's pad through the table; false when the port got none.
bool pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* out);
bool pad_ext_live(const PadExtGuard* guard);
// The guard record of this frame as the host sees it.
PadExtGuard pad_ext_guard_now(bool override_active);
bool local_mouse_live(int override_word);

// The table the host's pad sampling and replay recorder use: every slot set,
// null user data.
const PadExtOps* pad_ext_host_ops();

// The host's slot operations.
bool pad_ext_guard_active(void* user);
bool pad_ext_capture_local(void* user, int32_t port, PsxNetPad* pad, int32_t suppress);
bool pad_ext_source_sample(void* user, int32_t port, PSXModControllerState* state, int32_t* release);
void pad_ext_source_release(void* user, int32_t port, PsxNetPad* pad);
void pad_ext_source_resolve(void* user, int32_t port, const PSXModControllerState* state, int32_t guard,
                            PsxNetPad* pad);
void pad_ext_mouse_reset(void* user);
void pad_ext_mouse_fold(void* user, int32_t present, int32_t mode, uint16_t buttons, uint8_t* rx, uint8_t* ry);
void pad_ext_host_extras(void* user, int32_t port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
bool pad_ext_pad_transform(void* user, int32_t port, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                           PSXModPadOutput* out);
bool pad_ext_host_pad(void* user, int32_t port, uint16_t* buttons, uint8_t analog[4]);

// Trigger axis value to a byte: 0 at rest, 255 at full pull.
uint8_t pad_trigger_byte(int value);
// Whether the player of the port holds Start on its host device.
bool host_start_held(int port);
// Netplay's per-port start-button diagnostics for a captured pad.
void capture_local_start_diag(int port, const PsxNetPad& pad);
