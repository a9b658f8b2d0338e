// Least reference MDEC decoder: this build has none (mdec_init refuses a run
// that asks for it), so the default decoder always answers.
#include "core/device_regs.h"

extern "C" int mdec_source_active(void) { return 0; }
extern "C" void mdec_source_advance(uint32_t) {}
extern "C" uint32_t mdec_source_dma_read(int32_t* offset) {
    if (offset) *offset = 0;
    return 0;
}
