// What the leak checker of the sanitizer build leaves alone, linked into every
// test and benchmark program. libdbus, which SDL loads, and SDL itself keep
// allocations for the life of the process (per-thread data of threads SDL
// did not start among them), and the software Vulkan driver keeps some of
// its own; the checker would report them at every exit of a program that
// opened a window or a device. Leaks of the project's own code are still
// found.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libSDL3.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

// A request the allocator cannot meet returns null, as in an ordinary build,
// instead of ending the program: readers refuse sizes they cannot allocate
// (a patch naming a target of exabytes), and tests check that they do.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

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
