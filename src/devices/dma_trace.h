// DMA diagnostics the transfers report to: the ring of starts, completions
// and DICR writes, the history of CD-ROM transfers and the log of which disc
// sector went to which RAM address. Emulation thread only.
#pragma once
#include <cstdint>

#include "devices/dma.h"  // DmaLlCancelRecord

enum : uint32_t {
    DMA_TRACE_START = 0x53,
    DMA_TRACE_COMPLETE = 0x43,
    DMA_TRACE_WRITE = 0x57,
};

// A start or completion of channel ch (the channel's registers are read by
// the recorder); words is the start's word count, 0 otherwise.
void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before);
// A write of DICR (address 0x1F8010F4) with its value and byte mask.
void trace_dma_dicr_write(uint32_t value, uint32_t mask, uint32_t dicr_before, uint32_t dicr_after,
                          uint32_t istat_before, uint32_t istat_after);
void dma_debug_clear_trace();

// The CD-ROM transfer's history entry: opened at the start, fed every word
// moved, closed at the end (completed 1) or on a cancel (0).
void cdrom_dma_history_open(uint32_t requested_words);
void cdrom_dma_history_word(uint32_t word);
void cdrom_dma_history_close(uint32_t final_addr, int completed);
void dma_debug_clear_cdrom_history();

// One finished CD-ROM transfer: sector lba loaded size bytes at dest.
void cd_dma_log_append(int32_t lba, uint32_t dest, uint32_t size);

// --- Readers for the debug server, freeze dumps and determinism checks --------

struct DmaTraceEntry {
    uint64_t seq, cycle;
    uint32_t frame, kind, ch, words, address, value, mask;
    uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, i_stat_before, i_stat_after;
    uint32_t func, pc;
};
constexpr uint32_t DMA_TRACE_RING = 16384;

struct CdDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words;
    uint32_t bcr, chcr, dpcr, dicr_start, dicr_end, i_stat_start, i_stat_end, func, pc;
    int32_t lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed;
    uint8_t first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];  // oldest first
};
constexpr uint32_t CD_DMA_HISTORY_RING = 8192;

// Returns the number of entries ever traced; *ring points at the ring
// indexed by seq mod DMA_TRACE_RING.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
// Returns the number of CD-ROM history entries opened; *ring as above.
uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** ring);

constexpr uint32_t CD_DMA_LOG_RING = 65536;
uint32_t cd_dma_log_get_total();
// Entry index (below the total, within the last 65,536); lba -1 otherwise.
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* size);

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};
struct DmaDebugState {
    uint32_t dpcr, dicr;
    DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState* out);

struct DmaOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint32_t active, reserved;
    uint64_t reads_total, reads_in_walk;
    uint32_t initiator_pc, cancel_ring_count;
    DmaLlCancelRecord cancel_ring[8];
};
void dma_debug_get_gpu_ot_stats(DmaOtStats* out);

// Writes host-supplied sector data into guest RAM as a CD-ROM DMA would
// (overlay capture, code-page marking, the CD log when lba >= 0). Returns 0
// for a misaligned or out-of-RAM range, 1 when written.
int dma_host_cdrom_write(uint32_t address, const void* data, uint32_t length, int32_t lba);
