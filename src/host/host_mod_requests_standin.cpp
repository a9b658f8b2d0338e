// Least disc speed and bezel setters: the requests are checked and kept, but
// nothing applies them to the drive or the presentation yet.
#include <cstdio>

#include "host/host_mod_requests.h"
#include "mods/mod_host_requests.h"

namespace {
HostModRequests s_requests;
}

const HostModRequests& host_mod_requests() { return s_requests; }
void host_mod_requests_reset_for_tests() { s_requests = HostModRequests{}; }

extern "C" int psx_mod_set_disc_speed(unsigned speed, unsigned instant_budget) {
    constexpr unsigned kSpeedMax = 1024, kBudgetMax = 256;
    if (speed >= 1 && speed <= kSpeedMax) {
        s_requests.disc_speed_set = true;
        s_requests.disc_speed = speed;
        s_requests.instant_budget = 0;
        return 1;
    }
    if (speed == 0 && instant_budget >= 1 && instant_budget <= kBudgetMax) {
        s_requests.disc_speed_set = true;
        s_requests.disc_speed = 0;
        s_requests.instant_budget = instant_budget;
        return 1;
    }
    std::fprintf(stderr, "kestrix: mod rejected disc speed (divisor %u, instant budget %u)\n", speed, instant_budget);
    return 0;
}

extern "C" int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "kestrix: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_requests.bezel_artwork = path;
    s_requests.bezel_enabled = true;
    std::printf("kestrix: mod selected bezel artwork %s\n", path);
    return 1;
}
