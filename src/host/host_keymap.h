// Host hotkeys from the "KeyMap" section of "config.ini", gamepad shortcut
// chords, and synthetic host input for the debug server. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_debug_services.h"

enum HostAction : int {
    kActFullscreen = 0,
    kActTurbo,
    kActVolumeUp,
    kActVolumeDown,
    kActDisplayPerf,
    kActRewind,
    kActSaveStateMenu,
    kActScanlines,
    kActTurboToggle,
    kActCaptureMark,
    kActOpenLauncher,
    kActMouseCapture,
    kActReplayRecord,
    kActRuntimeMenu,
    kActSwapControllerPorts,
    kActAnalogMode,
    kActQuickSave,
    kActQuickLoad,
    kHostActionCount
};

struct HostKeyBinding {
    uint32_t keycode;
    uint32_t scancode;
    uint32_t modifiers;  // SDL modifier bits
};

void load_host_keymap(const char* argv0);
void host_keymap_load(const char* path);

bool host_keymap_match_event(int action, uint32_t keycode, uint32_t scancode, uint32_t modifiers);
bool host_keymap_match(int action, uint32_t keycode, uint32_t modifiers);
bool host_keymap_down(int action, const bool* keyboard_state, uint32_t modifiers);
const char* host_keymap_label(int action, char* buffer, size_t size);

// The action's bindings (for menus and tests); count 0..4.
int host_keymap_bindings(int action, HostKeyBinding out[4]);
bool host_keymap_unbound(int action);

bool ieq(const char* a, const char* b);

// Gamepad shortcut indices: 0 rewind, 1 savestate menu, 2 turbo (held),
// 3 fast-forward toggle.
bool hotkey_shortcut_down(int index, int code);

// Synthetic host input for the debug server: host/host_debug_services.h.
