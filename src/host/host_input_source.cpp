#include "host/host_input_source.h"

#include <SDL3/SDL.h>

namespace {
const HostInputSource* s_source = nullptr;
}

void host_input_set_source(const HostInputSource* source) { s_source = source; }

const bool* host_input_keyboard_state() {
    if (s_source && s_source->keyboard_state) return s_source->keyboard_state();
    return SDL_GetKeyboardState(nullptr);
}

uint32_t host_input_mouse_buttons() {
    if (s_source && s_source->mouse_buttons) return s_source->mouse_buttons();
    return SDL_GetMouseState(nullptr, nullptr);
}
