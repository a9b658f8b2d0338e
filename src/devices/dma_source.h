// Reference-timed DMA machine: the environment's model selection and the CPU
// read wait the bus adds to loads (the wait itself is declared in
// devices/device_regs.h).
#pragma once
#include <cstdint>

// Reads PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL and PSX_INPUT_ROUTE_DMA_MODEL and
// returns the model flags (0: no model). A model that cannot run stops
// start-up: "[dma-model] ..." on standard error and exit status 2.
uint32_t dsm_models_init();
