// DMA facts that precise slices read in the reference-timed source mode.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a DMA transfer holds the CPU.
int dma_cpu_source_halted(void);
// 1 while a source-mode DMA transfer is in progress.
int dma_source_transfer_active(void);

#ifdef __cplusplus
}
#endif
