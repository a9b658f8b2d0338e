// The GTE's entries on the CPU record: command execution and the register
// moves that compiled code (through the overlay table) and the interpreter
// call. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Executes one command (the low 25 bits of a COP2 command word), then
// charges its latency to the GTE ready stamp.
void gte_execute(CPUState* cpu, uint32_t command);
// The same execution with no latency charge, for high-level emulated code.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);

// MFC2/CFC2 and MTC2/CTC2. Indexes of 32 or more read as 0 and are ignored on write.
uint32_t gte_read_data(CPUState* cpu, uint32_t index);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index);
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value);

#ifdef __cplusplus
}
#endif
