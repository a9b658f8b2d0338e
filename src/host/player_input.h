// The host device behind each controller port, the pad profile the serial
// port presents for it, stick conversion and JogCon force feedback.
// Emulation thread only.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <vector>

enum PlayerKind : int32_t {
    kPlayerNone = 0,
    kPlayerKeyboard = 1,
    kPlayerGamepad = 2,
    kPlayerMouse = 3,
    kPlayerGuncon = 4,
};

// Pad models: 0 digital, 1 analog (DualShock), 2 digital that does not answer
// configuration commands, 3 NeGcon.
enum { kPadModelDigital = 0, kPadModelAnalog = 1, kPadModelDigitalNoConfig = 2, kPadModelNegcon = 3 };

struct JogconHaptics {
    SDL_Haptic* haptic = nullptr;
    int32_t constant_id = -1;
    int32_t spring_id = -1;
};

struct PsxJogconFfb {
    int16_t constant;
    int16_t spring;
};

struct JogconHapticBackend {
    JogconHaptics* haptics;
    void (*play)(JogconHaptics* haptics, PsxJogconFfb force, uint32_t length_ms);
    void (*stop)(JogconHaptics* haptics);
};

// Rumble memory bytes.
enum { kRumbleSmall = 0, kRumbleLarge = 1, kRumbleValid = 2, kRumbleRejectReported = 3 };

struct PlayerInput {
    int32_t kind = kPlayerNone;
    char device[40] = {};  // asked-for GUID text or name; the open pad's GUID text
    int32_t pad_model = kPadModelAnalog;
    int32_t deadzone = 3277;  // <= 0: the global deadzone
    SDL_Gamepad* gamepad = nullptr;
    int32_t instance = -1;
    int32_t preferred_instance = -1;
    uint8_t rumble[4] = {};
    uint8_t wheel = 0;
    uint8_t adopted = 0;
    JogconHaptics haptics;
    int32_t last_force = 0;
    int32_t force_active = 0;
    uint8_t haptics_tried = 0;
};

// Port 0 is player 1.
extern PlayerInput g_players[2];

void set_player_device(PlayerInput* player, const char* setting, int pad_model);
void open_player(PlayerInput* player, int port);
void close_player(PlayerInput* player);
bool psx_controller_name_is_wheel(const char* name);
void refresh_player_devices();
int assert_sio_pad_profile(int port, bool connected_without_device);
bool live_pad_mode(int port);
bool dev_any_input_enabled();

// Test seams: forget the cached PSX_DEV_INPUT answer and the pad-profile keys.
void dev_any_input_test_reset();
void player_profiles_test_reset();

// Sticks.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone);
void pad_sticks_for(const PlayerInput& player, int number, uint8_t out[4], bool negcon);
void dev_any_controller_sticks(uint8_t out[4]);
// Every connected gamepad in SDL's order, opening those not open yet; pads
// this opened are closed once they are gone.
std::vector<SDL_Gamepad*> dev_any_gamepads();
// Closes every pad dev_any_gamepads opened (shutdown).
void dev_any_gamepads_close();

// JogCon force feedback.
bool psx_jogcon_haptic_open(JogconHaptics* haptics, SDL_Joystick* joystick);
void psx_jogcon_haptic_close(JogconHaptics* haptics);
JogconHapticBackend psx_jogcon_haptic_backend(JogconHaptics* haptics);
void psx_jogcon_ffb_set_player_enabled(bool on);
bool psx_jogcon_ffb_player_enabled();
// Test seam: replaces the backend's play and stop (null restores SDL's).
void psx_jogcon_haptic_test_set_ops(void (*play)(JogconHaptics*, PsxJogconFfb, uint32_t),
                                    void (*stop)(JogconHaptics*));
