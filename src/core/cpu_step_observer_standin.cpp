// Least per-instruction observers: no boundary observer or histogram is
// installed, and the instruction cache is not modelled (so no line is held).
#include "core/cpu_step_observer.h"

extern "C" {
int g_psx_step_boundary_enabled = 0;
void psx_cpu_step_boundary_fn(CPUState*, uint32_t) {}
int g_input_instruction_histogram_active = 0;
void input_instruction_histogram_sample(uint32_t) {}
int psx_icache_enabled(void) { return 0; }
int psx_icache_tag_holds(uint32_t) { return 0; }
}
