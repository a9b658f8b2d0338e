// Process-wide environment for the machine-core tests. The event-block
// protection switch is read once per process, so it is set before any test.
#include <cstdlib>

#include "core/tests_env.h"

namespace {
const bool s_evcb = [] { return ::setenv("PSX_KELD_CARD_EVCB_PROTECT", "1", 1) == 0; }();
}

bool kx_test_env_evcb_protect_set() { return s_evcb; }
