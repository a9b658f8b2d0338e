// Least start-button consumer diagnostics: only the switch, read once.
#include <cstdlib>
#include <cstring>

#include "net/netplay_services.h"

int psx_start_consumer_enabled() {
    static const int on = [] {
        const char* v = std::getenv("PSX_START_CONSUMER");
        return (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    }();
    return on;
}
