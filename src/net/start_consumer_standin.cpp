// Least start-button consumer diagnostics: the switch, read once, and the
// offline frame count; no per-port lines and no bisect log yet.
#include <cstdlib>
#include <cstring>

#include "net/netplay_services.h"
#include "base/env_switches.h"

int psx_start_consumer_enabled() {
    static const int on = [] {
        const char* v = base_env("PSX_START_CONSUMER");
        return (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    }();
    return on;
}

uint32_t psx_start_consumer_offline_frame() {
    static uint32_t frame = 0;
    return psx_start_consumer_enabled() ? ++frame : 0;
}

void psx_start_consumer_note(int, uint32_t, uint16_t) {}
int psx_start_bisect_enabled() { return 0; }
void psx_start_bisect_log(const char*, int64_t, int, int, int, int, int, int, int) {}
