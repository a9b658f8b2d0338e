// A private X server for tests that need a real window (OpenGL on llvmpipe,
// Vulkan on lavapipe): Xvfb picks its own display number and is stopped when
// the test program exits.
#pragma once
#include <string>

namespace kxtest {

// The display name (":N") of the server, started on first use; empty when
// Xvfb cannot start here.
std::string xvfb_display();

}  // namespace kxtest
