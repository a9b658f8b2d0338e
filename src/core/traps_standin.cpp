// Least fatal traps of compiled code: each ends the run through the fatal
// halt with its report line; the crash file and statistics come later.
#include <cstdio>

#include "core/core_services.h"
#include "exec/abi/psx_abi.h"

namespace {
char s_report[128];
}

extern "C" {

void psx_arith_overflow(CPUState* cpu) {
    std::snprintf(s_report, sizeof s_report, "OVERFLOW @ PC=0x%08X", cpu ? cpu->pc : 0u);
    psx_fatal_halt(s_report);
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
    if (cpu && cpu->load_delay_armed) {
        if (cpu->load_delay_reg > 0 && cpu->load_delay_reg < 32)
            cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
        cpu->load_delay_reg = 0;
        cpu->load_delay_armed = 0;
    }
    std::snprintf(s_report, sizeof s_report, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    psx_fatal_halt(s_report);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
    std::snprintf(s_report, sizeof s_report, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X", address, pc,
                  cpu ? cpu->gpr[31] : 0u);
    psx_fatal_halt(s_report);
}
}
