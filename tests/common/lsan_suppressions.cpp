// What the leak checker of the sanitizer build leaves alone, linked into every
// test and benchmark program. libdbus, which SDL loads, and SDL itself keep
// allocations for the life of the process (per-thread data of threads SDL
// did not start among them), and so do the Vulkan loader and the software
// OpenGL and Vulkan drivers; the checker would report them at every exit of
// a program that opened a window or a device. Leaks of the project's own
// code are still found.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libSDL3.so\n"
           "leak:libvulkan.so\n"
           "leak:libvulkan_lvp.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n";
}

// A request the allocator cannot meet returns null, as in an ordinary build,
// instead of ending the program: readers refuse sizes they cannot allocate
// (a patch naming a target of exabytes), and tests check that they do.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

#if defined(__SANITIZE_ADDRESS__)
namespace {
// The Vulkan loader and GLX unload their software drivers when the last
// instance or context goes, and the leak checker cannot name a frame of an
// unloaded library; kept loaded, their allocations are named and matched
// above.
const bool kDriversStayLoaded = [] {
    (void)dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)dlopen("libglapi.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    (void)dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    (void)dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
}();
}  // namespace
#endif
