// PC probe table and cycle watch of the debug server.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline constexpr int kPcProbeSlots = 16;
inline constexpr uint32_t kCycWatchMaxHits = 1024;

struct PcProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
};
struct PcProbeTable {
    int slot_count = 0;
    uint32_t armed = 0;
    uint32_t sample_max = 0;
    PcProbeSlot slots[kPcProbeSlots] = {};
};
extern PcProbeTable g_pc_probe;

// Disarms and empties the table.
void pc_probe_clear();
// Adds one address (physical); a known or a 17th address is dropped.
void pc_probe_add(uint32_t addr);
// Adds the built-in intro set chosen by `which` (0 adds nothing).
void pc_probe_add_intro_set(long which);
// Adds the addresses of a list split at commas and blanks (0 skipped).
void pc_probe_parse_list(const char* text);

struct CycWatchHit {
    uint32_t index;
    uint32_t pc;
    uint64_t cycles;
};
struct CycWatchState {
    uint8_t armed = 0;
    uint32_t anchor = 0, end = 0;
    uint32_t anchor_phys = 0, end_phys = 0;
    uint32_t inside = 0;
    uint64_t region_start = 0;
    uint32_t max_hits = 16;
    uint32_t hit_count = 0;
    uint32_t last_target = 0xFFFFFFFFu;
    uint64_t last_cycle = ~0ull;
};
extern CycWatchState g_cyc_watch;
extern CycWatchHit s_cyc_watch_ring[kCycWatchMaxHits];

// Sets the watch up for anchor (and end, 0 = point mode) keeping at most
// `max_hits` (clamped to 1..1024) and arms it.
void cyc_watch_setup(uint32_t anchor, uint32_t end, long max_hits);
