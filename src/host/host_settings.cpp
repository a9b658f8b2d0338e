// The host front end's start values and the title's direct shortcut.
#include "host/host_settings.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <new>

#include "host/host_osd.h"

HostSettings g_host_settings;

namespace {
int s_title_shortcut_action = -1;
int s_title_shortcut_button = 0;
}  // namespace

void apply_title_direct_shortcut(const std::string& action, const std::string& button) {
    static const char* const kActions[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    s_title_shortcut_action = -1;
    int id = -1;
    for (int i = 0; i < 4; ++i)
        if (action == kActions[i]) id = i;
    const int b = int(SDL_GetGamepadButtonFromString(button.c_str()));
    if (id < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "kestrix: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     action.c_str(), button.c_str());
        return;
    }
    s_title_shortcut_action = id;
    s_title_shortcut_button = b;
    // The hotkey chord code of a single gamepad button.
    const int32_t code = 1000 + (int32_t(1) << b);
    HostSettings& h = g_host_settings;
    int32_t* const binding[] = {&h.rewind_pad, &h.save_state_menu_pad, &h.fast_forward_pad,
                                &h.fast_forward_toggle_pad};
    *binding[id] = code;
}

bool title_direct_shortcut(int* action, int* button) {
    if (s_title_shortcut_action < 0) return false;
    if (action) *action = s_title_shortcut_action;
    if (button) *button = s_title_shortcut_button;
    return true;
}

void host_settings_reset() {
    g_host_settings.~HostSettings();
    new (&g_host_settings) HostSettings();
    s_title_shortcut_action = -1;
    s_title_shortcut_button = 0;
    host_volume_set(100);
}
