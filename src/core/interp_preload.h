// Pre-game-load summary of the dirty-RAM dispatcher (crash reports): its
// counters and the overlay miss reasons when the game started, and the per-PC
// table summarised by region.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_INTERP_PRELOAD_COUNTERS 5
#define PSX_INTERP_PRELOAD_MISS_REASONS 26

typedef struct PsxInterpPreload {
    uint32_t filled;
    uint32_t frame;
    uint64_t counters[PSX_INTERP_PRELOAD_COUNTERS];  // blocks, insns, aborts, guard yields, hand-offs
    uint64_t regions[3][3];  // kernel, game text, overlay: entries, dispatches, instructions
    uint64_t miss_reasons[PSX_INTERP_PRELOAD_MISS_REASONS];
} PsxInterpPreload;

// A per-PC table entry as the summary reads it.
typedef struct PsxInterpPcStat {
    uint32_t key;
    uint32_t reserved0;
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh;
    uint32_t shard_crc;
    uint8_t resident;
    uint8_t reserved1[3];
    uint32_t entry_ra;
    uint32_t reserved2;
} PsxInterpPcStat;

void psx_interp_preload_counters(PsxInterpPreload* record, const uint64_t* counters, const uint64_t* miss_reasons);
void psx_interp_preload_close(PsxInterpPcStat* table, uint32_t entries, uint32_t kernel_limit, uint32_t text_lo,
                              uint32_t text_hi, uint32_t frame, PsxInterpPreload* record);

#ifdef __cplusplus
}
#endif
