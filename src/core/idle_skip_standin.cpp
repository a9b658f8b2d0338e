// Least idle skipping: no detector, so skipping is never on and a check with
// nothing pending notes nothing.
#include "core/idle_skip.h"

extern "C" {
void psx_idle_skip_reset(void) {}
int psx_idle_skip_is_enabled(void) { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
}
