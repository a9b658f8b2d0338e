// Least interrupt controller: raising a line sets its status bit. Masking,
// delivery and trace notes come with the machine core.
#include "core/spu_core_standin.h"

uint32_t i_stat = 0;

void psx_irq_raise(uint32_t line, uint32_t) {
    if (line <= 10) i_stat |= 1u << line;
}
