// Least clock tape loader: no tape can be loaded, so the source clock
// profiles are refused at init.
#include "cdrom/cdrom_state.h"

namespace cdrom {
int clock_tape_load(const char*) { return 0; }
int clock_tape_extend(const char*) { return 0; }
}  // namespace cdrom
