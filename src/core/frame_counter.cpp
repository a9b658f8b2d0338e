// The frame counter that the machine, the renderers and the diagnostics read.
// It lives with the machine so that every level below the host can read it;
// the host frame advances it once per frame, right after the debug server's
// poll.
#include "core/frame_counter.h"

extern "C" {
uint64_t s_frame_count = 0;
}
