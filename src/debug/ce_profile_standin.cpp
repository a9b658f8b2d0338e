// Least call-entry profile: no profile is kept yet, so there is no fragment.
#include "debug/debug_freeze_dump.h"

extern "C" int ce_profile_json(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}
