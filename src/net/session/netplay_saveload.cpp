// The coordinated save and load of a match: the barrier's local steps, the
// requests' rules and the slot checks a guest answers the host's probes
// with. The exchange with the peers rides on the session's state probes and
// transfers. Emulation thread.
#include <cstdio>
#include <cstdlib>

#include "exec/abi/psx_mod_netplay.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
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

namespace {

// Savestates are off for this match: the title blocks them or its netplay
// profile forbids them.
bool savestates_off() { return savestate_title_blocked() || !psx_mod_netplay_savestates_supported(); }

void clear_expected_load() {
    PsxNetplayBarrier& b = g_np.barrier;
    b.expected_valid = 0;
    b.expected_matched = 0;
    b.expected_slot = -1;
    b.expected_size = 0;
    b.expected_digest = 0;
}

}  // namespace

void np_reset_for_load() {
    g_np_starv = NetplayStarvation{};
    PsxNetplayBarrier& b = g_np.barrier;
    b.state = kNpBarrierLoadApplying;
    b.load_sync_committed = 0;
    b.load_done = 0;
    b.load_ready_acked = 0;
    g_np.admitted = 0;
    g_np.stage_latch = 0;
    g_np.staged_pad_valid = 0;
    g_np.live_pad_valid = 0;
    // The load lands at the next safe point, maybe inside the frame this
    // runs in, which each peer reached at its own tick and on its own pads.
    np_release_seat_pads(g_np.session ? rnet_session_sim_tick(g_np.session) : 0);
}

void np_guest_arm_save(int slot, uint32_t target_tick) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state == kNpBarrierSaveCoord) return;
    b.slot = uint32_t(slot);
    b.target_tick = target_tick;
    b.state = kNpBarrierSaveCoord;
    b.save_staged = 0;
    b.save_reported = 0;
    std::fprintf(stderr, "kestrix: netplay guest save slot=%u — armed target sim=%u\n", unsigned(slot), target_tick);
}

int np_guest_save_answer() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierSaveCoord || savestate_pending()) return -1;
    if (savestate_take_save_failed()) {
        std::fprintf(stderr,
                     "kestrix: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
                     unsigned(b.slot));
        b.state = kNpBarrierNone;
        b.save_staged = 0;
        b.save_reported = 0;
        return 0;
    }
    if (!b.save_staged || b.save_reported || !savestate_slot_exists(int(b.slot)) || savestate_last_save_pc() == 0)
        return -1;
    b.save_reported = 1;
    std::fprintf(stderr,
                 "kestrix: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until hash "
                 "probe)\n",
                 unsigned(b.slot), savestate_last_save_pc());
    return 1;
}

int np_host_save_written() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierSaveCoord || savestate_pending()) return -1;
    if (savestate_take_save_failed()) {
        std::fprintf(stderr, "kestrix: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n",
                     int(b.slot));
        b.state = kNpBarrierNone;
        b.save_staged = 0;
        return 0;
    }
    return b.save_staged && savestate_slot_exists(int(b.slot)) && savestate_last_save_pc() != 0 ? 1 : -1;
}

int np_guest_card_probe_answer(uint32_t size, uint32_t digest) {
    uint32_t have_size = 0;
    uint32_t have_digest = 0;
    if (!np_mc_blob_crc(&have_size, &have_digest) || have_size != size || have_digest != digest) return 0;
    g_np.barrier.cards_agreed = 1;
    return 1;
}

int np_guest_hash_probe(int is_load, int slot, uint32_t size, uint32_t digest) {
    if (savestates_off()) return 0;
    const int match = np_guest_slot_matches(is_load, slot, size, digest, nullptr, 0);
    PsxNetplayBarrier& b = g_np.barrier;
    if (is_load && !match) {
        b.state = kNpBarrierLoadXfer;
        b.slot = uint32_t(slot);
        std::fprintf(stderr, "kestrix: netplay guest load slot=%u — hash miss, waiting for transfer…\n",
                     unsigned(slot));
    } else if (is_load) {
        if (b.state == kNpBarrierLoadApplying || b.state == kNpBarrierLoadReady) return match;
        if (!savestate_request_load_protocol(slot)) {
            // Nothing was queued: waiting for the file is what is left.
            b.state = kNpBarrierLoadXfer;
            b.slot = uint32_t(slot);
            return 0;
        }
        np_reset_for_load();
        b.slot = uint32_t(slot);
        b.expected_valid = 1;
        b.expected_matched = 0;
        b.expected_slot = slot;
        b.expected_size = size;
        b.expected_digest = digest;
        std::fprintf(stderr, "kestrix: netplay guest load slot=%u — hashes match, applying…\n", unsigned(slot));
    } else if (!match) {
        b.state = kNpBarrierSaveXfer;
        b.slot = uint32_t(slot);
    } else {
        b.state = kNpBarrierNone;
        std::fprintf(stderr, "kestrix: netplay guest save slot=%u — hashes match, skip transfer\n", unsigned(slot));
        np_rb_save_complete();
    }
    return match;
}

int np_guest_take_saved_slot(int slot, const uint8_t* blob, size_t size) {
    PsxNetplayBarrier& b = g_np.barrier;
    b.state = kNpBarrierNone;
    if (savestates_off() || !blob || size == 0 || slot < 0 || slot > kNpLastSlot) return 0;
    if (!savestate_write_slot(slot, blob, size)) {
        std::fprintf(stderr, "kestrix: netplay guest save slot=%u — write failed\n", unsigned(slot));
        return 0;
    }
    uint32_t have_size = 0;
    uint32_t have_digest = 0;
    if (!np_slot_crc(slot, &have_size, &have_digest) || have_size != size ||
        have_digest != rnet_checksum(blob, size)) {
        std::fprintf(stderr, "kestrix: netplay guest save slot=%u — post-CRC mismatch\n", unsigned(slot));
        return 0;
    }
    std::fprintf(stderr, "kestrix: netplay guest save slot=%u — synced (%zu bytes)\n", unsigned(slot), size);
    return 1;
}

int np_take_load_transfer(int slot, const uint8_t* blob, size_t size) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (savestates_off() || slot < 0 || slot > kNpLastSlot) {
        b.state = kNpBarrierNone;
        return 0;
    }
    if (g_np.local_slot == 0) {
        if (!savestate_request_load_protocol(slot)) {
            b.state = kNpBarrierNone;
            return 0;
        }
    } else {
        if (!blob || size == 0) {
            b.state = kNpBarrierNone;
            return 0;
        }
        const uint32_t digest = rnet_checksum(blob, size);
        uint32_t have_size = 0;
        uint32_t have_digest = 0;
        // The ready probe raced the file: the same state is already applied,
        // so the file only lands in the slot.
        if (b.state == kNpBarrierLoadReady && b.load_done && b.expected_valid && b.expected_matched &&
            b.expected_slot == slot && b.expected_size == size && b.expected_digest == digest &&
            np_slot_crc(slot, &have_size, &have_digest) && have_size == size && have_digest == digest) {
            std::fprintf(stderr,
                         "kestrix: netplay guest load slot=%u — verified host blob matches completed local apply "
                         "(size=%u crc=%08x); skipping duplicate restore\n",
                         unsigned(slot), unsigned(size), digest);
            if (!savestate_write_slot(slot, blob, size))
                std::fprintf(stderr,
                             "kestrix: netplay guest load slot=%u — verified sandbox mirror failed (completed local "
                             "apply retained)\n",
                             unsigned(slot));
            return 2;
        }
        if (!savestate_request_load_blob_protocol(blob, size)) {
            std::fprintf(stderr, "kestrix: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n",
                         unsigned(slot), size, savestate_dir());
            b.state = kNpBarrierNone;
            return 0;
        }
        if (!savestate_write_slot(slot, blob, size))
            std::fprintf(stderr,
                         "kestrix: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n",
                         unsigned(slot));
    }
    np_reset_for_load();
    clear_expected_load();
    b.slot = uint32_t(slot);
    std::fprintf(stderr, "kestrix: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
    return 1;
}

int np_take_card_transfer(const uint8_t* blob, size_t size) {
    PsxNetplayBarrier& b = g_np.barrier;
    int agreed = 1;
    if (g_np.local_slot != 0) agreed = np_apply_mc_blob(blob, size) == 0 ? 1 : 0;
    if (agreed) b.cards_agreed = 1;
    b.state = kNpBarrierNone;
    g_np.admitted = 0;
    return agreed;
}

int np_poll_local_load() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierLoadApplying || savestate_pending()) return 0;
    if (savestate_take_load_failed()) {
        std::fprintf(stderr,
                     "kestrix: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier\n",
                     int(b.slot));
        b.load_sync_committed = 0;
        b.load_apply_failed = 1;
        b.load_ready_acked = 0;
        clear_expected_load();
        b.load_done = 0;
        b.state = kNpBarrierNone;
        return -1;
    }
    if (!b.load_done && !savestate_take_load_completed()) return 0;
    np_enter_load_ready(int(b.slot));
    if (g_np.local_slot != 0)
        std::fprintf(stderr, "kestrix: netplay guest load slot=%d — applied, waiting for host…\n", int(b.slot));
    return 1;
}

NpRequestFacts np_request_facts(int transfer_idle) {
    NpRequestFacts f{};
    f.title_blocked = savestate_title_blocked();
    f.mods_allow = psx_mod_netplay_savestates_supported();
    f.active = psx_netplay_active();
    f.running = psx_netplay_is_running();
    f.is_host = g_np.local_slot == 0 ? 1 : 0;
    f.barrier_state = g_np.barrier.state;
    f.transfer_idle = transfer_idle;
    f.cards_agreed = int(g_np.barrier.cards_agreed);
    return f;
}

void np_host_arm_save(int slot, uint32_t target_tick, uint32_t now) {
    PsxNetplayBarrier& b = g_np.barrier;
    b.state = kNpBarrierSaveCoord;
    b.slot = uint32_t(slot);
    b.save_staged = 0;
    b.save_reported = 0;
    b.target_tick = target_tick;
    std::fprintf(stderr, "kestrix: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot,
                 target_tick, now);
}

int np_host_load_check(int slot, uint32_t* out_size, uint32_t* out_digest) {
    char reason[128] = "";
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
        std::fprintf(stderr, "kestrix: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
                     reason[0] ? reason : "incompatible", slot + 1);
        return 0;
    }
    return np_slot_crc(slot, out_size, out_digest);
}

void np_host_arm_load(int slot, uint32_t size) {
    PsxNetplayBarrier& b = g_np.barrier;
    b.state = kNpBarrierLoadProbe;
    b.slot = uint32_t(slot);
    b.load_apply_failed = 0;
    std::fprintf(stderr, "kestrix: netplay load slot=%d — hash probe (%u bytes)\n", slot, size);
}

int np_host_save_probe_answered(int all_match) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (all_match) {
        std::fprintf(stderr, "kestrix: netplay save slot=%d — hashes match, skip transfer\n", int(b.slot));
        b.state = kNpBarrierNone;
        np_rb_save_complete();
        return 0;
    }
    if (savestate_last_save_pc() == 0) {
        std::fprintf(stderr, "kestrix: netplay save slot=%d — refusing null-PC transfer\n", int(b.slot));
        b.state = kNpBarrierNone;
        return 0;
    }
    return 1;
}

int np_host_load_probe_answered(int all_match) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (!all_match) return 1;
    if (!savestate_request_load_protocol(int(b.slot))) {
        // The guests are applying the slot already: without the host's load the
        // peers would part, so the match ends as after a failed apply.
        std::fprintf(stderr, "kestrix: netplay load slot=%d — local load refused — aborting barrier\n", int(b.slot));
        b.state = kNpBarrierNone;
        b.load_apply_failed = 1;
        return 0;
    }
    const int slot = int(b.slot);
    np_reset_for_load();
    clear_expected_load();
    b.slot = uint32_t(slot);
    std::fprintf(stderr, "kestrix: netplay load slot=%d — hashes match, applying…\n", slot);
    return 0;
}

void np_rb_save_complete() {
    if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay save complete");
}
