// Least MDEC DMA end: there is no decoder, so it never accepts input or has
// output; a transfer on channels 0 and 1 stays pending. The diagnostics keep
// nothing, and the reference decoder never runs.
#include "devices/device_regs.h"

extern "C" {
int mdec_dma_write_ready(void) { return 0; }
int mdec_dma_read_ready(void) { return 0; }
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
uint32_t mdec_dma_read_word(void) { return 0; }
void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
int mdec_source_active(void) { return 0; }
}
