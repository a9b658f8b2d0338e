// Every test program runs SDL without a display or a sound device unless a
// test asks for a driver itself. Set here rather than as a CTest property,
// whose list form cannot carry two variables through test discovery.
#include <dlfcn.h>

#include <cstdlib>

namespace {
const bool kSdlDummyDrivers = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();
}  // namespace

// In the sanitizer build: libdbus, which SDL loads, keeps allocations for the
// life of the process, and the software Vulkan driver keeps some of its own;
// the leak checker would report them at every exit of a test that opened a
// window or a device. Leaks of the project's own code are still found.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
// The Vulkan loader unloads the driver when the last instance goes, and the
// leak checker cannot name a frame of an unloaded library; kept loaded, its
// allocations are named and matched above.
const bool kDriverStaysLoaded = [] {
    (void)dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    return true;
}();
}  // namespace
#endif
