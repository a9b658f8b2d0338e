// DMA diagnostics the transfers report to: the ring of starts, completions
// and DICR writes, the history of CD-ROM transfers and the log of which disc
// sector went to which RAM address. Emulation thread only.
#pragma once
#include <cstdint>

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
