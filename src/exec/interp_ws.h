// Widescreen rules of interpreted code: each takes the console result and
// returns the result at a configured site (the console result elsewhere).
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

// Branch decision of BEQ, BNE, BLEZ, BGTZ and the REGIMM branches.
int interp_ws_branch(CPUState* cpu, uint32_t pc, uint32_t word, int taken);
// BLTZ decision with the BLTZ, screen-X and automatic cull sites.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t rs_value);
// A taken branch at a branch-keep site is not taken while the margin is positive.
int ws_branch_keep(uint32_t pc, int taken);
// Result of ADDI to LUI and of SUB, SUBU, AND, SLT, SLTU (operands unchanged yet).
uint32_t interp_ws_alu(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t plain);
// Value an LH, LHU or LW delivers; the half an SH stores.
uint32_t interp_ws_load(uint32_t pc, uint32_t word, uint32_t value);
uint32_t interp_ws_store_half(uint32_t pc, uint32_t value);
// ADDU, OR, ADDI, ADDIU at a backdrop site: writes the widened result and
// returns 1 (the instruction's own result is replaced); 0 elsewhere.
int interp_ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t word);

// The code around the pc being classified, copied from RAM (index 0 = the
// first word copied); the backdrop analyses of exec/ws_sites.h read it.
constexpr uint32_t kInterpWsWindowWords = 258;
extern uint32_t g_interp_ws_window[kInterpWsWindowWords];
