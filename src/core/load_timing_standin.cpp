// Least load timing of loads outside the main-RAM fast path: the load-delay
// bookkeeping and base cycles as for RAM, a scratchpad load charging only
// its base cycle, and no wait states for device registers, BIOS ROM or other
// regions (their wait-state table and the DMA read penalty come later). The
// value is read through the bus.
#include <cstdlib>

#include "exec/abi/psx_abi.h"

extern "C" {

int g_psx_load_delay = -1;

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) {
        const char* e = std::getenv("PSX_LOAD_DELAY");
        g_psx_load_delay = (e && e[0] == '0') ? 0 : 1;
    }
    return g_psx_load_delay;
}

}  // extern "C"

namespace {

void slow_timing(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask) {
    if (!psx_load_delay_enabled()) return;
    const uint32_t p = address & 0x1FFFFFFFu;
    psx_cyc_load_begin(cpu, rt, source_mask);
    if (address < 0xC0000000u && p < 0x800000u) {
        psx_cyc_load_access(cpu, rt, 5u);  // RAM: 3 wait states + 2
    } else if (address < 0xC0000000u && p - 0x1F800000u < 0x400u) {
        cpu->ld_absorb = 0;  // scratchpad: only the base cycle
        cpu->ld_which = uint8_t(rt);
    } else {
        psx_cyc_load_access(cpu, rt, 2u);
    }
}

}  // namespace

extern "C" {

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask) {
    slow_timing(cpu, address, rt, source_mask);
    return psx_read_word(address);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask) {
    slow_timing(cpu, address, rt, source_mask);
    return psx_read_half(address);
}

}  // extern "C"
