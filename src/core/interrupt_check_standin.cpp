// Least interrupt delivery, SYSCALL and RFE escape marking. No interrupt is
// delivered yet (the exception-handler dispatch comes with the exception
// model); SYSCALL raises the R3000A system-call exception at cpu->pc.
#include "exec/abi/psx_cpu_services.h"

extern "C" {

uint64_t g_irq_deliver_count = 0;
static int s_rfe_escape_pending = 0;

void psx_check_interrupts(CPUState*) {}

void psx_syscall(CPUState* cpu, uint32_t) {
    uint32_t pc = cpu->pc;
    if (cpu->load_delay_reg && cpu->load_delay_reg < 32) cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
    cpu->load_delay_armed = 0;
    cpu->gpr[0] = 0;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (8u << 2);
    cpu->cop0[PSX_COP0_EPC] = pc;
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

void psx_rfe_mark_escape(void) { s_rfe_escape_pending = 1; }
}
