// Reference-timed DMA machine: the environment's model selection, the CPU
// read wait the bus adds to loads (the wait itself is declared in
// core/device_regs.h), and the facts precise slices read in source mode.
#pragma once
#include <stdint.h>

// Reads PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL and PSX_INPUT_ROUTE_DMA_MODEL and
// returns the model flags (0: no model). A model that cannot run stops
// start-up: "[dma-model] ..." on standard error and exit status 2.
uint32_t dsm_models_init();

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a DMA transfer holds the CPU.
int dma_cpu_source_halted(void);
// Test hook: the next `queries` calls of dma_cpu_source_halted answer 1.
void dma_source_hold_cpu_for_test(uint32_t queries);
// 1 while a source-mode DMA transfer is in progress.
int dma_source_transfer_active(void);
// Serves the reference DMA machine at the GPU service's event cycle.
void dma_source_gpu_service_at(uint64_t cycle);
// Latches the DMA read wait that applies from this instruction on.
void dma_cpu_read_wait_boundary(void);

#ifdef __cplusplus
}
#endif
