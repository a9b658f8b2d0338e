// Machine-core services the SPU uses, until the machine core provides them.
#pragma once

#include <cstdint>

// Interrupt status register: bit n is set while line n is pending.
extern uint32_t i_stat;

// Raises interrupt line (0-10); detail is a note for device traces.
void psx_irq_raise(uint32_t line, uint32_t detail);
