// Least present statistics and stack profile: no host present counts slow
// frames yet and no stack samples are kept.
#include "host/present_stats.h"

extern "C" {
uint32_t g_present_slow_count = 0;
}

int stack_profile_json(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}
