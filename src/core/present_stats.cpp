// The present statistics and the core's host services until app installs the
// host's (no stack profile).
#include "core/present_stats.h"

extern "C" {
uint32_t g_present_slow_count = 0;
int32_t g_present_vsync_disabled = 0;
}

uint32_t present_stats_note_slow() { return ++g_present_slow_count; }

void present_stats_set_vsync_disabled(int32_t disabled) { g_present_vsync_disabled = disabled; }

void present_stats_reset() {
    g_present_slow_count = 0;
    g_present_vsync_disabled = 0;
}

namespace {

int no_stack_profile(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}

constexpr CoreHostServices kDefaultCoreHost = {.stack_profile_json = no_stack_profile};

}  // namespace

const CoreHostServices* g_core_host = &kDefaultCoreHost;

void core_host_services_set(const CoreHostServices* services) {
    g_core_host = services ? services : &kDefaultCoreHost;
}
