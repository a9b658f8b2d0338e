// The GTE's entries on the CPU record (command execution with and without
// latency, register moves) over the register-file functions of gte.cpp.
// Emulation thread only.
#include "exec/abi/psx_gte.h"

#include "core/core_services.h"
#include "exec/abi/cpu_timing.h"
#include "exec/gte.h"

namespace {
inline GteRegs regs_of(CPUState* cpu) { return GteRegs{cpu->gte_data, cpu->gte_ctrl}; }
}  // namespace

void gte_execute_on(CPUState* cpu, uint32_t command, bool settled) {
  // The guest PC is not known here; r31 keys the projected vertices.
  const GteCaller caller{cpu, cpu->gpr[31], 0};
  if (settled) gte_regs_execute_settled(regs_of(cpu), command, caller);
  else gte_regs_execute(regs_of(cpu), command, caller);
}

extern "C" {

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { gte_execute_on(cpu, command, false); }

void gte_execute(CPUState* cpu, uint32_t command) {
  psx_hle_gte_execute(cpu, command);
  psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

uint32_t gte_read_data(CPUState* cpu, uint32_t index) { return gte_regs_read_data(regs_of(cpu), index); }
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index) { return gte_regs_read_ctrl(regs_of(cpu), index); }
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value) {
  gte_regs_write_data(regs_of(cpu), index, value);
}
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value) {
  gte_regs_write_ctrl(regs_of(cpu), index, value);
}
}
