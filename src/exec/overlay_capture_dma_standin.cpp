// Least overlay capture around CD-ROM DMA: nothing is captured yet, so the
// notifications are dropped.
#include "core/exec_services.h"

extern "C" {
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
}
