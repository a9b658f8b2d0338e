// A private X server for tests that need a real window (OpenGL on llvmpipe,
// Vulkan on lavapipe): Xvfb picks its own display number and is stopped when
// the test program exits.
#pragma once
#include <string>

namespace kxtest {

// The display name (":N") of the server, started on first use; empty when
// Xvfb cannot start here.
std::string xvfb_display();

// The display for windows that stay hidden (the OpenGL tests' window): the
// suite runner's one server named by KX_TEST_SHARED_DISPLAY when it started
// one, else the program's own from xvfb_display(). Starting a server costs a
// third of a second, more than most tests that draw in such a window.
std::string shared_xvfb_display();

// Points SDL's video at the display (":N") through the X11 driver. SDL reads
// its own copy of the environment, taken when a test program first called
// into SDL, so setting the process's variables alone is not enough once an
// earlier test of the program has used SDL.
void sdl_use_x11_display(const std::string& display);

}  // namespace kxtest
