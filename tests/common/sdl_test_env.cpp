// Every test program runs SDL without a display or a sound device unless a
// test asks for a driver itself. Set here rather than as a CTest property,
// whose list form cannot carry two variables through test discovery.
#include <cstdlib>

namespace {
const bool kSdlDummyDrivers = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();
}  // namespace
