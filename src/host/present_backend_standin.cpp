// Least presenter selection: neither the OpenGL nor the Vulkan presenter
// exists yet, so a window is always drawn by the software presenter.
#include "host/present_backend.h"

bool present_backend_opengl_active() { return false; }
bool present_backend_vulkan_active() { return false; }
