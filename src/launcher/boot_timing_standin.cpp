// Launch-stage marks: printed on request; the launcher's own record of the
// stages comes with the launcher.
#include "launcher/boot_timing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/host_clock.h"

namespace {
bool g_have_first = false;
uint64_t g_first_ns = 0, g_last_ns = 0;

bool timing_requested() {
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v) v = std::getenv("LNG_BOOT_TIMING");
    return v && v[0] != '0';
}
}  // namespace

void launcher_boot_timing_mark(const char* stage) {
    const uint64_t now = base_host_now_ns();
    if (!g_have_first) {
        g_have_first = true;
        g_first_ns = g_last_ns = now;
    }
    if (timing_requested())
        std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", double(now - g_last_ns) / 1e6,
                     double(now - g_first_ns) / 1e6, stage ? stage : "");
    g_last_ns = now;
}
