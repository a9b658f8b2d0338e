// The host setters the built-in plugins call. Load acceleration goes into the
// session's mod requests, which the session start acts on. Emulation thread
// only.
#include "host/host_mod_requests.h"

#include <cstdio>

#include "mods/mod_host_requests.h"
#include "mods/mod_session.h"

extern "C" int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    constexpr unsigned kMultiplierMax = 1024, kReleaseFramesMax = 60;
    if (multiplier > kMultiplierMax || release_frames > kReleaseFramesMax) {
        std::fprintf(stderr, "kestrix: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    ModSessionRequests& req = mod_session_requests();
    req.load_wall = int(multiplier);
    req.release_frames = int(release_frames);
    return 1;
}
