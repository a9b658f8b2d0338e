// Least DMA diagnostics: the rings are not kept yet, so nothing is recorded
// and there is nothing to clear.
#include "devices/dma_trace.h"

void trace_dma(uint32_t, int, uint32_t, uint32_t, uint32_t) {}
void trace_dma_dicr_write(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void dma_debug_clear_trace() {}
void cdrom_dma_history_open(uint32_t) {}
void cdrom_dma_history_word(uint32_t) {}
void cdrom_dma_history_close(uint32_t, int) {}
void dma_debug_clear_cdrom_history() {}
void cd_dma_log_append(int32_t, uint32_t, uint32_t) {}
