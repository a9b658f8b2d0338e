// Least streamed-movie identity: no movie stream is tracked, so there is
// nothing for HD movie replacement to match.
#include "core/cdrom_regs.h"

extern "C" {
uint64_t cdrom_get_stream_generation(void) { return 0; }
uint32_t cdrom_get_stream_start_lba(void) { return 0; }
int cdrom_get_delivered_lba(void) { return -1; }
}
