// Pre-game-load summary: copies the counters once and summarises the per-PC
// table by region, clearing the summarised counters.
#include "core/interp_preload.h"

#include <cstring>

static_assert(sizeof(PsxInterpPreload) == 328, "pre-game-load record");

extern "C" {

void psx_interp_preload_counters(PsxInterpPreload* record, const uint64_t* counters, const uint64_t* miss_reasons) {
    if (!record || record->filled) return;
    if (counters) std::memcpy(record->counters, counters, sizeof record->counters);
    if (miss_reasons) std::memcpy(record->miss_reasons, miss_reasons, sizeof record->miss_reasons);
}

void psx_interp_preload_close(PsxInterpPcStat* table, uint32_t entries, uint32_t kernel_limit, uint32_t text_lo,
                              uint32_t text_hi, uint32_t frame, PsxInterpPreload* record) {
    if (!record) return;
    for (uint32_t i = 0; table && i < entries; ++i) {
        PsxInterpPcStat& e = table[i];
        if (!e.key || !e.dispatches) continue;
        const int region = e.key < kernel_limit ? 0 : (e.key >= text_lo && e.key < text_hi) ? 1 : 2;
        record->regions[region][0] += 1;
        record->regions[region][1] += e.dispatches;
        record->regions[region][2] += e.insns;
        e.dispatches = e.insns = e.fresh = 0;
    }
    record->filled = 1;
    record->frame = frame;
}

}  // extern "C"
