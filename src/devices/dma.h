// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), the register block at 0x1F801080,
// the transfers that take guest time, and the GPU linked-list walker that
// feeds GP0 and holds the CPU while a list draws. The register entry points
// the bus calls (dma_read, dma_write, dma_advance, ...) are in
// core/device_regs.h. Emulation thread only.
#pragma once
#include "core/device_regs.h"
#include <cstdint>

// Resets the controller. Exits with status 2 when the environment selects a
// reference DMA timing model, which this build does not have.
void dma_init();

// DICR with its computed bit 31, and DPCR.
uint32_t dma_get_dicr();
uint32_t dma_get_dpcr();
// Bit n set while channel n's CHCR bit 24 (start/busy) is set.
uint32_t dma_channels_busy_mask();
// dma_cdrom_transfer_active (1 while the CD-ROM transfer is in flight toward
// RAM and channel 3 is enabled) is declared with the device registers.
// 1 while a GPU linked list is being walked.
int dma_gpu_linked_list_active();
// Totals of nodes and words drawn through the host draw shortcut.
void dma_debug_host_draw(uint64_t* nodes_out, uint64_t* words_out);

// --- GPU linked-list walker --------------------------------------------------
// A reusable machine over a chain of nodes: header word (bits 24-31 payload
// count, bits 0-23 next node, 0xFFFFFF ends) followed by its payload words.

enum : uint8_t {
    GPU_LL_READ_HEADER = 1,
    GPU_LL_BEGIN_NODE = 2,
    GPU_LL_PAYLOAD = 3,
};

struct GpuLinkedListWalker {
    uint8_t active;
    uint8_t state;     // GPU_LL_*
    uint8_t accepted;  // the current node's payload is passed on
    uint8_t error;     // the state was invalid
    uint32_t start;
    uint32_t cur;      // current node address
    uint32_t next;     // header bits 0-23
    uint32_t count;    // header bits 24-31
    uint32_t emitted;  // payload words handled in the current node
    uint32_t wait;     // cycles until the next step may run
    uint32_t nodes;    // headers read
    uint32_t limit;
    uint32_t words;    // header and payload words read
    uint32_t node_rank;
};

// Every entry may be null except read_word.
struct GpuLinkedListOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);
    uint32_t (*read_word)(void* ctx, uint32_t addr);
    void (*observe_header)(void* ctx, uint32_t addr, uint32_t header);
    bool (*begin_node)(void* ctx, uint32_t addr, uint32_t count);
    void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
    void (*complete)(void* ctx, int error);
};

// The DMA's own callbacks: guest memory (or a mod's host draw window) into GP0.
extern const GpuLinkedListOps gpu_ll_ops;

void dma_gpu_ll_start(GpuLinkedListWalker* w, uint32_t addr, uint32_t limit);
void dma_gpu_ll_cancel(GpuLinkedListWalker* w);
// 0xFFFFFFFF when inactive, else max(wait, 1).
inline uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListWalker* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait > 1u ? w->wait : 1u;
}
// Runs steps for up to budget cycles: one cycle per word read, the begin-node
// step is free.
void dma_gpu_ll_advance(GpuLinkedListWalker* w, uint32_t budget, const GpuLinkedListOps* ops, void* ctx);

// 1 when n payload words are all one-word environment commands (0xE1-0xE6)
// and whole polygon commands, which the host draw shortcut may run at once.
bool dma_ll_host_draw_node_ok(const uint8_t* payload, uint32_t n);

// --- Statistics read by the diagnostics ----------------------------------------

struct DmaLlCancelRecord {
    uint32_t pc, chcr, nodes, words, cycles, polls;
};

struct DmaLlStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint64_t reads_total, reads_in_walk;
    uint32_t cancel_count;  // cancel records written in total
    DmaLlCancelRecord cancel_ring[8];
};

struct DmaHoldRecord {
    uint64_t seq;
    uint64_t cycle;  // start of the hold
    uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
    uint8_t in_exc, still_active;
};

constexpr uint32_t DMA_HOLD_RING = 4096;

struct DmaHoldTotals {
    uint64_t count, held_cycles, host_us, words, steps;
    uint64_t exc_count, exc_held_cycles, exc_host_us;
    uint64_t host_draw_nodes, host_draw_words;
};

void dma_debug_get_ll_stats(DmaLlStats* out);
// Copies the totals; returns the number of holds recorded and points *ring
// at the 4,096-entry ring indexed by seq mod 4,096.
uint64_t dma_debug_get_gpu_hold(DmaHoldTotals* totals, const DmaHoldRecord** ring);
const GpuLinkedListWalker* dma_debug_walker();

// --- Test seam -----------------------------------------------------------------
// The device ends the DMA talks to. The default table calls the GPU, MDEC,
// CD-ROM, overlay capture and CD log services directly; a test installs its
// own table to stand in for a device (null restores the default).
struct DmaDeviceEnds {
    void (*gpu_set_gp0_source)(uint32_t addr);
    void (*gpu_write_gp0)(uint32_t word);
    uint32_t (*gpu_read_gpuread)();
    int (*gpu_queue_has_space)();
    uint32_t (*gpu_queue_cycles_to_event)();
    uint32_t (*gpu_queue_silent_words)();
    int (*mdec_write_ready)();
    int (*mdec_read_ready)();
    uint32_t (*mdec_write_words)(const uint32_t* words, uint32_t count);
    void (*mdec_write_word)(uint32_t word);
    uint32_t (*mdec_read_word)();
    int (*cdrom_ready)();
    uint32_t (*cdrom_read)();
    uint32_t (*cdrom_sector_word_count)();
    int32_t (*cdrom_setloc_lba)();
    void (*overlay_capture_before)(uint32_t addr, uint32_t len);
    void (*overlay_capture_on)(uint32_t addr, uint32_t len, const uint8_t* bytes);
    void (*cd_log_append)(int32_t lba, uint32_t dest, uint32_t size);
};
const DmaDeviceEnds* dma_default_device_ends();
void dma_set_device_ends(const DmaDeviceEnds* ends);
