// GPU services that the machine core calls: the register ports, the command
// queue model, the reference-timed service and PGXP invalidation. The bus
// dispatches to them; core owns this contract and the gpu area defines it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t gpu_read_gpustat(void);
// Whether GPUSTAT reads, between the devices' events, what it would after
// their catch-up, and leaves later reads as they were.
int gpu_status_follows_events(void);
// n more reads of GPUSTAT right after one, with nothing between, taken at
// once while it follows the events: 1 with their effect on the read count
// made, else 0 with nothing done.
int gpu_gpustat_reads_again(uint64_t n);
uint32_t gpu_read_gpuread(void);
void gpu_write_gp0(uint32_t value);
void gpu_write_gp1(uint32_t value);
// Where the next GP0 word comes from: the port address or a packet key.
void gpu_set_gp0_source(uint32_t key);

// The GPU's part of a VBlank edge (field, frame counters, host frame).
void gpu_vblank_tick(void);

uint32_t gpu_queue_cycles_to_event(void);
void gpu_queue_service(void);
// DMA flow control: room for another word; whether a linked-list walk may go
// on; linked-list readiness for the DMA reference model (1, 0, or -1 for a
// GPU state outside its profile).
int gpu_queue_has_space(void);
// Whether gpu_queue_has_space() is 1 whatever GP0 words come: no draw-time
// model, no bounded FIFO and no reference GPU (all set by configuration only).
int gpu_queue_room_unbounded(void);
// GP0 words from here on that the GPU takes alike at any cycle: they gather a
// command's parameters or a VRAM write's pixels and complete nothing, so no
// draw time starts and nothing a later cycle reads changes.
uint32_t gpu_queue_silent_words(void);
// With the GPU idle and no draw time, FIFO or reference GPU: the words after
// `word` that complete the command it starts when that command only starts
// to gather (it acts at its last word); 0 otherwise.
uint32_t gpu_idle_command_rest(uint32_t word);
// With the GPU idle and no draw time, FIFO or reference GPU: the words of
// the command that `word` starts (1 to 12); 0 otherwise, and for a polyline.
uint32_t gpu_idle_command_words(uint32_t word);
// Takes the `count` words (gpu_idle_command_words of the first), as they lie
// in memory from `words` on, of one whole command as that many gpu_write_gp0
// calls would, the first from first_source and the last from last_source:
// the command acts at once.
void gpu_write_gp0_command(const void* words, uint32_t count, uint32_t first_source, uint32_t last_source);
// Parameter words of the command being gathered that the GPU takes alone,
// the queue model not seeing each word: those before its last.
uint32_t gpu_gather_run_room(void);
// Takes `count` such words (at most gpu_gather_run_room()) as that many
// gpu_write_gp0 calls would.
void gpu_write_gp0_gather_run(const uint32_t* words, uint32_t count);
// Words of the current VRAM write the GPU takes as pixels alone, the queue
// model not seeing each word: those before the word that ends the write.
uint32_t gpu_vram_run_room(void);
// Takes `count` such words (at most gpu_vram_run_room()) as that many
// gpu_write_gp0 calls would.
void gpu_write_gp0_vram_run(const uint32_t* words, uint32_t count);
int gpu_dma_walk_ready(void);
int gpu_dma_source_ll_ready(void);
// Whether the queue model works on its own each cycle (the reference FIFO or
// GPU): a DMA feeding it may then not step ahead of the other devices.
int gpu_queue_serviced_per_cycle(void);

int source_gpu_runtime_active(void);
uint32_t source_gpu_runtime_cycles_to_event(void);
// Cycles to the reference GPU's next clock event, which the device service
// runs. A pending frame return is left out: only the CPU boundary hook takes
// it, so servicing the devices sooner would not bring it closer.
uint32_t source_gpu_runtime_cycles_to_service(void);
// GP0 words, one a cycle from the next, that all come before the reference
// GPU's next clock event and fit its queue: with no event between them a word
// is taken alike whichever of those cycles it comes at.
uint32_t source_gpu_runtime_words_before_event(void);
// Cycles to the reference GPU's slice deadline (0xFFFFFFFF: none).
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void);
void source_gpu_runtime_advance(void);
// Compiled code latches the outcome of a BLTZ at pc for the reference GPU.
void source_gpu_runtime_latch_bltz(uint32_t pc, int taken);

void pgxp_invalidate_word(uint32_t phys);
// PGXP enabled and no suppression scope open: every hook, and
// pgxp_invalidate_word, acts only then.
int pgxp_active(void);

// Presents a VBlank frame whose present was deferred, if one waits.
void gpu_vblank_flush_present(void);
// Drops a deferred present (after a state restore).
void gpu_vblank_clear_deferred_present(void);

#ifdef __cplusplus
}
#endif
