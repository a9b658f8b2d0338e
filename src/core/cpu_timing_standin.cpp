// Least multiply/divide, GTE and byte-load timing: ready stamps against the
// exact cycle count, the R3000A multiply latencies, and byte loads with the
// same load-delay bookkeeping as word loads (no device wait states yet).
#include "core/core_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"

namespace {
void stall_until(uint64_t ready) {
    uint64_t now = psx_get_cycle_count();
    if (ready > now) {
        uint64_t d = ready - now;
        psx_cpu_charge(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d);
    }
}
}  // namespace

extern "C" {

void psx_muldiv_set(CPUState* cpu, uint32_t cycles) { cpu->muldiv_ready_cycle = psx_get_cycle_count() + cycles; }

void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    stall_until(cpu->muldiv_ready_cycle);
}

// Early-out multiplier: the latency depends on the magnitude of rs.
uint32_t psx_mult_latency_s(uint32_t operand) {
    uint32_t m = (operand & 0x80000000u) ? ~operand : operand;
    if (m < 0x800u) return 6;
    if (m < 0x100000u) return 9;
    return 13;
}

uint32_t psx_mult_latency_u(uint32_t operand) {
    if (operand < 0x800u) return 6;
    if (operand < 0x100000u) return 9;
    return 13;
}

void psx_gte_stall(CPUState* cpu) { stall_until(cpu->gte_ready_cycle); }

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask) {
    if (psx_load_delay_enabled()) psx_cyc_load_timing(cpu, rt, source_mask);
    return psx_read_byte(address);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address) {
    psx_cyc_charge(1);
    (void)cpu;
    return psx_read_word(address);
}
}
