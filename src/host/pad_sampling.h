// The controller ports' state for each frame, written into the serial port
// in a fixed precedence: a replay owning player 1, input overrides, then the
// players' own pads. sample_pad_into_sio and sample_headless_pad_into_sio are
// declared with the other host frame steps. Emulation thread only.
#pragma once
#include <cstdint>

// Drives the ports from an override word (debug server, input routes,
// self-check mashing).
void apply_input_override_to_sio(int word);
// The port-1 override: a negative word releases it.
void apply_input_override_port(int word);
// Holds the pads that PSX_HOLD_PADS names, every frame.
void env_pad_hold_apply();

// The short input guard after a savestate menu action: input stays neutral
// for 90 ms, and up to 700 ms while a confirming key or button stays held.
void savestate_input_guard_arm();
bool savestate_input_guard_active();
// Player N's keyboard pad word while the game window has focus, else 0xFFFF.
uint16_t pad_from_keyboard(int player);

// The services of other areas the sampling consults; tests replace them.
struct PadSampleServices {
    bool (*replay_owns_p1)();
    void (*replay_analog)(uint8_t out[4]);
    bool (*route_release_dualshock)(uint16_t word);
    bool (*route_owns_ports)();
    bool (*route_release_port2)(uint16_t* out);
    bool (*mash_override)(uint16_t* out);
    int (*port_swap_state)();
};
// Null restores the real services.
void pad_sampling_test_set_services(const PadSampleServices* services);
// Forgets the port-1 override flag, the held pads read from the environment
// and the guard times.
void pad_sampling_test_reset();
