// Least drive diagnostics: the trace rings, command history and bisect log
// record nothing yet.
#include "cdrom/cdrom_state.h"

namespace cdrom {
void trace_access(uint32_t, uint8_t, int) {}
void trace_irq(uint8_t, int) {}
void trace_command(uint8_t, const uint8_t*, int, char) {}
void trace_pending_cancelled(uint8_t) {}
void bisect_log(const char*, uint8_t) {}
void trace_dma_word(uint32_t) {}
void trace_clear() {}
}  // namespace cdrom
