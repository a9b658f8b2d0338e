// The PS1 game's in-game settings menu: a provider record the game's overlay
// set-up attaches to its host table. It owns one menu model, answers the
// model through the host table, turns SDL events into navigation and draws
// the menu with its own Dear ImGui context over the game picture. All state
// is file-level and guarded by one lock: events and drawing may come from
// different threads.
#pragma once
#include <stdint.h>

#include <mutex>

#include "host/psx_menu_host.h"
#include "launcher/ingame_menu/runtime_ui.h"

union SDL_Event;
struct SDL_Window;

namespace rui_psx {

// The record handed to the game's overlay set-up: the host's provider record.
using PsxMenuProvider = ::PsxMenuProvider;

std::mutex& lock();
DidezoRuntimeUi* model();
// didezo_ui_psx_menu_input without taking the lock.
void input(int code);
int sdl_event(const SDL_Event* event);
void draw(int width, int height);
void set_window(SDL_Window* window);
void release_gl();
void status(const char* text);

// Tests: replaces the OpenGL renderer (null: the real one); while replaced,
// frames are built but no OpenGL call is made. Change it only with no context.
void test_set_renderer_init(bool (*init)());
// Tests: replaces SDL's display scale of the window (null: SDL's). Change it
// only while no event or frame is being handled.
void test_set_display_scale_reader(float (*read)(SDL_Window*));

}  // namespace rui_psx

extern "C" {
const rui_psx::PsxMenuProvider* didezo_ui_psx_menu_provider(void);
// Code 0 opens or closes the menu; other codes are one press for the model.
void didezo_ui_psx_menu_input(int code);
}
