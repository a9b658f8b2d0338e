// Least CD-DA play: no track can be played (start reports failure, so the
// command answers as for a position without audio); stopping clears the
// play state.
#include "cdrom/cdrom_state.h"

namespace cdrom {
int start_cdda_playback(int) { return 0; }
void stop_cdda_playback() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_end_pending = 0;
    g_cd.status &= 0x7F;
}
void cdda_advance(uint32_t) {}
}  // namespace cdrom
