// Least source-mode DMA facts: no source-mode transfer exists yet, so the
// CPU is never held and no transfer is active.
#include "devices/dma_source.h"

extern "C" {
int dma_cpu_source_halted(void) { return 0; }
int dma_source_transfer_active(void) { return 0; }
}
