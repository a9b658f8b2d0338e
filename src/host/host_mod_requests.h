// What the host keeps of the built-in plugins' disc speed and bezel requests
// until the boot applies them. Emulation thread only.
#pragma once
#include <string>

struct HostModRequests {
    bool disc_speed_set = false;
    unsigned disc_speed = 0;      // 1..1024; 0 with a budget: instant reads
    unsigned instant_budget = 0;  // sectors per frame, 1..256
    bool bezel_enabled = false;
    std::string bezel_artwork;
};
const HostModRequests& host_mod_requests();
// Back to no request.
void host_mod_requests_reset_for_tests();
