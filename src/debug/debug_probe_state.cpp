// PC probe table and cycle watch: armed by requests or at server start.
#include "debug/debug_probe_state.h"

#include <stdlib.h>
#include <string.h>

PcProbeTable g_pc_probe;
CycWatchState g_cyc_watch;
CycWatchHit s_cyc_watch_ring[kCycWatchMaxHits];

namespace {

const uint32_t kIntroGeneral[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
const uint32_t kIntroOt[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
const uint32_t kIntroWood[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const uint32_t kIntroDepth[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const uint32_t kIntroWoodDl[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};

template <size_t N>
void add_all(const uint32_t (&set)[N]) {
    for (uint32_t a : set) pc_probe_add(a);
}

}  // namespace

void pc_probe_clear() { g_pc_probe = PcProbeTable{}; }

void pc_probe_add(uint32_t addr) {
    const uint32_t pc = addr & 0x1FFFFFFFu;
    for (int i = 0; i < g_pc_probe.slot_count; ++i)
        if (g_pc_probe.slots[i].pc == pc) return;
    if (g_pc_probe.slot_count >= kPcProbeSlots) return;
    g_pc_probe.slots[g_pc_probe.slot_count] = PcProbeSlot{};
    g_pc_probe.slots[g_pc_probe.slot_count++].pc = pc;
}

void pc_probe_add_intro_set(long which) {
    switch (which) {
        case 0: return;
        case 2: return add_all(kIntroOt);
        case 3: return add_all(kIntroWood);
        case 4: return add_all(kIntroDepth);
        case 5: return add_all(kIntroWoodDl);
        default: return add_all(kIntroGeneral);
    }
}

void pc_probe_parse_list(const char* text) {
    if (!text) return;
    char copy[512];
    strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(copy, ", \t\r\n", &save); tok; tok = strtok_r(nullptr, ", \t\r\n", &save)) {
        const uint32_t a = uint32_t(strtoul(tok, nullptr, 0)) & 0x1FFFFFFFu;
        if (a != 0) pc_probe_add(a);
    }
}

void cyc_watch_setup(uint32_t anchor, uint32_t end, long max_hits) {
    if (max_hits < 1) max_hits = 1;
    if (max_hits > long(kCycWatchMaxHits)) max_hits = long(kCycWatchMaxHits);
    g_cyc_watch = CycWatchState{};
    g_cyc_watch.anchor = anchor;
    g_cyc_watch.end = end;
    g_cyc_watch.anchor_phys = anchor & 0x1FFFFFFFu;
    g_cyc_watch.end_phys = end & 0x1FFFFFFFu;
    g_cyc_watch.max_hits = uint32_t(max_hits);
    memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    g_cyc_watch.armed = 1;
}
