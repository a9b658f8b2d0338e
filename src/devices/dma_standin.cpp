// Least DMA controller: no channel ever runs; registers read 0 and writes are
// dropped, so no transfer is started.
#include "devices/device_regs.h"
#include "exec/abi/psx_abi.h"

extern "C" {
int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cpu_read_penalty(void) { return g_dma_cpu_read_wait; }
}

// No transfer ever holds the bus, so CPU reads wait for nothing.
extern "C" {
uint32_t g_dma_cpu_read_wait = 0;
}
