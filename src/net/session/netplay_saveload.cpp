// The coordinated save and load of a match: the barrier's local steps, the
// requests' rules and the slot checks a guest answers the host's probes
// with. The exchange with the peers rides on the session's state probes and
// transfers. Emulation thread.
#include <cstdio>
#include <cstdlib>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/transport/rnet_proto.h"
#include "state/session_services.h"

int np_clamp_slot(int slot) { return slot < 0 ? 0 : slot > kNpLastSlot ? kNpLastSlot : slot; }

uint32_t np_save_target_tick(uint32_t now, int input_delay) {
    return now + uint32_t(input_delay < 1 ? 1 : input_delay) + 2;
}

NpRequestVerdict np_request_verdict(const NpRequestFacts& f) {
    if (f.title_blocked || !f.mods_allow || !f.active || !f.running) return kNpRequestNotOurs;
    // Only the host starts a step, one at a time, once the cards agree.
    if (!f.is_host || f.barrier_state != kNpBarrierNone || !f.transfer_idle || !f.cards_agreed)
        return kNpRequestSwallowed;
    return kNpRequestStart;
}

int np_slot_crc(int slot, uint32_t* out_size, uint32_t* out_digest) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &bytes, &size)) return 0;
    if (out_size) *out_size = uint32_t(size);
    if (out_digest) *out_digest = rnet_checksum(bytes, size);
    std::free(bytes);
    return 1;
}

int np_guest_slot_matches(int is_load, int slot, uint32_t size, uint32_t digest, char* why, size_t why_cap) {
    if (why && why_cap) why[0] = 0;
    // The peer's slot byte names no file outside 0..11.
    if (slot < 0 || slot > kNpLastSlot || size == 0) return 0;
    uint32_t have_size = 0;
    uint32_t have_digest = 0;
    if (!np_slot_crc(slot, &have_size, &have_digest) || have_size != size || have_digest != digest) return 0;
    if (!is_load) return 1;
    char reason[128] = "";
    if (savestate_slot_compatible(slot, reason, sizeof reason)) return 1;
    if (why && why_cap) std::snprintf(why, why_cap, "%s", reason[0] ? reason : "incompatible");
    std::fprintf(stderr, "kestrix: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer\n",
                 unsigned(slot), reason[0] ? reason : "incompatible");
    return 0;
}

void np_maybe_stage_target_save() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierSaveCoord || b.save_staged || !g_np.session) return;
    if (!rnet_session_is_running(g_np.session)) return;
    const uint32_t now = rnet_session_sim_tick(g_np.session);
    // Ticks wrap: reached means at most half the range past the target.
    if (int32_t(now - b.target_tick) < 0) return;
    if (!savestate_request_save_protocol(int(b.slot))) return;
    b.save_staged = 1;
    std::fprintf(stderr, "kestrix: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n",
                 g_np.local_slot == 0 ? "host" : "guest", int(b.slot), now, b.target_tick);
}

void np_enter_load_ready(int slot) {
    PsxNetplayBarrier& b = g_np.barrier;
    b.load_done = 1;
    if (b.expected_valid && b.expected_slot == slot) b.expected_matched = 1;
    b.load_ready_acked = 0;
    b.load_sync_committed = 0;
    g_np.admitted = 0;
    g_np.stage_latch = 0;
    g_np.staged_pad_valid = 0;
    g_np.live_pad_valid = 0;
    b.state = kNpBarrierLoadReady;
    b.slot = uint32_t(slot);
}

PsxNetPad np_load_sync_pad() {
    PsxNetPad pad{};
    if (g_np.staged_pad_valid) {
        pad = g_np.staged_pad;
    } else {
        pad.buttons = 0xFFFF;
        pad.a0 = pad.a1 = pad.a2 = pad.a3 = 0x80;
        pad.mode = 1;
    }
    pad.present = 1;
    psx_netplay_normalize_pad(&pad);
    return pad;
}

int psx_netplay_in_load_barrier() { return psx_netplay_active() && g_np.barrier.state != kNpBarrierNone ? 1 : 0; }

int psx_netplay_consume_load_apply_failed() {
    const int failed = g_np.barrier.load_apply_failed ? 1 : 0;
    g_np.barrier.load_apply_failed = 0;
    return failed;
}
