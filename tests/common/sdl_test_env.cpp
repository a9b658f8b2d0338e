// Every test program runs SDL without a display or a sound device unless a
// test asks for a driver itself, and the OpenGL driver keeps no shader cache
// on disk: test programs running side by side shared the user's cache and
// one of them intermittently read back a wrong picture. Set here rather than
// as a CTest property, whose list form cannot carry the variables through
// test discovery.
#include <cstdlib>

namespace {
const bool kSdlDummyDrivers = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return true;
}();
}  // namespace
