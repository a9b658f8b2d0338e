// Segment-miss ledger: calls whose target exists only under another address
// segment (KUSEG, KSEG0, KSEG1 views of the same physical code).
#include <algorithm>

#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"

namespace {
struct Unique {
    uint32_t pc, home, kind;
    uint64_t count;
};

PsxSegmentMissEntry s_ring[PSX_SEGMENT_MISS_RING_SIZE];
uint64_t s_total;
Unique s_unique[PSX_SEGMENT_MISS_UNIQUE_SIZE];
uint32_t s_unique_count;

void record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
    uint64_t seq = s_total++;
    s_ring[seq % PSX_SEGMENT_MISS_RING_SIZE] = {seq, pc, home, ra, sp, frame, kind};
    if (pc == 0) return;  // 0 marks an empty unique slot
    uint32_t slot = (pc >> 2) & (PSX_SEGMENT_MISS_UNIQUE_SIZE - 1);
    for (uint32_t i = 0; i < PSX_SEGMENT_MISS_UNIQUE_SIZE; ++i) {
        Unique& u = s_unique[(slot + i) & (PSX_SEGMENT_MISS_UNIQUE_SIZE - 1)];
        if (u.pc == pc) {
            ++u.count;
            return;
        }
        if (u.pc == 0) {
            u = {pc, home, kind, 1};
            ++s_unique_count;
            return;
        }
    }
}
}  // namespace

extern "C" {
uint32_t psx_segment_miss_home(uint32_t pc, PsxSegmentProbeFn probe) {
    if (!probe) return 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (pc >= 0x20000000u && probe(phys)) return phys;
    const uint32_t k0 = phys | 0x80000000u, k1 = phys | 0xA0000000u;
    if (k0 != pc && probe(k0)) return k0;
    if (k1 != pc && probe(k1)) return k1;
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t pc, PsxSegmentProbeFn probe, uint32_t ra, uint32_t sp,
                               uint32_t frame) {
    if (!probe || probe(pc)) return 0;
    uint32_t home = psx_segment_miss_home(pc, probe);
    if (home == 0) return 0;
    record(pc, home, ra, sp, frame, 0);
    return home;
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
    record(pc, home, ra, sp, frame, 0);
}

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                  uint32_t frame, uint32_t kind) {
    record(pc, home, ra, sp, frame, kind);
}

uint64_t psx_segment_miss_total(void) { return s_total; }
uint32_t psx_segment_miss_unique(void) { return s_unique_count; }

const PsxSegmentMissEntry* psx_segment_miss_get(uint32_t index) {
    return &s_ring[index % PSX_SEGMENT_MISS_RING_SIZE];
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max) {
    static Unique sorted[PSX_SEGMENT_MISS_UNIQUE_SIZE];
    uint32_t n = 0;
    for (const Unique& u : s_unique)
        if (u.pc != 0) sorted[n++] = u;
    std::sort(sorted, sorted + n, [](const Unique& a, const Unique& b) {
        return a.count != b.count ? a.count > b.count : a.pc < b.pc;
    });
    uint32_t out = std::min(n, max);
    for (uint32_t i = 0; i < out; ++i) {
        if (pcs) pcs[i] = sorted[i].pc;
        if (homes) homes[i] = sorted[i].home;
        if (counts) counts[i] = sorted[i].count;
        if (kinds) kinds[i] = sorted[i].kind;
    }
    return out;
}

void psx_segment_miss_reset(void) {
    for (PsxSegmentMissEntry& e : s_ring) e = {};
    for (Unique& u : s_unique) u = {};
    s_total = 0;
    s_unique_count = 0;
}
}
