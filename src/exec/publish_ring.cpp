// Publish ring: every place where the runtime stores a new guest pc, so a
// wrong resume can be traced back to the site that chose it.
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "core/frame_counter.h"

namespace {
uint64_t s_seq;
}

extern "C" {
PsxPublishEntry g_publish_ring[PSX_PUBLISH_RING_SIZE];

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t value) {
    uint64_t seq = s_seq++;
    g_publish_ring[seq % PSX_PUBLISH_RING_SIZE] = {
        seq,
        psx_get_cycle_count(),
        static_cast<uint32_t>(s_frame_count),
        site,
        pc,
        value,
        psx_kernel_bless_dispatchable(pc & 0x1FFFFFFFu) ? 1u : 0u};
}

uint64_t psx_publish_seq(void) { return s_seq; }

const PsxPublishEntry* psx_publish_get(uint64_t seq) {
    if (seq >= s_seq || s_seq - seq > PSX_PUBLISH_RING_SIZE) return nullptr;
    return &g_publish_ring[seq % PSX_PUBLISH_RING_SIZE];
}

const PsxPublishEntry* psx_publish_last_for(uint32_t pc) {
    const uint32_t want = pc & 0x1FFFFFFFu;
    const uint64_t kept = s_seq < PSX_PUBLISH_RING_SIZE ? s_seq : PSX_PUBLISH_RING_SIZE;
    for (uint64_t i = 1; i <= kept; ++i) {
        const PsxPublishEntry& e = g_publish_ring[(s_seq - i) % PSX_PUBLISH_RING_SIZE];
        if ((e.pc & 0x1FFFFFFFu) == want) return &e;
    }
    return nullptr;
}

const char* psx_publish_site_name(uint32_t site) {
    static const char* const names[] = {"unknown",         "epc_real",   "epc_sentinel",
                                        "epc_delay_slot",  "cop0_swi",   "sched_resume_at",
                                        "sched_tcb",       "rfe",        "deferred_switch",
                                        "precise_exit",    "interp_exit"};
    return site < sizeof names / sizeof names[0] ? names[site] : "unknown";
}
}
