// Start values of the host front end: stored until the host frame reads them.
// Game-mode detection knows only the explicit requests, and the build selects
// no idle-wait family.
#include "host/host_settings.h"
#include "host/host_osd.h"

#include <SDL3/SDL.h>

#include <new>

HostSettings g_host_settings;

bool apply_title_direct_shortcut(const std::string& action, const std::string& button, HostShortcutAction* bound,
                                 int* bound_button) {
    HostShortcutAction a = HostShortcutAction::None;
    if (action == "rewind") a = HostShortcutAction::Rewind;
    else if (action == "save_state_menu") a = HostShortcutAction::SaveStateMenu;
    else if (action == "fast_forward") a = HostShortcutAction::FastForward;
    const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(button.c_str());
    if (a == HostShortcutAction::None || b == SDL_GAMEPAD_BUTTON_INVALID || int(b) > 25) return false;
    if (bound) *bound = a;
    if (bound_button) *bound_button = int(b);
    return true;
}

void host_settings_reset() {
    g_host_settings.~HostSettings();
    new (&g_host_settings) HostSettings();
    host_volume_set(100);
}
