// Least sector delivery: a started stream keeps its countdown but no sector
// is decoded or signalled, so no data-ready interrupt is ever claimed.
#include "cdrom/cdrom_state.h"

namespace cdrom {
void read_stream_advance(uint32_t) {}
void owed_int1_advance() {}
void pending_read_response() {}
}  // namespace cdrom
