// Least clock tape loader: no tape can be loaded, so the source clock
// profiles are refused at init and no saved tape position matches.
#include "cdrom/cdrom_state.h"

namespace cdrom {
int clock_tape_load(const char*) { return 0; }
int clock_tape_extend(const char*) { return 0; }
int32_t clock_tape_word_count() { return 0; }
int cd_tape_identity_matches(const uint8_t*, int32_t, int32_t) { return 0; }
}  // namespace cdrom
