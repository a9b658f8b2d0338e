// Binding captures finished by the frame loop: the mod binding capture
// (keys, mouse buttons, wheel as text), and the launcher's key, gamepad,
// assist, hotkey and camera captures. UI thread only.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

#include "launcher/launcher_platform.h"

struct LauncherModel;

// The capture a mod binding option owns while it waits for an input.
struct ModBindingCapture {
    int owner = 0;  // widget id, 0 idle
    int slot = 0;
    int frame = 0;  // frame the owning widget was last drawn on
    bool wheel = false;
    std::string text;
};
ModBindingCapture& mod_binding_capture();

// What a capture stores through; the frame loop uses the launcher core's
// operations, tests a recording stand-in.
struct LauncherCaptureOps {
    void (*set_button)(LauncherModel*, int player, int input, int code);
    void (*set_button_slot)(LauncherModel*, int player, int input, int slot, int code);
    void (*set_field)(LauncherModel*, int player, int input, int field, int kind, int code);
    int (*set_pad_button)(LauncherModel*, int player, int input, int kind, int code, int direction);
    void (*set_pad_button_slot)(LauncherModel*, int player, int input, int slot, int kind, int code, int direction);
    void (*set_assist_key)(LauncherModel*, int index, int code);
    void (*set_camera)(LauncherModel*, int index, int code);
    void (*set_hotkey_slot)(LauncherModel*, int hotkey, int slot, int key, int modifiers);
    void (*set_captured_key)(LauncherModel*, int key);
    void (*set_captured_pad)(LauncherModel*, int code);
    void (*map_all_advance)(LauncherModel*);
    void (*cancel_capture)(LauncherModel*);
    void (*cancel_hk_capture)(LauncherModel*);
    void (*cancel_camera_capture)(LauncherModel*);
    uint32_t (*pad_button_mask)(int32_t pad);
    bool (*pad_at_rest)(int32_t pad);
};
extern const LauncherCaptureOps kLauncherCaptureOps;

// True while a launcher binding, hotkey or camera capture runs.
bool launcher_capture_active(const LauncherModel* m);
// A mod binding capture consumes the event: true when it did.
bool mod_binding_capture_event(const SDL_Event& e);
// One event during a launcher capture; call only while one is active. The
// event never reaches the interface.
void launcher_capture_event(LauncherModel* m, const SDL_Event& e, const LauncherGamepadReport* pads, int pad_count,
                            const LauncherCaptureOps& ops = kLauncherCaptureOps);
// The polled half, once per frame: the wait for a pad at rest and the PS1
// d-pad slots.
void launcher_capture_poll(LauncherModel* m, const LauncherCaptureOps& ops = kLauncherCaptureOps);
