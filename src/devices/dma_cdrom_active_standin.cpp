// Least channel-3 query: no DMA channel ever runs, so no CD-ROM transfer is
// active.
#include "devices/device_regs.h"

extern "C" int dma_cdrom_transfer_active(void) { return 0; }
