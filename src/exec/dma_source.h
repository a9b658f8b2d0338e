// Reference-timed DMA machine: the environment's model selection, the CPU
// read wait the bus adds to loads (the wait itself is declared in
// core/device_regs.h), and the facts precise slices read in source mode.
#pragma once
#include <stdint.h>

// Reads PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL and PSX_INPUT_ROUTE_DMA_MODEL and
// returns the model flags (0: no model): bits 0-1 the GPU model (1 vram
// upload, 2 bounded linked list, 3 bounded quad), bit 2 CD, bit 3 OTC, bit 4
// SPU (with any GPU model). A model that cannot run stops start-up:
// "[dma-model] ..." on standard error and exit status 2.
uint32_t dsm_models_init();

// Slots of the machine, in slot order.
enum : int {
    DSM_OTC = 0,
    DSM_UPLOAD = 1,
    DSM_LL = 2,
    DSM_CD = 3,
    DSM_SPU = 4,
    DSM_MDEC_IN = 5,
    DSM_MDEC_OUT = 6,
    DSM_SLOTS = 7,
};

struct DsmSlot {
    uint8_t running;
    uint8_t halts_cpu;
    uint8_t stage;  // a block or node is open
    uint8_t held;   // the device was not ready
    uint32_t cursor;
    uint32_t words_left;
    uint32_t blk_words;
    uint32_t blk_pos;
    uint32_t node_count;
    uint32_t link;
    int32_t credit;
    uint64_t served_until;
};

struct DsmMachine {
    DsmSlot slot[DSM_SLOTS];
    uint32_t wait_live;
    uint64_t mdec_clock;
    uint8_t in_write;
};

// The machine's state (the published wait is g_dma_cpu_read_wait).
DsmMachine& dsm_machine();
// Channel of a slot.
int dsm_channel(int slot);
uint32_t dsm_flags();
// Whether a slot's fields are ones the machine can be in at the given clock.
bool dsm_machine_valid(const DsmSlot& slot, uint64_t clock);

void dsm_serve_at(uint64_t cycle);
void dsm_service_edges(uint64_t now);
void dsm_take_steps(int slot);
void dsm_block_word(int slot, int32_t& credit);
int dsm_ready(int slot);
void dsm_eval_halt_stall();

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a DMA transfer holds the CPU.
int dma_cpu_source_halted(void);
// Test hook: the next `queries` calls of dma_cpu_source_halted answer 1.
void dma_source_hold_cpu_for_test(uint32_t queries);
// 1 while a slot of the machine runs.
int dma_source_transfer_active(void);
// Bit n set while channel n's slot runs.
uint32_t dma_source_transfer_active_mask(void);
// Which of the upload, linked-list and SPU slots run.
void dma_source_dma_live(int* upload, int* ll, int* spu);
// Brings the machine to the cycle: edges, then an exact serve when a slot
// is behind. The exact forms skip the edge pass.
void dma_source_gpu_service_at(uint64_t cycle);
void dma_source_gpu_service_at_exact(uint64_t cycle);
void dma_source_mdec_service_at_exact(uint64_t cycle);
// Publishes the live CPU read wait; returns x.
uint32_t dma_cpu_read_wait_boundary(uint32_t x);
// Flips the lowest bit of one named field ("otc.cursor", "wait.live", ...);
// 1 when the name was known. For external test tools.
int dma_src_perturb(const char* name);

#ifdef __cplusplus
}
#endif
