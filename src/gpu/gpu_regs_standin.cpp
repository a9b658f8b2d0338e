// Least GPU ports: no GPU is attached. GPUSTAT reads the power-on status (idle,
// display off), GPUREAD reads 0 and command words are dropped; the last GP0
// source key is kept.
#include "gpu/gpu_services.h"

static uint32_t s_gp0_source = 0x1F801810u;

extern "C" {
uint32_t gpu_read_gpustat(void) { return 0x14802000u; }
uint32_t gpu_read_gpuread(void) { return 0; }
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
void gpu_set_gp0_source(uint32_t key) { s_gp0_source = key; }
}
