// Least CD-ROM DMA end: the drive never has sector data buffered, so a
// channel 3 transfer stays pending; no seek target is known.
#include "cdrom/cdrom_regs.h"

extern "C" {
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_read(void) { return 0; }
// No sector loaded: a 2,048-byte data sector.
uint32_t cdrom_dma_sector_word_count(void) { return (2048u + 3u) / 4u; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
}
